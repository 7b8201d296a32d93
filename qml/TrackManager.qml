import QtQuick 2.15

// The own track: saved as a GPX file, cleared, or made a map image on a layer of the base map
// shown (the map image maker's route -1). The outcomes of the save and of the image arrive
// later, from the track manager and the map image maker, and the root page shows them.
DefaultBox {
    id: box

    // Three entries per offered layer: name, tile width and scale.
    property var layers: []

    signal exited()

    function save(index) {
        var filename = app.getSaveFileName("Save File as", "(*.gpx)");
        if (filename === "")
            return;
        if (!trackManager.saveTrack(index, filename))
            Notices.post("Failed to save GPS track.", -1, 5000);
        box.exited();
    }

    function clear(index) {
        if (trackManager.clearTrack(index))
            Notices.post("GPS track cleared.", 1, 0);
        else
            Notices.post("Failed to clear GPS track.", -1, 5000);
        box.exited();
    }

    function chooseLayer() {
        var triples = mapAreaModel.layersWidthsAndScales();
        var items = [];
        for (var i = 0; i + 2 < triples.length; i += 3)
            items.push(triples[i] + " / " + triples[i + 1]);
        box.layers = triples;
        box.state = "dim";
        layerLoader.sourceComponent = layerSelector;
        layerLoader.item.items = items;
    }

    function saveImage(index) {
        layerLoader.sourceComponent = undefined;
        mapMaker.routeToMapImage(mapAreaModel.mapName(), box.layers[3 * index],
                                 box.layers[3 * index + 2]);
        if (mapMaker.isInProgress())
            Notices.post("Map making started...", 1, 6000);
        box.exited();
    }

    objectName: "trackManagerBox"
    choices: ["Save GPS track", "Clear GPS track", "Save GPS track to image"]
    onClosed: box.exited()
    onSelected: {
        var index = trackManager.ownGeoPositionTrackIndex();
        if (index === -1) {
            Notices.post("No GPS track.", -1, 5000);
            return;
        }
        if (choice === 0)
            box.save(index);
        else if (choice === 1)
            box.clear(index);
        else
            box.chooseLayer();
    }

    Loader {
        id: layerLoader
        anchors.centerIn: parent
    }

    Component {
        id: layerSelector

        ItemSelector {
            objectName: "trackImageLayerSelector"
            width: box.width
            height: box.height
            onReady: box.saveImage(indexes)
            onExited: {
                layerLoader.sourceComponent = undefined;
                box.state = "show";
            }
        }
    }
}
