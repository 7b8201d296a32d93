import QtQuick 2.15

// The actions on the selection: guidance and a route need the own position, removal a landmark.
Item {
    id: mapPointMenu

    readonly property int type: selectionPoint.type()
    property bool ownGpsFix: false

    signal exited
    signal fullscreenPageWanted(url page)

    function guideHere() {
        mapPointMenu.exited();
        mapPointMenu.fullscreenPageWanted(Qt.resolvedUrl("Compass.qml"));
    }

    function calculateRoute() {
        mapPointMenu.exited();
        Notices.post("Calculating route...", 0, 0);
        var own = geoPositions.ownGeoPositionLatLon();
        var selection = selectionPoint.latLon();
        routes.addRoute(own.x, own.y, selection.x, selection.y);
    }

    function removeLandmark() {
        if (!selectionPoint.removeSelected())
            Notices.post("Failed to remove landmark.", -1, 5000);
        mapPointMenu.state = "hide";
    }

    width: visual.theme.smallBoxWidth
    height: visual.theme.smallBoxHeight
    opacity: 0
    visible: opacity > 0

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Column {
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 10

        ZorviTopic {
            text: "Actions"
        }

        TextButton {
            objectName: "guideHereButton"
            visible: mapPointMenu.ownGpsFix
            text: "Guide here"
            onClicked: mapPointMenu.guideHere()
        }

        TextButton {
            objectName: "calculateRouteButton"
            visible: mapPointMenu.ownGpsFix
            text: "Calculate route"
            onClicked: mapPointMenu.calculateRoute()
        }

        // Without an own fix the menu would be empty: say what the missing actions need.
        Text {
            objectName: "needsOwnPositionText"
            width: parent.width
            visible: !mapPointMenu.ownGpsFix
            wrapMode: Text.Wrap
            font.pixelSize: 20
            color: visual.theme.topicTextColor
            text: "Needs a position of your own."
        }

        TextButton {
            objectName: "removeLandmarkButton"
            visible: mapPointMenu.type === 2
            text: "Remove landmark"
            onClicked: mapPointMenu.removeLandmark()
        }
    }

    CloseButton {
        onClicked: mapPointMenu.state = "hide"
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: mapPointMenu; opacity: 1 }
        },
        State {
            name: "hide"
            PropertyChanges { target: mapPointMenu; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { property: "opacity"; duration: 200 }
                ScriptAction { script: mapPointMenu.exited() }
            }
        },
        Transition {
            NumberAnimation { property: "opacity"; duration: 200 }
        }
    ]
}
