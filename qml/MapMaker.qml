import QtQuick 2.15

PlaceholderPage {
    topic: "Map image"
    inMap: true
}
