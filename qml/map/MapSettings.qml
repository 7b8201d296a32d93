import QtQuick 2.15
import ".."

// The map pages. Only the creator exists, so the box offers nothing else.
DefaultBox {
    id: box

    signal exited()

    objectName: "mapSettingsBox"
    topic: "Maps"
    choices: ["Create map"]
    onSelected: pageLoader.source = "MapCreator.qml"
    onClosed: box.exited()

    Loader {
        id: pageLoader
        anchors.fill: parent
        onLoaded: box.state = "hide"
    }

    Connections {
        target: pageLoader.item
        function onExited() {
            box.showState()
            Qt.callLater(function() { pageLoader.source = "" })
        }
    }
}
