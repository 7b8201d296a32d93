import QtQuick 2.15

Text {
    font.pixelSize: 25
    font.bold: true
    color: visual.theme.topicTextColor
    textFormat: Text.PlainText
}
