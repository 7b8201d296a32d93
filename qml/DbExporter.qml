import QtQuick 2.15

// Exports the stored tiles of an area into another tile database: a file, the layers of the map
// on screen, then the lower-left and upper-right corners tapped on the map. The export runs on
// the database thread; the page shows how far it has come and can cancel it.
Item {
    id: page

    property string dbFilename: ""
    property var layers: []
    property real llx: 0.0
    property real lly: 0.0
    // An easting of 0 is a valid corner, so the first corner has a flag of its own.
    property bool firstCornerSet: false
    property string extensions: "(*.db *.database)"
    property bool exporting: false

    signal exited()
    signal rootStateWanted(string name)

    function start() {
        page.rootStateWanted("hideAllAndFreezeMapArea")
        layers = []
        llx = 0.0
        lly = 0.0
        firstCornerSet = false
        visible = true
        dbFilename = app.getSaveFileName("Export to...", extensions, "")
        if (dbFilename === "") {
            Notices.post("Aborted.", -1, 0)
            exited()
            return
        }
        layerSelector.items = mapLayerNames()
        layerSelector.visible = true
    }

    function mapLayerNames() {
        var entries = mapAreaModel.layersWidthsAndScales()
        var names = []
        for (var i = 0; i < entries.length; i += 3) {
            if (names.indexOf(entries[i]) < 0)
                names.push(entries[i])
        }
        return names
    }

    function layersChosen(items) {
        layerSelector.visible = false
        layerSelector.items = []
        layers = items
        cornerPicker.visible = true
        page.rootStateWanted("hideAllButZoom")
        Notices.post("Set lower left corner.", 1, 6000)
    }

    function cornerTapped(x, y) {
        var coord = mapAreaModel.toCoordinate(x, y)
        if (!firstCornerSet) {
            llx = coord.x
            lly = coord.y
            firstCornerSet = true
            Notices.post("Set upper right corner.", 1, 6000)
            return
        }
        cornerPicker.visible = false
        Notices.post("Exporting map tiles...", 1, 6000)
        if (!tileManager.exportToDb(llx, lly, coord.x, coord.y, layers, dbFilename)) {
            Notices.post("Error.", -1, 5000)
            exited()
            return
        }
        progressText.text = "Exporting map tiles..."
        exporting = true
    }

    function close() {
        if (exporting)
            tileManager.cancelExport()
        else
            exited()
    }

    Connections {
        target: tileManager
        enabled: page.exporting
        function onExportProgress(done, total) {
            progressText.text = "Exporting map tiles: " + done + " / " + total
        }
        function onExportFinished(success, written, message) {
            page.exporting = false
            Notices.post(message, success ? 1 : -1, 5000)
            page.exited()
        }
    }

    anchors.fill: parent
    visible: false

    MouseArea {
        id: cornerPicker
        objectName: "cornerPicker"
        anchors.fill: parent
        visible: false
        onClicked: page.cornerTapped(mouse.x, mouse.y)
    }

    ItemSelector {
        id: layerSelector
        objectName: "exportLayerSelector"
        anchors.centerIn: parent
        visible: false
        allowSelectingMultipleItems: true
        showCloseButton: false
        onReady: page.layersChosen(items)
    }

    ZorviRectangle {
        objectName: "exportProgress"
        anchors.centerIn: parent
        width: progressText.width + 40
        height: progressText.height + 30
        visible: page.exporting

        Text {
            id: progressText
            anchors.centerIn: parent
            color: visual.theme.normalTextColor
            font.pixelSize: 24
            textFormat: Text.PlainText
        }
    }

    CloseButton {
        objectName: "exportCloseButton"
        anchors.horizontalCenter: undefined
        anchors.verticalCenter: undefined
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.top: parent.top
        anchors.topMargin: 10
        onClicked: page.close()
    }
}
