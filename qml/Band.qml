import QtQuick 2.15

// A band image that scrolls down over its parent without end.
Item {
    id: band

    property alias sourceImage: image.source
    property int duration: 5500

    anchors.fill: parent
    clip: true

    Image {
        id: image
        width: screenWidth
        y: 0
        source: "theme_secret_agent/images/band.png"
    }

    SequentialAnimation {
        running: band.visible
        loops: Animation.Infinite
        NumberAnimation { target: image; property: "y"; to: band.height + image.height; duration: band.duration }
        PropertyAction { target: image; property: "y"; value: -image.height }
    }
}
