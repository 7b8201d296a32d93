import QtQuick 2.15

// A page whose function comes with a later version: its title and a short note in a box,
// centred in whatever area the page is loaded into, or on the screen for a page in the map.
Item {
    id: page

    property alias topic: title.text
    // The map's own loader spans the whole tile grid, which can lie mostly off screen (at the
    // edge of a layer the grid stops while the map goes on); the box follows the part of the
    // map on screen instead.
    property bool inMap: false
    property rect mapShownArea: Qt.rect(0, 0, 0, 0)
    readonly property rect shownArea: inMap ? mapShownArea : Qt.rect(0, 0, width, height)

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
        objectName: "placeholderBox"
        x: page.shownArea.x + (page.shownArea.width - width) / 2
        y: page.shownArea.y + (page.shownArea.height - height) / 2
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
