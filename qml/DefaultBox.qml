import QtQuick 2.15

// A box with a topic and a list of choices.
Item {
    id: defaultBox

    property string topic: ""
    property var choices: []
    property bool showCloseButton: true
    property real boxOpacity: visual.theme.boxOpacity

    signal selected(int choice)
    signal closed

    function showState() {
        defaultBox.state = "show";
    }

    width: visual.theme.boxWidth
    height: visual.theme.boxHeight
    state: "hide"

    ZorviRectangle {
        id: background
        anchors.fill: parent
        opacity: defaultBox.boxOpacity
        visible: opacity > 0

        MouseArea {
            anchors.fill: parent
        }
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        clip: true
        visible: opacity > 0

        ZorviTopic {
            id: topicText
            width: parent.width
            wrapMode: Text.WordWrap
            visible: defaultBox.topic !== ""
            text: defaultBox.topic
        }

        ListView {
            anchors.top: topicText.visible ? topicText.bottom : parent.top
            anchors.topMargin: topicText.visible ? 10 : 0
            anchors.bottom: parent.bottom
            width: parent.width
            spacing: 10
            clip: true
            model: defaultBox.choices
            delegate: TextButton {
                width: ListView.view.width
                text: modelData
                onClicked: defaultBox.selected(index)
            }
        }
    }

    CloseButton {
        id: closeButton
        visible: defaultBox.showCloseButton && opacity > 0
        onClicked: defaultBox.closed()
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: background; opacity: 0 }
            PropertyChanges { target: content; opacity: 0 }
            PropertyChanges { target: closeButton; opacity: 0 }
        },
        State {
            name: "show"
            PropertyChanges { target: background; opacity: defaultBox.boxOpacity }
            PropertyChanges { target: content; opacity: 1 }
            PropertyChanges { target: closeButton; opacity: 1 }
        },
        State {
            name: "dim"
            PropertyChanges { target: background; opacity: defaultBox.boxOpacity }
            PropertyChanges { target: content; opacity: 0 }
            PropertyChanges { target: closeButton; opacity: 0 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
    }
}
