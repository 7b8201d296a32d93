import QtQuick 2.15

// A question with two answers.
Item {
    id: yesNoBox

    property string topic: ""
    property bool destroyOnFinish: false

    signal yesClicked
    signal noClicked

    function answer(yes) {
        if (yes)
            yesNoBox.yesClicked();
        else
            yesNoBox.noClicked();
        if (yesNoBox.destroyOnFinish)
            yesNoBox.destroy();
    }

    width: 370
    height: 220

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 40

        ZorviTopic {
            width: 290
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: yesNoBox.topic
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 100

            Image {
                source: visual.theme.images.yesImage

                MouseArea {
                    anchors.fill: parent
                    onClicked: yesNoBox.answer(true)
                }
            }

            Image {
                source: visual.theme.images.noImage

                MouseArea {
                    anchors.fill: parent
                    onClicked: yesNoBox.answer(false)
                }
            }
        }
    }
}
