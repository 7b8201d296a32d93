import QtQuick 2.15

// The GPS settings chooser: the sources page or the forwards page, opened inside the box.
DefaultBox {
    id: box

    signal exited()

    objectName: "gpsSettingsBox"
    topic: "GPS settings"
    choices: ["GPS sources", "GPS forwards"]
    onSelected: pageLoader.source = choice === 0 ? "GeoPositionsManager.qml"
                                                 : "GeoPositionForwardsManager.qml"
    onClosed: box.exited()

    Loader {
        id: pageLoader
        anchors.fill: parent
        onLoaded: {
            box.state = "dim"
            item.state = "show"
        }
    }

    Connections {
        target: pageLoader.item
        function onExited() {
            box.showState()
            Qt.callLater(function() { pageLoader.source = "" })
        }
    }
}
