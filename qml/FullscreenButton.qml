import QtQuick 2.15

// Switches the window between full screen and normal; fullscreen follows what the window is.
Image {
    id: fullscreenButton

    property bool fullscreen: false

    signal switched(bool nowFullscreen)

    anchors.top: parent.top
    anchors.left: parent.left
    anchors.topMargin: 10
    anchors.leftMargin: 10
    source: fullscreenButton.fullscreen ? visual.theme.images.fullscreenOffImage
                                        : visual.theme.images.fullscreenOnImage

    MouseArea {
        anchors.fill: parent
        anchors.margins: -10
        onClicked: {
            if (fullscreenButton.fullscreen)
                app.fullscreenOff();
            else
                app.fullscreenOn();
            fullscreenButton.switched(app.isFullscreen());
        }
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: fullscreenButton; anchors.leftMargin: 10 }
        },
        State {
            name: "hide"
            PropertyChanges { target: fullscreenButton; anchors.leftMargin: -100 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "anchors.leftMargin"; duration: 200; easing.type: Easing.InOutQuad }
    }
}
