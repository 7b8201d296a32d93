import QtQuick 2.15
import "Units.js" as Units

// Scale bar: `pixelWidth` is metres per screen pixel. The bar is drawn `stickLength` pixels
// long, from the outer edge of its first tick to that of its last, which is the length its
// label gives. The labels stand over its ends, inside its width, so that a box as wide as the
// bar plus its rounded ends holds them.
Item {
    id: yardstick

    property color textColor: "black"
    property color stickColor: "black"
    property real pixelWidth: 0
    property int stickLength: 300
    property int stickCount: 5
    readonly property string lengthText: Units.kilometresToHundredthsText(stickLength * pixelWidth)
    readonly property int tickWidth: 2

    width: stickLength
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
        objectName: "endLabel"
        anchors.top: parent.top
        x: yardstick.stickLength - width
        font.pointSize: 20
        style: Text.Outline
        styleColor: "black"
        color: yardstick.textColor
        text: yardstick.lengthText
    }

    Row {
        objectName: "bar"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10

        Repeater {
            model: Math.max(0, yardstick.stickCount - 1)

            Item {
                width: (yardstick.stickLength - yardstick.tickWidth) / (yardstick.stickCount - 1)
                height: 8

                Rectangle {
                    width: yardstick.tickWidth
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
            width: yardstick.tickWidth
            height: 8
            color: yardstick.stickColor
        }
    }
}
