import QtQuick 2.15

Column {
    id: textButton

    property string text: ""
    property string topicText: ""
    property bool selectable: true
    property bool selected: false
    property bool capitalize: false
    property int pixelSize: 20
    // Lists wrap long labels instead of eliding them, so that entries alike at both ends can
    // still be told apart.
    property bool wrapText: false

    signal clicked
    signal pressAndHold

    width: parent ? parent.width : 300
    height: (topicText === "" ? 50 : 80) + (wrapText ? Math.max(0, label.height - 30) : 0)
    state: "center"

    ZorviTopic {
        id: topic
        visible: textButton.topicText !== ""
        height: 30
        text: textButton.topicText
    }

    ZorviRectangle {
        id: button
        width: textButton.width
        height: textButton.height - (topic.visible ? topic.height : 0)
        opacity: 1
        color: textButton.selected ? visual.theme.selectedButtonColor
                                   : visual.theme.unselectedButtonColor
        // A frame of the box's colour would hide the button in a box of that colour.
        border.color: visual.theme.buttonBorderColor

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 30
            horizontalAlignment: Text.AlignHCenter
            elide: textButton.wrapText ? Text.ElideNone : Text.ElideMiddle
            wrapMode: textButton.wrapText ? Text.WrapAtWordBoundaryOrAnywhere : Text.NoWrap
            textFormat: Text.PlainText
            font.pixelSize: textButton.pixelSize
            font.capitalization: textButton.capitalize ? Font.Capitalize : Font.MixedCase
            // Light topic text would fade into the light colour of a selected button.
            color: textButton.selected && visual.theme.topicTextColor.hslLightness > 0.6 ? "black"
                   : visual.theme.topicTextColor
            opacity: textButton.selectable ? 1.0 : 0.2
            text: textButton.text
        }

        MouseArea {
            anchors.fill: parent
            enabled: textButton.selectable
            onClicked: textButton.clicked()
            onPressAndHold: textButton.pressAndHold()
        }
    }

    states: [
        State {
            name: "center"
            PropertyChanges { target: label; horizontalAlignment: Text.AlignHCenter }
        },
        State {
            name: "left"
            PropertyChanges { target: label; horizontalAlignment: Text.AlignLeft }
        }
    ]
}
