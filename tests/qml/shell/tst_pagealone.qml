import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

// A page without the root page: it reads what it is given, asks for another page by signal
// and speaks through Notices, so the test stands in for the root with a property and two spies.
TestCase {
    id: testCase
    name: "PageAlone"
    width: 480
    height: 640
    visible: true
    when: windowShown

    Loader {
        id: visual
        readonly property Item theme: item
        source: "qrc:/qml/theme_1/Visual.qml"
    }

    Component {
        id: pointMenu
        MapPointMenu {}
    }

    SignalSpy { id: posted; target: Notices; signalName: "posted" }
    SignalSpy { id: wanted; signalName: "fullscreenPageWanted" }

    function cleanup() {
        posted.clear();
        wanted.clear();
        compare(qmlWarnings.take(), "");
    }

    function test_readsWhatItIsGiven() {
        var page = createTemporaryObject(pointMenu, testCase, { opacity: 1 });
        verify(findChild(page, "needsOwnPositionText").visible);
        verify(!findChild(page, "guideHereButton").visible);
        page.ownGpsFix = true;
        verify(!findChild(page, "needsOwnPositionText").visible);
        verify(findChild(page, "guideHereButton").visible);
    }

    function test_asksForTheGuideBySignal() {
        var page = createTemporaryObject(pointMenu, testCase, { opacity: 1, ownGpsFix: true });
        wanted.target = page;
        page.guideHere();
        compare(wanted.count, 1);
        verify(String(wanted.signalArguments[0][0]).match(/^qrc:\/qml\/Compass\.qml$/),
               wanted.signalArguments[0][0]);
    }

    function test_speaksThroughNotices() {
        var page = createTemporaryObject(pointMenu, testCase, { opacity: 1 });
        // Nothing is selected, so there is no landmark to remove.
        page.removeLandmark();
        compare(posted.count, 1);
        compare(posted.signalArguments[0][0], "Failed to remove landmark.");
        compare(posted.signalArguments[0][1], -1);
    }
}
