import QtQuick 2.15

Column {
    id: zoomButtons

    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.rightMargin: 10
    anchors.bottomMargin: 10
    spacing: 10
    state: "default"

    Image {
        source: visual.theme.images.zoomInImage

        MouseArea {
            anchors.fill: parent
            onClicked: mapArea.zoomIn(-1, -1)
        }
    }

    Image {
        source: visual.theme.images.zoomOutImage

        MouseArea {
            anchors.fill: parent
            onClicked: mapArea.zoomOut(-1, -1)
        }
    }

    states: [
        State {
            name: "default"
            PropertyChanges { target: zoomButtons; anchors.rightMargin: 10 }
        },
        State {
            name: "hide"
            PropertyChanges { target: zoomButtons; anchors.rightMargin: -100 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "anchors.rightMargin"; duration: 200; easing.type: Easing.InOutQuad }
    }
}
