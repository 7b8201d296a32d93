import QtQuick 2.15
import "Units.js" as Units

// Two-finger distance measure over the map.
PinchArea {
    id: distanceBar

    onPinchUpdated: {
        var p1 = pinch.point1;
        var p2 = pinch.point2;
        if (p1.x === p2.x || p1.y === p2.y)
            return;
        dots.x = Math.min(p1.x, p2.x);
        dots.y = Math.min(p1.y, p2.y);
        dots.width = Math.abs(p2.x - p1.x);
        dots.height = Math.abs(p2.y - p1.y);
        dots.leftToRightDown = (p2.x - p1.x) * (p2.y - p1.y) > 0;
        var metres = mapAreaModel.distance(p1.x, contentHeight() - p1.y, p2.x, contentHeight() - p2.y);
        label.text = Units.kilometresText(metres);
        labelBox.x = (p1.x + p2.x) / 2 - labelBox.width / 2;
        labelBox.y = (p1.y + p2.y) / 2 - labelBox.height / 2;
        labelBox.state = "show";
    }

    function contentHeight() {
        return mapArea.contentHeight;
    }

    Item {
        id: dots

        property bool leftToRightDown: true

        Repeater {
            model: 5

            Rectangle {
                readonly property bool end: index === 0 || index === 4
                readonly property real fraction: index / 4

                width: end ? 30 : 8
                height: width
                radius: width / 2
                color: end ? "white" : "black"
                border.color: "black"
                border.width: end ? 3 : 0
                x: dots.width * fraction - width / 2
                y: (dots.leftToRightDown ? dots.height * fraction : dots.height * (1 - fraction)) - height / 2
            }
        }
    }

    Rectangle {
        id: labelBox
        width: label.width + 20
        height: label.height + 10
        color: "white"
        border.color: "black"
        border.width: 3
        radius: 10
        opacity: 0
        visible: opacity > 0
        state: "hide"

        Text {
            id: label
            anchors.centerIn: parent
            font.pixelSize: 20
        }

        MouseArea {
            anchors.fill: parent
            onClicked: labelBox.state = "hide"
        }

        states: [
            State {
                name: "show"
                PropertyChanges { target: labelBox; opacity: 1 }
            },
            State {
                name: "hide"
                PropertyChanges { target: labelBox; opacity: 0 }
            }
        ]

        transitions: Transition {
            NumberAnimation { properties: "opacity"; duration: 200 }
        }
    }
}
