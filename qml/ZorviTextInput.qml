import QtQuick 2.15

// A labelled one-line text field.
Column {
    id: textInput

    property string topic: ""
    property alias text: input.text
    property alias maximumLength: input.maximumLength
    property bool useAutoWidth: true

    signal accepted

    function closeSoftwareInputPanel() {
        Qt.inputMethod.hide();
    }

    width: parent ? parent.width : 300
    height: topic === "" ? 50 : 80
    onActiveFocusChanged: {
        if (activeFocus)
            input.forceActiveFocus();
    }

    ZorviTopic {
        id: topicText
        visible: textInput.topic !== ""
        height: 30
        text: textInput.topic
    }

    ZorviRectangle {
        objectName: "inputField"
        width: textInput.width
        height: textInput.height - (topicText.visible ? topicText.height : 0)
        opacity: 1
        color: visual.theme.unselectedButtonColor
        // The box's own border colour can be the field's colour, which would hide the field.
        border.color: visual.theme.buttonBorderColor

        TextInput {
            id: input
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 15
            horizontalAlignment: TextInput.AlignHCenter
            clip: true
            font.pixelSize: 20
            color: visual.theme.topicTextColor
            selectByMouse: true
            onAccepted: textInput.accepted()
        }

        MouseArea {
            anchors.fill: parent
            enabled: !input.activeFocus
            onClicked: input.forceActiveFocus()
        }
    }
}
