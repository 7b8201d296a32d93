import QtQuick 2.15

// The selection marker of the agent look.
Item {
    id: sight

    // The map's magnification, which the marker undoes.
    property real mapScale: 1
    property alias showMenu: menu.visible
    property alias showRemoveButton: removeButton.visible

    signal clicked
    signal pressAndHold
    signal doubleClicked
    signal remove
    signal guideHere

    function setXY(pixelX, pixelY) {
        sight.x = pixelX - sight.width / 2;
        sight.y = pixelY - sight.height / 2;
    }

    width: 20
    height: 20
    scale: 1 / sight.mapScale

    Image {
        id: sightImage
        anchors.centerIn: parent
        source: "theme_secret_agent/images/sight.png"
        opacity: 0.9

        SequentialAnimation on opacity {
            loops: Animation.Infinite
            running: sight.visible
            NumberAnimation { to: 0.6; duration: 1450 }
            NumberAnimation { to: 0.9; duration: 1050 }
        }
    }

    Rectangle {
        id: ring
        anchors.centerIn: parent
        width: 50
        height: 50
        radius: 35
        color: "transparent"
        border.color: "#a0f717"
        border.width: 3
        opacity: 0.6

        SequentialAnimation {
            loops: Animation.Infinite
            running: sight.visible
            ParallelAnimation {
                NumberAnimation { target: ring; property: "scale"; from: 1; to: 2.8; duration: 1400 }
                NumberAnimation { target: ring; property: "opacity"; from: 0.6; to: -0.5; duration: 2500 }
            }
        }
    }

    DoubleClickMouseArea {
        anchors.fill: parent
        anchors.margins: -15
        onClicked: sight.clicked()
        onDoubleClick: sight.doubleClicked()
        onPressHold: sight.pressAndHold()
    }

    Column {
        id: menu
        anchors.bottom: parent.top
        anchors.bottomMargin: 30
        anchors.horizontalCenter: parent.horizontalCenter
        width: 200
        spacing: 5
        visible: false

        TextButton {
            id: removeButton
            text: "Remove"
            onClicked: {
                removeButton.visible = false;
                sight.remove();
            }
        }

        TextButton {
            text: "Guide here"
            onClicked: {
                removeButton.visible = false;
                sight.guideHere();
            }
        }

        CloseButton {
            anchors.horizontalCenter: undefined
            anchors.verticalCenter: undefined
            anchors.right: parent.right
            onClicked: menu.visible = false
        }
    }
}
