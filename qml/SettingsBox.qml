import QtQuick 2.15

// The frame of a settings page: a themed box with a close button and the page states "show",
// "dim" (a dialog is open over the page) and "hide". It starts hidden; the loader that opens
// the page sets "show". Entering "hide" fades the box out and then reports hidden().
Item {
    id: box

    default property alias content: contentArea.data
    property alias closeButtonSelectable: closeButton.selectable

    signal closeClicked()
    signal hidden()

    width: visual.theme.boxWidth
    height: visual.theme.boxHeight
    opacity: 0
    visible: opacity > 0

    ZorviRectangle {
        anchors.fill: parent
    }

    // Touches on the box never reach the map underneath.
    MouseArea {
        anchors.fill: parent
    }

    Item {
        id: contentArea
        anchors.fill: parent
        clip: true
        enabled: opacity === 1
    }

    CloseButton {
        id: closeButton
        selectable: false
        opacity: 0
        visible: opacity > 0
        onClicked: box.closeClicked()
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: box; opacity: 1 }
            PropertyChanges { target: contentArea; opacity: 1 }
            PropertyChanges { target: closeButton; opacity: 1; selectable: true }
        },
        State {
            name: "dim"
            PropertyChanges { target: box; opacity: 1 }
            PropertyChanges { target: contentArea; opacity: 0 }
            PropertyChanges { target: closeButton; opacity: 0; selectable: false }
        },
        State {
            name: "hide"
            PropertyChanges { target: box; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation {
                    properties: "opacity"
                    duration: 300
                    easing.type: Easing.InOutQuad
                }
                ScriptAction { script: box.hidden() }
            }
        },
        Transition {
            NumberAnimation {
                properties: "opacity"
                duration: 300
                easing.type: Easing.InOutQuad
            }
        }
    ]
}
