import QtQuick 2.15

// A one-line text dialog; it always destroys itself when it ends.
Item {
    id: textInputBox

    property string topicText: ""
    property alias topicTextFont: topic.font
    property alias text: input.text
    property alias font: input.font
    property alias radius: field.radius
    property alias color: field.color
    property alias border: field.border
    property bool useAutoWidth: true

    signal ready(string text)
    signal exited

    function accept() {
        Qt.inputMethod.hide();
        textInputBox.ready(input.text);
        textInputBox.destroy();
    }

    function close() {
        Qt.inputMethod.hide();
        textInputBox.exited();
        textInputBox.destroy();
    }

    width: visual.theme.boxWidth
    height: content.height + 20

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Column {
        id: content
        x: 20
        y: 10
        width: parent.width - 40
        spacing: 10

        ZorviTopic {
            id: topic
            width: parent.width
            wrapMode: Text.WordWrap
            visible: text !== ""
            text: textInputBox.topicText
        }

        Rectangle {
            id: field
            objectName: "inputField"
            width: parent.width
            height: input.contentHeight + 30
            color: visual.theme.unselectedButtonColor
            border.color: visual.theme.buttonBorderColor
            border.width: 2
            radius: 10

            TextInput {
                id: input
                anchors.centerIn: parent
                width: parent.width - 20
                horizontalAlignment: TextInput.AlignHCenter
                clip: true
                focus: true
                font.pixelSize: 20
                color: visual.theme.topicTextColor
                selectByMouse: true
                Component.onCompleted: forceActiveFocus()
                onAccepted: textInputBox.accept()
            }

            MouseArea {
                anchors.fill: parent
                enabled: !input.activeFocus
                onClicked: input.forceActiveFocus()
            }
        }
    }

    Image {
        anchors.top: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        source: visual.theme.images.okImage

        MouseArea {
            anchors.fill: parent
            onClicked: textInputBox.accept()
        }
    }

    CloseButton {
        onClicked: textInputBox.close()
    }
}
