import QtQuick 2.15

// Turns while the tile broker waits for WMS servers.
Image {
    id: indicator

    source: visual.theme.images.downloadIndicatorImage
    visible: false

    RotationAnimation on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        direction: RotationAnimation.Clockwise
        running: indicator.visible
    }

    DoubleClickMouseArea {
        anchors.fill: parent
        anchors.margins: -10
        onDoubleClick: Notices.post(tileManager.requestCount() + " tiles being downloaded.", 1, 0)
        onPressHold: {
            tileManager.abortRequests();
            Notices.post("Tile downloads aborted.", -1, 0);
        }
    }
}
