import QtQuick 2.15

// A marker with an image of its own.
Image {
    id: mapPointImage

    // The map's magnification, which the marker undoes.
    property real mapScale: 1

    signal clicked

    function setXY(pixelX, pixelY) {
        mapPointImage.x = pixelX - mapPointImage.width / 2;
        mapPointImage.y = pixelY - mapPointImage.height / 2;
    }

    function fixXY() {
        setXY(mapPointImage.x, mapPointImage.y);
    }

    scale: 1 / mapPointImage.mapScale

    MouseArea {
        anchors.fill: parent
        scale: 1.5
        onClicked: mapPointImage.clicked()
    }
}
