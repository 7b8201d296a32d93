import QtQuick 2.15
import ".."

// The WMS server pages: adding a server from its capabilities, editing a server and its layers.
Item {
    id: page

    signal exited()

    width: visual.theme.boxWidth
    height: visual.theme.boxHeight

    DefaultBox {
        id: box
        objectName: "wmsSettingsBox"
        anchors.fill: parent
        state: "show"
        topic: "WMS servers"
        choices: ["Add WMS server", "Edit WMS server"]
        onSelected: {
            box.state = "hide"
            pageLoader.source = choice === 0 ? "WMSAdder.qml" : "WMSEditor.qml"
        }
        onClosed: page.exited()
    }

    Loader {
        id: pageLoader
        anchors.fill: parent
    }

    Connections {
        target: pageLoader.item
        function onExited() {
            box.showState()
            Qt.callLater(function() { pageLoader.source = "" })
        }
    }
}
