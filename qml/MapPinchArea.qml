import QtQuick 2.15

// Two-finger gestures on the map: zoom by pinching, rotation and tilt. It wraps the map's
// click area so that one finger still pans and clicks while two fingers pinch.
PinchArea {
    id: pinchArea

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

    function isRotationGesture(angle) {
        if (mainWindow.inPortrait)
            return (angle > 20 && angle < 160) || (angle > -160 && angle < -20);
        return (angle > -30 && angle < 30) || angle > 150 || angle < -150;
    }

    function isTiltGesture(angle) {
        if (mainWindow.inPortrait)
            return (angle > -10 && angle < 10) || angle > 170 || angle < -170;
        return (angle > 60 && angle < 120) || (angle > -120 && angle < -60);
    }

    function startRotation(angle) {
        pinchArea.startAngle = -mapArea.rotation - angle;
        pinchArea.rotationLock = true;
    }

    function tilt(pinchScale) {
        var angle = mapArea.tiltAngle;
        if ((pinchScale > 1 && angle < 65) || (pinchScale < 1 && angle >= -1))
            mapArea.tiltAngle = pinchArea.startYAngle + pinchScale * 50;
    }

    function startZoom() {
        mapArea.zoomMode = true;
        pinchArea.zoomInPossible = mapAreaModel.canZoomIn();
        pinchArea.zoomOutPossible = mapAreaModel.canZoomOut();
        pinchArea.zoomOutRatio = mapAreaModel.zoomOutRatio();
        pinchArea.zoomInRatio = mapAreaModel.zoomInRatio();
        pinchArea.startScale = mapArea.scale;
        pinchArea.zoomEnded = false;
    }

    function endZoomAt(ratio) {
        mapArea.scale = ratio;
        pinchArea.zoomEnded = true;
        mapArea.zoomMode = false;
    }

    function updateZoom(pinchScale) {
        if (pinchArea.zoomEnded)
            return;
        // Pinching in from a view already shrunk must not flip or collapse the map.
        var scale = Math.max(pinchArea.pinch.minimumScale, pinchArea.startScale + (pinchScale - 1));
        mapArea.scale = scale;
        if (scale < pinchArea.zoomOutRatio && pinchArea.zoomOutPossible) {
            endZoomAt(pinchArea.zoomOutRatio);
            mapArea.zoomOut(-1, -1);
        } else if (mapArea.changeLayerOnPinchZoom && scale > pinchArea.zoomInRatio && pinchArea.zoomInPossible) {
            endZoomAt(pinchArea.zoomInRatio);
            mapArea.zoomIn(-1, -1);
        }
    }

    function finishZoom() {
        if (pinchArea.zoomEnded)
            return;
        if (mapArea.scale < 1 && pinchArea.zoomOutPossible) {
            mapArea.zoomMode = false;
            mapArea.zoomOut(-1, -1);
        } else if (mapArea.scale > 1 && mapArea.changeLayerOnPinchZoom && pinchArea.zoomInPossible) {
            mapArea.zoomIn(-1, -1);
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
        var centre = mapArea.centerPixel();
        mapAreaModel.setCenterToPixelPos(centre.x, centre.y);
        pinchArea.mode = mapArea.pinchMode;
        if (pinchArea.mode === 2)
            startZoom();
        else if (pinchArea.mode === 3)
            pinchArea.startYAngle = mapArea.tiltAngle - pinch.scale * 50;
    }

    onPinchUpdated: {
        if (pinchArea.rotationLock) {
            mapArea.rotation = -(pinch.angle + pinchArea.startAngle);
        } else if (pinchArea.mode === 2) {
            updateZoom(pinch.scale);
        } else if (pinchArea.mode === 3) {
            if (pinchArea.tiltLock) {
                tilt(pinch.scale);
            } else if (isRotationGesture(pinch.angle)) {
                startRotation(pinch.angle);
                mapArea.rotation = -(pinch.angle + pinchArea.startAngle);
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
            resetRotationImage.visible = true;
        mapArea.forceActiveFocus();
        pinchArea.rotationLock = false;
        if (pinchArea.mode === 3)
            pinchArea.tiltLock = false;
    }
}
