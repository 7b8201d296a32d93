import QtQuick 2.15

// The forwards page: the list of forwards, the settings of one, and the form for a new one
// with its source selector on top.
Item {
    id: page

    signal exited()

    objectName: "geoPositionForwardsManager"
    width: visual.theme.boxWidth
    height: visual.theme.boxHeight
    opacity: 0

    ZorviRectangle {
        anchors.fill: parent
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 20
        visible: opacity > 0

        TextButton {
            objectName: "addForwardButton"
            text: "Add GPS forward"
            onClicked: levelOne.sourceComponent = forwardForm
        }

        ZorviTopic {
            text: "GPS forwards"
        }

        ListView {
            objectName: "forwardList"
            width: parent.width
            height: column.height - y
            spacing: 10
            clip: true
            model: geoPosForwards
            delegate: TextButton {
                width: ListView.view.width
                text: name
                selected: forwardEnabled
                onClicked: levelOne.openForward(index, name, info, forwardEnabled, argumentNames,
                                                argumentValues)
            }
        }
    }

    CloseButton {
        visible: page.state === "show"
        onClicked: page.state = "hide"
    }

    // The settings use the row number taken when they opened.
    Loader {
        id: levelOne

        property string name: ""
        property string info: ""
        property bool forwardEnabled: false
        property int index: -1
        property var argumentNames: []
        property var argumentValues: []

        function openForward(row, rowName, rowInfo, rowEnabled, rowArgumentNames,
                             rowArgumentValues) {
            index = row
            name = rowName
            info = rowInfo
            forwardEnabled = rowEnabled
            argumentNames = rowArgumentNames
            argumentValues = rowArgumentValues
            sourceComponent = forwardSettings
        }

        function close() {
            sourceComponent = undefined
            page.state = "show"
        }

        anchors.fill: parent
        opacity: 0
        onLoaded: {
            page.state = "dim"
            opacity = 1
        }
        onItemChanged: if (!item) opacity = 0

        Behavior on opacity {
            NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
        }
    }

    Loader {
        id: levelTwo

        function close() {
            sourceComponent = undefined
            levelOne.opacity = 1
        }

        anchors.fill: parent
        onLoaded: levelOne.opacity = 0
    }

    Component {
        id: forwardSettings

        Item {
            objectName: "forwardSettings"

            Column {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 20

                Column {
                    width: parent.width
                    spacing: 5

                    ZorviTopic {
                        width: parent.width
                        elide: Text.ElideMiddle
                        text: levelOne.name
                    }

                    Text {
                        width: parent.width
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: visual.theme.topicTextColor
                        text: levelOne.info
                    }
                }

                TwoChoicesButton {
                    objectName: "forwardState"
                    topic: "State"
                    choiceOne: "Enabled"
                    choiceTwo: "Disabled"
                    choiceOneSelected: levelOne.forwardEnabled
                    onChoiceOneClicked: {
                        if (geoPosForwards.enableForward(levelOne.index)) {
                            levelOne.forwardEnabled = true
                            Notices.post("GPS forward enabled.", 1, 0, "GPS forward " + levelOne.name)
                        } else {
                            Notices.post("Failed to enable GPS forward.", -1, 0)
                        }
                    }
                    onChoiceTwoClicked: {
                        if (geoPosForwards.disableForward(levelOne.index)) {
                            levelOne.forwardEnabled = false
                            Notices.post("GPS forward disabled.", 1, 0, "GPS forward " + levelOne.name)
                        } else {
                            Notices.post("Failed to disable GPS forward.", -1, 0)
                        }
                    }
                }

                TextButton {
                    objectName: "removeForwardButton"
                    text: "Remove"
                    onClicked: {
                        geoPosForwards.remove(levelOne.index)
                        levelOne.close()
                    }
                }
            }

            CloseButton {
                onClicked: levelOne.close()
            }
        }
    }

    Component {
        id: forwardForm

        Item {
            id: form

            // True during the form's own call, so that only its refusal is shown.
            property bool adding: false

            objectName: "forwardForm"

            Column {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 20

                TextButton {
                    id: sourceButton
                    objectName: "forwardSourceButton"
                    topicText: "GPS source to forward"
                    text: "Click to select"
                    selected: text !== "Click to select"
                    onClicked: levelTwo.sourceComponent = sourceSelector
                }

                ZorviTextInput {
                    id: urlInput
                    objectName: "forwardUrlInput"
                    topic: "URL"
                    visible: sourceButton.selected
                }

                ZorviTextInput {
                    id: intervalInput
                    objectName: "forwardIntervalInput"
                    topic: "Interval (sec)"
                    visible: sourceButton.selected
                }

                TextButton {
                    objectName: "addForwardConfirm"
                    text: "Add GPS forward"
                    selectable: sourceButton.selected && urlInput.text !== ""
                                && intervalInput.text !== ""
                    onClicked: {
                        form.adding = true
                        var added = geoPosForwards.newForward("Forward for " + sourceButton.text,
                                                              sourceButton.text,
                                                              intervalInput.text, urlInput.text)
                        form.adding = false
                        if (added)
                            levelOne.close()
                    }
                }
            }

            CloseButton {
                onClicked: levelOne.close()
            }

            Connections {
                target: geoPosForwards
                function onAddFinished(name, success, error) {
                    if (form.adding && !success)
                        Notices.post("Failed to add GPS forward: " + error, -1, 5000)
                }
            }

            Connections {
                target: levelTwo.item
                ignoreUnknownSignals: true
                function onChosen(sourceName) {
                    sourceButton.text = sourceName
                }
            }
        }
    }

    Component {
        id: sourceSelector

        Item {
            id: selector

            signal chosen(string sourceName)

            objectName: "forwardSourceSelector"
            Component.onCompleted: geoPositions.enable()

            ZorviRectangle {
                anchors.fill: parent
            }

            Column {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 20

                ZorviTopic {
                    id: selectorTopic
                    text: "GPS sources"
                }

                ListView {
                    width: parent.width
                    height: parent.height - selectorTopic.height - 20
                    spacing: 10
                    clip: true
                    model: geoPositions
                    delegate: TextButton {
                        width: ListView.view.width
                        text: name
                        onClicked: {
                            selector.chosen(name)
                            levelTwo.close()
                        }
                    }
                }
            }

            CloseButton {
                onClicked: {
                    geoPositions.disableIfNoneEnabled()
                    levelTwo.close()
                }
            }
        }
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: page; opacity: 1 }
            PropertyChanges { target: column; opacity: 1 }
        },
        State {
            name: "dim"
            PropertyChanges { target: page; opacity: 1 }
            PropertyChanges { target: column; opacity: 0 }
        },
        State {
            name: "hide"
            PropertyChanges { target: page; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { target: page; property: "opacity"; from: 1; to: 0; duration: 100 }
                ScriptAction { script: page.exited() }
            }
        },
        Transition {
            NumberAnimation { properties: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
        }
    ]
}
