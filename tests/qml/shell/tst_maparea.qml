import QtQuick 2.15
import QtTest 1.15

// The map area on the real grid model: panning, taps and the scale bar. Offline: the grid is
// announced at once with empty cells.
TestCase {
    id: testCase
    name: "MapArea"
    width: 800
    height: 480
    visible: true
    when: windowShown

    Loader {
        id: shell
        source: "qrc:/qml/Base.qml"
    }

    property Item mapArea: findChild(shell.item, "mapArea")

    // Records the selections of the map; the pages of the root page see it in place of the
    // published selection point.
    QtObject {
        id: selectionPoint

        property var calls: []

        signal pixelPosChanged(int pixelX, int pixelY)
        signal coordinateChanged(double lat, double lon)
        signal infoTextChanged(string info)
        signal targetReached(int distance)
        signal targetSet
        signal targetCleared

        function setToCoordinate(lat, lon) {
            calls = calls.concat([[lat, lon]]);
        }
    }

    // Started after a tap, it stops only after the map's single-click timer for that tap: both
    // run on the same clock, so a tap the map took has been reported by then.
    Timer { id: afterTheTap; interval: 400 }

    function init() {
        shell.item.state = "default";
        mapAreaModel.setMap("Demo ETRS-TM35FIN");
        mapAreaModel.setCenterToLatLon(60.5, 24.5);
    }

    function cleanup() {
        compare(qmlWarnings.take(), "");
    }

    // The ground point (easting, northing) under the middle of the screen.
    function centreGround() {
        var centre = mapArea.centerPixel();
        var position = mapAreaModel.toLatLonCoordinate(centre.x, centre.y);
        return mapAreaModel.latLonToNorthEast(position.y, position.x);
    }

    function drag(x, y, dx, dy) {
        mousePress(mapArea, x, y);
        for (var step = 1; step <= 10; ++step)
            mouseMove(mapArea, x + dx * step / 10, y + dy * step / 10, 10);
        mouseRelease(mapArea, x + dx, y + dy);
        tryVerify(function () { return !mapArea.moving; });
    }

    // Dragging the map left and up shows the east and the south; dragging it back returns.
    // The model fetches first the tiles of what the view shows: its rectangle, the square of
    // its diagonal when the map is turned, the model's own window when tilted.
    function test_viewSizeReachesTheModel() {
        var tileSize = 256;
        var extent = mapAreaModel.screenExtent();
        fuzzyCompare(extent.width * tileSize, mapArea.width + 2, 1e-6);
        fuzzyCompare(extent.height * tileSize, mapArea.height + 2, 1e-6);
        mapArea.rotation = 30;
        var diagonal = Math.floor(Math.hypot(mapArea.width, mapArea.height)) + 2;
        fuzzyCompare(mapAreaModel.screenExtent().width * tileSize, diagonal, 1e-6);
        fuzzyCompare(mapAreaModel.screenExtent().height * tileSize, diagonal, 1e-6);
        mapArea.rotation = 0;
        mapArea.tiltAngle = 20;
        var window = mapAreaModel.screenExtent();
        verify(window.width < 20 && window.width !== extent.width);
        mapArea.tiltAngle = 0;
        compare(mapAreaModel.screenExtent(), extent);
    }

    function test_panRoundTrip() {
        var metresPerPixel = mapAreaModel.getPixelWidth();
        var start = centreGround();
        drag(400, 240, -120, -80);
        var moved = centreGround();
        var east = (moved.x - start.x) / metresPerPixel;
        var south = (start.y - moved.y) / metresPerPixel;
        verify(east > 90 && east < 125, "east " + east);
        verify(south > 50 && south < 85, "south " + south);
        drag(280, 160, 120, 80);
        var back = centreGround();
        verify(Math.abs(back.x - start.x) < 3 * metresPerPixel, back.x - start.x);
        verify(Math.abs(back.y - start.y) < 3 * metresPerPixel, back.y - start.y);
    }

    // The map hands the selection latitude first, though its conversion gives longitude first.
    function test_tapSelectsLatitudeFirst() {
        selectionPoint.calls = [];
        var centre = mapArea.centerPixel();
        mouseClick(mapArea, 440, 210);
        var expected = mapAreaModel.toLatLonCoordinate(centre.x + 40, centre.y - 30);
        tryVerify(function () { return selectionPoint.calls.length === 1; });
        fuzzyCompare(selectionPoint.calls[0][0], expected.y, 0.0005);
        fuzzyCompare(selectionPoint.calls[0][1], expected.x, 0.0005);
        compare(findChild(shell.item, "infoBox").state, "normal");
    }

    function test_frozenMapIgnoresTaps() {
        selectionPoint.calls = [];
        shell.item.state = "hideAllAndFreezeMapArea";
        mouseClick(mapArea, 400, 240);
        afterTheTap.start();
        tryCompare(afterTheTap, "running", false, 5000);
        compare(selectionPoint.calls.length, 0);
        verify(!mapArea.interactive);
    }

    function test_pageInTheMapIsOnScreen_data() {
        var pages = ["MapMaker.qml", "TileDownloader.qml", "RouteAdder.qml"];
        // The layer spans 300 to 500 km east and 6700 to 6900 km north.
        var places = [
            { place: "middle", easting: 400000, northing: 6800000 },
            { place: "east limit", easting: 499000, northing: 6800000 },
            { place: "west limit", easting: 301000, northing: 6800000 },
            { place: "north-east corner", easting: 499000, northing: 6899000 },
            { place: "south limit", easting: 400000, northing: 6701000 },
        ];
        var rows = [];
        for (var p = 0; p < pages.length; ++p) {
            for (var q = 0; q < places.length; ++q) {
                rows.push({ tag: pages[p] + " at the " + places[q].place, page: pages[p],
                            easting: places[q].easting, northing: places[q].northing });
            }
        }
        return rows;
    }

    // A page opened from the menu into the map's own loader shows its whole box on the screen
    // wherever the map stands, and its close button closes it.
    function test_pageInTheMapIsOnScreen(data) {
        var ground = mapAreaModel.northEastToLatLon(data.easting, data.northing);
        mapAreaModel.setCenterToLatLon(ground.x, ground.y);
        var loader = shell.item.inMapAreaLoader;
        findChild(shell.item, "menu").openInMapArea(data.page, "hideAllAndFreezeMapArea");
        compare(loader.status, Loader.Ready);
        // The map image, tile download and waypoint pages show their own controls, the others
        // their placeholder box.
        var selectors = { "MapMaker.qml": "mapImageLayerSelector",
                          "TileDownloader.qml": "tileDownloadLayerSelector",
                          "RouteAdder.qml": "routeAdderOkButton" };
        var closers = { "MapMaker.qml": "mapImageCloseButton",
                        "TileDownloader.qml": "tileDownloadCloseButton",
                        "RouteAdder.qml": "routeAdderCloseButton" };
        var waypoints = data.page === "RouteAdder.qml";
        var selector = selectors[data.page];
        var box = findChild(loader.item, selector ? selector : "placeholderBox");
        verify(box);
        tryCompare(selector ? loader.item : box, "opacity", 1);
        tryCompare(mapArea, "scale", 1);
        var topLeft = box.mapToItem(shell.item, 0, 0);
        var bottomRight = box.mapToItem(shell.item, box.width, box.height);
        verify(topLeft.x >= 0 && topLeft.y >= 0, "top left " + topLeft.x + ", " + topLeft.y);
        verify(bottomRight.x <= shell.item.width && bottomRight.y <= shell.item.height,
               "bottom right " + bottomRight.x + ", " + bottomRight.y);

        // The close button sits on the box's top-right corner, the map pages' on the screen's.
        var close = selector ? findChild(loader.item, closers[data.page]) : null;
        if (close) {
            var centre = close.mapToItem(shell.item, close.width / 2, close.height / 2);
            verify(centre.x >= 0 && centre.x <= shell.item.width && centre.y >= 0);
            mouseClick(shell.item, centre.x, centre.y);
        } else {
            mouseClick(shell.item, bottomRight.x, topLeft.y);
        }
        tryCompare(loader, "status", Loader.Null);
        compare(shell.item.state, "default");
        // The waypoint page says it was left; the notice would take the next test's presses.
        if (waypoints) {
            var notice = findChild(shell.item, "notice");
            // It takes its turn after the page's own greeting.
            tryCompare(notice, "fullText", "Route calculation aborted.", 10000);
            notice.dismiss();
        }
    }

    function test_scaleBarMetres_data() {
        return [
            { tag: "metric grid", map: "Demo ETRS-TM35FIN", metresPerUnit: 1 },
            { tag: "spherical Mercator at 60 degrees", map: "Demo Mercator", metresPerUnit: 0.5 },
            { tag: "degrees", map: "Demo degrees", metresPerUnit: 111319.49 },
        ];
    }

    function test_scaleBarMetres(data) {
        mapAreaModel.setMap(data.map);
        mapAreaModel.setCenterToLatLon(60.0, 25.0);
        compare(mapAreaModel.mapName(), data.map);
        var ratio = shell.item.groundPixelWidth / shell.item.pixelWidth;
        // The view model converts no degree grid, so a degree is taken at its equatorial length.
        verify(Math.abs(ratio / data.metresPerUnit - 1) < 0.02, ratio);
    }
}
