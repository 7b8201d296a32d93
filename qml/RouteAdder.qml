import QtQuick 2.15

// The waypoint page: each tap on the map adds a waypoint, OK asks the routing service for a
// route through them in tap order. The root page tells how the calculation ends.
FocusScope {
    id: page

    property var waypoints: []
    // The map's own loader spans the whole tile grid, which can lie mostly off screen; the
    // buttons follow the part of the map on screen.
    property rect mapShownArea: Qt.rect(0, 0, 0, 0)

    signal exited()

    function activate() {
        waypoints = []
        Notices.post("Select waypoints and click OK.", 0, 6000, "waypoints")
    }

    // A new list, so that whatever is bound to the property hears of the change.
    function addWaypoint(x, y) {
        var points = waypoints.slice()
        points.push(mapAreaModel.toLatLonCoordinate(x, y))
        waypoints = points
        Notices.post(waypoints.length + ". waypoint added", 0, 6000, "waypoints")
    }

    function calculate() {
        if (waypoints.length < 2) {
            Notices.post("Select at least two waypoints.", 0, 0)
            return
        }
        routes.addWaypointRoute(waypoints)
        Notices.post("Calculating route...", 0, 0, "waypoints")
        exited()
    }

    anchors.fill: parent
    opacity: 0
    states: [
        State {
            name: "show"
            PropertyChanges { target: page; opacity: 1 }
        },
        State {
            name: "hide"
            PropertyChanges { target: page; opacity: 0 }
        }
    ]
    transitions: Transition {
        to: "show"
        NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
    }
    onStateChanged: {
        if (state === "show")
            activate()
    }

    MouseArea {
        objectName: "waypointPicker"
        anchors.fill: parent
        onClicked: page.addWaypoint(mouse.x, mouse.y)
    }

    TextButton {
        objectName: "routeAdderOkButton"
        x: page.mapShownArea.x + (page.mapShownArea.width - width) / 2
        y: page.mapShownArea.y + (page.mapShownArea.height - height) / 2
        width: 150
        text: "OK"
        onClicked: page.calculate()
    }

    // The shown part of the map, inset so that the button centred on its corner shows whole.
    Item {
        x: page.mapShownArea.x
        y: page.mapShownArea.y + closeButton.height / 2
        width: page.mapShownArea.width - closeButton.width / 2
        height: page.mapShownArea.height

        CloseButton {
            id: closeButton
            objectName: "routeAdderCloseButton"
            onClicked: {
                Notices.post("Route calculation aborted.", -1, 0)
                page.exited()
            }
        }
    }
}
