import QtQuick 2.15

// The own-position button: a click scrolls the map to the own position, press and hold
// switches following it.
Image {
    id: gpsButton

    property bool ownGpsFix: false
    property bool following: false

    signal moveTo(real latitude, real longitude)

    anchors.top: parent.top
    anchors.right: parent.right
    anchors.topMargin: 10
    anchors.rightMargin: 10
    visible: gpsButton.ownGpsFix
    source: gpsButton.following ? visual.theme.images.moveToGpsLockedImage
                                : visual.theme.images.moveToGpsImage

    MouseArea {
        anchors.fill: parent
        onClicked: {
            var position = geoPositions.ownGeoPositionLatLon()
            gpsButton.moveTo(position.x, position.y)
        }
        // The image and the notice follow followingStateChanged.
        onPressAndHold: {
            if (gpsButton.following)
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
