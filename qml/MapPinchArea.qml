import QtQuick 2.15

// Two-finger gestures on the map: zoom by pinching, rotation and tilt. It wraps the map's
// click area so that one finger still pans and clicks while two fingers pinch.
PinchArea {
    id: pinchArea

    // The map that the gestures steer.
    property Flickable map: null
    property bool portrait: false
    property bool active: true
    property int mode: 1
    property bool rotating: false
    property bool rotationLock: false
    property bool tiltLock: false
    property bool zoomEnded: false
    property real startAngle: 0
    property real startYAngle: 0
    property real startScale: 1
    property bool zoomInPossible: false
    property bool zoomOutPossible: false
    property real zoomInRatio: 1
    property real zoomOutRatio: 1

    // The gesture left the map turned or tilted.
    signal turned()

    function isRotationGesture(angle) {
        if (pinchArea.portrait)
            return (angle > 20 && angle < 160) || (angle > -160 && angle < -20);
        return (angle > -30 && angle < 30) || angle > 150 || angle < -150;
    }

    function isTiltGesture(angle) {
        if (pinchArea.portrait)
            return (angle > -10 && angle < 10) || angle > 170 || angle < -170;
        return (angle > 60 && angle < 120) || (angle > -120 && angle < -60);
    }

    function startRotation(angle) {
        pinchArea.startAngle = -pinchArea.map.rotation - angle;
        pinchArea.rotationLock = true;
    }

    function tilt(pinchScale) {
        var angle = pinchArea.map.tiltAngle;
        if ((pinchScale > 1 && angle < 65) || (pinchScale < 1 && angle >= -1))
            pinchArea.map.tiltAngle = pinchArea.startYAngle + pinchScale * 50;
    }

    function startZoom() {
        pinchArea.map.zoomMode = true;
        pinchArea.zoomInPossible = mapAreaModel.canZoomIn();
        pinchArea.zoomOutPossible = mapAreaModel.canZoomOut();
        pinchArea.zoomOutRatio = mapAreaModel.zoomOutRatio();
        pinchArea.zoomInRatio = mapAreaModel.zoomInRatio();
        pinchArea.startScale = pinchArea.map.scale;
        pinchArea.zoomEnded = false;
    }

    function endZoomAt(ratio) {
        pinchArea.map.scale = ratio;
        pinchArea.zoomEnded = true;
        pinchArea.map.zoomMode = false;
    }

    function updateZoom(pinchScale) {
        if (pinchArea.zoomEnded)
            return;
        // Pinching in from a view already shrunk must not flip or collapse the map.
        var scale = Math.max(pinchArea.pinch.minimumScale, pinchArea.startScale + (pinchScale - 1));
        pinchArea.map.scale = scale;
        if (scale < pinchArea.zoomOutRatio && pinchArea.zoomOutPossible) {
            endZoomAt(pinchArea.zoomOutRatio);
            pinchArea.map.zoomOut(-1, -1);
        } else if (pinchArea.map.changeLayerOnPinchZoom && scale > pinchArea.zoomInRatio && pinchArea.zoomInPossible) {
            endZoomAt(pinchArea.zoomInRatio);
            pinchArea.map.zoomIn(-1, -1);
        }
    }

    function finishZoom() {
        if (pinchArea.zoomEnded)
            return;
        if (pinchArea.map.scale < 1 && pinchArea.zoomOutPossible) {
            pinchArea.map.zoomMode = false;
            pinchArea.map.zoomOut(-1, -1);
        } else if (pinchArea.map.scale > 1 && pinchArea.map.changeLayerOnPinchZoom && pinchArea.zoomInPossible) {
            pinchArea.map.zoomIn(-1, -1);
        }
    }

    pinch.maximumScale: 3
    pinch.minimumScale: 0.2

    onPinchStarted: {
        if (!pinchArea.active) {
            pinch.accepted = false;
            return;
        }
        pinchArea.rotating = isRotationGesture(pinch.angle);
        if (pinchArea.rotating) {
            startRotation(pinch.angle);
            return;
        }
        var centre = pinchArea.map.centerPixel();
        mapAreaModel.setCenterToPixelPos(centre.x, centre.y);
        pinchArea.mode = pinchArea.map.pinchMode;
        if (pinchArea.mode === 2)
            startZoom();
        else if (pinchArea.mode === 3)
            pinchArea.startYAngle = pinchArea.map.tiltAngle - pinch.scale * 50;
    }

    onPinchUpdated: {
        if (pinchArea.rotationLock) {
            pinchArea.map.rotation = -(pinch.angle + pinchArea.startAngle);
        } else if (pinchArea.mode === 2) {
            updateZoom(pinch.scale);
        } else if (pinchArea.mode === 3) {
            if (pinchArea.tiltLock) {
                tilt(pinch.scale);
            } else if (isRotationGesture(pinch.angle)) {
                startRotation(pinch.angle);
                pinchArea.map.rotation = -(pinch.angle + pinchArea.startAngle);
            } else if (isTiltGesture(pinch.angle)) {
                pinchArea.tiltLock = true;
                tilt(pinch.scale);
            }
        }
    }

    onPinchFinished: {
        if (!pinchArea.rotating && pinchArea.mode === 2)
            finishZoom();
        if (pinchArea.rotating || pinchArea.mode === 3)
            pinchArea.turned();
        pinchArea.map.forceActiveFocus();
        pinchArea.rotationLock = false;
        if (pinchArea.mode === 3)
            pinchArea.tiltLock = false;
    }
}
