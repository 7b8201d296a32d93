import QtQuick 2.15
import "Units.js" as Units

// Full-screen guide to the selection: a needle towards it, its distance and the own speed,
// from the last own position and each new one. An own source without a position yet guides
// nowhere.
Item {
    id: compassPage

    property bool portrait: false
    // The root's last own position: shown at once as the page opens, then at each new one.
    property var ownPosition: null

    signal exited

    objectName: "compassPage"
    onOwnPositionChanged: {
        if (ownPosition) {
            showOwnPosition(ownPosition.latitude, ownPosition.longitude, ownPosition.direction,
                            ownPosition.groundSpeed, ownPosition.compass);
        }
    }

    function distanceText(metres) {
        return Units.kilometresText(metres);
    }

    function speedText(metresPerSecond) {
        return Math.round(metresPerSecond * 360) / 100 + " km/h";
    }

    function showOwnPosition(latitude, longitude, direction, groundSpeed, compassInUse) {
        if (groundSpeed !== -1)
            speedButton.text = speedText(groundSpeed);
        if (latitude === 0 && longitude === 0)
            return;
        if (direction !== -1) {
            needle.rotation = selectionPoint.azimuthFrom(latitude, longitude) - direction
                    - (!compassPage.portrait && compassInUse ? 90 : 0);
        }
        distanceButton.text = distanceText(selectionPoint.distanceTo(latitude, longitude));
    }

    y: height

    ZorviRectangle {
        anchors.fill: parent
        color: visual.theme.viewerBgColor
        radius: 0

        MouseArea {
            anchors.fill: parent
        }
    }

    Image {
        id: dial
        anchors.horizontalCenter: parent.horizontalCenter
        y: compassPage.portrait ? 150 : 20
        source: "images/compass_bg.png"

        Image {
            id: needle
            objectName: "compassNeedle"
            anchors.centerIn: parent
            source: "images/compass_needle.png"
        }
    }

    // The topics stand on a box: the viewer's background may have their colour.
    ZorviRectangle {
        anchors.top: dial.bottom
        anchors.topMargin: 20
        width: compassPage.width
        height: readings.height + 20

        Row {
            id: readings
            anchors.centerIn: parent

            TextButton {
                id: distanceButton
                objectName: "compassDistance"
                width: compassPage.width / 2 - 10
                topicText: "Distance"
                text: Units.kilometresText(0)
            }

            TextButton {
                id: speedButton
                objectName: "compassSpeed"
                width: compassPage.width / 2 - 10
                topicText: "Speed"
                text: "0.0 km/h"
            }
        }
    }

    CloseButton {
        objectName: "compassClose"
        anchors.horizontalCenterOffset: -width / 2
        anchors.verticalCenterOffset: height / 2
        onClicked: compassPage.state = "hide"
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: compassPage; y: 0 }
        },
        State {
            name: "hide"
            PropertyChanges { target: compassPage; y: compassPage.height }
        }
    ]

    transitions: [
        Transition {
            to: "show"
            NumberAnimation { target: compassPage; property: "y"; duration: 200 }
        },
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { target: compassPage; property: "y"; duration: 200 }
                ScriptAction { script: compassPage.exited() }
            }
        }
    ]
}
