import QtQuick 2.15

// Dark theme. Image paths are absolute so that pages in any folder can use them.
Item {
    // Set by the root page from its shape.
    property bool portrait: false

    property int maxBoxHeight: portrait ? 650 : 400
    property int maxBoxWidth: portrait ? 370 : 570
    property int boxWidth: 370
    property int boxHeight: portrait ? 450 : 400
    property int smallBoxWidth: 300
    property int smallBoxHeight: 300
    property int mediumBoxWidth: 300
    property int mediumBoxHeight: portrait ? 450 : 350
    property int settingsHeight: portrait ? 650 : 400

    property color bgColor: "darkgrey"
    property color viewerBgColor: "black"
    property color positiveTextColor: "lightgreen"
    property color negativeTextColor: "red"
    property color neutralTextColor: "lightyellow"
    property color selectedButtonColor: "lightgreen"
    property color unselectedButtonColor: "black"
    property color buttonBorderColor: "lightgrey"
    property color activeTextColor: "lightgrey"
    property color topicTextColor: "white"
    property color normalTextColor: "lightgrey"
    // Links in rich text on boxColor.
    property color linkTextColor: "lightskyblue"
    property color boxColor: "black"
    property color boxBorderColor: "black"
    property int boxBorderWidth: 3
    property int boxRadius: 30
    property real boxOpacity: 0.8
    property string selectionPointQml: "MapPoint.qml"
    property color lowLeftInfoTextColor: "white"
    property color lowLeftInfoColor: "black"
    property int lowLeftInfoRadius: 30
    property int lowLeftInfoTextStyle: Text.Outline
    property int menuBoxRadius: 30
    property color infoBoxColor: "black"
    property int infoBoxRadius: 10
    property int noticeBoxType: 0
    property color bluetoothColor: "lightblue"

    // A position source's name in its colour, on boxColor: a shade of the source's colour that
    // reads there.
    property var sourceTextColors: { "red": "#ff6060", "yellow": "yellow", "green": "lightgreen", "blue": "#80b0ff" }

    function sourceTextColor(name) {
        return sourceTextColors[name] !== undefined ? sourceTextColors[name] : normalTextColor
    }

    property alias images: images

    Item {
        id: images

        property string path: Qt.resolvedUrl("./")
        property string path2: Qt.resolvedUrl("../theme_1/")
        property string fullscreenOnImage: path + "fson.png"
        property string fullscreenOffImage: path + "fsoff.png"
        property string downloadIndicatorImage: path + "downloadind.png"
        property string mapPointGreen: Qt.resolvedUrl("../images/green_point.png")
        property string mapPointBlue: Qt.resolvedUrl("../images/blue_point.png")
        property string mapPointRed: Qt.resolvedUrl("../images/red_point.png")
        property string fromGpsTargetArrow: path2 + "arrow.png"
        property string gpsArrowRed: path + "arrow_red.png"
        property string gpsArrowBlue: path + "arrow_blue.png"
        property string gpsArrowYellow: path + "arrow_yellow.png"
        property string gpsArrowGreen: path + "arrow_green.png"
        property string zoomInImage: path + "zoomin.png"
        property string zoomOutImage: path + "zoomout.png"
        property string moveToGpsImage: path + "togps.png"
        property string moveToGpsLockedImage: path + "lockgps.png"
        property string showInfoImage: path + "menu.png"
        property string showLowLeftInfoImage: path + "menu.png"
        property string showMenuImage: path + "menu.png"
        property string addLandmarkImage: path + "addlandmark.png"
        property string setTargetOnImage: path + "settarget_on.png"
        property string setTargetOffImage: path + "settarget_off.png"
        property string routeFromGpsImage: path + "routefromgps.png"
        property string closeImage: path + "remove.png"
        property string yesImage: path + "yes.png"
        property string noImage: path + "no.png"
        property string okImage: path + "ok.png"
        property string addImage: path + "add.png"
        property string saveLandmarkImage: path + "savelandmark.png"
        property string backImage: path + "back.png"
        property string settingsImage: path + "settings.png"
        property string gpsOffImage: path + "gpsOff.png"
        property string gpsOnImage: path + "gpsOn.png"
        property string onlineImage: path + "online.png"
        property string offlineImage: path + "offline.png"
        property string landmarksOffImage: path + "landmarksOff.png"
        property string landmarksOnImage: path + "landmarksOn.png"
        property string geocachesOffImage: path + "geocachesOff.png"
        property string geocachesOnImage: path + "geocachesOn.png"
        property string trackOnImage: path + "trackOn.png"
        property string trackOffImage: path + "trackOff.png"
        property string calcRouteImage: path + "calcroute.png"
        property string makeMapImage: path + "makemap.png"
        property string downloadTilesImage: path + "downloadtiles.png"
    }
}
