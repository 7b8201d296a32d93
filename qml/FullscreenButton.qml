import QtQuick 2.15

Image {
    id: fullscreenButton

    anchors.top: parent.top
    anchors.left: parent.left
    anchors.topMargin: 10
    anchors.leftMargin: 10
    source: mainWindow.fullscreen ? visual.theme.images.fullscreenOffImage
                                  : visual.theme.images.fullscreenOnImage

    MouseArea {
        anchors.fill: parent
        anchors.margins: -10
        onClicked: {
            if (mainWindow.fullscreen)
                app.fullscreenOff();
            else
                app.fullscreenOn();
            mainWindow.fullscreen = app.isFullscreen();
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
