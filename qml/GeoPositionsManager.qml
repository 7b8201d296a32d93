import QtQuick 2.15

// The sources page: the list of sources, a panel per source and the adder. While shown, the
// source list is switched on so that its rows and the map's arrows are there.
Item {
    id: page

    signal exited()

    objectName: "geoPositionsManager"
    width: visual.theme.boxWidth
    height: visual.theme.boxHeight
    opacity: 0
    onStateChanged: {
        if (state === "show")
            geoPositions.enable()
        else if (state === "hide")
            geoPositions.disableIfNoneEnabled()
    }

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
            objectName: "addSourceButton"
            text: "Add GPS source"
            onClicked: panelLoader.sourceComponent = adderPanel
        }

        ZorviTopic {
            id: listTopic
            text: "GPS sources"
        }

        ListView {
            objectName: "sourceList"
            width: parent.width
            height: column.height - y
            spacing: 10
            clip: true
            model: geoPositions
            delegate: TextButton {
                width: ListView.view.width
                text: name
                selected: geoPositionEnabled
                onClicked: panelLoader.openSource(index, name, geoPositionEnabled, type, info,
                                                  ownGeoPosition, geoPositionColor, useCompass)
            }
        }
    }

    CloseButton {
        id: closeButton
        visible: page.state === "show"
        onClicked: page.state = "hide"
    }

    // The panel shows what the row held when it opened, and its own changes.
    Loader {
        id: panelLoader

        property int index: -1
        property string name: ""
        property bool running: false
        property string type: ""
        property string info: ""
        property bool own: false
        property string color: ""
        property bool compass: false

        function openSource(row, rowName, rowRunning, rowType, rowInfo, rowOwn, rowColor,
                            rowCompass) {
            index = row
            name = rowName
            running = rowRunning
            type = rowType
            info = rowInfo
            own = rowOwn
            color = rowColor
            compass = rowCompass
            sourceComponent = sourcePanel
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
            NumberAnimation { duration: 300 }
        }
    }

    Component {
        id: sourcePanel

        Item {
            objectName: "sourcePanel"

            Column {
                id: header
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 5

                ZorviTopic {
                    width: parent.width
                    elide: Text.ElideMiddle
                    text: panelLoader.name
                }

                Repeater {
                    model: [panelLoader.type, panelLoader.info]

                    Text {
                        width: header.width
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: visual.theme.topicTextColor
                        text: modelData
                    }
                }
            }

            Flickable {
                anchors.top: header.bottom
                anchors.topMargin: 20
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                x: 20
                width: parent.width - 40
                contentHeight: controls.height
                clip: true

                Column {
                    id: controls
                    width: parent.width
                    spacing: 20

                    TextButton {
                        objectName: "ownSourceButton"
                        text: "Own GPS source"
                        selected: panelLoader.own
                        onClicked: {
                            if (!selected)
                                panelLoader.own = geoPositions.setToOwnGeoPosition(panelLoader.index)
                        }
                    }

                    TwoChoicesButton {
                        objectName: "sourceState"
                        topic: "State"
                        choiceOne: "Enabled"
                        choiceTwo: "Disabled"
                        choiceOneSelected: panelLoader.running
                        onChoiceOneClicked: {
                            if (geoPositions.enableGeoPosition(panelLoader.index)) {
                                panelLoader.running = true
                                Notices.post("GPS source enabled.", 1, 0, "GPS source " + panelLoader.name)
                            } else {
                                Notices.post("Failed to enable GPS source.", -1, 0)
                            }
                        }
                        onChoiceTwoClicked: {
                            if (geoPositions.disableGeoPosition(panelLoader.index)) {
                                panelLoader.running = false
                                Notices.post("GPS source disabled.", 1, 0, "GPS source " + panelLoader.name)
                            } else {
                                Notices.post("Failed to disable GPS source.", -1, 0)
                            }
                        }
                    }

                    Column {
                        width: parent.width
                        spacing: 5

                        ZorviTopic {
                            text: "Color"
                        }

                        Row {
                            spacing: 5

                            Repeater {
                                model: ["red", "yellow", "green", "blue"]

                                Rectangle {
                                    objectName: "swatch-" + modelData
                                    width: controls.width / 4 - 5
                                    height: 30
                                    color: modelData
                                    radius: visual.theme.boxRadius
                                    border.width: visual.theme.boxBorderWidth
                                    border.color: modelData === panelLoader.color
                                                  ? visual.theme.selectedButtonColor
                                                  : visual.theme.unselectedButtonColor

                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: {
                                            panelLoader.color = modelData
                                            geoPositions.setColor(panelLoader.index, modelData)
                                        }
                                    }
                                }
                            }
                        }
                    }

                    TextButton {
                        objectName: "compassButton"
                        text: "Compass"
                        selected: panelLoader.compass
                        onClicked: {
                            if (geoPositions.useCompass(panelLoader.index, !panelLoader.compass))
                                panelLoader.compass = !panelLoader.compass
                        }
                    }

                    TextButton {
                        objectName: "removeSourceButton"
                        text: "Remove"
                        onClicked: {
                            geoPositions.remove(panelLoader.index)
                            panelLoader.close()
                        }
                    }
                }
            }

            CloseButton {
                onClicked: panelLoader.close()
            }
        }
    }

    Component {
        id: adderPanel

        Item {
            id: adder

            property string type: ""
            property var labels: []
            readonly property var types: geoPositions.types()

            function choose(chosen) {
                labels = geoPositions.arguments(chosen)
                type = chosen
                nameInput.text = ""
                firstInput.text = ""
                secondInput.text = ""
                firstInput.topic = ""
                secondInput.topic = ""
                if (chosen === "Device default") {
                    nameInput.text = "Device default"
                } else {
                    firstInput.topic = labels.length > 0 ? labels[0] : ""
                    secondInput.topic = labels.length > 1 ? labels[1] : ""
                }
                chooser.state = "hide"
            }

            objectName: "sourceAdder"

            Flickable {
                id: adderForm
                anchors.fill: parent
                anchors.margins: 20
                contentHeight: adderColumn.height
                clip: true
                visible: chooser.state !== "show"

                Column {
                    id: adderColumn
                    width: parent.width
                    spacing: 20

                    TextButton {
                        objectName: "sourceTypeButton"
                        topicText: "Type"
                        text: adder.type === "" ? "Click to select" : adder.type
                        onClicked: chooser.showState()
                    }

                    ZorviTextInput {
                        id: nameInput
                        objectName: "sourceNameInput"
                        topic: "Name"
                        visible: adder.type !== "" && adder.type !== "Device default"
                    }

                    ZorviTextInput {
                        id: firstInput
                        objectName: "sourceFirstArgument"
                        visible: topic !== ""
                    }

                    ZorviTextInput {
                        id: secondInput
                        objectName: "sourceSecondArgument"
                        visible: topic !== ""
                    }

                    TextButton {
                        objectName: "addSourceConfirm"
                        text: "Add source"
                        selectable: nameInput.text !== ""
                                    && (!firstInput.visible || firstInput.text !== "")
                                    && (!secondInput.visible || secondInput.text !== "")
                        onClicked: {
                            // A refusal is announced by the shell from addFinished.
                            if (geoPositions.newGeoPosition(nameInput.text, adder.type,
                                                            firstInput.text, secondInput.text))
                                panelLoader.close()
                        }
                    }
                }
            }

            CloseButton {
                visible: adderForm.visible
                onClicked: panelLoader.close()
            }

            DefaultBox {
                id: chooser
                objectName: "sourceTypeChooser"
                anchors.fill: parent
                // Gone at once when closed, so that its fading buttons catch no press.
                visible: state !== "hide"
                topic: "Select type"
                boxOpacity: 0
                choices: adder.types
                onSelected: adder.choose(adder.types[choice])
                onClosed: chooser.state = "hide"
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
