import QtQuick 2.15

// The detail box of the selected point: its name, its coordinate in a format the user steps
// through, and its description; a geocache's description, logs and hint between three buttons.
Item {
    id: landmarkInfoBox

    readonly property int geocacheType: 3
    property int type: -1
    property double latitude: 0.0
    property double longitude: 0.0
    property int coordFormat: 0
    property var coordFormats: ["EPSG", "DegreesWithHemisphere", "DegreesMinutesWithHemisphere",
        "DegreesMinutesSecondsWithHemisphere"]
    property alias nameText: nameButton.text
    property string descriptionText: ""
    property alias coordText: coordButton.text

    signal exited

    function update(name, description, lat, lon, type_) {
        // Emptied first: a landmark's plain text shown for a moment as a geocache's rich text
        // would load the images it names.
        descriptionText = "";
        landmarkInfoBox.type = type_;
        nameButton.text = name;
        landmarkInfoBox.latitude = lat;
        landmarkInfoBox.longitude = lon;
        showDescription(description);
        showCoordinate();
    }

    function showCoordinate() {
        coordButton.text = mapAreaModel.latLonToString(latitude, longitude,
                                                       coordFormats[coordFormat]);
    }

    function stepCoordinateFormat() {
        coordFormat = (coordFormat + 1) % coordFormats.length;
        showCoordinate();
    }

    function showDescription(text) {
        descriptionText = text;
        descriptionFrame.contentY = 0;
    }

    function showExtraInfo(extraInfoType) {
        selectionPoint.setExtraInfoType(extraInfoType);
        showDescription(selectionPoint.extraInfo());
    }

    objectName: "landmarkInfoBox"
    width: visual.theme.maxBoxWidth
    height: visual.theme.settingsHeight
    opacity: 0
    visible: opacity > 0
    state: "hide"

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Column {
        id: content
        x: 20
        y: 20
        width: parent.width - 40
        height: parent.height - 40
        spacing: 10

        TextButton {
            id: nameButton
            objectName: "landmarkInfoName"
        }

        TextButton {
            id: coordButton
            objectName: "landmarkInfoCoordinate"
            onClicked: landmarkInfoBox.stepCoordinateFormat()
        }

        ZorviRectangle {
            width: parent.width
            height: content.height - nameButton.height - coordButton.height
                    - (cacheButtons.visible ? cacheButtons.height + content.spacing : 0)
                    - 2 * content.spacing
            color: visual.theme.unselectedButtonColor
            radius: 10

            Flickable {
                id: descriptionFrame
                anchors.fill: parent
                anchors.margins: 10
                clip: true
                contentWidth: width
                contentHeight: descriptionLabel.height
                flickableDirection: Flickable.VerticalFlick

                // Only a geocache's text is formatted: the selection point sanitises it. Any
                // other description comes from files of any origin and stays plain.
                Text {
                    id: descriptionLabel
                    objectName: "landmarkInfoDescription"
                    width: descriptionFrame.width
                    wrapMode: Text.Wrap
                    textFormat: landmarkInfoBox.type === landmarkInfoBox.geocacheType
                                ? Text.RichText : Text.PlainText
                    font.pixelSize: 20
                    color: visual.theme.topicTextColor
                    // Rich text ignores linkColor and takes its links' colour from a style sheet.
                    linkColor: visual.theme.linkTextColor
                    text: textFormat === Text.RichText
                          ? "<style>a { color: " + visual.theme.linkTextColor + "; }</style>"
                            + landmarkInfoBox.descriptionText
                          : landmarkInfoBox.descriptionText
                }
            }
        }

        Row {
            id: cacheButtons
            objectName: "landmarkInfoCacheButtons"
            visible: landmarkInfoBox.type === landmarkInfoBox.geocacheType
            width: parent.width
            spacing: 5

            Repeater {
                // Each with the extra info type it shows; the narrow box gives each button a
                // width after its text.
                model: [["Logs", 1], ["Description", 0], ["Hints", 2]]

                TextButton {
                    width: (cacheButtons.width - 2 * cacheButtons.spacing) * (text.length + 3) / 29
                    pixelSize: 16
                    text: modelData[0]
                    onClicked: landmarkInfoBox.showExtraInfo(modelData[1])
                }
            }
        }
    }

    CloseButton {
        onClicked: {
            landmarkInfoBox.exited();
            landmarkInfoBox.state = "hide";
            descriptionFrame.contentY = 0;
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: landmarkInfoBox; opacity: 0 }
        },
        State {
            name: "show"
            PropertyChanges { target: landmarkInfoBox; opacity: 1 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "opacity"; duration: 100 }
    }
}
