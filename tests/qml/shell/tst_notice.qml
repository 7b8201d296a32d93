import QtQuick 2.15
import QtTest 1.15

// The root page's notice: timing, replacement, dismissal and the typewriter of the agent look.
TestCase {
    id: testCase
    name: "Notice"
    width: 800
    height: 480
    visible: true
    when: windowShown

    Loader {
        id: shell
        source: "qrc:/qml/Base.qml"
    }

    property Item notice: findChild(shell.item, "notice")

    function init() {
        shell.item.agentMode = false;
        notice.dismiss();
    }

    function cleanup() {
        shell.item.agentMode = false;
        compare(qmlWarnings.take(), "");
    }

    function test_duration_data() {
        return [
            { tag: "zero means the default", given: 0, expected: 1500 },
            { tag: "milliseconds", given: 2500, expected: 2500 },
            { tag: "numeric text", given: "3000", expected: 3000 },
        ];
    }

    function test_duration(data) {
        notice.notice("Saved.", 1, data.given);
        compare(notice.duration, data.expected);
    }

    // Looks at the notice until the given time since `start` has passed. The animations run on
    // the wall clock and never ahead of it, so a look before that time sees the notice as it must
    // be then, however late a loaded machine lets the test look.
    function lookUntil(start, milliseconds, look) {
        while (Date.now() - start < milliseconds) {
            var opacity = notice.opacity;
            if (Date.now() - start < milliseconds)
                look(opacity);
            wait(20);
        }
    }

    function test_showsForItsDurationThenFades() {
        var start = Date.now();
        notice.notice("Target set.", 1, 800);
        tryCompare(notice, "opacity", 1, 5000);
        // Full from the end of the 200 ms fade-in until the 800 ms have passed.
        lookUntil(start, 200 + 800 - 50, function (opacity) { compare(opacity, 1); });
        tryCompare(notice, "opacity", 0, 5000);
        verify(!notice.visible);
    }

    function test_newNoticeReplacesAndRestarts() {
        notice.notice("First.", 1, 1000);
        wait(700);
        var second = Date.now();
        notice.notice("Second.", -1, 1000);
        compare(notice.fullText, "Second.");
        compare(notice.textType, -1);
        // The first would have faded 1400 ms after it came; the second shows for its own 1000 ms
        // after its fade-in.
        wait(700);
        lookUntil(second, 200 + 1000 - 50, function (opacity) {
            verify(opacity > 0.9, "the second notice has its own time");
        });
        tryCompare(notice, "opacity", 0, 5000);
    }

    function test_clickDismissesAtOnce() {
        notice.notice("GPS enabled.", 1, 5000);
        tryCompare(notice, "opacity", 1, 5000);
        mouseClick(notice);
        compare(notice.opacity, 0);
        notice.notice("GPS disabled.", -1, 0);
        tryCompare(notice, "opacity", 1, 5000);
    }

    // Typing a text longer than the duration must not fade it half typed.
    function test_agentLookTypesThenFades() {
        shell.item.agentMode = true;
        var text = "12345678901234567890";
        notice.notice(text, 1, 100);
        compare(notice.opacity, 1);
        wait(600);
        compare(notice.opacity, 1);
        verify(notice.nextCharacter > 0 && notice.nextCharacter < text.length, notice.nextCharacter);
        tryCompare(notice, "nextCharacter", text.length, 10000);
        tryCompare(notice, "opacity", 0, 5000);
    }
}
