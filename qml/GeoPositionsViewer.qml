import QtQuick 2.15

PlaceholderPage {
    topic: "GPS sources"
}
