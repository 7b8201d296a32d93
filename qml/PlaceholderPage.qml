import QtQuick 2.15

// A page whose function comes with a later version: its title and a short note.
SettingsBox {
    id: page

    property alias topic: title.text

    signal exited()

    width: visual.theme.smallBoxWidth
    height: visual.theme.smallBoxHeight
    onCloseClicked: state = "hide"
    onHidden: exited()

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 20

        ZorviTopic {
            id: title
            width: parent.width
            wrapMode: Text.WordWrap
        }

        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            color: visual.theme.topicTextColor
            font.pixelSize: 20
            text: "Not available yet."
        }
    }
}
