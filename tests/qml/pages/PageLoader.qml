import QtQuick 2.15

// A page loader of the root page: a loaded page gets the root's page inputs, is shown, freezes
// the map underneath and is unloaded after it reports exited(); the root answers its requests.
Loader {
    id: loader

    // The map area's own loader leaves the root state to the page that opens it.
    property bool freezesMap: true

    onSourceChanged: mainWindow.log(objectName + "=" + source.toString().replace(/.*\/qml\//, ""))
    onLoaded: {
        pageInputs.giveTo(item)
        if (freezesMap)
            mainWindow.state = "hideAllAndFreezeMapArea"
        item.state = "show"
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onExited() {
            mainWindow.state = "default"
            Qt.callLater(function() { loader.source = "" })
        }
        function onRootStateWanted(name) { mainWindow.state = name }
        function onFullscreenPageWanted(page) { fullscreenLoader.source = page }
        function onInfoBoxWanted() { infoBox.state = "normal" }
        function onOrientationChosen() {
            mainWindow.cols = mapAreaModel.colsCount()
            mainWindow.rows = mapAreaModel.rowsCount()
            mainWindow.fullscreen = app.isFullscreen()
        }
        function onNorthUpWanted() { mapArea.rotation = 0 }
        function onMode3DWanted() { mapArea.mode3D() }
        function onRotationResetWanted() { mapArea.resetRotation() }
    }
}
