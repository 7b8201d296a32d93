import QtQuick 2.15

Column {
    width: parent.width - 40
    spacing: 5
    anchors.top: parent.top
    anchors.left: parent.left
    anchors.topMargin: 20
    anchors.leftMargin: 20
}
