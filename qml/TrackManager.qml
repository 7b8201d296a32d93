import QtQuick 2.15

// The own track: saved as a GPX file or cleared. The save's outcome arrives later, from the
// track manager, and the root page shows it.
DefaultBox {
    id: box

    signal exited()

    function save(index) {
        var filename = app.getSaveFileName("Save File as", "(*.gpx)");
        if (filename === "")
            return;
        if (!trackManager.saveTrack(index, filename))
            notice.notice("Failed to save GPS track.", -1, 5000);
        box.exited();
    }

    function clear(index) {
        if (trackManager.clearTrack(index))
            notice.notice("GPS track cleared.", 1, 0);
        else
            notice.notice("Failed to clear GSP track.", -1, 5000);
        box.exited();
    }

    objectName: "trackManagerBox"
    choices: ["Save GPS track", "Clear GPS track", "Save GPS track to image"]
    onClosed: box.exited()
    onSelected: {
        var index = trackManager.ownGeoPositionTrackIndex();
        if (index === -1) {
            notice.notice("No GPS track.", -1, 5000);
            return;
        }
        if (choice === 0)
            box.save(index);
        else if (choice === 1)
            box.clear(index);
        else
            notice.notice("Not available yet.", 0, 0);
    }
}
