import QtQuick 2.15
import "Units.js" as Units

// Every source full screen, with its distance and bearing from the own position. While shown,
// the source list is switched on.
Item {
    id: page

    property bool ownGpsFix: false

    signal exited()
    // A row was made the selection; the root shows its info box.
    signal infoBoxWanted()

    objectName: "geoPositionsViewer"
    y: height
    onStateChanged: {
        if (state === "show")
            geoPositions.enable()
        else if (state === "hide")
            geoPositions.disableIfNoneEnabled()
    }

    ZorviRectangle {
        anchors.fill: parent
        color: visual.theme.viewerBgColor
        radius: 0
    }

    ListView {
        objectName: "viewerList"
        anchors.fill: parent
        spacing: 5
        clip: true
        model: geoPositions
        delegate: Item {
            id: row

            // Distance and bearing mean something only from a known own position to a known one.
            readonly property bool measured: !ownGeoPosition && page.ownGpsFix && fix

            objectName: "viewerRow-" + name
            width: ListView.view.width
            height: 90
            opacity: geoPositionEnabled ? 1 : 0.5

            ZorviRectangle {
                anchors.fill: parent
            }

            Row {
                anchors.fill: parent
                anchors.leftMargin: 20
                spacing: 20

                Column {
                    width: row.width - 300
                    topPadding: 5
                    spacing: 5

                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font.pixelSize: 25
                        font.bold: true
                        color: visual.theme.sourceTextColor(geoPositionColor)
                        text: name
                    }

                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: visual.theme.normalTextColor
                        text: type
                    }

                    Text {
                        width: parent.width
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: visual.theme.topicTextColor
                        text: info
                    }
                }

                Text {
                    objectName: "viewerDistance"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.measured
                    textFormat: Text.PlainText
                    font.pixelSize: 25
                    color: visual.theme.normalTextColor
                    text: Units.kilometresText(distance)
                }

                Image {
                    objectName: "viewerBearing"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.measured
                    scale: 0.5
                    rotation: azimuthFromOwnGeoPos
                    source: visual.theme.images.gpsArrowRed
                }
            }

            DoubleClickMouseArea {
                anchors.fill: parent
                interval: 200
                onSingleClick: {
                    selectionPoint.setToGeoPosition(name)
                    mapAreaModel.setCenterToLatLon(coordinate.y, coordinate.x)
                    page.state = "hide"
                    page.infoBoxWanted()
                }
                onDoubleClick: {
                    if (geoPositionEnabled)
                        return
                    if (geoPositions.enableGeoPosition(index))
                        Notices.post("GPS source enabled.", 1, 0, "GPS source " + name)
                    else
                        Notices.post("Failed to enable GPS source.", -1, 0)
                }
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
