import QtQuick 2.15

// The landmarks in view, full screen, with their distance and bearing from the own position.
Item {
    id: page

    property bool ownGpsFix: false

    signal exited()
    // A row was made the selection; the root shows its info box.
    signal infoBoxWanted()

    objectName: "landmarkViewer"
    y: height

    ZorviRectangle {
        anchors.fill: parent
        color: visual.theme.viewerBgColor
        radius: 0
    }

    ListView {
        objectName: "landmarkList"
        anchors.fill: parent
        spacing: 5
        clip: true
        model: landmarks
        delegate: PoiRow {
            objectName: "landmarkRow-" + localId
            width: ListView.view.width
            title: name
            details: [description]
            distance: model.distance
            direction: model.direction
            measured: page.ownGpsFix
            onClicked: {
                selectionPoint.setToLandmark(localId)
                mapAreaModel.setCenterToLatLon(coordinate.y, coordinate.x)
                page.state = "hide"
                page.infoBoxWanted()
            }
        }
    }

    CloseButton {
        anchors.horizontalCenterOffset: -width / 2
        anchors.verticalCenterOffset: height / 2
        onClicked: page.state = "hide"
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: page; y: 0 }
        },
        State {
            name: "hide"
            PropertyChanges { target: page; y: page.height }
        }
    ]

    transitions: [
        Transition {
            to: "show"
            NumberAnimation { target: page; property: "y"; duration: 200 }
        },
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { target: page; property: "y"; duration: 200 }
                ScriptAction { script: page.exited() }
            }
        }
    ]
}
