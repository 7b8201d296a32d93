import QtQuick 2.15

// The target's arrival alert: on or off, its distance, and clearing the target.
Item {
    id: targetSettings

    property bool targetAlertEnabled: selectionPoint.targetAlert()
    property int targetAlertDistance: selectionPoint.targetAlertDistance()

    signal exited

    function setAlert(on) {
        selectionPoint.setTargetAlert(on);
        targetAlertEnabled = selectionPoint.targetAlert();
    }

    function setDistance(number) {
        selectionPoint.setTargetAlertDistance(number);
        targetAlertDistance = selectionPoint.targetAlertDistance();
    }

    function close() {
        if (numberSelector.state === "show")
            numberSelector.state = "hide";
        else
            targetSettings.state = "hide";
    }

    width: visual.theme.boxWidth
    height: visual.theme.boxHeight
    opacity: 0
    visible: opacity > 0

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Column {
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 15
        visible: numberSelector.state !== "show"

        ZorviTopic {
            text: "Target settings"
        }

        TwoChoicesButton {
            objectName: "alertChoice"
            topic: "Alert"
            choiceOne: "Enabled"
            choiceTwo: "Disabled"
            choiceOneSelected: targetSettings.targetAlertEnabled
            onChoiceOneClicked: targetSettings.setAlert(true)
            onChoiceTwoClicked: targetSettings.setAlert(false)
        }

        TextButton {
            objectName: "alertDistanceButton"
            topicText: "Alert distance"
            text: targetSettings.targetAlertDistance + " m"
            onClicked: numberSelector.start(targetSettings.targetAlertDistance, 3)
        }

        TextButton {
            objectName: "clearTargetButton"
            text: "Clear target"
            onClicked: selectionPoint.clearTarget()
        }
    }

    NumberSelector {
        id: numberSelector
        objectName: "numberSelector"
        anchors.centerIn: parent
        width: parent.width
        height: parent.height * 2 / 3
        onNumberSet: targetSettings.setDistance(number)
    }

    CloseButton {
        objectName: "targetSettingsClose"
        onClicked: targetSettings.close()
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: targetSettings; opacity: 1 }
        },
        State {
            name: "hide"
            PropertyChanges { target: targetSettings; opacity: 0 }
        }
    ]

    transitions: [
        Transition {
            to: "hide"
            SequentialAnimation {
                NumberAnimation { property: "opacity"; duration: 200 }
                ScriptAction { script: targetSettings.exited() }
            }
        },
        Transition {
            NumberAnimation { property: "opacity"; duration: 200 }
        }
    ]
}
