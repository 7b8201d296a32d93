import QtQuick 2.15
import "Units.js" as Units

// A row of the landmark and geocache lists: an optional icon with the title, lines of detail,
// and the distance and bearing from the own position, shown once that position is known (before
// the first fix they would be measured from (0, 0)). The texts come from files and databases of
// any origin and are shown as plain text.
ZorviRectangle {
    id: row

    property string icon: ""
    property string title: ""
    property var details: []
    property real distance: 0
    property real direction: 0
    property bool measured: false

    signal clicked()

    // A cache's row has two lines of detail under its title.
    height: Math.max(90, texts.implicitHeight + 20)

    Row {
        anchors.fill: parent
        anchors.leftMargin: 20
        spacing: 20

        Column {
            id: texts
            width: row.width - 300
            topPadding: 20
            spacing: 10

            Row {
                width: parent.width
                spacing: 5

                Image {
                    visible: row.icon !== ""
                    source: row.icon
                    sourceSize.width: 20
                    sourceSize.height: 20
                }

                Text {
                    width: parent.width - (row.icon !== "" ? 25 : 0)
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.bold: true
                    color: visual.theme.topicTextColor
                    text: row.title
                }
            }

            Repeater {
                model: row.details

                Text {
                    width: parent.width
                    elide: Text.ElideRight
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    color: visual.theme.normalTextColor
                    text: modelData
                }
            }
        }

        Text {
            objectName: "poiDistance"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.measured
            textFormat: Text.PlainText
            font.pixelSize: 25
            color: visual.theme.normalTextColor
            text: Units.kilometresText(row.distance)
        }

        Image {
            objectName: "poiBearing"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.measured
            scale: 0.5
            rotation: row.direction
            source: visual.theme.images.gpsArrowRed
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: row.clicked()
    }
}
