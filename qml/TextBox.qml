import QtQuick 2.15

// A scrolling text with a close button.
Item {
    id: textBox

    property string text: ""
    property alias textFormat: label.textFormat
    property bool destroyOnFinish: false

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

    Flickable {
        anchors.fill: parent
        anchors.margins: 10
        clip: true
        contentHeight: label.height

        Text {
            id: label
            width: parent.width - 10
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: visual.theme.normalTextColor
            // Rich text ignores linkColor and takes its links' colour from a style sheet.
            linkColor: visual.theme.linkTextColor
            text: textFormat === Text.RichText
                  ? "<style>a { color: " + visual.theme.linkTextColor + "; }</style>" + textBox.text
                  : textBox.text
            onLinkActivated: Qt.openUrlExternally(link)
        }
    }

    CloseButton {
        onClicked: textBox.state = textBox.destroyOnFinish ? "exitAndDestroy" : "hide"
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: textBox; opacity: 1 }
        },
        State {
            name: "hide"
            PropertyChanges { target: textBox; opacity: 0 }
        },
        State {
            name: "exitAndDestroy"
            PropertyChanges { target: textBox; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
                ScriptAction { script: textBox.exited() }
            }
        },
        Transition {
            to: "exitAndDestroy"
            SequentialAnimation {
                NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
                ScriptAction {
                    script: {
                        textBox.exited();
                        textBox.destroy();
                    }
                }
            }
        },
        Transition {
            NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
        }
    ]
}
