import QtQuick 2.15

// Shows the messages posted to Notices: notice(text, type, duration, kind) with type 1 positive,
// 0 neutral, -1 negative and the duration in ms (0 means 1500). Every notice is to be read: one
// posted while another is shown waits until that one has been on screen long enough to read or
// was tapped away, then shows for its own duration. The same notice as the last one in line is
// not added again. A notice of a kind (a job's progress) replaces its kind's notice shown or
// waiting, which it makes stale.
Item {
    id: noticeBox

    // A few seconds, longer for a long text, but never beyond the notice's own duration.
    readonly property int shortestReadingTime: 3000
    readonly property int readingTimePerCharacter: 50

    property int duration: 1500
    property int textType: 1
    property string fullText: ""
    property string kind: ""
    property int nextCharacter: 0
    property bool typewriterLook: false
    // The notices waiting their turn, oldest first, as { text, type, duration, kind }.
    property var waiting: []
    // A notice is on screen, from its start until it has faded or was tapped away.
    property bool showing: false
    // The notice shown keeps the screen until it has been read.
    property bool beingRead: false
    readonly property color typeColor: textType > 0 ? visual.theme.positiveTextColor
                                                    : textType < 0 ? visual.theme.negativeTextColor
                                                                   : visual.theme.neutralTextColor

    function notice(text, type, duration, kind) {
        var posted = { text: String(text), type: Number(type), duration: duration,
                       kind: kind ? String(kind) : "" };
        if (isLastInLine(posted))
            return;
        if (posted.kind !== "" && noticeBox.showing && noticeBox.kind === posted.kind) {
            if (noticeBox.waiting.length === 0)
                show(posted);
            else
                replaceShownText(posted);
            return;
        }
        var queue = noticeBox.waiting.slice();
        var sameKind = posted.kind === "" ? -1 : queue.findIndex(function (other) {
            return other.kind === posted.kind;
        });
        if (sameKind >= 0)
            queue[sameKind] = posted;
        else
            queue.push(posted);
        noticeBox.waiting = queue;
        showNextWhenRead();
    }

    // A repeat after other notices is news again: it may tell that a state came back.
    function isLastInLine(posted) {
        if (noticeBox.waiting.length > 0) {
            var last = noticeBox.waiting[noticeBox.waiting.length - 1];
            return last.text === posted.text && last.type === posted.type;
        }
        return noticeBox.showing && noticeBox.fullText === posted.text
                && noticeBox.textType === posted.type;
    }

    function showNextWhenRead() {
        if (noticeBox.waiting.length === 0 || (noticeBox.showing && noticeBox.beingRead))
            return;
        var next = noticeBox.waiting[0];
        noticeBox.waiting = noticeBox.waiting.slice(1);
        show(next);
    }

    function show(next) {
        var milliseconds = Number(next.duration);
        noticeBox.duration = milliseconds > 0 ? milliseconds : 1500;
        noticeBox.textType = next.type;
        noticeBox.kind = next.kind;
        noticeBox.fullText = next.text;
        noticeBox.showing = true;
        noticeBox.beingRead = true;
        readingTime.stop();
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

    // A job's newer step while others wait: its text at once, on the reading time of the one it
    // replaces, so that a stream of progress does not keep the others waiting.
    function replaceShownText(posted) {
        noticeBox.textType = posted.type;
        noticeBox.fullText = posted.text;
        if (!typewriter.running)
            label.text = posted.text;
    }

    function startReading() {
        readingTime.interval = Math.min(noticeBox.duration,
                                        Math.max(noticeBox.shortestReadingTime,
                                                 noticeBox.readingTimePerCharacter
                                                 * noticeBox.fullText.length));
        readingTime.restart();
    }

    // Gone, by its fade or a tap: the next one waiting shows at once.
    function hidden() {
        readingTime.stop();
        noticeBox.showing = false;
        noticeBox.beingRead = false;
        showNextWhenRead();
    }

    function dismiss() {
        typewriter.stop();
        showAnimation.stop();
        pauseAndFade.stop();
        noticeBox.opacity = 0;
        hidden();
    }

    width: 300
    height: label.height + 20
    opacity: 0
    visible: opacity > 0

    Connections {
        target: Notices
        function onPosted(text, type, duration, kind) {
            noticeBox.notice(text, type, duration, kind);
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
        ScriptAction { script: noticeBox.startReading() }
        PauseAnimation { duration: noticeBox.duration }
        NumberAnimation { target: noticeBox; property: "opacity"; to: 0; duration: 200 }
        onFinished: noticeBox.hidden()
    }

    SequentialAnimation {
        id: pauseAndFade
        PauseAnimation { duration: noticeBox.duration }
        NumberAnimation { target: noticeBox; property: "opacity"; to: 0; duration: 200 }
        onFinished: noticeBox.hidden()
    }

    // Runs from the moment the whole text is on screen.
    Timer {
        id: readingTime
        onTriggered: {
            noticeBox.beingRead = false;
            noticeBox.showNextWhenRead();
        }
    }

    Timer {
        id: typewriter
        interval: 50
        repeat: true
        onTriggered: {
            label.text = noticeBox.fullText.substring(0, noticeBox.nextCharacter);
            if (noticeBox.nextCharacter >= noticeBox.fullText.length) {
                stop();
                noticeBox.startReading();
                pauseAndFade.restart();
            } else {
                ++noticeBox.nextCharacter;
            }
        }
    }
}
