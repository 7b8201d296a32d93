import QtQuick 2.15

// Digit wheels for one part of a coordinate text (latitude or northing first, then longitude
// or easting) in one of the formats of mapAreaModel.latLonToString.
Item {
    id: coordinateSelector

    property double latitude: 0.0
    property double longitude: 0.0
    property string format: ""
    property alias coord: wheels.text
    property bool setLatitude: true

    signal exited
    signal latLonSet(double lat, double lon)

    function part(text, first) {
        var parts = text.split(",");
        return (first ? parts[0] : parts[1]).replace(/ /g, "");
    }

    function start(lat, lon, format_, setLatitude_) {
        latitude = lat;
        longitude = lon;
        format = format_;
        setLatitude = setLatitude_;
        wheels.text = part(mapAreaModel.latLonToString(lat, lon, format), setLatitude);
        state = "show";
    }

    // A text that does not read as a coordinate, or reads out of range, reads as (0, 0): it is
    // refused and the wheels stay open on it, so that the old coordinate is kept.
    function accept() {
        var other = part(mapAreaModel.latLonToString(latitude, longitude, format), !setLatitude);
        var text = setLatitude ? wheels.text + "," + other : other + "," + wheels.text;
        var read = mapAreaModel.stringToLatLon(text);
        if (read.x === 0 && read.y === 0) {
            Notices.post("Invalid coordinate: " + text, -1, 5000);
            return;
        }
        latLonSet(read.x, read.y);
        exited();
        state = "hide";
    }

    state: "hide"
    visible: opacity > 0

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    DigitWheels {
        id: wheels
        anchors.centerIn: parent
        columnWidth: (parent.width - 20) / Math.max(1, text.length) - spacing
        columnHeight: Math.min(parent.height - 20, Math.max(120, columnWidth * 3))
    }

    Image {
        objectName: "coordinateOk"
        anchors.top: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        source: visual.theme.images.okImage

        MouseArea {
            anchors.fill: parent
            onClicked: coordinateSelector.accept()
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: coordinateSelector; opacity: 0 }
        },
        State {
            name: "show"
            PropertyChanges { target: coordinateSelector; opacity: 1 }
        }
    ]

    transitions: Transition {
        NumberAnimation { property: "opacity"; duration: 100 }
    }
}
