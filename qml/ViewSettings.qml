import QtQuick 2.15

// The user's choices of how the map looks and behaves: the settings page edits them, the root
// page applies them and the program keeps them.
QtObject {
    property bool orientationLocked: false
    // The map turns with the own heading (track up) instead of keeping north up.
    property bool rotateMap: false
    // What two fingers do: 2 zoom, 3 rotate and tilt.
    property int pinchMode: 2
    property bool changeLayerOnPinchZoom: true
    property real mapBrightness: 0
    property real baseMapOpacity: 1
    property real layerOpacity: 1
    property real layer2Opacity: 1
    property int selectedTheme: 0
    property bool agentMode: false
}
