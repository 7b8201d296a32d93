import QtQuick 2.15

// A direction arrow of a position source.
Image {
    id: mapArrow

    // The map's magnification, which the marker undoes.
    property real mapScale: 1
    property string color: "red"
    property string coordinateText: ""
    property string infoText: ""
    property double latitude: 0.0
    property double longitude: 0.0

    signal clicked
    signal pressAndHold
    signal doubleClicked
    signal remove

    function setXY(pixelX, pixelY) {
        mapArrow.x = pixelX - mapArrow.width / 2;
        mapArrow.y = pixelY - mapArrow.height / 2;
    }

    function fixXY() {
        setXY(mapArrow.x, mapArrow.y);
    }

    scale: 1 / mapArrow.mapScale
    source: color === "green" ? visual.theme.images.gpsArrowGreen
                              : color === "yellow" ? visual.theme.images.gpsArrowYellow
                                                   : color === "blue" ? visual.theme.images.gpsArrowBlue
                                                                      : visual.theme.images.gpsArrowRed

    MouseArea {
        anchors.fill: parent
        scale: 0.5
        onClicked: mapArrow.clicked()
        onPressAndHold: mapArrow.pressAndHold()
        onDoubleClicked: mapArrow.doubleClicked()
    }
}
