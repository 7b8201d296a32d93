import QtQuick 2.15

// The geocache settings: whether found and inactive caches show, and how many caches a query
// asks for.
Item {
    id: page

    property int limit: geocaches.limit()
    property Item limitInput: null

    signal exited()

    // A whole number, surrounded by blanks at most; anything else changes nothing.
    function setLimit(text) {
        if (!/^\s*[+-]?\d+\s*$/.test(text)) {
            Notices.post("Error. Not a number.", -1, 5000)
            return
        }
        geocaches.setLimit(Math.max(-2147483648, Math.min(2147483647, parseInt(text, 10))))
        page.limit = geocaches.limit()
    }

    function openLimitInput() {
        limitInput = Qt.createComponent("TextInputBox.qml").createObject(page.parent, {
            "objectName": "geocacheLimitInput",
            "topicText": "Limit",
            "z": 10
        })
        limitInput.anchors.centerIn = page.parent
        limitInput.ready.connect(page.setLimit)
    }

    // The input lives beside the page and goes with it.
    Component.onDestruction: {
        if (limitInput)
            limitInput.destroy()
    }

    objectName: "geocacheSettings"
    width: visual.theme.boxWidth
    height: visual.theme.boxHeight
    opacity: 0
    visible: opacity > 0
    state: "hide"

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Flickable {
        anchors.centerIn: parent
        width: parent.width
        height: parent.height - 20
        clip: true
        contentWidth: width
        contentHeight: 300
        flickableDirection: Flickable.VerticalFlick

        Column {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 5

            ZorviTopic {
                text: "Geocaches"
            }

            TextButton {
                objectName: "showFoundButton"
                text: "Show found"
                selected: geocaches.showOnlyUnfound()
                onClicked: {
                    geocaches.switchShowOnlyUnfound()
                    selected = geocaches.showOnlyUnfound()
                }
            }

            TextButton {
                objectName: "showInactiveButton"
                text: "Show inactive"
                selected: geocaches.showInactive()
                onClicked: {
                    geocaches.switchShowInactive()
                    selected = geocaches.showInactive()
                }
            }

            TextButton {
                objectName: "limitButton"
                topicText: "Limit"
                text: page.limit
                onClicked: page.openLimitInput()
            }
        }
    }

    CloseButton {
        onClicked: {
            page.exited()
            page.state = "hide"
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: page; opacity: 0 }
        },
        State {
            name: "show"
            PropertyChanges { target: page; opacity: 1 }
        }
    ]

    transitions: Transition {
        NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
    }
}
