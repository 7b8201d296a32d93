import QtQuick 2.15

// Tells single clicks from double clicks: a single click is reported `interval` ms late,
// unless a double click came while it waited.
MouseArea {
    id: area

    property int interval: 200
    property bool singleClickEnabled: true
    property point clickPosition
    property bool doubleClickedWhileWaiting: false

    signal singleClick(int mouseX, int mouseY)
    signal doubleClick(int mouseX, int mouseY)
    signal pressHold

    onClicked: {
        if (waitTimer.running)
            return;
        area.doubleClickedWhileWaiting = false;
        area.clickPosition = Qt.point(mouse.x, mouse.y);
        waitTimer.start();
    }
    // A double click whose first click was already reported must not swallow a later click.
    onDoubleClicked: {
        area.doubleClickedWhileWaiting = waitTimer.running;
        area.doubleClick(mouse.x, mouse.y);
    }
    onPressAndHold: area.pressHold()

    Timer {
        id: waitTimer
        interval: area.interval
        onTriggered: {
            if (area.doubleClickedWhileWaiting) {
                area.doubleClickedWhileWaiting = false;
                return;
            }
            if (area.singleClickEnabled)
                area.singleClick(area.clickPosition.x, area.clickPosition.y);
        }
    }
}
