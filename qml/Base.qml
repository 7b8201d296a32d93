import QtQuick 2.15
import QtQuick.Particles 2.0
import "theme_1" as FirstTheme

// The root page: the map, the controls over it, the page loaders and the notices.
Rectangle {
    id: mainWindow

    property bool inPortrait: height > width
    property alias orientationLocked: viewSettings.orientationLocked
    property bool useDefaultFileDialog: false
    property int cols: mapAreaModel.colsCount()
    property int rows: mapAreaModel.rowsCount()
    // The layer title and tile width; "layer" itself is the Item's layer group in QtQuick 2.
    property string layerLabel: layerText(mapAreaModel.layerTitle(), mapAreaModel.getPixelWidth())
    property alias layerOpacity: viewSettings.layerOpacity
    property alias layer2Opacity: viewSettings.layer2Opacity
    property alias baseMapOpacity: viewSettings.baseMapOpacity
    property real pixelWidth: mapAreaModel.getPixelWidth()
    property real groundPixelWidth: pixelWidth
    property alias mapBrightness: viewSettings.mapBrightness
    property bool followGps: false
    property bool ownGpsEnabled: false
    property bool ownGpsFix: false
    property real ownGpsSpeed: 0.0
    // What a page opened later shows of the own position at once (PageInputs.ownPosition).
    property var ownPosition: null
    // A page asked for the info box, to be shown once it has closed.
    property bool infoBoxAfterPage: false
    property real ownGpsTrackLength: 0.0
    property bool ownGpsTrackEnabled: false
    property alias trackModel: mapArea.trackModel
    property alias rotateMap: viewSettings.rotateMap
    property alias usePinchArea: mapArea.usePinchArea
    property alias pinchMode: viewSettings.pinchMode
    property alias changeLayerOnPinchZoom: viewSettings.changeLayerOnPinchZoom
    property alias targetSet: mapArea.targetSet
    property alias inMapAreaLoader: mapArea.loader
    property bool geocachesEnabled: geocaches.isEnabled()
    property bool landmarksEnabled: landmarks.isEnabled()
    property bool fullscreen: app.isFullscreen()
    property bool showFullscreenButton: true
    property bool showQExtSerialPortInfo: true
    property bool showOrientationSetting: true
    property string homeFolder: ""
    property alias agentMode: viewSettings.agentMode
    property var themes: ["1", "2"]
    property alias selectedTheme: viewSettings.selectedTheme

    function layerText(title, metresPerPixel) {
        return title + " / " + Math.round(metresPerPixel * 256);
    }

    // The layer's pixel in metres along the ground: degrees and the stretched spherical
    // Mercator metres are converted at the latitude of the view's centre.
    function updateGroundPixelWidth() {
        var epsg = mapAreaModel.epsg();
        if (epsg !== 0 && epsg !== 900913) {
            groundPixelWidth = pixelWidth;
            return;
        }
        var centre = mapArea.centerPixel();
        var latitude = mapAreaModel.toLatLonCoordinate(centre.x, centre.y).y;
        var shrink = Math.cos(latitude * Math.PI / 180);
        groundPixelWidth = pixelWidth * shrink * (epsg === 0 ? 6378137 * Math.PI / 180 : 1);
    }

    // A position without course or speed keeps the last known ones.
    function rememberOwnPosition(latitude, longitude, direction, groundSpeed, compass) {
        var last = ownPosition;
        ownPosition = {
            latitude: latitude,
            longitude: longitude,
            direction: direction !== -1 || !last ? direction : last.direction,
            groundSpeed: groundSpeed !== -1 || !last ? groundSpeed : last.groundSpeed,
            compass: compass
        };
    }

    function openPage(loader) {
        pageInputs.giveTo(loader.item);
        mainWindow.state = "hideAllAndFreezeMapArea";
        loader.item.state = "show";
    }

    // The page is destroyed only after its exited() handler has returned, and only if the
    // loader still holds it: a page may open the next one as it exits.
    function closePage(loader) {
        var page = loader.item;
        mainWindow.state = "default";
        // The default state hides the info box; a page that chose a selection asked for it.
        if (infoBoxAfterPage) {
            infoBoxAfterPage = false;
            infoBox.state = "normal";
        }
        Qt.callLater(function () {
            if (loader.item === page)
                loader.source = "";
        });
    }

    width: screenWidth
    height: screenHeight
    color: visual.theme.bgColor

    Component.onCompleted: updateGroundPixelWidth()

    Loader {
        id: visual
        objectName: "visual"

        readonly property Item theme: item ? item : startTheme

        source: "theme_" + mainWindow.themes[mainWindow.selectedTheme] + "/Visual.qml"
        onLoaded: item.portrait = Qt.binding(function () { return mainWindow.inPortrait; })
    }

    // Serves the bindings made before the loader has loaded its theme.
    FirstTheme.Visual {
        id: startTheme
        visible: false
        portrait: mainWindow.inPortrait
    }

    MapArea {
        id: mapArea
        objectName: "mapArea"
        anchors.fill: parent
        // A touch-screen map: two-finger gestures are on.
        usePinchArea: true
        cols: mainWindow.cols
        rows: mainWindow.rows
        agentMode: viewSettings.agentMode
        rotateMap: viewSettings.rotateMap
        pinchMode: viewSettings.pinchMode
        changeLayerOnPinchZoom: viewSettings.changeLayerOnPinchZoom
        brightness: viewSettings.mapBrightness
        baseMapOpacity: viewSettings.baseMapOpacity
        layerOpacity: viewSettings.layerOpacity
        layer2Opacity: viewSettings.layer2Opacity
        portrait: mainWindow.inPortrait
        ownGpsEnabled: mainWindow.ownGpsEnabled
        onSelected: infoBox.state = "normal"
        onPointMenuWanted: defaultLoader.source = "MapPointMenu.qml"
        onPageLoaded: pageInputs.giveTo(page)
        onTurned: resetRotationImage.visible = true
    }

    Loader {
        id: agentLook
        active: mainWindow.agentMode
        width: mainWindow.inPortrait ? screenHeight : screenWidth
        height: mainWindow.inPortrait ? screenWidth : screenHeight
        sourceComponent: Item {
            ParticleSystem {
                anchors.fill: parent

                ImageParticle {
                    source: "theme_secret_agent/images/n.png"
                }

                Emitter {
                    anchors.fill: parent
                    lifeSpan: 100
                    size: 3
                    sizeVariation: 1
                    emitRate: 3000
                    maximumEmitted: 300
                    velocity: AngleDirection { angle: 90; magnitude: 2; magnitudeVariation: 1 }
                }
            }

            Band {
                opacity: 0.4
            }

            Band {
                sourceImage: "theme_secret_agent/images/band2.png"
                duration: 7000
            }

            BorderImage {
                anchors.fill: parent
                source: "theme_secret_agent/images/border.png"
                border { left: 5; top: 5; right: 5; bottom: 5 }
            }
        }
    }

    ZoomButtons {
        id: zoomButtons
        objectName: "zoomButtons"
        onZoomIn: mapArea.zoomIn(-1, -1)
        onZoomOut: mapArea.zoomOut(-1, -1)
    }

    GpsButton {
        id: gpsButton
        objectName: "gpsButton"
        state: mainWindow.inPortrait ? "portrait" : "landscape"
        ownGpsFix: mainWindow.ownGpsFix
        following: mainWindow.followGps
        onMoveTo: mapArea.moveTo(latitude, longitude)
    }

    InfoBox {
        id: infoBox
        objectName: "infoBox"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.top
        targetSet: mainWindow.targetSet
        onMoveMapTo: mapArea.moveTo(latitude, longitude)
        onPageWanted: defaultLoader.source = page
        onDetailsWanted: {
            mainWindow.state = "hideAllAndFreezeMapArea";
            landmarkInfoBox.update(infoBox.infoText, selectionPoint.extraInfo(), infoBox.latitude,
                                   infoBox.longitude, selectionPoint.type());
            landmarkInfoBox.state = "show";
        }
    }

    LowLeftInfo {
        id: lowLeftInfo
        objectName: "lowLeftInfo"
        portrait: mainWindow.inPortrait
        groundPixelWidth: mainWindow.groundPixelWidth / mapArea.scale
        layerLabel: mainWindow.layerLabel
        speed: mainWindow.ownGpsSpeed
        trackLength: mainWindow.ownGpsTrackLength
    }

    LandmarkInfoBox {
        id: landmarkInfoBox
        objectName: "landmarkInfoBox"
        anchors.centerIn: parent
        onExited: mainWindow.state = "default"
    }

    FullscreenButton {
        id: fullscreenButton
        objectName: "fullscreenButton"
        visible: mainWindow.showFullscreenButton
        state: mainWindow.inPortrait && infoBox.state === "normal" ? "hide" : "show"
        fullscreen: mainWindow.fullscreen
        onSwitched: mainWindow.fullscreen = nowFullscreen
    }

    DownloadIndicator {
        id: downloadIndicator
        objectName: "downloadIndicator"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 60
    }

    ZorviMenu {
        id: menu
        objectName: "menu"
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.left
        ownGpsEnabled: mainWindow.ownGpsEnabled
        ownGpsTrackEnabled: mainWindow.ownGpsTrackEnabled
        landmarksEnabled: mainWindow.landmarksEnabled
        geocachesEnabled: mainWindow.geocachesEnabled
        onBoxPageWanted: defaultLoader.source = page
        onFullscreenPageWanted: fullscreenLoader.source = page
        onMapPageWanted: {
            mainWindow.state = rootState;
            mapArea.loader.source = page;
        }
        onRotationResetWanted: mapArea.resetRotation()
    }

    Image {
        id: resetRotationImage
        objectName: "resetRotationImage"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 10
        anchors.topMargin: 70
        source: visual.theme.images.backImage
        visible: false

        MouseArea {
            anchors.centerIn: parent
            width: parent.width * 1.5
            height: parent.height * 1.5
            enabled: resetRotationImage.visible
            onClicked: {
                resetRotationImage.visible = false;
                mapArea.resetRotation();
            }
        }
    }

    ViewSettings {
        id: viewSettings
    }

    PageInputs {
        id: pageInputs
        portrait: mainWindow.inPortrait
        ownGpsFix: mainWindow.ownGpsFix
        useDefaultFileDialog: mainWindow.useDefaultFileDialog
        homeFolder: mainWindow.homeFolder
        mapShownArea: mapArea.shownArea
        mapTilted: mapArea.tiltAngle !== 0
        usePinchArea: mainWindow.usePinchArea
        showOrientationSetting: mainWindow.showOrientationSetting
        showQExtSerialPortInfo: mainWindow.showQExtSerialPortInfo
        viewSettings: viewSettings
        ownPosition: mainWindow.ownPosition
    }

    Loader {
        id: defaultLoader
        objectName: "defaultLoader"
        anchors.centerIn: parent
        onLoaded: mainWindow.openPage(defaultLoader)
    }

    Connections {
        target: defaultLoader.item
        ignoreUnknownSignals: true
        function onExited() {
            mainWindow.closePage(defaultLoader);
        }
        function onFullscreenPageWanted(page) {
            fullscreenLoader.source = page;
        }
        function onOrientationChosen() {
            mainWindow.cols = mapAreaModel.colsCount();
            mainWindow.rows = mapAreaModel.rowsCount();
            mainWindow.fullscreen = app.isFullscreen();
        }
        function onNorthUpWanted() {
            mapArea.rotation = 0;
        }
        function onMode3DWanted() {
            mapArea.mode3D();
        }
        function onRotationResetWanted() {
            mapArea.resetRotation();
        }
    }

    Loader {
        id: fullscreenLoader
        objectName: "fullscreenLoader"
        anchors.fill: parent
        onLoaded: mainWindow.openPage(fullscreenLoader)
    }

    Connections {
        target: fullscreenLoader.item
        ignoreUnknownSignals: true
        function onExited() {
            mainWindow.closePage(fullscreenLoader);
        }
        function onRootStateWanted(name) {
            mainWindow.state = name;
        }
        function onInfoBoxWanted() {
            mainWindow.infoBoxAfterPage = true;
        }
    }

    Connections {
        target: mapArea.loader.item
        ignoreUnknownSignals: true
        function onExited() {
            mainWindow.closePage(mapArea.loader);
        }
        function onRootStateWanted(name) {
            mainWindow.state = name;
        }
    }

    Reports {}

    Notice {
        id: notice
        objectName: "notice"
        typewriterLook: mainWindow.agentMode
        anchors.horizontalCenter: parent.horizontalCenter
        y: 150
    }

    Connections {
        target: mapAreaModel
        function onCenterPosChanged(centerPos) {
            mapArea.setContentXY(centerPos.x - mapArea.width / 2, centerPos.y - mapArea.height / 2);
            mainWindow.updateGroundPixelWidth();
        }
        function onLayerChanged(pixelWidthInMeters, title) {
            mainWindow.pixelWidth = pixelWidthInMeters;
            mainWindow.layerLabel = mainWindow.layerText(title, pixelWidthInMeters);
            mainWindow.updateGroundPixelWidth();
        }
        function onGotFirstTile() {
            mapArea.resetZoom();
        }
    }

    Connections {
        target: tileManager
        function onTilesRequestedFromWms() {
            downloadIndicator.visible = true;
        }
        function onWmsRequestsFinished() {
            downloadIndicator.visible = false;
        }
    }

    Connections {
        target: routes
        function onRouteLoaded(length, startLat, startLon) {
            mapArea.moveTo(startLat, startLon);
        }
    }

    Connections {
        target: geocaches
        function onEnabled() {
            mainWindow.geocachesEnabled = true;
            Notices.post("Geocaches enabled.", 1, 0, "geocaches");
        }
        function onDisabled() {
            mainWindow.geocachesEnabled = false;
            Notices.post("Geocaches disabled.", -1, 0, "geocaches");
        }
    }

    Connections {
        target: landmarks

        function showSelectedLandmark(localId) {
            infoBox.state = "normal";
            selectionPoint.setToLandmark(localId);
            var position = selectionPoint.latLon();
            mapArea.moveTo(position.x, position.y);
        }

        function onEnabled() {
            mainWindow.landmarksEnabled = true;
            Notices.post("Landmarks enabled.", 1, 0, "landmarks");
        }
        function onDisabled() {
            mainWindow.landmarksEnabled = false;
            Notices.post("Landmarks disabled.", -1, 0, "landmarks");
        }
        function onUnavailable(reason) {
            Notices.post("Landmarks are not available: " + reason, -1, 10000);
        }
        function onUpdateFinished(name, localId, success, error) {
            if (!success) {
                Notices.post("Failed to update landmark " + name + ": " + error, -1, 10000);
                return;
            }
            Notices.post("Landmark " + name + " updated successfully.", 1, 5000);
            showSelectedLandmark(localId);
        }
        function onSaveFinished(name, localId, success, error) {
            if (!success) {
                Notices.post("Failed to add landmark " + name + ": " + error, -1, 10000);
                return;
            }
            Notices.post("Landmark " + name + " added successfully.", 1, 5000);
            showSelectedLandmark(localId);
        }
    }

    Connections {
        target: geoPositions
        // Choosing another own source reports its state too: only a change is news.
        function onOwnGeoPositionStateChanged(state) {
            if (!state) {
                mainWindow.ownGpsFix = false;
                mainWindow.ownPosition = null;
            }
            if (state === mainWindow.ownGpsEnabled)
                return;
            mainWindow.ownGpsEnabled = state;
            if (state)
                Notices.post("GPS enabled.", 1, 5000, "GPS");
            else
                Notices.post("GPS disabled.", -1, 5000, "GPS");
        }
        function onOwnGeoPositionSourceChanged(gotFix) {
            mainWindow.ownGpsFix = gotFix;
            mainWindow.ownPosition = null;
        }
        function onFollowingStateChanged(name, following, ownGeoPos) {
            mainWindow.followGps = ownGeoPos;
            if (following)
                Notices.post("GPS following enabled for " + name, 1, 5000, "following");
            else
                Notices.post("GPS following disabled.", -1, 5000, "following");
        }
        function onGotFix(name, ownGeoPos) {
            if (ownGeoPos)
                mainWindow.ownGpsFix = true;
        }
        function onOwnGeoPositionChanged(latitude, longitude, direction, groundSpeed, compass) {
            mainWindow.rememberOwnPosition(latitude, longitude, direction, groundSpeed, compass);
            mainWindow.ownGpsSpeed = groundSpeed;
            if (mainWindow.rotateMap && direction !== -1)
                mapArea.rotation = mainWindow.inPortrait ? -direction : -direction - 90;
        }
    }

    Connections {
        // Track::errorCode of a track whose source was deleted; the track is off then.
        readonly property int sourceDeletedError: 1

        target: trackManager
        function onOwnGeoPositionTrackStateChanged(state, name, model) {
            mainWindow.ownGpsTrackEnabled = state;
            mainWindow.trackModel = model;
            if (state)
                Notices.post("GPS track enabled.", 1, 5000, "GPS track");
        }
        function onLengthUpdated(name, length) {
            mainWindow.ownGpsTrackLength = length;
        }
        function onError(name, errorCode, errorString) {
            if (errorCode !== sourceDeletedError)
                return;
            mainWindow.ownGpsTrackEnabled = false;
            Notices.post("Track disabled: " + errorString, -1, 5000, "GPS track");
        }
    }

    states: [
        State {
            name: "default"
            PropertyChanges { target: mapArea; state: "default" }
            PropertyChanges {
                target: fullscreenButton
                state: mainWindow.inPortrait && infoBox.state === "normal" ? "hide" : "show"
            }
            PropertyChanges { target: menu; state: "hide" }
            PropertyChanges { target: infoBox; state: "hide" }
            PropertyChanges { target: lowLeftInfo; state: "hide" }
            PropertyChanges { target: gpsButton; anchors.rightMargin: 10 }
            PropertyChanges { target: zoomButtons; state: "default" }
            PropertyChanges { target: resetRotationImage; anchors.leftMargin: 10 }
        },
        State {
            name: "hideAll"
            PropertyChanges { target: mapArea; state: "hideAll" }
            PropertyChanges { target: fullscreenButton; state: "hide" }
            PropertyChanges { target: menu; state: "totalHide" }
            PropertyChanges { target: infoBox; state: "totalHide" }
            PropertyChanges { target: lowLeftInfo; state: "totalHide" }
            PropertyChanges { target: gpsButton; anchors.rightMargin: -100 }
            PropertyChanges { target: zoomButtons; state: "hide" }
            PropertyChanges { target: resetRotationImage; anchors.leftMargin: -100 }
        },
        State {
            name: "hideAllButZoom"
            PropertyChanges { target: mapArea; state: "hideAll" }
            PropertyChanges { target: fullscreenButton; state: "hide" }
            PropertyChanges { target: menu; state: "totalHide" }
            PropertyChanges { target: infoBox; state: "totalHide" }
            PropertyChanges { target: lowLeftInfo; state: "totalHide" }
            PropertyChanges { target: gpsButton; anchors.rightMargin: -100 }
            PropertyChanges { target: resetRotationImage; anchors.leftMargin: -100 }
        },
        State {
            name: "hideAllAndFreezeMapArea"
            PropertyChanges { target: mapArea; state: "hideAndFreeze" }
            PropertyChanges { target: fullscreenButton; state: "hide" }
            PropertyChanges { target: menu; state: "totalHide" }
            PropertyChanges { target: infoBox; state: "totalHide" }
            PropertyChanges { target: lowLeftInfo; state: "totalHide" }
            PropertyChanges { target: gpsButton; anchors.rightMargin: -100 }
            PropertyChanges { target: zoomButtons; state: "hide" }
            PropertyChanges { target: resetRotationImage; anchors.leftMargin: -100 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "anchors.leftMargin,anchors.rightMargin,opacity"; duration: 250; easing.type: Easing.InOutQuad }
    }
}
