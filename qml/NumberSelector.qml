import QtQuick 2.15

// Digit wheels for a whole number; the owner places and sizes it.
Item {
    id: numberSelector

    property alias text: wheels.text

    signal exited
    signal numberSet(int number)

    function start(text_, numberCount) {
        var padded = "" + text_;
        while (numberCount !== 0 && padded.length < numberCount)
            padded = "0" + padded;
        wheels.text = padded;
        state = "show";
    }

    function accept() {
        numberSet(parseInt(wheels.text, 10));
        exited();
        state = "hide";
    }

    state: "hide"
    visible: opacity > 0

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    DigitWheels {
        id: wheels
        anchors.centerIn: parent
        columnHeight: Math.min(parent.height - 20, 200)
        columnWidth: Math.min(columnHeight / 3, (parent.width - 20) / Math.max(1, text.length))
    }

    Image {
        objectName: "numberOk"
        anchors.top: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        source: visual.theme.images.okImage

        MouseArea {
            anchors.fill: parent
            onClicked: numberSelector.accept()
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: numberSelector; opacity: 0 }
        },
        State {
            name: "show"
            PropertyChanges { target: numberSelector; opacity: 1 }
        }
    ]

    transitions: Transition {
        NumberAnimation { property: "opacity"; duration: 100 }
    }
}
