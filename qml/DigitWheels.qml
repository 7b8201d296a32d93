import QtQuick 2.15

// One wheel per character of text. A digit turns up or down on its own (9 -> 0, 0 -> 9, no
// carry to its neighbour); any other character is shown without buttons.
Row {
    id: wheels

    property string text: ""
    property real columnWidth: 40
    property real columnHeight: 120

    function turn(index, step) {
        var digit = (Number(text.charAt(index)) + step + 10) % 10;
        text = text.substring(0, index) + digit + text.substring(index + 1);
    }

    Repeater {
        model: wheels.text.length

        Item {
            id: column

            readonly property string character: wheels.text.charAt(index)
            readonly property bool isDigit: character >= "0" && character <= "9"

            width: wheels.columnWidth
            height: wheels.columnHeight

            DigitWheelButton {
                objectName: "up" + index
                anchors.top: parent.top
                visible: column.isDigit
                onClicked: wheels.turn(index, 1)
            }

            Text {
                objectName: "digit" + index
                anchors.centerIn: parent
                font.pixelSize: 24
                font.bold: true
                color: visual.theme.topicTextColor
                textFormat: Text.PlainText
                text: column.character
            }

            DigitWheelButton {
                objectName: "down" + index
                anchors.bottom: parent.bottom
                rotation: 180
                visible: column.isDigit
                onClicked: wheels.turn(index, -1)
            }
        }
    }
}
