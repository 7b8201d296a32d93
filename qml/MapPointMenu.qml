import QtQuick 2.15

// The action menu of the selection; its actions come with the selection point.
Item {
    id: mapPointMenu

    signal exited

    width: visual.theme.smallBoxWidth
    height: visual.theme.smallBoxHeight
    opacity: 0
    visible: opacity > 0

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    ZorviTopic {
        x: 20
        y: 20
        text: "Actions"
    }

    CloseButton {
        onClicked: mapPointMenu.state = "hide"
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: mapPointMenu; opacity: 1 }
        },
        State {
            name: "hide"
            PropertyChanges { target: mapPointMenu; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { property: "opacity"; duration: 300 }
                ScriptAction { script: mapPointMenu.exited() }
            }
        },
        Transition {
            NumberAnimation { property: "opacity"; duration: 300 }
        }
    ]
}
