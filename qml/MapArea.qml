import QtQuick 2.15

// The scrollable, zoomable map with its overlays and markers. Grid pixel (x, y) lies at
// content position (x + borderWidth / 2, y + borderWidth / 2).
Flickable {
    id: mapArea

    property bool usePinchArea: false
    property int pinchMode: 2
    property bool changeLayerOnPinchZoom: true
    property alias layerOpacity: layerGrid.opacity
    property alias layer2Opacity: layer2Grid.opacity
    property alias baseMapOpacity: baseGrid.opacity
    property alias trackModel: trackRepeater.model
    property alias loader: inMapAreaLoader
    property alias brightness: dimming.opacity
    property alias tiltAngle: tilt.angle
    property int borderWidth: 1024
    property bool zoomMode: false
    property real zoomLevel: 1.0
    readonly property bool markersShown: state === "default"
    // Routes stay on the map while a page works on it, as when its corners are picked.
    readonly property bool routesShown: state !== "hideAndFreeze"
    // The arrow to the selection needs both ends: an own position and a selected place.
    property bool ownPositionKnown: false
    property bool selectionShown: false
    // What the root page sets: the grid size, the look, whether the map turns with the heading.
    property int cols: 0
    property int rows: 0
    property bool agentMode: false
    property bool rotateMap: false
    property bool portrait: false
    property bool ownGpsEnabled: false
    // Whether the selection is the target, as the selection point last said.
    property bool targetSet: false
    // The part of the tile grid on screen, in the grid's pixels.
    readonly property rect shownArea: Qt.rect(contentX - borderWidth / 2, contentY - borderWidth / 2,
                                              width, height)
    // The view whose tiles the model fetches first: a turned map shows the square of its
    // diagonal, a tilted one more than the model can tell (empty).
    readonly property size rankedView: tiltAngle !== 0 ? Qt.size(0, 0)
        : rotation % 360 === 0 ? Qt.size(width, height)
        : Qt.size(Math.hypot(width, height), Math.hypot(width, height))

    // A marker or the map itself was chosen as the selection.
    signal selected()
    signal pointMenuWanted()
    // A page was loaded into the map's own loader.
    signal pageLoaded(Item page)
    // A gesture left the map turned or tilted.
    signal turned()

    function centerPixel() {
        return Qt.point(contentX - borderWidth / 2 + width / 2, contentY - borderWidth / 2 + height / 2);
    }

    function setContentXY(x, y) {
        contentX = x + borderWidth / 2;
        contentY = y + borderWidth / 2;
    }

    // The model's centre in the middle of the map area.
    function showCentre() {
        var centre = mapAreaModel.centerPos();
        if (centre.x < 0) {
            contentX = (contentWidth - width) / 2;
            contentY = (contentHeight - height) / 2;
        } else {
            setContentXY(centre.x - width / 2, centre.y - height / 2);
        }
    }

    function zoomIn(x, y) {
        if (mapAreaModel.canZoomIn()) {
            zoomMode = false;
            var ratio = mapAreaModel.zoomIn(x, y, false);
            zoomLevel = zoomLevel === 1 ? ratio : zoomLevel * ratio;
            zoomAnimation.restart();
        } else if (zoomLevel < 5) {
            zoomMode = true;
            zoomLevel = zoomLevel < 1 ? 1 : zoomLevel + 1;
            zoomAnimation.restart();
        }
    }

    // The level follows the ratio multiplicatively, so a zoom-out before the tiles of a
    // zoom-in arrived keeps a positive scale.
    function zoomOut(x, y) {
        if (zoomLevel >= 2 && zoomMode) {
            zoomLevel = zoomLevel - 1;
            zoomAnimation.restart();
        } else if (!changeLayerOnPinchZoom && zoomMode && scale !== 1) {
            zoomLevel = 1;
            zoomAnimation.restart();
        } else if (mapAreaModel.canZoomOut()) {
            zoomMode = false;
            var ratio = mapAreaModel.zoomOut(x, y, false);
            zoomLevel = zoomLevel === 1 ? ratio : zoomLevel * ratio;
            zoomAnimation.restart();
        }
    }

    function zoomFinished() {
        forceActiveFocus();
        if (!zoomMode)
            mapAreaModel.finishZoom();
        if (zoomLevel === 1) {
            scale = 1;
            zoomMode = false;
        }
    }

    function resetZoom() {
        if (zoomMode)
            return;
        zoomLevel = 1;
        if (!zoomAnimation.running)
            scale = 1;
    }

    function moveToPixel(x, y, zoomAtEnd) {
        moveAnimation.zoomAtEnd = zoomAtEnd;
        moveX.to = x - width / 2 + borderWidth / 2;
        moveY.to = y - height / 2 + borderWidth / 2;
        moveAnimation.restart();
    }

    function moveFinished() {
        var centre = centerPixel();
        mapAreaModel.setCenterToPixelPos(centre.x, centre.y);
        if (moveAnimation.zoomAtEnd) {
            centre = centerPixel();
            zoomIn(centre.x, centre.y);
        }
    }

    function moveTo(latitude, longitude) {
        if (!mapAreaModel.latLonInsideBounds(latitude, longitude)) {
            mapAreaModel.setCenterToLatLon(latitude, longitude);
            return;
        }
        var pixel = mapAreaModel.latLonToPixelCoordinate(latitude, longitude);
        moveToPixel(pixel.x, pixel.y, false);
    }

    function moveAndZoom(x, y) {
        moveToPixel(x, y, true);
    }

    function mode3DEnabled() {
        return tilt.angle !== 0;
    }

    function mode3D() {
        tilt.angle = 45;
    }

    function resetRotation() {
        resetRotationAnimation.restart();
    }

    function centerCoordinate() {
        var centre = centerPixel();
        return mapAreaModel.toCoordinate(centre.x, centre.y);
    }

    function windowXYtoContentXY(windowX, windowY) {
        return Qt.point(contentX + windowX, contentY + windowY);
    }

    // The arrow to the selection starts at the own position, and a tilted map pivots there.
    function ownPositionMoved(pixel, coordinate) {
        ownPositionKnown = coordinate.x !== 0 || coordinate.y !== 0;
        targetArrow.x = pixel.x - targetArrow.width / 2;
        targetArrow.y = pixel.y - targetArrow.height / 2;
        targetArrow.rotation = selectionPoint.azimuthFrom(coordinate.y, coordinate.x);
        tilt.origin.x = pixel.x + borderWidth / 2 - contentX;
        tilt.origin.y = pixel.y + borderWidth / 2 - contentY;
    }

    contentWidth: 256 * mapArea.cols + borderWidth
    contentHeight: 256 * mapArea.rows + borderWidth
    boundsBehavior: Flickable.StopAtBounds
    flickDeceleration: 100000
    flickableDirection: Flickable.HorizontalAndVerticalFlick
    // A page that froze the map keeps it frozen when a zoom animation ends under it.
    interactive: state !== "hideAndFreeze" && !zoomAnimation.running
    state: "default"
    transform: Rotation {
        id: tilt
        axis { x: 1; y: 0; z: 0 }
        origin.x: mapArea.width / 2
        origin.y: mapArea.height / 5
        angle: 0
    }

    // The start shows the saved centre before this page exists; the window takes its size
    // after the page is made.
    Component.onCompleted: {
        mapAreaModel.setViewSize(rankedView.width, rankedView.height);
        showCentre();
    }
    onRankedViewChanged: mapAreaModel.setViewSize(rankedView.width, rankedView.height)
    onWidthChanged: showCentre()
    onHeightChanged: showCentre()
    onMovementStarted: {
        landmarks.wait();
        geocaches.wait();
    }
    onMovementEnded: {
        if (zoomAnimation.running)
            return;
        var centre = centerPixel();
        mapAreaModel.setCenterToPixelPos(centre.x, centre.y);
    }

    // One tile of the base map or of a layer, as its model serves it.
    Component {
        id: tileImage

        Image {
            width: 256
            height: 256
            smooth: false
            // The broker's memory cache serves the tiles: a second cache here would only cost
            // each cell a lookup as it loads and an eviction as it is cleared.
            cache: false
            source: imageUrl
        }
    }

    // One point of a route or of a track, at its pixel on the map.
    Component {
        id: pointImage

        Image {
            x: pixelCoordinate.x
            y: pixelCoordinate.y
            smooth: false
            source: imageUrl
        }
    }

    Item {
        id: grid
        x: mapArea.borderWidth / 2
        y: mapArea.borderWidth / 2
        width: 256 * mapArea.cols
        height: 256 * mapArea.rows

        Grid {
            id: baseGrid
            columns: mapArea.cols

            Repeater {
                model: mapAreaModel
                delegate: tileImage
            }
        }

        Grid {
            id: layerGrid
            columns: mapArea.cols

            Repeater {
                model: layerModel
                delegate: tileImage
            }
        }

        Item {
            id: layer2Grid

            Grid {
                id: layer2Tiles
                columns: mapArea.cols
                visible: !mapArea.agentMode

                Repeater {
                    model: layerModel2
                    delegate: tileImage
                }
            }

            Grid {
                columns: mapArea.cols
                opacity: 0.2
                visible: mapArea.agentMode

                Repeater {
                    model: mapArea.agentMode ? mapArea.cols * mapArea.rows : 0

                    Image {
                        width: 256
                        height: 256
                        source: "theme_secret_agent/images/grid.png"
                    }
                }
            }
        }

        Rectangle {
            id: dimming
            anchors.fill: parent
            color: "black"
            opacity: 0
            visible: opacity > 0
        }

        Repeater {
            model: mapArea.routesShown ? routes : 0

            Item {
                Repeater {
                    model: routes.routeObject(index)
                    delegate: pointImage
                }
            }
        }

        Repeater {
            id: trackRepeater
            model: 0
            delegate: pointImage
        }

        MapPinchArea {
            id: pinchArea
            objectName: "pinchArea"
            anchors.fill: parent
            active: mapArea.usePinchArea && !mapArea.rotateMap
            map: mapArea
            portrait: mapArea.portrait
            onTurned: mapArea.turned()

            DoubleClickMouseArea {
                id: clickArea
                anchors.fill: parent
                enabled: mapArea.state !== "hideAndFreeze"
                singleClickEnabled: mapArea.state === "default"
                onSingleClick: {
                    var coordinate = mapAreaModel.toLatLonCoordinate(mouseX, mouseY);
                    selectionPoint.setToCoordinate(coordinate.y, coordinate.x);
                    mapArea.selected();
                }
                onDoubleClick: mapArea.moveAndZoom(mouseX, mouseY)
            }
        }

        Item {
            anchors.fill: parent
            visible: mapArea.markersShown

            Repeater {
                model: mapArea.markersShown ? landmarks : 0

                MapPoint {
                    x: pixelCoordinate.x - width / 2
                    y: pixelCoordinate.y - height / 2
                    mapScale: mapArea.scale
                    color: "green"
                    onDoubleClicked: mapArea.moveAndZoom(x + width / 2, y + height / 2)
                    onClicked: {
                        mapArea.selected();
                        selectionPoint.setToLandmark(localId);
                    }
                }
            }

            Repeater {
                model: mapArea.markersShown ? geocaches : 0

                MapPointImage {
                    x: pixelCoordinate.x - width / 2
                    y: pixelCoordinate.y - height / 2
                    mapScale: mapArea.scale
                    source: found ? "geocache_icons/found.png"
                                  : type === "multi" ? "geocache_icons/multi_cache.png"
                                                     : type === "mystery" ? "geocache_icons/mystery_cache.png"
                                                                          : "geocache_icons/tradi_cache.png"
                    onClicked: {
                        mapArea.selected();
                        selectionPoint.setToGeocache(name);
                    }
                }
            }
        }

        Repeater {
            model: geoPositions

            MapArrow {
                // A source without a position has no place on the map.
                visible: coordinate.x !== 0 && coordinate.y !== 0
                x: pixelCoordinate.x - width / 2
                y: pixelCoordinate.y - height / 2
                mapScale: mapArea.scale
                color: geoPositionColor
                rotation: direction + (!mapArea.portrait && useCompass ? 90 : 0)
                readonly property bool own: ownGeoPosition

                function followOwnPosition() {
                    if (own)
                        mapArea.ownPositionMoved(pixelCoordinate, coordinate);
                }

                // A new grid may shift the own position along one axis only.
                onXChanged: followOwnPosition()
                onYChanged: followOwnPosition()
                onOwnChanged: followOwnPosition()
                onClicked: {
                    mapArea.selected();
                    selectionPoint.setToGeoPosition(name);
                }
            }
        }

        Image {
            id: targetArrow
            objectName: "targetArrow"
            x: -500
            y: -500
            visible: mapArea.ownGpsEnabled && mapArea.ownPositionKnown && mapArea.selectionShown
            scale: 1 / mapArea.scale
            source: visual.theme.images.fromGpsTargetArrow
        }

        Loader {
            id: selectionLoader
            source: mapArea.agentMode ? "Sight.qml" : visual.theme.selectionPointQml
            onLoaded: {
                item.objectName = "selectionMarker";
                item.x = -500;
                item.y = -500;
                item.mapScale = Qt.binding(function () { return mapArea.scale; });
            }
        }

        Connections {
            target: selectionLoader.item
            function onPressAndHold() {
                mapArea.pointMenuWanted();
            }
            function onDoubleClicked() {
                var marker = selectionLoader.item;
                mapArea.moveAndZoom(marker.x + marker.width / 2, marker.y + marker.height / 2);
            }
        }

        Loader {
            id: inMapAreaLoader
            anchors.fill: parent
            onLoaded: {
                mapArea.pageLoaded(item);
                mapArea.resetRotation();
                mapArea.zoomMode = true;
                mapArea.zoomLevel = 1;
                zoomAnimation.restart();
                item.state = "show";
            }
        }

    }

    Connections {
        target: layerModel
        function onOffsetChanged(xOffset, yOffset) {
            layerGrid.x = xOffset;
            layerGrid.y = yOffset;
        }
    }

    Connections {
        target: layerModel2
        function onOffsetChanged(xOffset, yOffset) {
            layer2Grid.x = xOffset;
            layer2Grid.y = yOffset;
        }
    }

    Connections {
        target: selectionPoint
        function onPixelPosChanged(pixelX, pixelY) {
            mapArea.selectionShown = pixelX !== -1 || pixelY !== -1;
            targetArrow.rotation = Math.atan2((targetArrow.y + targetArrow.height / 2) - pixelY,
                                              (targetArrow.x + targetArrow.width / 2) - pixelX)
                    * (180 / Math.PI) - 90;
            if (selectionLoader.item) {
                selectionLoader.item.setXY(pixelX, pixelY);
                selectionLoader.item.visible = mapArea.selectionShown;
            }
        }
        function onTargetReached(distance) {
            Notices.post("Distance to target " + distance + " meters.", 1, 10000);
        }
        function onTargetSet() {
            Notices.post("Target set.", 1, 0, "target");
            mapArea.targetSet = true;
        }
        function onTargetCleared() {
            Notices.post("Target cleared.", 1, 0, "target");
            mapArea.targetSet = false;
        }
    }

    SequentialAnimation {
        id: zoomAnimation
        NumberAnimation { target: mapArea; property: "scale"; to: mapArea.zoomLevel; duration: 300 }
        ScriptAction { script: mapArea.zoomFinished() }
    }

    ParallelAnimation {
        id: moveAnimation

        property bool zoomAtEnd: false

        NumberAnimation { id: moveX; target: mapArea; property: "contentX"; duration: 150 }
        NumberAnimation { id: moveY; target: mapArea; property: "contentY"; duration: 150 }
        onFinished: mapArea.moveFinished()
    }

    ParallelAnimation {
        id: resetRotationAnimation
        NumberAnimation { target: mapArea; property: "rotation"; to: 0; duration: 300 }
        NumberAnimation { target: tilt; property: "angle"; to: 0; duration: 300 }
    }

    states: [
        State { name: "default" },
        State { name: "hideAll" },
        State { name: "hideAndFreeze" }
    ]
}
