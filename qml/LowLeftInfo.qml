import QtQuick 2.15
import "Units.js" as Units

// Box in the lower left corner showing in turn the scale bar, the layer, the speed and the track length.
Item {
    id: lowLeftInfo

    property int shownContent: 0
    property bool portrait: false
    // Metres along the ground per screen pixel.
    property real groundPixelWidth: 0
    property string layerLabel: ""
    property real speed: 0
    property real trackLength: 0
    readonly property color textColor: visual.theme.lowLeftInfoTextColor

    anchors.left: parent.left
    anchors.bottom: parent.bottom
    anchors.leftMargin: 10
    anchors.bottomMargin: 10
    width: lowLeftInfo.portrait ? 300 : 400
    height: 50
    state: "show"

    Rectangle {
        anchors.fill: parent
        radius: visual.theme.lowLeftInfoRadius
        color: visual.theme.lowLeftInfoColor
    }

    Yardstick {
        anchors.centerIn: parent
        opacity: lowLeftInfo.shownContent === 0 ? 1 : 0
        visible: opacity > 0
        pixelWidth: lowLeftInfo.groundPixelWidth
        stickLength: lowLeftInfo.portrait ? 200 : 300
        stickCount: lowLeftInfo.portrait ? 3 : 5
        textColor: lowLeftInfo.textColor
        stickColor: lowLeftInfo.textColor

        Behavior on opacity { NumberAnimation { easing.type: Easing.InOutQuad } }
    }

    Repeater {
        model: [lowLeftInfo.layerLabel,
            (lowLeftInfo.speed === -1 ? 0 : Math.round(lowLeftInfo.speed * 3.6 * 100) / 100) + " km/h",
            Units.kilometresText(lowLeftInfo.trackLength)]

        Text {
            anchors.centerIn: parent
            width: parent.width - 30
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            textFormat: Text.PlainText
            font.pointSize: 20
            color: lowLeftInfo.textColor
            style: visual.theme.lowLeftInfoTextStyle
            styleColor: "black"
            opacity: lowLeftInfo.shownContent === index + 1 ? 1 : 0
            visible: opacity > 0
            text: modelData

            Behavior on opacity { NumberAnimation { easing.type: Easing.InOutQuad } }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: lowLeftInfo.state === "show"
        onClicked: lowLeftInfo.shownContent = (lowLeftInfo.shownContent + 1) % 4
        onPressAndHold: lowLeftInfo.state = "hide"
    }

    Image {
        id: opener
        anchors.bottom: parent.top
        anchors.bottomMargin: 5
        anchors.left: parent.left
        anchors.leftMargin: 10
        rotation: 270
        source: visual.theme.images.showLowLeftInfoImage
        opacity: 0
        visible: opacity > 0

        MouseArea {
            anchors.fill: parent
            scale: 2
            onClicked: lowLeftInfo.state = "show"
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: lowLeftInfo; anchors.bottomMargin: -lowLeftInfo.height }
            PropertyChanges { target: opener; opacity: 1 }
        },
        State {
            name: "show"
            PropertyChanges { target: lowLeftInfo; anchors.bottomMargin: 10 }
            PropertyChanges { target: opener; opacity: 0 }
        },
        State {
            name: "totalHide"
            PropertyChanges { target: lowLeftInfo; anchors.bottomMargin: -100 }
            PropertyChanges { target: opener; opacity: 0 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "anchors.bottomMargin,opacity"; duration: 200; easing.type: Easing.InOutQuad }
    }
}
