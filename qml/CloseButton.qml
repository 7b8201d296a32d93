import QtQuick 2.15

// Sits centred on the top-right corner of its parent.
Image {
    id: closeButton

    property bool selectable: true

    signal clicked

    source: visual.theme.images.closeImage
    anchors.horizontalCenter: parent.right
    anchors.verticalCenter: parent.top

    MouseArea {
        anchors.fill: parent
        anchors.margins: -10
        enabled: closeButton.selectable && closeButton.visible
        onClicked: closeButton.clicked()
    }
}
