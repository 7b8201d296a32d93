import QtQuick 2.15

// The current landmark category, and the import, export and removal of its landmarks. The root
// page announces how each ends.
Item {
    id: page

    property string category: landmarks.category()
    // The platform's file dialog instead of the program's own chooser.
    property bool useDefaultFileDialog: false
    property string homeFolder: ""

    signal exited()

    function setCategory(name) {
        page.state = "show"
        if (!landmarks.setCategory(name))
            Notices.post("Failed to set category.", -1, 5000)
        page.category = landmarks.category()
    }

    function chooseCategory() {
        var selector = Qt.createComponent("LandmarkCategorySelector.qml").createObject(page.parent, {
            "objectName": "landmarkCategorySelector"
        })
        selector.anchors.centerIn = page.parent
        selector.ready.connect(page.setCategory)
        selector.exited.connect(function() { page.state = "show" })
        page.state = "dim"
        selector.state = "show"
    }

    // The chooser gives a "file:" URL, the platform's dialog a path; the model takes either.
    function importFile(filename) {
        if (filename === "") {
            page.state = "show"
            return
        }
        if (landmarks.importLandmarks(filename))
            Notices.post("Importing landmarks...", 1, 50000)
        else
            Notices.post("Failed to import landmarks.", -1, 5000)
        page.state = "hide"
    }

    function chooseImportFile() {
        if (page.useDefaultFileDialog) {
            importFile(app.getOpenFileName("Open file", "(*.gpx *.kml *.kmz *.lmx)"))
            return
        }
        var chooser = Qt.createComponent("FileChooserDialog.qml").createObject(page.parent, {
            "objectName": "landmarkFileChooser",
            "destroyOnFinish": true,
            "homeFolder": page.homeFolder,
            "nameFilters": ["*.gpx", "*.kml", "*.kmz", "*.lmx"]
        })
        chooser.anchors.fill = page.parent
        chooser.fileSelected.connect(page.importFile)
        chooser.exited.connect(function() {
            if (page.state === "dim")
                page.state = "show"
        })
        page.state = "dim"
        chooser.state = "show"
    }

    // Always GPX, whatever the name's extension; a name without one gets ".gpx".
    function exportFile() {
        var filename = app.getSaveFileName("Save File as", "(*.gpx)")
        if (filename === "")
            return
        if (landmarks.exportLandmarks(filename))
            Notices.post("Exporting landmarks...", 1, 50000)
        else
            Notices.post("Failed to export landmarks...", -1, 5000)
        page.state = "hide"
    }

    function askRemoveAll() {
        var question = Qt.createComponent("YesNoBox.qml").createObject(page.parent, {
            "objectName": "removeAllLandmarksQuestion",
            "destroyOnFinish": true,
            "topic": "Remove all landmarks from category " + page.category + "?"
        })
        question.anchors.centerIn = page.parent
        question.yesClicked.connect(function() {
            if (landmarks.removeAllLandmarks())
                Notices.post("Removing all landmarks...", 1, 50000)
            else
                Notices.post("Failed to remove landmarks...", -1, 5000)
            page.state = "show"
        })
        question.noClicked.connect(function() { page.state = "show" })
        page.state = "dim"
    }

    objectName: "landmarkManagerBox"
    implicitWidth: box.width
    implicitHeight: box.height
    states: [
        State { name: "show" },
        State { name: "dim" },
        State { name: "hide" }
    ]

    SettingsBox {
        id: box
        anchors.centerIn: parent
        state: page.state
        onCloseClicked: page.state = "hide"
        onHidden: page.exited()

        Flickable {
            anchors.fill: parent
            anchors.margins: 20
            clip: true
            contentWidth: width
            contentHeight: content.height
            flickableDirection: Flickable.VerticalFlick

            Column {
                id: content
                width: parent.width
                spacing: 10

                TextButton {
                    objectName: "landmarkCategoryButton"
                    width: 310
                    topicText: "Category"
                    text: page.category
                    capitalize: true
                    state: "left"
                    onClicked: page.chooseCategory()
                }

                ZorviTopic {
                    text: "Category settings"
                }

                Repeater {
                    model: ["Import landmarks", "Export landmarks", "Remove all landmarks"]

                    TextButton {
                        width: 310
                        text: modelData
                        onClicked: {
                            if (index === 0)
                                page.chooseImportFile()
                            else if (index === 1)
                                page.exportFile()
                            else
                                page.askRemoveAll()
                        }
                    }
                }
            }
        }
    }
}
