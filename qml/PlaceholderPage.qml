import QtQuick 2.15

// A page whose function comes with a later version: its title and a short note in a box,
// centred in whatever area the page is loaded into.
Item {
    id: page

    property alias topic: title.text

    signal exited()

    implicitWidth: box.width
    implicitHeight: box.height
    states: [
        State { name: "show" },
        State { name: "dim" },
        State { name: "hide" }
    ]

    SettingsBox {
        id: box
        anchors.centerIn: parent
        width: visual.theme.smallBoxWidth
        height: visual.theme.smallBoxHeight
        state: page.state
        onCloseClicked: page.state = "hide"
        onHidden: page.exited()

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
}
