import QtQuick 2.15

// The settings page: screen, map, overlay, tile database and theme settings, the pages of the
// WMS servers and the maps, and the about line.
SettingsBox {
    id: page

    property string baseMap: ""
    // "layer" is the item layer of QtQuick 2, so the first overlay's map name is layer1.
    property string layer1: ""
    property string layer2: ""
    // 0: base map, 1 and 2: the overlay grids; the grid that the open map selector chooses for.
    property int selectorGrid: 0
    // What the root gives the page; the choices it edits are the root's own.
    property ViewSettings viewSettings: ViewSettings {}
    property bool portrait: false
    property bool showOrientationSetting: true
    property bool usePinchArea: false
    property bool showQExtSerialPortInfo: true
    property bool useDefaultFileDialog: false
    property string homeFolder: ""
    property bool mapTilted: false

    signal exited()
    // The window turned: the root takes the new grid size and full-screen state.
    signal orientationChosen()
    signal northUpWanted()
    signal mode3DWanted()
    signal rotationResetWanted()

    function updateVariables() {
        baseMap = mapAreaModel.mapName()
        layer1 = layerModel.mapName()
        layer2 = layerModel2.mapName()
    }

    function openMapSelector(grid) {
        selectorGrid = grid
        selectorLoader.source = "ItemSelector.qml"
        selectorLoader.item.topic = ["Base map", "Layer 1", "Layer 2"][grid]
        selectorLoader.item.items = grid === 0 ? mapManager.baseMapNames()
                                               : mapManager.layerMapNames(mapAreaModel.epsg())
        page.state = "dim"
    }

    function closeMapSelector() {
        page.state = "show"
        Qt.callLater(function() { selectorLoader.source = "" })
    }

    function setMap(name) {
        if (selectorGrid === 0)
            mapAreaModel.setMap(name)
        else if (selectorGrid === 1)
            layerModel.setMap(name)
        else
            layerModel2.setMap(name)
        updateVariables()
    }

    function changeDatabase(filename) {
        if (filename === "")
            return
        if (app.changeDatabase(filename)) {
            Notices.post("Database changed successfully.", 1, 5000)
            databaseButton.text = app.databaseFilename()
        } else {
            Notices.post("Failed to change database.", -1, 3000)
        }
    }

    // The file chooser gives a file URL or a plain path, depending on the folder model.
    function localPath(fileUrl) {
        var text = fileUrl.toString()
        return text.indexOf("file://") === 0 ? decodeURIComponent(text.substring(7)) : text
    }

    function chooseDatabase() {
        if (page.useDefaultFileDialog) {
            changeDatabase(app.getSaveFileName("Select database", "(*.db)", app.databaseUrl(),
                                               true))
            return
        }
        var dialog = Qt.createComponent("FileChooserDialog.qml").createObject(page.parent, {
            "nameFilters": ["*.db"],
            "destroyOnFinish": true,
            "homeFolder": page.homeFolder,
            "folder": app.databaseUrl()
        })
        dialog.anchors.fill = page.parent
        dialog.fileSelected.connect(function(filename) { changeDatabase(localPath(filename)) })
        dialog.exited.connect(function() { page.state = "show" })
        page.state = "dim"
        dialog.state = "show"
    }

    function showAbout() {
        var box = Qt.createComponent("TextBox.qml").createObject(page.parent, {
            "objectName": "aboutBox",
            "destroyOnFinish": true,
            "textFormat": Text.RichText,
            "text": "Zorvi is built with Qt 5 and its QtSerialPort module<br>"
                    + "(<a href=\"https://www.qt.io\">https://www.qt.io</a>)<br><br>"
                    + "Zorvi converts coordinates with PROJ<br>"
                    + "(<a href=\"https://proj.org\">https://proj.org</a>)"
        })
        box.anchors.centerIn = page.parent
        box.exited.connect(function() { page.state = "show" })
        page.state = "dim"
        box.state = "show"
    }

    function openSubPage(source) {
        subPageLoader.source = source
        subPageLoader.item.state = "show"
        page.state = "dim"
    }

    function toggleAgentMode() {
        page.viewSettings.agentMode = !page.viewSettings.agentMode
        if (page.viewSettings.agentMode) {
            page.viewSettings.mapBrightness = 0.4
            Notices.post("Agent mode enabled.", 1, 5000, "agent mode")
        } else {
            page.viewSettings.mapBrightness = 0
            Notices.post("Agent mode disabled.", -1, 5000, "agent mode")
        }
    }

    height: visual.theme.settingsHeight
    onStateChanged: {
        if (state === "show")
            updateVariables()
    }
    onCloseClicked: {
        page.state = "hide"
        page.exited()
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        clip: true
        flickableDirection: Flickable.VerticalFlick
        contentWidth: width
        contentHeight: column.height + 100

        Column {
            id: column
            width: flickable.width
            spacing: 15

            TwoChoicesButton {
                objectName: "orientation"
                visible: page.showOrientationSetting
                topic: "Screen orientation"
                choiceOne: "Landscape"
                choiceTwo: "Portrait"
                choiceOneSelected: !page.portrait
                onChoiceOneClicked: {
                    app.lockLandscape()
                    page.orientationChosen()
                }
                onChoiceTwoClicked: {
                    app.lockPortrait()
                    page.orientationChosen()
                }
            }

            TwoChoicesButton {
                objectName: "orientationLock"
                visible: !page.showOrientationSetting
                topic: "Screen orientation"
                choiceOne: "Locked"
                choiceTwo: "Auto"
                choiceOneSelected: page.viewSettings.orientationLocked
                onChoiceOneClicked: page.viewSettings.orientationLocked = !page.viewSettings.orientationLocked
                onChoiceTwoClicked: page.viewSettings.orientationLocked = !page.viewSettings.orientationLocked
            }

            TwoChoicesButton {
                objectName: "mapOrientation"
                topic: "Map orientation"
                choiceOne: "North up"
                choiceTwo: "Track up"
                choiceOneSelected: !page.viewSettings.rotateMap
                onChoiceOneClicked: {
                    page.northUpWanted()
                    page.viewSettings.rotateMap = false
                }
                onChoiceTwoClicked: page.viewSettings.rotateMap = true
            }

            TwoChoicesButton {
                id: screensaver
                objectName: "screensaver"
                topic: "Screensaver"
                choiceOne: "Enabled"
                choiceTwo: "Disabled"
                Component.onCompleted: choiceOneSelected = app.screensaverEnabled()
                onChoiceOneClicked: {
                    app.enableScreensaver()
                    choiceOneSelected = app.screensaverEnabled()
                }
                onChoiceTwoClicked: {
                    app.disableScreensaver()
                    choiceOneSelected = app.screensaverEnabled()
                }
            }

            TwoChoicesButton {
                objectName: "pinch"
                visible: page.usePinchArea
                topic: "Pinch"
                choiceOne: "3D rotate"
                choiceTwo: "Zoom"
                choiceOneSelected: page.viewSettings.pinchMode === 3
                onChoiceOneClicked: page.viewSettings.pinchMode = 3
                onChoiceTwoClicked: page.viewSettings.pinchMode = 2
            }

            TwoChoicesButton {
                objectName: "layerChangeOnPinch"
                visible: page.usePinchArea
                topic: "Layer change on pinch zoom"
                choiceOne: "Enabled"
                choiceTwo: "Disabled"
                choiceOneSelected: page.viewSettings.changeLayerOnPinchZoom
                onChoiceOneClicked: page.viewSettings.changeLayerOnPinchZoom = true
                onChoiceTwoClicked: page.viewSettings.changeLayerOnPinchZoom = false
            }

            TwoChoicesButton {
                objectName: "brightness"
                topic: "Brightness"
                choiceOne: "Full"
                choiceTwo: "Half"
                choiceOneSelected: page.viewSettings.mapBrightness === 0
                onChoiceOneClicked: page.viewSettings.mapBrightness = 0
                onChoiceTwoClicked: page.viewSettings.mapBrightness = 0.4
            }

            TwoChoicesButton {
                objectName: "mode3D"
                visible: !page.usePinchArea
                topic: "3D mode"
                choiceOne: "Enabled"
                choiceTwo: "Disabled"
                choiceOneSelected: page.mapTilted
                onChoiceOneClicked: {
                    page.mode3DWanted()
                    choiceOneSelected = true
                }
                onChoiceTwoClicked: {
                    page.rotationResetWanted()
                    choiceOneSelected = false
                }
            }

            TextButton {
                objectName: "baseMapButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topicText: "Base map"
                text: page.baseMap
                capitalize: true
                state: "left"
                onClicked: page.openMapSelector(0)
            }

            TwoChoicesButton {
                objectName: "baseMapOpacity"
                choiceOne: "Full opacity"
                choiceTwo: "1/3 opacity"
                choiceOneSelected: page.viewSettings.baseMapOpacity === 1
                onChoiceOneClicked: page.viewSettings.baseMapOpacity = 1
                onChoiceTwoClicked: page.viewSettings.baseMapOpacity = 0.33
            }

            TextButton {
                objectName: "layer1Button"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topicText: "Layer 1"
                text: page.layer1
                capitalize: true
                state: "left"
                onClicked: page.openMapSelector(1)
            }

            TwoChoicesButton {
                objectName: "layer1Enabled"
                choiceOne: "Enabled"
                choiceTwo: "Disabled"
                Component.onCompleted: choiceOneSelected = layerModel.enabled()
                onChoiceOneClicked: {
                    layerModel.enable()
                    choiceOneSelected = layerModel.enabled()
                }
                onChoiceTwoClicked: {
                    layerModel.disable()
                    choiceOneSelected = layerModel.enabled()
                }
            }

            TwoChoicesButton {
                objectName: "layer1Opacity"
                choiceOne: "Full opacity"
                choiceTwo: "1/3 opacity"
                choiceOneSelected: page.viewSettings.layerOpacity === 1
                onChoiceOneClicked: page.viewSettings.layerOpacity = 1
                onChoiceTwoClicked: page.viewSettings.layerOpacity = 0.33
            }

            TextButton {
                objectName: "layer2Button"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topicText: "Layer 2"
                text: page.layer2
                capitalize: true
                state: "left"
                onClicked: page.openMapSelector(2)
            }

            TwoChoicesButton {
                objectName: "layer2Enabled"
                choiceOne: "Enabled"
                choiceTwo: "Disabled"
                Component.onCompleted: choiceOneSelected = layerModel2.enabled()
                onChoiceOneClicked: {
                    layerModel2.enable()
                    choiceOneSelected = layerModel2.enabled()
                }
                onChoiceTwoClicked: {
                    layerModel2.disable()
                    choiceOneSelected = layerModel2.enabled()
                }
            }

            TwoChoicesButton {
                objectName: "layer2Opacity"
                choiceOne: "Full opacity"
                choiceTwo: "1/3 opacity"
                choiceOneSelected: page.viewSettings.layer2Opacity === 1
                onChoiceOneClicked: page.viewSettings.layer2Opacity = 1
                onChoiceTwoClicked: page.viewSettings.layer2Opacity = 0.33
            }

            // Without these the user could add a server or make a map only by editing files.
            TextButton {
                objectName: "wmsServersButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topicText: "WMS servers"
                text: "Add or edit servers"
                onClicked: page.openSubPage("wms/WMSSettings.qml")
            }

            TextButton {
                objectName: "mapsButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topicText: "Maps"
                text: "Create map"
                onClicked: page.openSubPage("map/MapSettings.qml")
            }

            TextButton {
                id: databaseButton
                objectName: "databaseButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topicText: "Database"
                text: app.databaseFilename()
                onClicked: page.chooseDatabase()
            }

            TwoChoicesButton {
                objectName: "theme"
                topic: "Theme"
                choiceOne: "1"
                choiceTwo: "2"
                choiceOneSelected: page.viewSettings.selectedTheme === 0
                onChoiceOneClicked: page.viewSettings.selectedTheme = 0
                onChoiceTwoClicked: page.viewSettings.selectedTheme = 1
            }

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                color: visual.theme.topicTextColor
                font.pixelSize: 18
                text: "\nZorvi " + version + "\nBy the Zorvi developers. Free software.\n"
            }

            TextButton {
                objectName: "aboutButton"
                visible: page.showQExtSerialPortInfo
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 40
                text: "!"
                onClicked: page.showAbout()
                onPressAndHold: page.toggleAgentMode()
            }
        }
    }

    Loader {
        id: selectorLoader
        objectName: "mapSelector"
        parent: page
        z: 2
        anchors.centerIn: parent
    }

    Connections {
        target: selectorLoader.item
        ignoreUnknownSignals: true
        function onReady(items, indexes) {
            page.closeMapSelector()
            page.setMap(items)
        }
        function onExited() {
            page.closeMapSelector()
        }
    }

    Loader {
        id: subPageLoader
        parent: page
        z: 2
        anchors.centerIn: parent
    }

    Connections {
        target: subPageLoader.item
        ignoreUnknownSignals: true
        function onExited() {
            page.state = "show"
            Qt.callLater(function() { subPageLoader.source = "" })
        }
    }
}
