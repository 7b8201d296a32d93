import QtQuick 2.15

// The detail box of the selected point; its content comes with landmarks.
Item {
    id: landmarkInfoBox

    property int type: -1
    property double latitude: 0.0
    property double longitude: 0.0
    property int coordFormat: 0
    property var coordFormats: ["EPSG", "DegreesWithHemisphere", "DegreesMinutesWithHemisphere",
        "DegreesMinutesSecondsWithHemisphere"]
    property alias nameText: nameLabel.text
    property alias descriptionText: descriptionLabel.text
    property alias coordText: coordLabel.text

    signal exited

    function update(name, description, lat, lon, type_) {
        landmarkInfoBox.type = type_;
        nameLabel.text = name;
        descriptionLabel.text = description;
        landmarkInfoBox.latitude = lat;
        landmarkInfoBox.longitude = lon;
    }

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
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 10

        ZorviTopic {
            id: nameLabel
            width: parent.width
            elide: Text.ElideRight
        }

        Text {
            id: coordLabel
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: visual.theme.normalTextColor
        }

        Text {
            id: descriptionLabel
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: visual.theme.normalTextColor
        }
    }

    CloseButton {
        onClicked: {
            landmarkInfoBox.exited();
            landmarkInfoBox.state = "hide";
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
