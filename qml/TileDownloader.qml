import QtQuick 2.15

// The tile download page: layers of the maps on screen, then either the first route or the
// lower-left and upper-right corners tapped on the map; the job then runs on its own and
// reports through notices.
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
        routeButton.visible = routes.routeCount() > 0
        routeButton.selected = downloader.routeSet()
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

    function layersChosen(texts, indexes) {
        layerSelector.visible = false
        routeButton.visible = false
        for (var i = 0; i < indexes.length; ++i) {
            var at = 4 * indexes[i]
            if (!downloader.enableLayer(lwsm[at + 3], lwsm[at], lwsm[at + 2])) {
                Notices.post("Error setting layers.", -1, 6000)
                downloader.reset()
                page.exited()
                return
            }
        }
        if (!downloader.layersSet()) {
            Notices.post("No layers selected.", -1, 6000)
            downloader.reset()
            page.exited()
            return
        }
        if (downloader.routeSet()) {
            page.exited()
            Notices.post("Tile downloading started...", 1, 6000, "tile download")
            downloader.startDownloading()
            return
        }
        cornerSelector.visible = true
        page.rootStateWanted("hideAllButZoom")
        Notices.post("Set lower left corner.", 1, 6000, "tile download")
    }

    function switchRoute() {
        if (routeButton.selected)
            downloader.clearRoute()
        else
            downloader.setRoute(0)
        routeButton.selected = downloader.routeSet()
    }

    function cornerTapped(mouseX, mouseY) {
        var coordinate = mapAreaModel.toCoordinate(mouseX, mouseY)
        if (!downloader.lowerLeftSet()) {
            if (downloader.setLowerLeft(coordinate.x, coordinate.y))
                Notices.post("Set upper right corner.", 1, 6000, "tile download")
            else
                Notices.post("Failed to set coordinate.", -1, 6000)
            return
        }
        page.visible = false
        page.exited()
        if (!downloader.setUpperRight(coordinate.x, coordinate.y)) {
            downloader.reset()
            Notices.post("Failed to set coordinate.", -1, 6000)
            return
        }
        Notices.post("Tile downloading started...", 1, 6000, "tile download")
        downloader.startDownloading()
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
        objectName: "tileDownloadCornerSelector"
        anchors.fill: parent
        visible: false
        onClicked: page.cornerTapped(mouse.x, mouse.y)
    }

    ItemSelector {
        id: layerSelector
        objectName: "tileDownloadLayerSelector"
        x: page.mapShownArea.x + page.mapShownArea.width / 2 - width / 2
        y: page.mapShownArea.y + page.mapShownArea.height / 2 - height / 2
        visible: false
        showCloseButton: false
        allowSelectingMultipleItems: true
        onReady: page.layersChosen(items, indexes)
    }

    TextButton {
        id: routeButton
        objectName: "downloadRouteButton"
        anchors.horizontalCenter: layerSelector.horizontalCenter
        anchors.bottom: layerSelector.top
        anchors.bottomMargin: 10
        width: layerSelector.width
        text: "Download tiles by the route"
        visible: false
        onClicked: page.switchRoute()
    }

    CloseButton {
        objectName: "tileDownloadCloseButton"
        anchors.horizontalCenter: undefined
        anchors.verticalCenter: undefined
        x: page.mapShownArea.x + page.mapShownArea.width - width
        y: page.mapShownArea.y
        onClicked: {
            downloader.reset()
            page.exited()
            Notices.post("Tile downloading aborted.", -1, 0)
        }
    }
}
