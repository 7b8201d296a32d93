import QtQuick 2.15
import QtTest 1.15

// The root page with the real objects: pages open and close through the loaders, the notices
// follow the published objects, the theme switches, and QML warns nothing.
TestCase {
    id: testCase
    name: "Base"
    width: 800
    height: 480
    visible: true
    when: windowShown

    Loader {
        id: shell
        source: "qrc:/qml/Base.qml"
    }

    function child(name) {
        var found = findChild(shell.item, name);
        verify(found, name);
        return found;
    }

    function init() {
        shell.item.state = "default";
        // Taps every notice away, the waiting ones too.
        do
            child("notice").dismiss();
        while (child("notice").showing);
    }

    function cleanup() {
        compare(qmlWarnings.take(), "");
    }

    function test_loads() {
        compare(shell.status, Loader.Ready);
        compare(shell.item.cols, 5);
        compare(shell.item.rows, 5);
        verify(shell.item.layerLabel.indexOf("Demo map / ") === 0, shell.item.layerLabel);
    }

    function test_pageProtocol_data() {
        return [
            { tag: "box page", loader: "defaultLoader" },
            { tag: "full-screen page", loader: "fullscreenLoader" },
            { tag: "page in the map area", loader: "inMapAreaLoader" },
        ];
    }

    // A page freezes the map until it exits, also when a zoom animation ends under it.
    function test_pageProtocol(data) {
        var loader = data.loader === "inMapAreaLoader" ? shell.item.inMapAreaLoader : child(data.loader);
        var mapArea = child("mapArea");
        shell.item.state = "hideAllAndFreezeMapArea";
        loader.source = "qrc:/qml/MapPointMenu.qml";
        compare(loader.status, Loader.Ready);
        compare(loader.item.state, "show");
        compare(shell.item.state, "hideAllAndFreezeMapArea");
        // A magnified view steps back without a zoom step of the map.
        mapArea.zoomMode = true;
        mapArea.zoomLevel = 3;
        mapArea.zoomOut(-1, -1);
        tryCompare(mapArea, "scale", 2);
        verify(!mapArea.interactive, "the map stays frozen after the zoom animation");
        mapArea.zoomOut(-1, -1);
        tryCompare(mapArea, "scale", 1);

        loader.item.state = "hide";
        tryCompare(shell.item, "state", "default");
        tryCompare(loader, "status", Loader.Null);
        verify(mapArea.interactive);
    }

    function test_pageOpensNextPageAsItExits_data() {
        return test_pageProtocol_data();
    }

    // The loader drops the page that exited, not the one that page opened in its place.
    function test_pageOpensNextPageAsItExits(data) {
        var loader = data.loader === "inMapAreaLoader" ? shell.item.inMapAreaLoader : child(data.loader);
        loader.source = "qrc:/qml/MapPointMenu.qml";
        compare(loader.status, Loader.Ready);
        loader.item.exited();
        loader.source = "qrc:/qml/TextBox.qml";
        // The root page drops an exited page in a deferred call; one deferred after it runs after it.
        var settled = false;
        Qt.callLater(function () { settled = true; });
        tryVerify(function () { return settled; });
        compare(loader.status, Loader.Ready);
        verify(String(loader.source).match(/TextBox\.qml$/), loader.source);
        compare(loader.item.state, "show");
        loader.source = "";
    }

    function test_kitComponentsInBoxLoader_data() {
        return [
            { tag: "DefaultBox" }, { tag: "ItemSelector" }, { tag: "FileChooserDialog" },
            { tag: "TextInputBox" }, { tag: "YesNoBox" }, { tag: "ZorviBox" }, { tag: "TextBox" },
        ];
    }

    function test_kitComponentsInBoxLoader(data) {
        var loader = child("defaultLoader");
        loader.source = "qrc:/qml/" + data.tag + ".qml";
        compare(loader.status, Loader.Ready);
        compare(loader.item.state, "show");
        loader.source = "";
    }

    function test_notices_data() {
        return [
            { tag: "tile error", object: "tileManager", signal: "tileDownloadError", args: ["timeout"],
              text: "Error downloading map tile: timeout", type: -1, duration: 10000 },
            { tag: "tile database", object: "tileManager", signal: "databaseError",
              args: ["Tiles could not be stored in the tile database /maps/wms.db: disk is full"],
              text: "Tiles could not be stored in the tile database /maps/wms.db: disk is full",
              type: -1, duration: 10000 },
            { tag: "route calculated", object: "routes", signal: "routeCalculated", args: [500],
              text: "Route calculated. Length 0.5 km", type: 1, duration: 15000 },
            { tag: "route length to the metre", object: "routes", signal: "routeCalculated", args: [6223.456],
              text: "Route calculated. Length 6.223 km", type: 1, duration: 15000 },
            { tag: "route failed", object: "routes", signal: "routeCalculationFailed",
              args: ["host routing.invalid not found"],
              text: "Failed to calculate route: host routing.invalid not found.", type: -1, duration: 15000 },
            { tag: "route failed without a reason", object: "routes", signal: "routeCalculationFailed",
              args: [""], text: "Failed to calculate route.", type: -1, duration: 15000 },
            { tag: "route loading failed", object: "routes", signal: "routeLoadingFailed", args: ["no trkpt"],
              text: "Route loading failed: no trkpt", type: -1, duration: 15000 },
            { tag: "map maker", object: "mapMaker", signal: "info", args: ["Map saved."],
              text: "Map saved.", type: 0, duration: 50000 },
            { tag: "map maker error", object: "mapMaker", signal: "error",
              args: ["Failed to save the map image: No space left on device"],
              text: "Failed to save the map image: No space left on device", type: -1,
              duration: 50000 },
            { tag: "downloader info", object: "downloader", signal: "info", args: ["12 tiles left."],
              text: "12 tiles left.", type: 0, duration: 5000 },
            { tag: "downloader done", object: "downloader", signal: "done", args: [],
              text: "Map tiles downloaded successfully.", type: 1, duration: 360000 },
            { tag: "downloader error", object: "downloader", signal: "error",
              args: ["Map downloading finished with 3 tiles missing: 3 failed to download, 0 failed to be stored."],
              text: "Map downloading finished with 3 tiles missing: 3 failed to download, 0 failed to be stored.",
              type: -1, duration: 360000 },
            { tag: "geocaches on", object: "geocaches", signal: "enabled", args: [],
              text: "Geocaches enabled.", type: 1, duration: 1500, property: "geocachesEnabled", value: true },
            { tag: "geocaches off", object: "geocaches", signal: "disabled", args: [],
              text: "Geocaches disabled.", type: -1, duration: 1500, property: "geocachesEnabled", value: false },
            { tag: "geocache database", object: "geocaches", signal: "databaseError",
              args: ["The geocache database /home/u/.agtl/caches.db cannot be read: file is not a database."],
              text: "The geocache database /home/u/.agtl/caches.db cannot be read: file is not a database.",
              type: -1, duration: 10000 },
            { tag: "landmarks on", object: "landmarks", signal: "enabled", args: [],
              text: "Landmarks enabled.", type: 1, duration: 1500, property: "landmarksEnabled", value: true },
            { tag: "landmarks off", object: "landmarks", signal: "disabled", args: [],
              text: "Landmarks disabled.", type: -1, duration: 1500, property: "landmarksEnabled", value: false },
            { tag: "landmarks unavailable", object: "landmarks", signal: "unavailable",
              args: ["Cannot open /home/u/.zorvi/landmarks.db: attempt to write a readonly database"],
              text: "Landmarks are not available: Cannot open /home/u/.zorvi/landmarks.db: attempt to write a readonly database",
              type: -1, duration: 10000 },
            { tag: "landmark update failed", object: "landmarks", signal: "updateFinished", args: ["Home", "7", false, "gone"],
              text: "Failed to update landmark Home: gone", type: -1, duration: 10000 },
            { tag: "landmark add failed", object: "landmarks", signal: "saveFinished", args: ["Home", "", false, "full"],
              text: "Failed to add landmark Home: full", type: -1, duration: 10000 },
            { tag: "import", object: "landmarks", signal: "importFinished", args: ["a.gpx", true, ""],
              text: "Landmarks imported successfully from a.gpx", type: 1, duration: 5000 },
            { tag: "import failed", object: "landmarks", signal: "importFinished", args: ["a.gpx", false, "broken"],
              text: "Failed to import landmarks: broken", type: -1, duration: 10000 },
            { tag: "export failed", object: "landmarks", signal: "exportFinished", args: ["a.gpx", false, "disk full"],
              text: "Failed to export landmarks: disk full", type: -1, duration: 10000 },
            { tag: "removed", object: "landmarks", signal: "removeFinished", args: [true, ""],
              text: "Landmark(s) removed successfully.", type: 1, duration: 5000 },
            { tag: "remove failed", object: "landmarks", signal: "removeFinished", args: [false, "locked"],
              text: "Failed to remove landmark(s): locked", type: -1, duration: 10000 },
            { tag: "source added", object: "geoPositions", signal: "addFinished", args: ["Serial", true, ""],
              text: "GPS source (Serial) added successfully.", type: 1, duration: 5000 },
            { tag: "source refused", object: "geoPositions", signal: "addFinished", args: ["Serial", false, "taken"],
              text: "Failed to add GPS source: taken", type: -1, duration: 5000 },
            { tag: "gps on", object: "geoPositions", signal: "ownGeoPositionStateChanged", args: [true],
              text: "GPS enabled.", type: 1, duration: 5000, property: "ownGpsEnabled", value: true },
            { tag: "gps off", object: "geoPositions", signal: "ownGeoPositionStateChanged", args: [false],
              text: "GPS disabled.", type: -1, duration: 5000, property: "ownGpsFix", value: false },
            { tag: "following", object: "geoPositions", signal: "followingStateChanged", args: ["Device default", true, true],
              text: "GPS following enabled for Device default", type: 1, duration: 5000, property: "followGps", value: true },
            { tag: "not following", object: "geoPositions", signal: "followingStateChanged", args: ["Net", false, false],
              text: "GPS following disabled.", type: -1, duration: 5000, property: "followGps", value: false },
            { tag: "source removed", object: "geoPositions", signal: "removeFinished", args: ["Net", true],
              text: "GPS source (Net) removed successfully.", type: 1, duration: 5000 },
            { tag: "source not removed", object: "geoPositions", signal: "removeFinished", args: ["Net", false],
              text: "Failed to remove GPS source Net", type: -1, duration: 5000 },
            { tag: "message", object: "geoPositions", signal: "gotMessage", args: ["Net", "<b>hi</b>"],
              text: "Net received message: <b>hi</b>", type: 1, duration: 5000 },
            { tag: "source error", object: "geoPositions", signal: "error", args: ["Net", "timeout"],
              text: "Net error: timeout", type: -1, duration: 10000 },
            { tag: "track on", object: "trackManager", signal: "ownGeoPositionTrackStateChanged", args: [true, "1234", null],
              text: "GPS track enabled.", type: 1, duration: 5000, property: "ownGpsTrackEnabled", value: true },
            { tag: "track error", object: "trackManager", signal: "error", args: ["1234", 1, "disk full"],
              text: "Track disabled: disk full", type: -1, duration: 5000, property: "ownGpsTrackEnabled", value: false },
            { tag: "track saved", object: "trackManager", signal: "trackSaved", args: ["/home/user/walk.gpx"],
              text: "GPS track saved successfully to /home/user/walk.gpx", type: 1, duration: 5000 },
            { tag: "track save failed", object: "trackManager", signal: "trackSaveFailed",
              args: ["/home/user/walk.gpx", "No space left on device"],
              text: "Failed to save GPS track: No space left on device.", type: -1, duration: 5000 },
            { tag: "track save failed, a reason with its stop", object: "trackManager", signal: "trackSaveFailed",
              args: ["/home/user/walk.gpx", "/home/user/walk.gpx: the file exists already."],
              text: "Failed to save GPS track: /home/user/walk.gpx: the file exists already.", type: -1, duration: 5000 },
            { tag: "forward error", object: "geoPosForwards", signal: "error", args: ["fw", "down"],
              text: "GPS forward fw error: down", type: -1, duration: 5000 },
            { tag: "forward off", object: "geoPosForwards", signal: "disabled", args: ["fw"],
              text: "GPS forward fw disabled.", type: -1, duration: 5000 },
            { tag: "target reached", object: "selectionPoint", signal: "targetReached", args: [37],
              text: "Distance to target 37 meters.", type: 1, duration: 10000 },
            { tag: "target set", object: "selectionPoint", signal: "targetSet", args: [],
              text: "Target set.", type: 1, duration: 1500, property: "targetSet", value: true },
            { tag: "target cleared", object: "selectionPoint", signal: "targetCleared", args: [],
              text: "Target cleared.", type: 1, duration: 1500, property: "targetSet", value: false },
            { tag: "start hint", object: "app", signal: "startFinished", args: ["No map chosen."],
              text: "No map chosen.", type: 0, duration: 20000 },
        ];
    }

    function publishedObject(name) {
        return { tileManager: tileManager, routes: routes, mapMaker: mapMaker, downloader: downloader,
                 geocaches: geocaches, landmarks: landmarks, geoPositions: geoPositions,
                 trackManager: trackManager, geoPosForwards: geoPosForwards,
                 selectionPoint: selectionPoint, app: app }[name];
    }

    function test_notices(data) {
        var object = publishedObject(data.object);
        object[data.signal].apply(object, data.args);
        var notice = child("notice");
        compare(notice.fullText, data.text);
        compare(notice.textType, data.type);
        compare(notice.duration, data.duration);
        if (data.property !== undefined)
            compare(shell.item[data.property], data.value);
    }

    function test_ownSourceStateIsNewsOnlyWhenItChanges_data() {
        return [
            { tag: "stopped source chosen while the own one is off", before: false, state: false, text: "" },
            { tag: "running source chosen while the own one runs", before: true, state: true, text: "" },
            { tag: "own source started", before: false, state: true, text: "GPS enabled." },
            { tag: "own source stopped", before: true, state: false, text: "GPS disabled." },
        ];
    }

    // Choosing another own source reports its state; only a change shows a notice.
    function test_ownSourceStateIsNewsOnlyWhenItChanges(data) {
        shell.item.ownGpsEnabled = data.before;
        shell.item.ownGpsFix = true;
        var notice = child("notice");
        notice.fullText = "";
        geoPositions.ownGeoPositionStateChanged(data.state);
        compare(shell.item.ownGpsEnabled, data.state);
        compare(shell.item.ownGpsFix, data.state);
        compare(notice.fullText, data.text);
        if (data.text !== "")
            tryVerify(function () { return notice.opacity > 0; });
        else
            compare(notice.opacity, 0);
        shell.item.ownGpsEnabled = false;
        shell.item.ownGpsFix = false;
    }

    function test_startWithoutHintShowsNothing() {
        app.startFinished("");
        compare(child("notice").opacity, 0);
    }

    function test_trackErrorOtherThanOneShowsNothing() {
        shell.item.ownGpsTrackEnabled = true;
        trackManager.error("1234", 2, "busy");
        compare(child("notice").opacity, 0);
        verify(shell.item.ownGpsTrackEnabled);
    }

    function test_layerChangeRewritesLayerText() {
        mapAreaModel.layerChanged(2.5, "Roads");
        compare(shell.item.layerLabel, "Roads / 640");
        compare(shell.item.pixelWidth, 2.5);
        mapAreaModel.layerChanged(mapAreaModel.getPixelWidth(), mapAreaModel.layerTitle());
    }

    // A tap on the map opens the info box; a long press on it puts it away.
    function test_infoBoxLongPressHidesIt() {
        var box = child("infoBox");
        box.state = "normal";
        // Pressed only once it has slid in under the finger.
        tryCompare(box.anchors, "bottomMargin", -box.height - 10);
        mousePress(box, 150, 30);
        tryCompare(box, "state", "hide", 10000);
        mouseRelease(box, 150, 30);
        compare(box.state, "hide");
    }

    function test_listChoiceShowsInfoBox_data() {
        return [
            { tag: "geocache chosen", page: "GeocacheViewer.qml", chosen: true, box: "normal" },
            { tag: "landmark chosen", page: "LandmarkViewer.qml", chosen: true, box: "normal" },
            { tag: "geocache list closed", page: "GeocacheViewer.qml", chosen: false, box: "hide" },
            { tag: "landmark list closed", page: "LandmarkViewer.qml", chosen: false, box: "hide" },
        ];
    }

    // A row chosen in a list closes the list and leaves the info box of its selection shown.
    function test_listChoiceShowsInfoBox(data) {
        var box = child("infoBox");
        var loader = child("fullscreenLoader");
        loader.source = "qrc:/qml/" + data.page;
        compare(loader.status, Loader.Ready);
        var page = loader.item;
        tryCompare(page, "y", 0);
        // What a row's click does after selecting its entry and centring the map on it.
        page.state = "hide";
        if (data.chosen)
            page.infoBoxWanted();
        tryCompare(loader, "status", Loader.Null);
        compare(shell.item.state, "default");
        compare(box.state, data.box);
        if (data.chosen)
            tryCompare(box.anchors, "bottomMargin", -box.height - 10);
        box.state = "hide";
    }

    function test_downloadIndicatorFollowsTraffic() {
        var indicator = child("downloadIndicator");
        tileManager.tilesRequestedFromWms();
        verify(indicator.visible);
        tileManager.wmsRequestsFinished();
        verify(!indicator.visible);
    }

    function test_themeSwitch() {
        var theme = child("visual");
        shell.item.selectedTheme = 1;
        verify(Qt.colorEqual(shell.item.color, "darkgrey"));
        verify(Qt.colorEqual(theme.theme.boxColor, "black"));
        verify(Qt.colorEqual(theme.theme.topicTextColor, "white"));
        compare(theme.theme.boxOpacity, 0.8);
        verify(theme.theme.images.closeImage.match(/theme_2\/remove\.png$/), theme.theme.images.closeImage);
        shell.item.selectedTheme = 0;
        verify(Qt.colorEqual(shell.item.color, "#ada7db"));
        verify(theme.theme.images.closeImage.match(/theme_1\/close\.png$/), theme.theme.images.closeImage);
    }

    Component {
        id: imageProbe
        Image {}
    }

    function test_everyThemeImageExists_data() {
        return [{ tag: "theme 1", theme: 0 }, { tag: "theme 2", theme: 1 }];
    }

    function test_everyThemeImageExists(data) {
        shell.item.selectedTheme = data.theme;
        var images = child("visual").theme.images;
        var checked = 0;
        for (var name in images) {
            var value = images[name];
            if (typeof value !== "string" || !value.match(/\.png$/))
                continue;
            var probe = createTemporaryObject(imageProbe, testCase, { source: value });
            compare(probe.status, Image.Ready, name + " " + value);
            ++checked;
        }
        verify(checked >= 40, checked);
        shell.item.selectedTheme = 0;
    }

    function test_errorPageShowsMessageLines() {
        var component = Qt.createComponent("qrc:/qml/WmsSettingsFileError.qml");
        var page = createTemporaryObject(component, testCase,
                                         { errorString: "Database error. Delete \nwms.db\nand restart Zorvi." });
        verify(Qt.colorEqual(page.color, "black"));
        compare(page.width, 800);
        compare(page.height, 480);
        compare(page.children[0].lineCount, 3);
    }
}
