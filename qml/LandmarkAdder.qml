import QtQuick 2.15

// Adds a landmark at the selected point, or edits the selected landmark. The coordinate is set
// on digit wheels; the root page announces how the save ends.
Item {
    id: landmarkAdder

    property double latitude: 0.0
    property double longitude: 0.0
    property string n: ""
    property string e: ""
    property alias nameText: nameInput.text
    property alias descriptionText: descriptionInput.text
    property bool editMode: false
    property string localId: ""
    property var coordFormats: ["EPSG", "DegreesWithHemisphere",
        "DegreesMinutesSecondsWithHemisphere", "DegreesMinutes"]
    property int coordFormat: 0

    signal exited

    function splitCoordinate() {
        var parts = mapAreaModel.latLonToString(latitude, longitude, coordFormats[coordFormat])
                        .split(",");
        e = parts[0];
        n = parts.length > 1 ? parts[1] : "";
    }

    // The coordinate is kept as selected, so that its texts round it as the info box does; a
    // landmark keeps its stored coordinate, so that an edit of its name does not move it.
    function update() {
        var position = selectionPoint.latLon();
        editMode = selectionPoint.type() === 2;
        latitude = position.x;
        longitude = position.y;
        splitCoordinate();
        nameText = editMode ? selectionPoint.infoText() : "";
        descriptionText = editMode ? selectionPoint.extraInfo() : "";
        localId = editMode ? selectionPoint.id() : "";
    }

    function stepCoordinateFormat() {
        coordFormat = (coordFormat + 1) % coordFormats.length;
        splitCoordinate();
    }

    function editCoordinate(setLatitude) {
        coordinateSelector.start(latitude, longitude, coordFormats[coordFormat], setLatitude);
    }

    function coordinateSet(lat, lon) {
        latitude = lat;
        longitude = lon;
        splitCoordinate();
    }

    // A refused request keeps the page open, so that nothing typed is lost.
    function save() {
        if (nameText.trim() === "") {
            Notices.post("Name is not set.", 0, 5000);
            return;
        }
        if (!landmarks.enable()) {
            Notices.post("Failed to enable landmarks.", -1, 5000);
            return;
        }
        if (editMode) {
            if (!landmarks.updateLandmark(localId, nameText, descriptionText, latitude, longitude)) {
                Notices.post("Failed to update landmark.", -1, 5000);
                return;
            }
            Notices.post("Updating landmark...", 1, 5000);
        } else {
            if (!landmarks.saveLandmark(nameText, descriptionText, latitude, longitude)) {
                Notices.post("Failed to save landmark.", -1, 5000);
                return;
            }
            Notices.post("Saving landmark...", 1, 5000);
        }
        state = "hide";
    }

    function close() {
        if (coordinateSelector.state === "show")
            coordinateSelector.state = "hide";
        else
            state = "hide";
    }

    objectName: "landmarkAdder"
    width: visual.theme.boxWidth
    height: visual.theme.boxHeight
    opacity: 0
    visible: opacity > 0
    state: "hide"

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Flickable {
        id: form
        x: 20
        y: 20
        width: parent.width - 40
        height: parent.height - 40
        clip: true
        visible: coordinateSelector.state !== "show"
        contentWidth: width
        contentHeight: fields.height
        flickableDirection: Flickable.VerticalFlick

        Column {
            id: fields
            width: form.width
            spacing: 5

            TextButton {
                objectName: "landmarkAdderFormat"
                text: "Coordinate"
                onClicked: landmarkAdder.stepCoordinateFormat()
            }

            Row {
                width: parent.width
                spacing: 5

                TextButton {
                    objectName: "landmarkAdderEast"
                    width: (parent.width - parent.spacing) / 2
                    text: landmarkAdder.n.trim().substring(0, 20)
                    onClicked: landmarkAdder.editCoordinate(false)
                }

                TextButton {
                    objectName: "landmarkAdderNorth"
                    width: (parent.width - parent.spacing) / 2
                    text: landmarkAdder.e.trim().substring(0, 20)
                    onClicked: landmarkAdder.editCoordinate(true)
                }
            }

            ZorviTopic {
                text: "Name"
            }

            ZorviTextInput {
                id: nameInput
                objectName: "landmarkAdderName"
                maximumLength: 256
                onAccepted: descriptionInput.forceActiveFocus()
            }

            ZorviTopic {
                text: "Description"
            }

            ZorviRectangle {
                width: parent.width
                height: 150
                color: visual.theme.unselectedButtonColor
                border.color: visual.theme.buttonBorderColor
                radius: 10

                Flickable {
                    id: descriptionFrame
                    anchors.fill: parent
                    anchors.margins: 10
                    clip: true
                    contentWidth: width
                    contentHeight: descriptionInput.contentHeight
                    flickableDirection: Flickable.VerticalFlick

                    function ensureVisible(cursor) {
                        if (contentY >= cursor.y)
                            contentY = cursor.y;
                        else if (contentY + height <= cursor.y + cursor.height)
                            contentY = cursor.y + cursor.height - height;
                    }

                    TextEdit {
                        id: descriptionInput
                        objectName: "landmarkAdderDescription"
                        width: descriptionFrame.width
                        height: Math.max(contentHeight, descriptionFrame.height)
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        selectByMouse: true
                        font.pixelSize: 20
                        color: visual.theme.topicTextColor
                        onCursorRectangleChanged: descriptionFrame.ensureVisible(cursorRectangle)
                    }
                }
            }
        }
    }

    CoordinateSelector {
        id: coordinateSelector
        objectName: "landmarkAdderCoordinateSelector"
        x: 10
        y: 10
        width: parent.width - 20
        height: parent.height - 100
        onLatLonSet: landmarkAdder.coordinateSet(lat, lon)
    }

    Image {
        id: saveButton
        objectName: "landmarkAdderSave"
        anchors.horizontalCenter: parent.right
        anchors.verticalCenter: parent.bottom
        visible: coordinateSelector.state !== "show"
        source: landmarkAdder.editMode ? visual.theme.images.okImage
                                       : visual.theme.images.saveLandmarkImage

        MouseArea {
            anchors.fill: parent
            onClicked: landmarkAdder.save()
        }
    }

    CloseButton {
        onClicked: landmarkAdder.close()
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: landmarkAdder; opacity: 0 }
        },
        State {
            name: "show"
            PropertyChanges { target: landmarkAdder; opacity: 1 }
        }
    ]

    onStateChanged: {
        if (state === "show") {
            update();
        } else if (state === "hide") {
            nameInput.closeSoftwareInputPanel();
            Qt.inputMethod.hide();
        }
    }

    transitions: [
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { property: "opacity"; duration: 300 }
                ScriptAction { script: landmarkAdder.exited() }
            }
        },
        Transition {
            NumberAnimation { property: "opacity"; duration: 300 }
        }
    ]
}
