import QtQuick 2.15

// The page shown instead of the map when start-up stopped with a message.
Rectangle {
    id: errorPage

    property string errorString: ""

    width: screenWidth
    height: screenHeight
    color: "black"

    Text {
        anchors.centerIn: parent
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 24
        text: errorPage.errorString
    }
}
