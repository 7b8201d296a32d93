import QtQuick 2.15

// The geocaches around the map's centre, full screen, nearest first, with their ratings and
// their distance and bearing from the own position. Closing it fetches the rows again in the
// order of the map's markers.
Item {
    id: page

    function typeIcon(found, type) {
        if (found)
            return "geocache_icons/found.png"
        if (type === "multi")
            return "geocache_icons/multi_cache.png"
        if (type === "mystery")
            return "geocache_icons/mystery_cache.png"
        return "geocache_icons/tradi_cache.png"
    }

    property bool ownGpsFix: false

    signal exited()
    // A row was made the selection; the root shows its info box.
    signal infoBoxWanted()

    objectName: "geocacheViewer"
    y: height

    ZorviRectangle {
        anchors.fill: parent
        color: visual.theme.viewerBgColor
        radius: 0
    }

    ListView {
        objectName: "geocacheList"
        anchors.fill: parent
        spacing: 5
        clip: true
        model: geocaches
        delegate: PoiRow {
            objectName: "geocacheRow-" + name
            width: ListView.view.width
            icon: page.typeIcon(found, type)
            title: model.title
            details: [ratings, "(" + name + ")"]
            distance: model.distance
            direction: model.direction
            measured: page.ownGpsFix
            onClicked: {
                selectionPoint.setToGeocache(name)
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
                ScriptAction {
                    script: {
                        geocaches.fetchGeocaches()
                        page.exited()
                    }
                }
            }
        }
    ]
}
