import QtQuick 2.15

// A point marker; keeps its size on screen while the map is magnified.
Image {
    id: mapPoint

    // The map's magnification, which the marker undoes.
    property real mapScale: 1
    property string color: "blue"

    signal clicked
    signal pressAndHold
    signal doubleClicked

    function setXY(pixelX, pixelY) {
        mapPoint.x = pixelX - mapPoint.width / 2;
        mapPoint.y = pixelY - mapPoint.height / 2;
    }

    scale: 1 / mapPoint.mapScale
    source: color === "green" ? visual.theme.images.mapPointGreen
                              : color === "blue" ? visual.theme.images.mapPointBlue
                                                 : visual.theme.images.mapPointRed

    DoubleClickMouseArea {
        anchors.fill: parent
        anchors.margins: -8
        onClicked: mapPoint.clicked()
        onDoubleClick: mapPoint.doubleClicked()
        onPressHold: mapPoint.pressAndHold()
    }
}
