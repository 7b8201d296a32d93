import QtQuick 2.15

// A box of one of three sizes with an optional OK image and a close button.
FocusScope {
    id: zorviBox

    property string size: "normal"
    property bool showOkButton: false
    property bool destroyOnExit: false
    default property alias content: contentArea.data

    signal ok
    signal exited

    function exit() {
        zorviBox.exited();
        if (zorviBox.destroyOnExit)
            zorviBox.destroy();
    }

    width: size === "big" ? visual.theme.maxBoxWidth
                          : size === "small" ? visual.theme.smallBoxWidth : visual.theme.boxWidth
    height: size === "big" ? visual.theme.maxBoxHeight
                           : size === "small" ? visual.theme.smallBoxHeight : visual.theme.boxHeight

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    Item {
        id: contentArea
        anchors.fill: parent
    }

    Image {
        anchors.top: parent.bottom
        anchors.topMargin: 5
        anchors.horizontalCenter: parent.horizontalCenter
        visible: zorviBox.showOkButton
        source: visual.theme.images.okImage

        MouseArea {
            anchors.fill: parent
            onClicked: {
                zorviBox.ok();
                if (zorviBox.destroyOnExit)
                    zorviBox.destroy();
            }
        }
    }

    CloseButton {
        onClicked: zorviBox.exit()
    }
}
