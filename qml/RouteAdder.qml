import QtQuick 2.15

PlaceholderPage {
    topic: "Route"
    inMap: true
}
