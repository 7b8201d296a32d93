import QtQuick 2.15

// The routes page: loads routes from GPX files and clears them. The root page shows how a
// load ends.
DefaultBox {
    id: page

    // The platform's file dialog instead of the program's own chooser.
    property bool useDefaultFileDialog: false
    property string homeFolder: ""

    signal exited()

    // The chooser gives a "file:" URL, the platform's dialog a path; the list takes either.
    function load(filename) {
        if (filename === "")
            Notices.post("Invalid filename.", -1, 5000)
        else
            routes.loadRoute(filename)
        page.exited()
    }

    function chooseFile() {
        if (page.useDefaultFileDialog) {
            load(app.getOpenFileName("Open file", "(*.gpx)"))
            return
        }
        var chooser = Qt.createComponent("FileChooserDialog.qml").createObject(page.parent, {
            "objectName": "routeFileChooser",
            "destroyOnFinish": true,
            "homeFolder": page.homeFolder,
            "nameFilters": ["*.gpx"]
        })
        chooser.anchors.fill = page.parent
        chooser.fileSelected.connect(load)
        chooser.exited.connect(function() { page.state = "show" })
        page.state = "dim"
        chooser.state = "show"
    }

    objectName: "routeManager"
    choices: ["Load route", "Clear routes"]
    onSelected: {
        if (choice === 0) {
            chooseFile()
        } else {
            routes.clearRoutes()
            Notices.post("Routes cleared.", 1, 0)
        }
    }
    onClosed: page.exited()
}
