import QtQuick 2.15

Flickable {
    width: parent.width - 40
    height: parent.height - 40
    anchors.top: parent.top
    anchors.left: parent.left
    anchors.topMargin: 20
    anchors.leftMargin: 20
    clip: true
}
