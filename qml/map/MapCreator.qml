import QtQuick 2.15
import ".."

// The form of a new map: its name, its type and its layers, chosen among the layers of the
// registered WMS servers.
Item {
    id: page

    // The layers on offer and those chosen: the server ("wms"), the layer ("name") and its code.
    property var offeredLayers: []
    property var chosenLayers: []

    signal exited()

    // Server by server, and within a server by code, so that equal names stay apart.
    function layerEntries() {
        var entries = []
        var servers = wmsManager.wmsNames()
        for (var i = 0; i < servers.length; ++i) {
            var ofServer = []
            var names = wmsManager.layerNames(servers[i])
            var codes = wmsManager.layerEpsgs(servers[i]) // one name may come in several grids
            for (var j = 0; j < names.length; ++j) {
                var epsg = Number(codes[j])
                if (epsg > 0) // no map can show a layer without a grid
                    ofServer.push({ "wms": servers[i], "name": names[j], "epsg": epsg })
            }
            ofServer.sort(function(a, b) {
                return a.epsg !== b.epsg ? a.epsg - b.epsg : (a.name < b.name ? -1 : 1)
            })
            entries = entries.concat(ofServer)
        }
        return entries
    }

    function selectLayers() {
        offeredLayers = layerEntries()
        box.visible = false
        var selector = layerSelector.createObject(page)
        selector.items = offeredLayers.map(function(entry) {
            return entry.wms + " · EPSG:" + entry.epsg + " · " + entry.name
        })
    }

    function takeLayers(indexes) {
        var chosen = []
        for (var i = 0; i < indexes.length; ++i)
            chosen.push(offeredLayers[indexes[i]])
        chosenLayers = chosen
        box.visible = true
    }

    // The page reports before it asks to be closed: closing it destroys it.
    function createMap() {
        if (mapManager.createMap(nameInput.text, typeButton.baseMap, chosenLayers)) {
            Notices.post("Map created.", 1, 5000)
            page.exited()
        } else {
            Notices.post(mapManager.createMapError(), -1, 10000)
        }
    }

    anchors.fill: parent

    ZorviBox {
        id: box
        objectName: "mapCreatorBox"
        anchors.centerIn: parent
        showOkButton: true
        onOk: page.createMap()
        onExited: page.exited()

        ZorviFlickable {
            contentWidth: width
            contentHeight: column.height

            Column {
                id: column
                width: parent.width
                spacing: 10

                ZorviTopic {
                    text: "Create map"
                }

                ZorviTextInput {
                    id: nameInput
                    objectName: "mapNameInput"
                    topic: "Name"
                }

                TwoChoicesButton {
                    id: typeButton
                    objectName: "mapTypeButton"

                    property bool baseMap: true

                    topic: "Type"
                    choiceOne: "Base map"
                    choiceTwo: "Layer"
                    choiceOneSelected: baseMap
                    onChoiceOneClicked: baseMap = true
                    onChoiceTwoClicked: baseMap = false
                }

                TextButton {
                    objectName: "setLayersButton"
                    text: "Set layers"
                    onClicked: page.selectLayers()
                }

                Text {
                    objectName: "chosenLayersText"
                    width: parent.width
                    visible: page.chosenLayers.length > 0
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    color: visual.theme.topicTextColor
                    text: page.chosenLayers.map(function(entry) {
                        return entry.name + " (" + entry.wms + ")"
                    }).join("\n")
                }
            }
        }
    }

    Component {
        id: layerSelector

        ItemSelector {
            objectName: "mapLayerSelector"
            anchors.centerIn: parent
            topic: "Select layers"
            allowSelectingMultipleItems: true
            destroyOnExit: true
            onReady: page.takeLayers(indexes)
            onExited: box.visible = true
        }
    }
}
