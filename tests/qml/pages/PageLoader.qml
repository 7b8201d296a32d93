import QtQuick 2.15

// A page loader of the root page: a loaded page is shown, freezes the map underneath and is
// unloaded after it reports exited().
Loader {
    id: loader

    // The map area's own loader leaves the root state to the page that opens it.
    property bool freezesMap: true

    onSourceChanged: mainWindow.log(objectName + "=" + source.toString().replace(/.*\/qml\//, ""))
    onLoaded: {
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
    }
}
