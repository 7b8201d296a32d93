import QtQuick 2.15

// Two buttons side by side; only a click on the one that is not selected is reported.
Column {
    id: twoChoices

    property string topic: ""
    property string choiceOne: ""
    property string choiceTwo: ""
    property bool choiceOneSelected: true

    signal choiceOneClicked
    signal choiceTwoClicked

    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    width: 310
    spacing: 0

    // A topic wider than the buttons wraps rather than running out of the box.
    ZorviTopic {
        width: twoChoices.width
        visible: twoChoices.topic !== ""
        height: visible ? Math.max(30, implicitHeight) : 0
        wrapMode: Text.WordWrap
        text: twoChoices.topic
    }

    Row {
        spacing: 10

        Repeater {
            model: 2

            ZorviRectangle {
                readonly property bool selectedChoice: (index === 0) === twoChoices.choiceOneSelected

                width: 150
                height: 50
                opacity: 1
                color: selectedChoice ? visual.theme.selectedButtonColor
                                      : visual.theme.unselectedButtonColor
                border.color: visual.theme.buttonBorderColor

                Text {
                    anchors.centerIn: parent
                    width: parent.width - 20
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    // Light topic text would fade into the light colour of a selected button.
                    color: parent.selectedChoice && visual.theme.topicTextColor.hslLightness > 0.6 ? "black"
                           : visual.theme.topicTextColor
                    text: index === 0 ? twoChoices.choiceOne : twoChoices.choiceTwo
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (parent.selectedChoice)
                            return;
                        if (index === 0)
                            twoChoices.choiceOneClicked();
                        else
                            twoChoices.choiceTwoClicked();
                    }
                }
            }
        }
    }
}
