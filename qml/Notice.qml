import QtQuick 2.15

// Shows the messages posted to Notices: notice(text, type, duration, kind) with type 1 positive,
// 0 neutral, -1 negative and the duration in ms (0 means 1500). A notice posted while another is
// shown waits until that one has been on screen long enough to read or was tapped away, then
// shows for its own duration. None waits longer than a few seconds: when the line would keep one
// waiting longer, all that wait show together, the newest few and a count of the others. The same
// notice as the last one in line is not added again. A notice of a kind (a job's progress, the
// state of one thing) makes its kind's older notice stale: a waiting one leaves the line, the
// newest joins its end, and a shown one ends its turn.
Item {
    id: noticeBox

    // A few seconds, longer for a long text, but never beyond the notice's own duration.
    readonly property int shortestReadingTime: 3000
    readonly property int readingTimePerCharacter: 50
    // What is posted is on screen within this time, however fast notices come.
    readonly property int longestWait: 4000
    // The most notices shown together; those before them are counted in one more line.
    readonly property int mostTogether: 4

    property int duration: 1500
    property int textType: 1
    property string fullText: ""
    // The kinds of the notices on screen.
    property var shownKinds: []
    property int nextCharacter: 0
    property bool typewriterLook: false
    // The notices waiting their turn, oldest first, as { text, type, duration, kind, postedAt }.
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
                       kind: kind ? String(kind) : "", postedAt: Date.now() };
        if (isLastInLine(posted))
            return;
        noticeBox.waiting = noticeBox.waiting.filter(function (other) {
            return posted.kind === "" || other.kind !== posted.kind;
        }).concat([posted]);
        if (posted.kind !== "" && noticeBox.showing && noticeBox.shownKinds.indexOf(posted.kind) >= 0)
            noticeBox.beingRead = false;
        watchTheLine();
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

    function readingTimeOf(text, milliseconds) {
        return Math.min(milliseconds, Math.max(noticeBox.shortestReadingTime,
                                               noticeBox.readingTimePerCharacter * text.length));
    }

    function durationOf(posted) {
        var milliseconds = Number(posted.duration);
        return milliseconds > 0 ? milliseconds : 1500;
    }

    // The oldest waiting notice ends the turn of the one shown when its wait is up.
    function watchTheLine() {
        if (noticeBox.waiting.length === 0) {
            lineDeadline.stop();
            return;
        }
        lineDeadline.interval = Math.max(1, noticeBox.waiting[0].postedAt + noticeBox.longestWait
                                                - Date.now());
        lineDeadline.restart();
    }

    // True when, shown one after another from now, some waiting notice would come too late.
    function lineTooLong() {
        var at = Date.now();
        return noticeBox.waiting.some(function (next) {
            var late = at > next.postedAt + noticeBox.longestWait;
            at += readingTimeOf(next.text, durationOf(next));
            return late;
        });
    }

    function showNextWhenRead() {
        if (noticeBox.waiting.length === 0 || (noticeBox.showing && noticeBox.beingRead))
            return;
        var together = lineTooLong() ? noticeBox.waiting : noticeBox.waiting.slice(0, 1);
        noticeBox.waiting = noticeBox.waiting.slice(together.length);
        watchTheLine();
        show(together);
    }

    // One line each; past the most shown together, the states and the newest others, after a
    // count of the rest, so that the last state shown is the current one and no failure goes
    // unmentioned.
    function linesOf(together) {
        if (together.length <= noticeBox.mostTogether)
            return together.map(function (posted) { return posted.text; });
        var room = noticeBox.mostTogether - 1 - together.filter(function (posted) {
            return posted.kind !== "";
        }).length;
        var kept = [];
        var left = [];
        for (var i = together.length - 1; i >= 0; --i) {
            if (together[i].kind !== "" || room-- > 0)
                kept.unshift(together[i].text);
            else
                left.unshift(together[i]);
        }
        return [countOf(left)].concat(kept);
    }

    function countOf(left) {
        var failures = left.filter(function (posted) { return posted.type < 0; }).length;
        return "Also " + left.length + (left.length === 1 ? " earlier notice" : " earlier notices")
                + (failures === 0 ? "" : " (" + failures + (failures === 1 ? " failure)" : " failures)"))
                + ".";
    }

    function show(together) {
        noticeBox.duration = Math.max.apply(null, together.map(durationOf));
        noticeBox.textType = Math.min.apply(null, together.map(function (posted) {
            return posted.type;
        }));
        noticeBox.shownKinds = together.map(function (posted) { return posted.kind; });
        noticeBox.fullText = linesOf(together).join("\n");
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

    function startReading() {
        readingTime.interval = readingTimeOf(noticeBox.fullText, noticeBox.duration);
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
    // From the start of its fade-in, so that a tap then dismisses it too.
    visible: showing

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

    Timer {
        id: lineDeadline
        onTriggered: {
            noticeBox.beingRead = false;
            noticeBox.showNextWhenRead();
        }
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
