import QtQuick 2.15

// Shows the messages posted to Notices, one at a time: notice(text, type, duration) with type
// 1 positive, 0 neutral, -1 negative and the duration in ms (0 means 1500).
Item {
    id: noticeBox

    property int duration: 1500
    property int textType: 1
    property string fullText: ""
    property int nextCharacter: 0
    property bool typewriterLook: false
    readonly property color typeColor: textType > 0 ? visual.theme.positiveTextColor
                                                    : textType < 0 ? visual.theme.negativeTextColor
                                                                   : visual.theme.neutralTextColor

    function notice(text, type, duration) {
        var milliseconds = Number(duration);
        noticeBox.duration = milliseconds > 0 ? milliseconds : 1500;
        noticeBox.textType = type;
        noticeBox.fullText = String(text);
        showAnimation.stop();
        pauseAndFade.stop();
        if (noticeBox.typewriterLook) {
            // Fade only after the whole text is typed.
            noticeBox.opacity = 1;
            label.text = "";
            noticeBox.nextCharacter = 0;
            typewriter.restart();
        } else {
            typewriter.stop();
            label.text = noticeBox.fullText;
            showAnimation.restart();
        }
    }

    function dismiss() {
        typewriter.stop();
        showAnimation.stop();
        pauseAndFade.stop();
        noticeBox.opacity = 0;
    }

    width: 300
    height: label.height + 20
    opacity: 0
    visible: opacity > 0

    Connections {
        target: Notices
        function onPosted(text, type, duration) {
            noticeBox.notice(text, type, duration);
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: !noticeBox.typewriterLook
        radius: 10
        color: visual.theme.noticeBoxType === 1 ? noticeBox.typeColor : visual.theme.boxColor
        border.color: visual.theme.boxBorderColor
        border.width: 1
    }

    Text {
        id: label
        anchors.centerIn: parent
        width: parent.width - 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: 20
        style: noticeBox.typewriterLook ? Text.Outline : Text.Normal
        styleColor: "black"
        color: visual.theme.noticeBoxType === 1 && !noticeBox.typewriterLook ? visual.theme.normalTextColor
                                                                             : noticeBox.typeColor
    }

    // A tap on a shown notice only dismisses it: what lies under it stays untouched.
    MouseArea {
        anchors.fill: parent
        onPressed: noticeBox.dismiss()
    }

    SequentialAnimation {
        id: showAnimation
        NumberAnimation { target: noticeBox; property: "opacity"; to: 1; duration: 200 }
        PauseAnimation { duration: noticeBox.duration }
        NumberAnimation { target: noticeBox; property: "opacity"; to: 0; duration: 200 }
    }

    SequentialAnimation {
        id: pauseAndFade
        PauseAnimation { duration: noticeBox.duration }
        NumberAnimation { target: noticeBox; property: "opacity"; to: 0; duration: 200 }
    }

    Timer {
        id: typewriter
        interval: 50
        repeat: true
        onTriggered: {
            label.text = noticeBox.fullText.substring(0, noticeBox.nextCharacter);
            if (noticeBox.nextCharacter >= noticeBox.fullText.length) {
                stop();
                pauseAndFade.restart();
            } else {
                ++noticeBox.nextCharacter;
            }
        }
    }
}
