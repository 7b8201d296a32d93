import QtQuick 2.15

// The "^" button of a digit wheel; turned 180 degrees it points down.
ZorviRectangle {
    id: wheelButton

    signal clicked

    width: parent.width
    height: Math.min(parent.height / 3, 50)
    radius: 5
    color: visual.theme.unselectedButtonColor
    border.color: visual.theme.buttonBorderColor
    border.width: 2

    Text {
        anchors.centerIn: parent
        font.pixelSize: 24
        font.bold: true
        color: visual.theme.topicTextColor
        textFormat: Text.PlainText
        text: "^"
    }

    MouseArea {
        anchors.fill: parent
        onClicked: wheelButton.clicked()
    }
}
