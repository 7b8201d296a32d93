import QtQuick 2.15

// The map image page: a layer of the maps on screen, then the lower-left and upper-right
// corners tapped on the map; the job then runs on its own and reports through notices.
Item {
    id: page

    // Four entries per offered layer: name, tile width, scale and map.
    property var lwsm: []

    // The part of the map on screen, where the selector and the close button stay.
    property rect mapShownArea: Qt.rect(0, 0, 0, 0)

    signal exited()
    signal rootStateWanted(string name)

    function activate() {
        cornerSelector.visible = false
        saveRoutesButton.selected = mapMaker.isSaveRoutes()
        saveRoutesButton.visible = routes.routeCount() > 0
        var models = [mapAreaModel, layerModel, layerModel2]
        var entries = []
        var items = []
        for (var m = 0; m < models.length; ++m) {
            var triples = models[m].layersWidthsAndScales()
            for (var i = 0; i + 2 < triples.length; i += 3) {
                entries.push(triples[i], triples[i + 1], triples[i + 2], models[m].mapName())
                items.push(triples[i] + " / " + triples[i + 1])
            }
        }
        lwsm = entries
        layerSelector.items = items
        layerSelector.visible = true
    }

    // The selector's list capitalises each word: the notice names the layer as the list shows it.
    function asListed(text) {
        return text.replace(/(^|\s)(\S)/g, function(match, space, letter) {
            return space + letter.toUpperCase()
        })
    }

    function layerChosen(text, index) {
        var layer = lwsm[4 * index]
        var scale = lwsm[4 * index + 2]
        var map = lwsm[4 * index + 3]
        if (!mapMaker.setLayer(map, layer, scale)) {
            Notices.post("Failed to set layer.", -1, 6000)
            return
        }
        layerSelector.visible = false
        saveRoutesButton.visible = false
        cornerSelector.visible = true
        page.rootStateWanted("hideAllButZoom")
        Notices.post("Layer set to " + page.asListed(text) + ".\nSet lower left corner.", 1, 6000,
                     "map making")
    }

    function cornerTapped(mouseX, mouseY) {
        var coordinate = mapAreaModel.toCoordinate(mouseX, mouseY)
        if (!mapMaker.lowerLeftSet()) {
            if (mapMaker.setLowerLeft(coordinate.x, coordinate.y))
                Notices.post("Set upper right corner.", 1, 6000, "map making")
            else
                Notices.post("Failed to set coordinate.", -1, 6000)
            return
        }
        page.exited()
        if (!mapMaker.setUpperRight(coordinate.x, coordinate.y)) {
            mapMaker.reset()
            Notices.post("Failed to set coordinate.", -1, 6000)
            return
        }
        Notices.post("Map making started...", 1, 6000, "map making")
        mapMaker.makeMap()
    }

    anchors.fill: parent
    opacity: 0
    states: [
        State {
            name: "hide"
            PropertyChanges { target: page; opacity: 0 }
        },
        State {
            name: "show"
            PropertyChanges { target: page; opacity: 1 }
            StateChangeScript { script: page.activate() }
        }
    ]
    transitions: Transition {
        NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
    }

    MouseArea {
        id: cornerSelector
        objectName: "mapImageCornerSelector"
        anchors.fill: parent
        visible: false
        onClicked: page.cornerTapped(mouse.x, mouse.y)
    }

    ItemSelector {
        id: layerSelector
        objectName: "mapImageLayerSelector"
        x: page.mapShownArea.x + page.mapShownArea.width / 2 - width / 2
        y: page.mapShownArea.y + page.mapShownArea.height / 2 - height / 2
        visible: false
        showCloseButton: false
        onReady: page.layerChosen(items, indexes)
    }

    TextButton {
        id: saveRoutesButton
        objectName: "saveRoutesButton"
        anchors.horizontalCenter: layerSelector.horizontalCenter
        anchors.bottom: layerSelector.top
        anchors.bottomMargin: 10
        width: layerSelector.width
        text: "Save routes to image"
        visible: false
        onClicked: selected = mapMaker.switchSaveRoutes()
    }

    CloseButton {
        objectName: "mapImageCloseButton"
        anchors.horizontalCenter: undefined
        anchors.verticalCenter: undefined
        x: page.mapShownArea.x + page.mapShownArea.width - width
        y: page.mapShownArea.y
        onClicked: {
            mapMaker.reset()
            page.exited()
            Notices.post("Map making aborted.", -1, 0)
        }
    }
}
