import QtQuick 2.15
import "Units.js" as Units

// Scale bar: `pixelWidth` is metres per screen pixel.
Item {
    id: yardstick

    property color textColor: "black"
    property color stickColor: "black"
    property real pixelWidth: 0
    property int stickLength: 300
    property int stickCount: 5
    readonly property string lengthText: Units.kilometresText(stickLength * pixelWidth)

    width: stickLength + startLabel.width / 2 + endLabel.width / 2
    height: 50

    Text {
        id: startLabel
        objectName: "startLabel"
        anchors.top: parent.top
        x: 0
        font.pointSize: 20
        style: Text.Outline
        styleColor: "black"
        color: yardstick.textColor
        text: Units.kilometresText(0)
    }

    Text {
        id: endLabel
        anchors.top: parent.top
        x: startLabel.width / 2 + yardstick.stickLength - width / 2
        font.pointSize: 20
        style: Text.Outline
        styleColor: "black"
        color: yardstick.textColor
        text: yardstick.lengthText
    }

    Row {
        x: startLabel.width / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10

        Repeater {
            model: Math.max(0, yardstick.stickCount - 1)

            Item {
                width: (yardstick.stickLength - 10) / (yardstick.stickCount - 1)
                height: 8

                Rectangle {
                    width: 2
                    height: 8
                    color: yardstick.stickColor
                }

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 2
                    color: yardstick.stickColor
                }
            }
        }

        Rectangle {
            width: 2
            height: 8
            color: yardstick.stickColor
        }
    }
}
