import QtQuick 2.15
import ".."

// The form of a new map: its name and type. Making the map itself comes with a later version.
Item {
    id: page

    signal exited()

    anchors.fill: parent

    ZorviBox {
        id: box
        objectName: "mapCreatorBox"
        anchors.centerIn: parent
        showOkButton: true
        onOk: notice.notice("Not available yet.", 0, 0)
        onExited: page.exited()

        ZorviFlickable {
            contentWidth: width
            contentHeight: column.height

            Column {
                id: column
                width: parent.width
                spacing: 10

                ZorviTopic {
                    text: "Create map"
                }

                ZorviTextInput {
                    objectName: "mapNameInput"
                    topic: "Name"
                }

                TwoChoicesButton {
                    id: typeButton
                    objectName: "mapTypeButton"

                    property bool baseMap: true

                    topic: "Type"
                    choiceOne: "Base map"
                    choiceTwo: "Layer"
                    choiceOneSelected: baseMap
                    onChoiceOneClicked: baseMap = true
                    onChoiceTwoClicked: baseMap = false
                }

                TextButton {
                    objectName: "setLayersButton"
                    text: "Set layers"
                    onClicked: notice.notice("Not available yet.", 0, 0)
                }
            }
        }
    }
}
