import QtQuick 2.15

// The own-position button; its actions come with positioning.
Image {
    id: gpsButton

    anchors.top: parent.top
    anchors.right: parent.right
    anchors.topMargin: 10
    anchors.rightMargin: 10
    visible: mainWindow.ownGpsFix
    source: mainWindow.followGps ? visual.theme.images.moveToGpsLockedImage
                                 : visual.theme.images.moveToGpsImage

    states: [
        State {
            name: "landscape"
            PropertyChanges { target: gpsButton; anchors.topMargin: 10 }
        },
        State {
            name: "portrait"
            PropertyChanges { target: gpsButton; anchors.topMargin: 70 }
        }
    ]
}
