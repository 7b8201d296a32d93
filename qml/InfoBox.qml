import QtQuick 2.15

// The info box of the selection, hanging from the top edge, with the target image on its left
// and the add-landmark image on its right.
Item {
    id: infoBox

    property double latitude: 0.0
    property double longitude: 0.0
    property string coordinateText: ""
    property string infoText: ""
    property bool targetSet: false

    signal moveMapTo(real latitude, real longitude)
    signal detailsWanted()
    signal pageWanted(url page)

    // The map page announces a target that was set; a selection that could not become one
    // gets this notice instead.
    function setTarget() {
        if (!selectionPoint.setTarget())
            Notices.post("Target not set.", -1, 0);
    }

    function loadTarget() {
        if (selectionPoint.loadTarget())
            infoBox.moveMapTo(infoBox.latitude, infoBox.longitude);
        else
            Notices.post("Target not set.", -1, 0);
    }

    width: 300
    height: 60
    state: "hide"

    Connections {
        target: selectionPoint
        function onCoordinateChanged(lat, lon) {
            infoBox.latitude = lat;
            infoBox.longitude = lon;
            infoBox.coordinateText = selectionPoint.coordinateText();
        }
        function onInfoTextChanged(info) {
            infoBox.infoText = info;
        }
    }

    Rectangle {
        objectName: "infoBoxFrame"
        anchors.fill: parent
        color: visual.theme.infoBoxColor
        radius: visual.theme.infoBoxRadius
        border.color: visual.theme.boxBorderColor
        border.width: 2

        DoubleClickMouseArea {
            anchors.fill: parent
            onSingleClick: infoBox.detailsWanted()
            onDoubleClick: infoBox.moveMapTo(infoBox.latitude, infoBox.longitude)
            onPressHold: infoBox.state = "hide"
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 20

            Text {
                objectName: "infoBoxInfoText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                textFormat: Text.PlainText
                font.pixelSize: 20
                color: visual.theme.normalTextColor
                text: infoBox.infoText
            }

            Text {
                objectName: "infoBoxCoordinateText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.pixelSize: 20
                color: visual.theme.normalTextColor
                text: infoBox.coordinateText
            }
        }
    }

    Image {
        objectName: "targetImage"
        anchors.right: parent.left
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        source: infoBox.targetSet ? visual.theme.images.setTargetOnImage
                                  : visual.theme.images.setTargetOffImage

        DoubleClickMouseArea {
            anchors.fill: parent
            anchors.margins: -5
            onSingleClick: infoBox.loadTarget()
            onDoubleClick: infoBox.setTarget()
            onPressHold: infoBox.pageWanted(Qt.resolvedUrl("TargetSettings.qml"))
        }
    }

    Image {
        objectName: "addLandmarkImage"
        anchors.left: parent.right
        anchors.leftMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        source: visual.theme.images.addLandmarkImage

        MouseArea {
            anchors.fill: parent
            anchors.margins: -5
            onClicked: infoBox.pageWanted(Qt.resolvedUrl("LandmarkAdder.qml"))
        }
    }

    Image {
        id: handle
        objectName: "infoBoxHandle"
        anchors.top: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        rotation: 90
        source: visual.theme.images.showInfoImage
        visible: infoBox.state === "hide"

        MouseArea {
            anchors.fill: parent
            onClicked: infoBox.state = "normal"
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: infoBox; anchors.bottomMargin: 0 }
        },
        State {
            name: "normal"
            PropertyChanges { target: infoBox; anchors.bottomMargin: -infoBox.height - 10 }
        },
        State {
            name: "totalHide"
            PropertyChanges { target: infoBox; anchors.bottomMargin: 200 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "anchors.bottomMargin"; duration: 200 }
    }
}
