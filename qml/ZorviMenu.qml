import QtQuick 2.15

// The side menu: a column of icon buttons that slides in from the left edge by its handle. The
// root opens the pages it asks for.
Item {
    id: menu

    property bool wmsInUse: tileManager.wmsInUse()
    property bool ownGpsEnabled: false
    property bool ownGpsTrackEnabled: false
    property bool landmarksEnabled: false
    property bool geocachesEnabled: false
    readonly property int buttonCount: geocachesDbExists ? 9 : 8
    readonly property real imageHeight: settingsButton.height

    signal boxPageWanted(url page)
    signal fullscreenPageWanted(url page)
    // The map page opens under the root state it needs.
    signal mapPageWanted(url page, string rootState)
    signal rotationResetWanted()

    function openInBox(page) {
        menu.state = "hide"
        boxPageWanted(Qt.resolvedUrl(page))
    }

    function openFullscreen(page) {
        menu.state = "hide"
        fullscreenPageWanted(Qt.resolvedUrl(page))
    }

    function openInMapArea(page, rootState) {
        menu.state = "hide"
        mapPageWanted(Qt.resolvedUrl(page), rootState)
    }

    function toggleOwnTrack() {
        if (!trackManager.ownGeoPositionTrackExists()) {
            if (!trackManager.addOwnGeoPositionTrack())
                Notices.post("Failed to add GPS track.", -1, 5000)
            else if (!trackManager.enableOwnGeoPositionTrack())
                Notices.post("Failed to enable GPS track.", -1, 5000)
        } else if (menu.ownGpsTrackEnabled) {
            if (trackManager.disableOwnGeoPositionTrack())
                Notices.post("GPS track disabled.", 1, 0, "GPS track")
            else
                Notices.post("Failed to disable GPS track.", -1, 0)
        } else if (!trackManager.enableOwnGeoPositionTrack()) {
            Notices.post("Failed to enable GPS track.", -1, 5000)
        }
    }

    width: settingsButton.width + 10
    height: imageHeight * 4
    state: "hide"

    ZorviRectangle {
        anchors.fill: parent
        radius: visual.theme.menuBoxRadius
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        clip: true
        flickableDirection: Flickable.VerticalFlick
        contentWidth: width
        contentHeight: menu.imageHeight * menu.buttonCount + 50

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 5

            Image {
                id: settingsButton
                objectName: "settingsButton"
                source: visual.theme.images.settingsImage
                DoubleClickMouseArea {
                    anchors.fill: parent
                    onSingleClick: menu.openInBox("Settings.qml")
                }
            }

            Image {
                objectName: "gpsButton"
                source: menu.ownGpsEnabled ? visual.theme.images.gpsOnImage
                                                 : visual.theme.images.gpsOffImage
                DoubleClickMouseArea {
                    anchors.fill: parent
                    onSingleClick: {
                        if (menu.ownGpsEnabled) {
                            if (!geoPositions.disableOwnGeoPosition())
                                Notices.post("Failed to disable GPS.", -1, 0)
                        } else if (!geoPositions.enableOwnGeoPosition()) {
                            Notices.post("Failed to enable GPS.", -1, 0)
                        }
                    }
                    onDoubleClick: menu.openFullscreen("GeoPositionsViewer.qml")
                    onPressHold: menu.openInBox("GpsSettings.qml")
                }
            }

            Image {
                objectName: "connectionButton"
                source: menu.wmsInUse ? visual.theme.images.onlineImage
                                      : visual.theme.images.offlineImage
                DoubleClickMouseArea {
                    anchors.fill: parent
                    onSingleClick: {
                        if (menu.wmsInUse)
                            tileManager.disableWMS()
                        else
                            tileManager.enableWMS()
                        menu.wmsInUse = tileManager.wmsInUse()
                        if (menu.wmsInUse)
                            Notices.post("Online mode.", 1, 0, "WMS")
                        else
                            Notices.post("Offline mode.", -1, 0, "WMS")
                    }
                    onPressHold: menu.openInBox("ConnectionSettings.qml")
                }
            }

            Image {
                objectName: "landmarksButton"
                source: menu.landmarksEnabled ? visual.theme.images.landmarksOnImage
                                                    : visual.theme.images.landmarksOffImage
                DoubleClickMouseArea {
                    anchors.fill: parent
                    interval: 600
                    onSingleClick: {
                        if (menu.landmarksEnabled)
                            landmarks.disable()
                        else
                            landmarks.enable()
                    }
                    onDoubleClick: {
                        if (!landmarks.enable())
                            return
                        landmarks.updateLandmarks(true)
                        menu.openFullscreen("LandmarkViewer.qml")
                    }
                    onPressHold: menu.openInBox("LandmarkManagerBox.qml")
                }
            }

            Image {
                objectName: "geocachesButton"
                visible: geocachesDbExists
                source: menu.geocachesEnabled ? visual.theme.images.geocachesOnImage
                                                    : visual.theme.images.geocachesOffImage
                DoubleClickMouseArea {
                    anchors.fill: parent
                    enabled: parent.visible
                    interval: 600
                    onSingleClick: {
                        if (menu.geocachesEnabled)
                            geocaches.disable()
                        else
                            geocaches.enable()
                    }
                    onDoubleClick: {
                        geocaches.sortByDistance()
                        menu.openFullscreen("GeocacheViewer.qml")
                    }
                    onPressHold: menu.openInBox("Geocaches.qml")
                }
            }

            Image {
                objectName: "trackButton"
                source: menu.ownGpsTrackEnabled ? visual.theme.images.trackOnImage
                                                      : visual.theme.images.trackOffImage
                MouseArea {
                    anchors.fill: parent
                    onClicked: menu.toggleOwnTrack()
                    onPressAndHold: menu.openInBox("TrackManager.qml")
                }
            }

            Image {
                objectName: "routeButton"
                source: visual.theme.images.calcRouteImage
                DoubleClickMouseArea {
                    anchors.fill: parent
                    onSingleClick: menu.openInMapArea("RouteAdder.qml", "hideAllButZoom")
                    onDoubleClick: {
                        routes.clearRoutes()
                        Notices.post("Routes cleared.", 1, 0)
                        menu.state = "hide"
                    }
                    onPressHold: menu.openInBox("RouteManager.qml")
                }
            }

            Image {
                objectName: "mapImageButton"
                source: visual.theme.images.makeMapImage
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (mapMaker.isInProgress())
                            Notices.post("Map making in progress...", 1, 0)
                        else
                            menu.openInMapArea("MapMaker.qml", "hideAllAndFreezeMapArea")
                    }
                    onPressAndHold: {
                        if (mapMaker.isInProgress()) {
                            mapMaker.abort()
                            menu.state = "hide"
                        }
                    }
                }
            }

            Image {
                objectName: "downloadButton"
                source: visual.theme.images.downloadTilesImage
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (downloader.isInProgress()) {
                            Notices.post("Downloading in progress...", 1, 0)
                            return
                        }
                        menu.rotationResetWanted()
                        menu.openInMapArea("TileDownloader.qml", "hideAllAndFreezeMapArea")
                    }
                    onPressAndHold: {
                        if (downloader.isInProgress()) {
                            downloader.abort()
                            menu.state = "hide"
                        }
                    }
                }
            }
        }
    }

    Image {
        id: handle
        objectName: "menuHandle"
        anchors.left: parent.right
        anchors.verticalCenter: parent.verticalCenter
        source: visual.theme.images.showMenuImage
        MouseArea {
            anchors.centerIn: parent
            width: parent.width * 2
            height: parent.height * 2
            onClicked: {
                lowLeftInfo.state = "hide"
                menu.state = menu.state === "show" ? "hide" : "show"
            }
        }
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: menu; anchors.rightMargin: 0 }
        },
        State {
            name: "show"
            // The whole column slides onto the screen, flush with its left edge.
            PropertyChanges { target: menu; anchors.rightMargin: -menu.width }
        },
        State {
            name: "totalHide"
            PropertyChanges { target: menu; anchors.rightMargin: 150 }
        }
    ]

    transitions: Transition {
        NumberAnimation {
            properties: "anchors.rightMargin"
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
}
