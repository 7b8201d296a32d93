import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

// The root page's notice: timing, the turns of notices posted together, dismissal and the
// typewriter of the agent look.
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

    // Notes the notice as it fires: it runs on the clock of the notice's own timers and
    // animations, so a late look by the test on a loaded machine still sees that moment.
    Timer {
        id: sampler
        property var seen: null
        onTriggered: seen = { opacity: notice.opacity, typed: notice.nextCharacter }
    }

    function init() {
        sampler.stop();
        progress.stop();
        poster.stop();
        sampler.seen = null;
        shell.item.agentMode = false;
        // A failed test may have left its page open over the map.
        findChild(shell.item, "fullscreenLoader").sourceComponent = undefined;
        shell.item.state = "default";
        // Taps every notice away, the waiting ones too.
        do
            notice.dismiss();
        while (notice.showing);
        // So that every notice shown is a change of the text.
        notice.fullText = "";
        shownNotices.seen = [];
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

    // Samples the opacity at each evaluation of tryVerify until `milliseconds` since `start` have
    // passed and returns the samples taken before then that `holds` refuses. The animations run
    // on the wall clock and never ahead of it, so a sample before that time sees the notice as it
    // must be then, however late a loaded machine lets the test look.
    function refusedUntil(start, milliseconds, holds) {
        var refused = [];
        tryVerify(function () {
            var opacity = notice.opacity;
            if (Date.now() - start < milliseconds && !holds(opacity))
                refused.push(opacity);
            return Date.now() - start >= milliseconds;
        }, milliseconds + 5000);
        return refused;
    }

    function test_showsForItsDurationThenFades() {
        var start = Date.now();
        notice.notice("Target set.", 1, 800);
        tryCompare(notice, "opacity", 1, 5000);
        // Full from the end of the 200 ms fade-in until the 800 ms have passed.
        compare(refusedUntil(start, 200 + 800 - 50, function (opacity) { return opacity === 1; }), []);
        tryCompare(notice, "opacity", 0, 5000);
        verify(!notice.visible);
    }

    // Each notice as it comes on screen, with the time and how much of the notice before it had
    // been typed then.
    Connections {
        id: shownNotices
        property var seen: []
        target: notice
        function onFullTextChanged() {
            shownNotices.seen = shownNotices.seen.concat([{ text: notice.fullText, at: Date.now(),
                                                            typedBefore: notice.nextCharacter }]);
        }
    }

    function test_laterNoticeWaitsItsTurn() {
        var first = Date.now();
        notice.notice("First.", 1, 1000);
        tryVerify(function () { return Date.now() - first >= 700; });
        notice.notice("Second.", -1, 1000);
        compare(notice.fullText, "First.");
        // The first keeps the screen for its whole time after its fade-in...
        var refused = [];
        tryVerify(function () {
            var read = notice.fullText === "First." && notice.opacity === 1;
            if (Date.now() - first < 200 + 1000 - 50 && !read)
                refused.push(notice.fullText + " " + notice.opacity);
            return notice.fullText === "Second.";
        }, 5000);
        compare(refused, [], "the first notice is read to its end");
        compare(notice.textType, -1);
        // ...and the second has its own after its fade-in.
        var second = Date.now();
        tryCompare(notice, "opacity", 1, 5000);
        compare(refusedUntil(second, 200 + 1000 - 50, function (opacity) { return opacity === 1; }),
                [], "the second notice has its own time");
        tryCompare(notice, "opacity", 0, 5000);
    }

    // Notices posted together, as { text, type, duration, kind }; each lasts 700 ms, so that its
    // time to be read is its duration.
    function posts(texts, kinds) {
        return texts.map(function (text, i) {
            return { text: text, type: -1, duration: 700, kind: kinds ? kinds[i] : undefined };
        });
    }

    function test_turns_data() {
        return [
            { tag: "a later notice waits", posts: posts(["A.", "B."]), waiting: ["B."],
              shown: ["A.", "B."] },
            { tag: "tapped away, the next shows at once",
              posts: [{ text: "A.", type: -1, duration: 60000 }].concat(posts(["B."])), tap: true,
              waiting: ["B."], shown: ["A.", "B."], atOnce: [1] },
            { tag: "the shown notice again is not added", posts: posts(["A.", "A.", "B."]),
              waiting: ["B."], shown: ["A.", "B."] },
            { tag: "the last waiting notice again is not added",
              posts: posts(["A.", "B.", "B.", "C."]),
              waiting: ["B.", "C."], shown: ["A.", "B.", "C."] },
            { tag: "a repeat after another notice is news again", posts: posts(["A.", "B.", "A."]),
              waiting: ["B.", "A."], shown: ["A.", "B.", "A."] },
            { tag: "progress replaces its own waiting progress",
              posts: posts(["Started.", "9 left.", "Busy.", "8 left.", "7 left."],
                           [undefined, "download", undefined, "download", "download"]),
              waiting: ["Busy.", "7 left."], shown: ["Started.", "Busy.", "7 left."] },
            { tag: "progress replaces its own shown progress at once",
              posts: posts(["9 left.", "8 left."], ["download", "download"]),
              waiting: [], shown: ["9 left.", "8 left."], atOnce: [1] },
            { tag: "newer progress goes after those waiting before it",
              posts: posts(["9 left.", "Map: 4 left.", "8 left."], ["download", "map", "download"]),
              waiting: ["8 left."], shown: ["9 left.", "Map: 4 left.", "8 left."], atOnce: [1] },
            { tag: "the queue drains in order", posts: posts(["A.", "B.", "C.", "D."]),
              waiting: ["B.", "C.", "D."], shown: ["A.", "B.", "C.", "D."] },
            { tag: "agent look: the next waits until the text is typed and read",
              posts: posts(["Typed out first.", "B."]), agent: true, waiting: ["B."],
              shown: ["Typed out first.", "B."] },
        ];
    }

    // Notices posted in one go are each shown in their turn, for the time they take to read,
    // but for those that replace the notice shown at once.
    function test_turns(data) {
        shell.item.agentMode = data.agent === true;
        data.posts.forEach(function (post) {
            Notices.post(post.text, post.type, post.duration, post.kind);
        });
        // The notice replaces the list on every change, so this one stays as it is now.
        var waitingAfterPosts = notice.waiting;
        if (data.tap) {
            tryCompare(notice, "opacity", 1, 5000);
            compare(notice.fullText, data.shown[0]);
            mouseClick(notice);
            compare(notice.fullText, data.shown[1]);
        }
        // Nothing on screen once the last has faded: the next would show as one goes.
        tryVerify(function () {
            return shownNotices.seen.length >= data.shown.length && !notice.visible;
        }, 20000);
        var seen = shownNotices.seen;
        compare(seen.map(function (shown) { return shown.text; }), data.shown);
        for (var i = 1; i < seen.length; ++i) {
            if (data.atOnce && data.atOnce.indexOf(i) >= 0)
                continue;
            var after = seen[i].at - seen[i - 1].at;
            verify(after >= 700 - 50,
                   seen[i].text + " came " + after + " ms after " + seen[i - 1].text);
            if (data.agent)
                compare(seen[i].typedBefore, seen[i - 1].text.length, "typed out before the next");
        }
        compare(waitingAfterPosts.map(function (waiting) { return waiting.text; }), data.waiting);
    }

    // A download's progress every 100 ms, each replacing the one before.
    Timer {
        id: progress
        property int left: 1000
        interval: 100
        repeat: true
        onTriggered: Notices.post(--left + " left.", 0, 5000, "download")
    }

    // A stream of progress neither keeps a notice that waits its turn from being shown nor goes
    // before it, and shows again after it.
    function test_progressDoesNotHoldBackOthers() {
        Notices.post("1000 left.", 0, 5000, "download");
        Notices.post("Error downloading map tile.", -1, 5000);
        progress.start();
        tryVerify(function () { return notice.fullText !== "1000 left."; }, 5000);
        compare(notice.fullText, "Error downloading map tile.");
        tryVerify(function () { return /^\d+ left\.$/.test(notice.fullText); }, 10000);
    }

    // Every notice posted, in order, as { text, type, kind, at }.
    Connections {
        id: postedNotices
        property var seen: []
        target: Notices
        function onPosted(text, type, duration, kind) {
            postedNotices.seen.push({ text: String(text), type: Number(type), kind: kind,
                                      at: Date.now() });
        }
    }

    // Calls a row's post(i) for i = 0, 1, ... every `interval` ms.
    Timer {
        id: poster
        property var post: null
        property int count: 0
        property int next: 0
        repeat: true
        onTriggered: {
            post(next);
            if (++next >= count)
                stop();
        }
    }

    // A line that counts the notices a crowded screen leaves out.
    readonly property var countLine: /^Also (\d+) earlier notices?(?: \((\d+) failures?\))?\.$/

    function test_keepsUp_data() {
        return [
            { tag: "a steady stream", count: 16, interval: 400,
              post: function (i) { Notices.post("Message " + i + ".", 0, 5000); } },
            { tag: "a flood of distinct failures", count: 60, interval: 15, failures: 60,
              post: function (i) { tileManager.tileDownloadError("Request " + i + " refused."); } },
            { tag: "states toggled", count: 20, interval: 150,
              last: ["Offline mode.", "GPS disabled."],
              post: function (i) {
                  geoPositions.ownGeoPositionStateChanged(i % 2 === 0);
                  if (i % 3 === 0)
                      Notices.post(i % 2 === 0 ? "Offline mode." : "Online mode.", 1, 0, "WMS");
              } },
            { tag: "a failure amid progress", count: 8, interval: 100,
              mustShow: ["Failed to download tile: Connection refused"],
              post: function (i) {
                  downloader.info(i === 3 ? "Failed to download tile: Connection refused"
                                          : "Got a new tile (raster). " + (20 - i) + " left.");
              } },
        ];
    }

    // Whatever the rate, each notice is on screen within a few seconds of being posted, as a line
    // of its own, counted among those a crowded screen leaves out, or replaced by its kind's newer
    // notice; what is shown keeps the order of posting, and a state shown last is its newest.
    function test_keepsUp(data) {
        postedNotices.seen = [];
        poster.post = data.post;
        poster.count = data.count;
        poster.next = 0;
        poster.interval = data.interval;
        poster.start();
        // Generous against a loaded machine, yet far below what a queue of turns takes.
        var bound = 8000;
        var screens = function () {
            return shownNotices.seen.map(function (shown) {
                return { at: shown.at, lines: shown.text.split("\n") };
            });
        };
        var shownAt = function (post, i) {
            var posted = postedNotices.seen;
            for (var later = i + 1; later < posted.length; ++later) {
                if (post.kind !== "" && posted[later].kind === post.kind)
                    return posted[later].at;
            }
            var found = screens().find(function (screen) {
                return screen.at >= post.at && screen.lines.some(function (line) {
                    return line === post.text || countLine.test(line);
                });
            });
            return found ? found.at : undefined;
        };
        tryVerify(function () {
            return !poster.running && postedNotices.seen.every(function (post, i) {
                return shownAt(post, i) !== undefined;
            });
        }, 30000, "every notice posted comes on screen");
        var late = [];
        postedNotices.seen.forEach(function (post, i) {
            if (shownAt(post, i) - post.at > bound)
                late.push(post.text + " after " + (shownAt(post, i) - post.at) + " ms");
        });
        compare(late, [], "on screen in time");

        var lines = [];
        screens().forEach(function (screen) { lines = lines.concat(screen.lines); });
        var texts = postedNotices.seen.map(function (post) { return post.text; });
        var from = 0;
        lines.forEach(function (line) {
            if (countLine.test(line))
                return;
            var at = texts.indexOf(line, from);
            verify(at >= 0, line + " is shown in the order posted");
            from = at + 1;
        });
        if (data.failures) {
            var failures = 0;
            lines.forEach(function (line) {
                var count = countLine.exec(line);
                failures += count ? Number(count[2] || 0) : (line.indexOf("refused") >= 0 ? 1 : 0);
            });
            compare(failures, data.failures, "every failure is shown or counted");
        }
        // Long enough to read: far from the 100 ms before the next progress took its place.
        var all = screens();
        (data.mustShow || []).forEach(function (text) {
            var at = all.findIndex(function (screen) { return screen.lines.indexOf(text) >= 0; });
            verify(at >= 0, text + " is shown");
            if (at + 1 < all.length)
                verify(all[at + 1].at - all[at].at >= 1500, text + " is shown long enough to read");
        });
        (data.last || []).forEach(function (text) {
            var kindOf = postedNotices.seen[texts.lastIndexOf(text)].kind;
            var shownOfKind = lines.filter(function (line) {
                return postedNotices.seen.some(function (post) {
                    return post.text === line && post.kind === kindOf;
                });
            });
            compare(shownOfKind[shownOfKind.length - 1], text, "the last state shown is current");
        });
    }

    function test_clickDismissesAtOnce() {
        notice.notice("GPS enabled.", 1, 5000);
        tryCompare(notice, "opacity", 1, 5000);
        mouseClick(notice);
        compare(notice.opacity, 0);
        notice.notice("GPS disabled.", -1, 0);
        tryCompare(notice, "opacity", 1, 5000);
    }

    Component {
        id: pageUnderTheNotice

        // A page with a button where the notice shows, as the tile download page's route button.
        Item {
            property int taps: 0
            signal exited
            width: 800
            height: 480

            MouseArea {
                objectName: "buttonUnderTheNotice"
                x: 250
                y: 140
                width: 300
                height: 50
                onClicked: ++parent.taps
            }
        }
    }

    SignalSpy {
        id: selections
        target: selectionPoint
        signalName: "coordinateChanged"
    }

    // Started after a tap, it stops only after the map's single-click timer for that tap: both
    // run on the same clock, so a tap the map took has been reported by then.
    Timer { id: afterTheTap; interval: 400 }

    function test_tapOnANoticeOnlyDismissesIt_data() {
        return [
            { tag: "long positive notice on a page", text: "Map tiles downloaded successfully.", type: 1,
              duration: 360000, page: true },
            { tag: "negative notice on a page", text: "GPS disabled.", type: -1, duration: 5000, page: true },
            { tag: "agent look on a page", text: "Target set.", type: 1, duration: 0, agent: true, page: true },
            { tag: "notice on the map", text: "GPS enabled.", type: 1, duration: 5000 },
            { tag: "agent look on the map", text: "Target set.", type: 1, duration: 0, agent: true },
            { tag: "as it fades in", text: "GPS enabled.", type: 1, duration: 5000, fadingIn: true },
        ];
    }

    // A tap on a notice dismisses it and works neither the page nor the map under it.
    function test_tapOnANoticeOnlyDismissesIt(data) {
        shell.item.agentMode = data.agent === true;
        var loader = findChild(shell.item, "fullscreenLoader");
        if (data.page) {
            loader.sourceComponent = pageUnderTheNotice;
            compare(loader.status, Loader.Ready);
        }
        notice.notice(data.text, data.type, data.duration);
        if (!data.fadingIn)
            tryCompare(notice, "opacity", 1, 5000);
        var centre = Qt.point(notice.width / 2, notice.height / 2);
        if (data.page) {
            var button = findChild(loader.item, "buttonUnderTheNotice");
            centre = button.mapToItem(notice, button.width / 2, button.height / 2);
            verify(centre.x > 0 && centre.x < notice.width && centre.y > 0 && centre.y < notice.height,
                   "the notice covers the button");
        }
        selections.clear();
        mouseClick(notice, centre.x, centre.y);
        afterTheTap.start();
        compare(notice.opacity, 0);
        tryCompare(afterTheTap, "running", false);
        compare(notice.opacity, 0, "it stays dismissed");
        if (data.page)
            compare(loader.item.taps, 0);
        compare(selections.count, 0, "the map under the notice selected nothing");
    }

    // Typing a text longer than the duration must not fade it half typed.
    function test_agentLookTypesThenFades() {
        shell.item.agentMode = true;
        var text = "12345678901234567890";
        notice.notice(text, 1, 100);
        compare(notice.opacity, 1);
        // Long after the duration and the fade, while typing.
        sampler.interval = 600;
        sampler.start();
        tryVerify(function () { return sampler.seen !== null; }, 5000);
        compare(sampler.seen.opacity, 1);
        verify(sampler.seen.typed > 0 && sampler.seen.typed < text.length, sampler.seen.typed);
        tryCompare(notice, "nextCharacter", text.length, 10000);
        tryCompare(notice, "opacity", 0, 5000);
    }
}
