import QtQuick 2.15

// What a page may use of the root page: a page declares the ones it needs as properties of
// the same names, and the root's loaders bind them with giveTo() while the page is open.
QtObject {
    id: inputs

    property bool portrait: false
    property bool ownGpsFix: false
    property bool useDefaultFileDialog: false
    property string homeFolder: ""
    // The part of the map's tile grid on screen, in the grid's pixels.
    property rect mapShownArea: Qt.rect(0, 0, 0, 0)
    property bool mapTilted: false
    property bool usePinchArea: false
    property bool showOrientationSetting: true
    property bool showQExtSerialPortInfo: true
    property ViewSettings viewSettings: null
    // The own position last announced: { latitude, longitude, direction, groundSpeed, compass },
    // with the last known course and speed (-1 before any); null without a position.
    property var ownPosition: null

    function bindingOf(name) {
        return Qt.binding(function () { return inputs[name]; });
    }

    function giveTo(page) {
        var names = ["portrait", "ownGpsFix", "useDefaultFileDialog", "homeFolder", "mapShownArea",
                     "mapTilted", "usePinchArea", "showOrientationSetting",
                     "showQExtSerialPortInfo", "viewSettings", "ownPosition"];
        for (var i = 0; i < names.length; ++i) {
            if (names[i] in page)
                page[names[i]] = bindingOf(names[i]);
        }
    }
}
