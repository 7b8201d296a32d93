import QtQuick 2.15
import "qrc:/qml"

// The part of the root page that the pages rely on: its properties and states, the theme, the
// three page loaders, the inputs they give a page, the map area's functions and the side menu.
// Loader sources, root states and the notices posted go to the same log as the calls on the
// published objects.
Rectangle {
    id: mainWindow

    property bool inPortrait: height > width
    property alias orientationLocked: viewSettings.orientationLocked
    property bool useDefaultFileDialog: false
    property int cols: 0
    property int rows: 0
    property alias layerOpacity: viewSettings.layerOpacity
    property alias layer2Opacity: viewSettings.layer2Opacity
    property alias baseMapOpacity: viewSettings.baseMapOpacity
    property alias mapBrightness: viewSettings.mapBrightness
    property bool ownGpsEnabled: false
    property bool ownGpsFix: false
    property bool followGps: false
    // The source list whose rows the map draws as arrows; none until a test publishes one.
    property var positionArrows: 0
    property bool ownGpsTrackEnabled: false
    property alias rotateMap: viewSettings.rotateMap
    property bool usePinchArea: false
    property alias pinchMode: viewSettings.pinchMode
    property alias changeLayerOnPinchZoom: viewSettings.changeLayerOnPinchZoom
    property bool geocachesEnabled: false
    property bool landmarksEnabled: false
    property bool fullscreen: false
    property bool showQExtSerialPortInfo: true
    property bool showOrientationSetting: true
    property string homeFolder: ""
    property alias agentMode: viewSettings.agentMode
    property var themes: ["1", "2"]
    property alias selectedTheme: viewSettings.selectedTheme
    property alias menu: menu

    function log(entry) {
        peers.calls.push(entry)
        peers.called(entry)
    }

    width: 480
    height: 800
    color: visual.theme ? visual.theme.bgColor : "grey"
    onStateChanged: log("mainWindow.state=" + state)
    onColsChanged: log("mainWindow.cols=" + cols)
    onRowsChanged: log("mainWindow.rows=" + rows)
    onFullscreenChanged: log("mainWindow.fullscreen=" + fullscreen)
    onOrientationLockedChanged: log("mainWindow.orientationLocked=" + orientationLocked)
    onRotateMapChanged: log("mainWindow.rotateMap=" + rotateMap)
    onPinchModeChanged: log("mainWindow.pinchMode=" + pinchMode)
    onChangeLayerOnPinchZoomChanged: log("mainWindow.changeLayerOnPinchZoom=" + changeLayerOnPinchZoom)
    onMapBrightnessChanged: log("mainWindow.mapBrightness=" + mapBrightness)
    onBaseMapOpacityChanged: log("mainWindow.baseMapOpacity=" + baseMapOpacity)
    onLayerOpacityChanged: log("mainWindow.layerOpacity=" + layerOpacity)
    onLayer2OpacityChanged: log("mainWindow.layer2Opacity=" + layer2Opacity)
    onSelectedThemeChanged: log("mainWindow.selectedTheme=" + selectedTheme)
    onAgentModeChanged: log("mainWindow.agentMode=" + agentMode)

    states: [
        State { name: "default" },
        State { name: "hideAll" },
        State { name: "hideAllButZoom" },
        State { name: "hideAllAndFreezeMapArea" }
    ]

    Loader {
        id: visual

        readonly property Item theme: item

        source: "qrc:/qml/theme_" + mainWindow.themes[mainWindow.selectedTheme] + "/Visual.qml"
        onLoaded: item.portrait = Qt.binding(function() { return mainWindow.inPortrait })
    }

    Item {
        id: mapArea

        property bool tilted: false
        property real contentX: 0
        property real contentY: 0
        property int borderWidth: 0

        function mode3D() { mainWindow.log("mapArea.mode3D()") }
        function resetRotation() { mainWindow.log("mapArea.resetRotation()") }
        function moveTo(latitude, longitude) {
            mainWindow.log("mapArea.moveTo(" + latitude + "," + longitude + ")")
        }

        anchors.fill: parent
        onRotationChanged: mainWindow.log("mapArea.rotation=" + rotation)

        // The source arrows as the map page draws them.
        Repeater {
            model: mainWindow.positionArrows

            MapArrow {
                objectName: "mapArrow-" + name
                visible: coordinate.x !== 0 && coordinate.y !== 0
                x: pixelCoordinate.x - width / 2
                y: pixelCoordinate.y - height / 2
                color: geoPositionColor
                rotation: direction
            }
        }

        PageLoader {
            id: mapAreaLoader
            objectName: "inMapAreaLoader"
            freezesMap: false
            anchors.fill: parent
        }
    }

    Item {
        id: lowLeftInfo
        onStateChanged: mainWindow.log("lowLeftInfo.state=" + state)
        states: State { name: "hide" }
    }

    GpsButton {
        objectName: "mapGpsButton"
        state: mainWindow.inPortrait ? "portrait" : "landscape"
        ownGpsFix: mainWindow.ownGpsFix
        following: mainWindow.followGps
        onMoveTo: mapArea.moveTo(latitude, longitude)
    }

    // The root page's answers to the source list.
    Connections {
        target: geoPositions
        ignoreUnknownSignals: true
        function onOwnGeoPositionStateChanged(state) {
            mainWindow.ownGpsEnabled = state
            if (!state)
                mainWindow.ownGpsFix = false
        }
        function onOwnGeoPositionSourceChanged(gotFix) { mainWindow.ownGpsFix = gotFix }
        function onGotFix(name, ownGeoPos) {
            if (ownGeoPos)
                mainWindow.ownGpsFix = true
        }
        function onFollowingStateChanged(name, following, ownGeoPos) {
            mainWindow.followGps = ownGeoPos
        }
    }

    Item {
        id: infoBox
        onStateChanged: mainWindow.log("infoBox.state=" + state)
        states: State { name: "normal" }
    }

    ZorviMenu {
        id: menu
        objectName: "menu"
        anchors.right: parent.left
        anchors.verticalCenter: parent.verticalCenter
        ownGpsEnabled: mainWindow.ownGpsEnabled
        ownGpsTrackEnabled: mainWindow.ownGpsTrackEnabled
        landmarksEnabled: mainWindow.landmarksEnabled
        geocachesEnabled: mainWindow.geocachesEnabled
        onBoxPageWanted: defaultLoader.source = page
        onFullscreenPageWanted: fullscreenLoader.source = page
        onMapPageWanted: {
            mainWindow.state = rootState
            mapAreaLoader.source = page
        }
        onRotationResetWanted: mapArea.resetRotation()
    }

    ViewSettings {
        id: viewSettings
        changeLayerOnPinchZoom: false
    }

    PageInputs {
        id: pageInputs
        portrait: mainWindow.inPortrait
        ownGpsFix: mainWindow.ownGpsFix
        useDefaultFileDialog: mainWindow.useDefaultFileDialog
        homeFolder: mainWindow.homeFolder
        mapShownArea: Qt.rect(mapArea.contentX - mapArea.borderWidth / 2,
                              mapArea.contentY - mapArea.borderWidth / 2, mapArea.width, mapArea.height)
        mapTilted: mapArea.tilted
        usePinchArea: mainWindow.usePinchArea
        showOrientationSetting: mainWindow.showOrientationSetting
        showQExtSerialPortInfo: mainWindow.showQExtSerialPortInfo
        viewSettings: viewSettings
    }

    PageLoader {
        id: defaultLoader
        objectName: "defaultLoader"
        anchors.centerIn: parent
    }

    PageLoader {
        id: fullscreenLoader
        objectName: "fullscreenLoader"
        anchors.fill: parent
    }

    Item {
        id: notice

        Connections {
            target: Notices
            function onPosted(text, type, duration) {
                mainWindow.log("notice(" + text + "," + type + "," + duration + ")")
                shown.text = text
            }
        }

        anchors.horizontalCenter: parent.horizontalCenter
        y: 150
        z: 10
        width: 300
        height: shown.text === "" ? 0 : shown.height + 20

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: "lightgreen"
            visible: shown.text !== ""
        }

        Text {
            id: shown
            anchors.centerIn: parent
            width: parent.width - 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 20
        }
    }
}
