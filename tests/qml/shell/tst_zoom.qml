import QtQuick 2.15
import QtTest 1.15

// Zooming with the zoom buttons on the real grid model of a three-step map, offline: the tiles
// of a new step never arrive, so the map keeps the scale of its zoom animation.
TestCase {
    id: testCase
    name: "Zoom"
    width: 800
    height: 480
    visible: true
    when: windowShown

    Loader {
        id: shell
        source: "qrc:/qml/Base.qml"
    }

    property Item mapArea: findChild(shell.item, "mapArea")
    property Item zoomButtons: findChild(shell.item, "zoomButtons")

    function init() {
        mapAreaModel.setMap("Demo ETRS-TM35FIN");
        compare(mapAreaModel.scaleString(), "70.7106781187");
        mapArea.zoomMode = false;
        mapArea.zoomLevel = 1;
        mapArea.scale = 1;
    }

    function cleanup() {
        compare(qmlWarnings.take(), "");
    }

    // Two fingers spreading on the map magnify it, and beyond the scale of the next step they
    // take that step. In landscape a vertical pinch zooms; a horizontal one turns the map.
    function test_pinchStepsIn() {
        verify(mapArea.usePinchArea);
        var touch = touchEvent(mapArea);
        // The fingers move on the screen: points in the map's own coordinates would spread
        // faster as the map grows, by as much as the frames drawn between the moves let it.
        touch.press(0, testCase, 400, 200).press(1, testCase, 400, 260).commit();
        var spread = 0;
        function spreadBy(pixels) {
            for (var step = 0; step < pixels; step += 2) {
                spread += 2;
                touch.move(0, testCase, 400, 200 - spread).move(1, testCase, 400, 260 + spread).commit();
            }
        }
        spreadBy(30);
        verify(mapArea.zoomMode);
        verify(mapArea.scale > 1.1 && mapArea.scale < 2, mapArea.scale);
        compare(mapArea.rotation, 0);
        spreadBy(60);
        verify(!mapArea.zoomMode);
        compare(mapArea.zoomLevel, 2);
        touch.release(0, testCase, 400, 200 - spread).release(1, testCase, 400, 260 + spread).commit();
        tryCompare(mapArea, "scale", 1);
        compare(mapAreaModel.scaleString(), "35.3553390593");
        mouseClick(zoomButtons.children[1]);
        tryCompare(mapArea, "scale", 1);
        tryVerify(function () { return mapArea.interactive; });
    }

    // At the coarsest step a pinch that closes in leaves the map shrunk; the next one shrinks it
    // down to the pinch's own limit and never flips it. (Driven through the pinch area's steps:
    // touches outside a shrunk map miss it.)
    function test_pinchingInOnShrunkMapKeepsScalePositive() {
        mouseClick(zoomButtons.children[1]);
        tryVerify(function () { return mapArea.interactive; }, 10000, "zoom animation ended");
        tryCompare(mapArea, "scale", 1);
        compare(mapAreaModel.canZoomOut(), false);
        var pinchArea = findChild(mapArea, "pinchArea");
        for (var pinch = 0; pinch < 2; ++pinch) {
            pinchArea.startZoom();
            for (var pinchScale = 1; pinchScale >= 0.2; pinchScale -= 0.1)
                pinchArea.updateZoom(pinchScale);
            pinchArea.finishZoom();
            verify(mapArea.zoomMode);
            verify(mapArea.scale >= 0.2, "scale " + mapArea.scale);
        }
        mouseClick(zoomButtons.children[0]);
        tryCompare(mapArea, "scale", 1);
        tryVerify(function () { return mapArea.interactive; });
    }

    // Each row starts and ends at the middle step. "settle" waits for the zoom animation and
    // for the grid of the new step, which resets the level to 1.
    function test_zoom_data() {
        return [
            { tag: "in, then out before the tiles came", steps: ["in", "out", "settle"], levels: [2, 1, 1] },
            { tag: "out, then in", steps: ["out", "in", "settle"], levels: [0.5, 1, 1] },
            { tag: "in, shown, then out", steps: ["in", "settle", "out", "settle"], levels: [2, 1, 0.5, 1] },
            { tag: "magnified beyond the finest step and back",
              steps: ["in", "settle", "in", "settle", "in", "in", "in", "in", "settle",
                      "out", "out", "out", "out", "settle", "out", "settle"],
              levels: [2, 1, 2, 2, 3, 4, 5, 5, 5, 4, 3, 2, 1, 1, 0.5, 1] },
        ];
    }

    function test_zoom(data) {
        for (var i = 0; i < data.steps.length; ++i) {
            var step = data.steps[i];
            if (step === "settle") {
                tryVerify(function () { return mapArea.interactive; }, 10000, "zoom animation ended");
                tryCompare(mapArea, "zoomLevel", data.levels[i]);
                tryCompare(mapArea, "scale", data.levels[i]);
            } else {
                mouseClick(zoomButtons.children[step === "in" ? 0 : 1]);
                compare(mapArea.zoomLevel, data.levels[i], step + " " + i);
            }
            verify(mapArea.scale > 0, "scale " + mapArea.scale);
        }
        compare(mapAreaModel.scaleString(), "70.7106781187");
    }
}
