import QtQuick 2.15

// The zoom buttons at the lower right corner; the root zooms the map.
Column {
    id: zoomButtons

    signal zoomIn()
    signal zoomOut()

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
            onClicked: zoomButtons.zoomIn()
        }
    }

    Image {
        source: visual.theme.images.zoomOutImage

        MouseArea {
            anchors.fill: parent
            onClicked: zoomButtons.zoomOut()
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
