import QtQuick 2.15

// The info box of the selection, hanging from the top edge; its actions come with the selection point.
Item {
    id: infoBox

    property double latitude: 0.0
    property double longitude: 0.0
    property string coordinateText: ""
    property string infoText: ""

    signal clicked
    signal addLandmarkClicked

    width: 300
    height: 60
    state: "hide"

    Rectangle {
        anchors.fill: parent
        color: visual.theme.infoBoxColor
        radius: visual.theme.infoBoxRadius
        border.color: visual.theme.boxBorderColor
        border.width: 2

        // A long press puts the box away again.
        MouseArea {
            anchors.fill: parent
            onPressAndHold: infoBox.state = "hide"
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 20

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                textFormat: Text.PlainText
                font.pixelSize: 20
                color: visual.theme.normalTextColor
                text: infoBox.infoText
            }

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.pixelSize: 20
                color: visual.theme.normalTextColor
                text: infoBox.coordinateText
            }
        }
    }

    Image {
        id: handle
        anchors.top: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        rotation: 90
        source: visual.theme.images.showInfoImage
        visible: infoBox.state === "hide"

        MouseArea {
            anchors.fill: parent
            onClicked: infoBox.state = "normal"
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: infoBox; anchors.bottomMargin: 0 }
        },
        State {
            name: "normal"
            PropertyChanges { target: infoBox; anchors.bottomMargin: -infoBox.height - 10 }
        },
        State {
            name: "totalHide"
            PropertyChanges { target: infoBox; anchors.bottomMargin: 200 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "anchors.bottomMargin"; duration: 200 }
    }
}
