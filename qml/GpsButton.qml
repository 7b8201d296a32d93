import QtQuick 2.15

// The own-position button: a click scrolls the map to the own position, press and hold
// switches following it.
Image {
    id: gpsButton

    anchors.top: parent.top
    anchors.right: parent.right
    anchors.topMargin: 10
    anchors.rightMargin: 10
    visible: mainWindow.ownGpsFix
    source: mainWindow.followGps ? visual.theme.images.moveToGpsLockedImage
                                 : visual.theme.images.moveToGpsImage

    MouseArea {
        anchors.fill: parent
        onClicked: {
            var position = geoPositions.ownGeoPositionLatLon()
            mapArea.moveTo(position.x, position.y)
        }
        // The image and the notice follow followingStateChanged.
        onPressAndHold: {
            if (mainWindow.followGps)
                geoPositions.disableFollowing()
            else
                geoPositions.followOwnGeoPosition()
        }
    }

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
