import QtQuick 2.15

// Recording stand-ins for the published objects whose real classes do not act yet. Every call
// is logged as "object.slot(arguments)"; the fields set what the next calls answer.
QtObject {
    id: peers

    property var calls: []
    property bool geocachesDbExists: true
    // A folder that the test provides.
    property string folder: ""

    signal called(string call)

    function record(object, slot, args) {
        var call = object + "." + slot + "(" + Array.prototype.slice.call(args).join(",") + ")"
        calls.push(call)
        called(call)
    }

    property QtObject app: QtObject {
        property bool fullscreenValue: false
        property bool screensaverValue: true
        property bool changeDatabaseResult: true
        property string databaseFile: "/data/tiles.db"
        property string databaseFolder: "file:///data"
        property string saveFileName: ""
        property string openFileName: ""
        property string proxyTypeValue: "No proxy"
        property string proxyHostValue: ""
        property int proxyPortValue: 0
        property string proxyUserValue: ""
        property string proxyPasswordValue: ""
        property bool setProxyResult: true

        signal settingsFileFailed(string message)

        function lockLandscape() { record("app", "lockLandscape", arguments) }
        function lockPortrait() { record("app", "lockPortrait", arguments) }
        function isFullscreen() { return fullscreenValue ? 1 : 0 }
        function screensaverEnabled() { return screensaverValue }
        function enableScreensaver() { record("app", "enableScreensaver", arguments); screensaverValue = true }
        function disableScreensaver() { record("app", "disableScreensaver", arguments); screensaverValue = false }
        function databaseUrl() { return databaseFolder }
        function databaseFilename() { return databaseFile }
        function changeDatabase(filename) {
            record("app", "changeDatabase", arguments)
            if (changeDatabaseResult)
                databaseFile = filename
            return changeDatabaseResult
        }
        function getSaveFileName(title, filter, path, dontConfirmOverwrite) {
            record("app", "getSaveFileName", arguments)
            return saveFileName
        }
        function getOpenFileName(title, filter) {
            record("app", "getOpenFileName", arguments)
            return openFileName
        }
        function proxyTypes() { return ["No proxy", "Socks5", "Http"] }
        function proxyType() { return proxyTypeValue }
        function proxyHost() { return proxyHostValue }
        function proxyPort() { return proxyPortValue }
        function proxyUser() { return proxyUserValue }
        function proxyPassword() { return proxyPasswordValue }
        function setProxy(type, host, port, user, password) {
            record("app", "setProxy", arguments)
            if (setProxyResult) {
                proxyTypeValue = type
                proxyHostValue = host
                proxyPortValue = port
                proxyUserValue = user
                proxyPasswordValue = password
            }
            return setProxyResult
        }
    }

    property QtObject tileManager: QtObject {
        property bool hasServers: true
        property bool online: false
        property bool exportResult: true

        signal exportProgress(int done, int total)
        signal exportFinished(bool success, int written, string message)

        function wmsInUse() { return online }
        function enableWMS() { record("tileManager", "enableWMS", arguments); online = hasServers }
        function disableWMS() { record("tileManager", "disableWMS", arguments); online = false }
        function exportToDb(llx, lly, urx, ury, layerNames, destDbFilename) {
            record("tileManager", "exportToDb", arguments)
            return exportResult
        }
        function cancelExport() { record("tileManager", "cancelExport", arguments) }
    }

    property QtObject geoPositions: QtObject {
        property bool result: true

        signal ownGeoPositionChanged(real latitude, real longitude, real direction, real groundSpeed, bool compass)

        function ownGeoPositionLatLon() { return Qt.point(60.21, 24.91) }
        function enableOwnGeoPosition() { record("geoPositions", "enableOwnGeoPosition", arguments); return result }
        function disableOwnGeoPosition() { record("geoPositions", "disableOwnGeoPosition", arguments); return result }
    }

    // List models, so that the list pages show the rows a test appends.
    property ListModel landmarks: ListModel {
        property bool result: true
        property bool saveResult: true
        property string current: "Zorvi landmarks"
        property var names: ["Zorvi landmarks", "huts"]

        function enable() { record("landmarks", "enable", arguments); return result }
        function disable() { record("landmarks", "disable", arguments); return result }
        function updateLandmarks(force) { record("landmarks", "updateLandmarks", arguments) }
        function category() { return current }
        function categories() { return names }
        function setCategory(name) {
            record("landmarks", "setCategory", arguments)
            if (result)
                current = name
            return result
        }
        function saveCategory(name) {
            record("landmarks", "saveCategory", arguments)
            if (result)
                names = names.concat([name])
            return result
        }
        function removeCategory(name) {
            record("landmarks", "removeCategory", arguments)
            if (result)
                names = names.filter(function(entry) { return entry !== name })
            return result
        }
        function saveLandmark(name, description, lat, lon) { record("landmarks", "saveLandmark", arguments); return saveResult }
        function updateLandmark(localId, name, description, lat, lon) { record("landmarks", "updateLandmark", arguments); return saveResult }
        function importLandmarks(filename) { record("landmarks", "importLandmarks", arguments); return result }
        function exportLandmarks(filename) { record("landmarks", "exportLandmarks", arguments); return result }
        function removeAllLandmarks() { record("landmarks", "removeAllLandmarks", arguments); return result }
    }

    property ListModel geocaches: ListModel {
        property int limitValue: 100
        property bool found: false
        property bool inactive: false

        function enable() { record("geocaches", "enable", arguments); return true }
        function disable() { record("geocaches", "disable", arguments); return true }
        function sortByDistance() { record("geocaches", "sortByDistance", arguments) }
        function fetchGeocaches() { record("geocaches", "fetchGeocaches", arguments) }
        function limit() { return limitValue }
        function setLimit(value) {
            record("geocaches", "setLimit", arguments)
            limitValue = value < 10 ? 10 : value > 200 && value !== 500 ? 200 : value
        }
        function showOnlyUnfound() { return found }
        function switchShowOnlyUnfound() { record("geocaches", "switchShowOnlyUnfound", arguments); found = !found }
        function showInactive() { return inactive }
        function switchShowInactive() { record("geocaches", "switchShowInactive", arguments); inactive = !inactive }
    }

    property QtObject trackManager: QtObject {
        property bool exists: false
        property bool result: true

        function ownGeoPositionTrackExists() { return exists }
        function ownGeoPositionTrackIndex() { return exists ? 0 : -1 }
        function saveTrack(index, filename) { record("trackManager", "saveTrack", arguments); return result }
        function clearTrack(index) { record("trackManager", "clearTrack", arguments); return result }
        function addOwnGeoPositionTrack() { record("trackManager", "addOwnGeoPositionTrack", arguments); return result }
        function enableOwnGeoPositionTrack() { record("trackManager", "enableOwnGeoPositionTrack", arguments); return result }
        function disableOwnGeoPositionTrack() { record("trackManager", "disableOwnGeoPositionTrack", arguments); return result }
    }

    property QtObject routes: QtObject {
        property int count: 0

        function routeCount() { return count }
        function clearRoutes() { record("routes", "clearRoutes", arguments) }
        function addRoute(startLat, startLon, endLat, endLon) { record("routes", "addRoute", arguments); return true }
        function loadRoute(filename) { record("routes", "loadRoute", arguments); return true }
        function addWaypointRoute(waypoints) {
            var points = []
            for (var i = 0; i < waypoints.length; ++i)
                points.push(waypoints[i].x + " " + waypoints[i].y)
            record("routes", "addWaypointRoute", [points.join(";")])
            return true
        }
    }

    property QtObject mapMaker: QtObject {
        property bool inProgress: false
        property bool saveRoutes: false
        property bool layerResult: true
        property bool cornerResult: true
        property bool lowerLeft: false

        function isInProgress() { return inProgress }
        function abort() { record("mapMaker", "abort", arguments) }
        function isSaveRoutes() { return saveRoutes }
        function switchSaveRoutes() {
            record("mapMaker", "switchSaveRoutes", arguments)
            saveRoutes = !saveRoutes
            return saveRoutes
        }
        function setLayer(map, layer, scale) { record("mapMaker", "setLayer", arguments); return layerResult }
        function lowerLeftSet() { return lowerLeft }
        function setLowerLeft(x, y) {
            record("mapMaker", "setLowerLeft", arguments)
            lowerLeft = cornerResult
            return cornerResult
        }
        function setUpperRight(x, y) { record("mapMaker", "setUpperRight", arguments); return cornerResult }
        function makeMap() { record("mapMaker", "makeMap", arguments) }
        function routeToMapImage(map, layer, scale) {
            record("mapMaker", "routeToMapImage", arguments)
            inProgress = layerResult
        }
        function reset() { record("mapMaker", "reset", arguments); lowerLeft = false }
    }

    property QtObject downloader: QtObject {
        property bool inProgress: false
        property bool route: false
        property bool lowerLeft: false
        property bool cornerResult: true
        // enableLayer answers these in turn, then true.
        property var layerResults: []
        property int layers: 0

        function isInProgress() { return inProgress }
        function abort() { record("downloader", "abort", arguments) }
        function routeSet() { return route }
        function setRoute(index) {
            record("downloader", "setRoute", arguments)
            route = routes.count > index
            return route
        }
        function clearRoute() { record("downloader", "clearRoute", arguments); route = false }
        function enableLayer(map, layer, scale) {
            record("downloader", "enableLayer", arguments)
            var result = layers < layerResults.length ? layerResults[layers] : true
            layers += 1
            return result
        }
        function layersSet() { return layers > 0 }
        function lowerLeftSet() { return lowerLeft }
        function setLowerLeft(x, y) {
            record("downloader", "setLowerLeft", arguments)
            lowerLeft = cornerResult
            return cornerResult
        }
        function setUpperRight(x, y) { record("downloader", "setUpperRight", arguments); return cornerResult }
        function startDownloading() { record("downloader", "startDownloading", arguments) }
        function reset() {
            record("downloader", "reset", arguments)
            lowerLeft = false
            layers = 0
            route = false
        }
    }

    property QtObject mapAreaModel: QtObject {
        property string name: "Terrain"
        property int code: 3067

        function mapName() { return name }
        function epsg() { return code }
        function setMap(mapName) { record("mapAreaModel", "setMap", arguments); name = mapName }
        function colsCount() { return 5 }
        function rowsCount() { return 7 }
        function layersWidthsAndScales() {
            return ["raster_3067", "512", "2.0", "raster_3067", "256", "1.0", "roads", "128", "0.5"]
        }
        function toCoordinate(x, y) { return Qt.point(x * 10, 7000000 - y * 10) }
        function setCenterToLatLon(lat, lon) { record("mapAreaModel", "setCenterToLatLon", arguments) }
        // A grid pixel as x = longitude, y = latitude, a thousandth of a degree a pixel.
        function toLatLonCoordinate(x, y) { return Qt.point(24 + x / 1000, 60 + y / 1000) }
        // The grid's text, or degrees, as "first part, second part".
        function latLonToString(lat, lon, format) {
            if (format === "EPSG")
                return "N " + Math.round(lat * 100000) + ", E " + Math.round(lon * 100000)
            return lat.toFixed(5) + "° N, " + lon.toFixed(5) + "° E"
        }
    }

    property QtObject selectionPoint: QtObject {
        // -1 nothing, 0 a point, 1 a source, 2 a landmark, 3 a geocache.
        property int kind: 0
        property real latitude: 60.123456
        property real longitude: 24.654321
        property string info: ""
        property string extra: ""
        property string localId: ""
        property bool alert: false
        property int alertDistance: 300

        function setToGeoPosition(name) { record("selectionPoint", "setToGeoPosition", arguments) }
        function setToLandmark(localId) { record("selectionPoint", "setToLandmark", arguments) }
        function setToGeocache(name) { record("selectionPoint", "setToGeocache", arguments) }
        function latLon() { return Qt.point(latitude, longitude) }
        function type() { return kind }
        function infoText() { return info }
        function extraInfo() { return extra }
        function id() { return localId }
        function setExtraInfoType(extraInfoType) {
            record("selectionPoint", "setExtraInfoType", arguments)
            extra = ["<b>description</b>", "<b>logs</b>", "<b>hints</b>"][extraInfoType]
        }

        function distanceTo(lat, lon) { return 1234.6 }
        function azimuthFrom(lat, lon) { return 45 }
        function targetAlert() { return alert }
        function setTargetAlert(on) { record("selectionPoint", "setTargetAlert", arguments); alert = on }
        function targetAlertDistance() { return alertDistance }
        function setTargetAlertDistance(meters) { record("selectionPoint", "setTargetAlertDistance", arguments); alertDistance = meters }
        function clearTarget() { record("selectionPoint", "clearTarget", arguments) }
        function removeSelected() { record("selectionPoint", "removeSelected", arguments); return true }
    }

    property QtObject layerModel: overlay.createObject(peers, { "objectName": "layerModel" })
    property QtObject layerModel2: overlay.createObject(peers, { "objectName": "layerModel2" })

    property Component overlay: Component {
        QtObject {
            property string name: ""
            property bool on: false
            property var layers: []

            function mapName() { return name }
            function layersWidthsAndScales() { return layers }
            function setMap(mapName) { record(objectName, "setMap", arguments); name = mapName }
            function enabled() { return on }
            function enable() { record(objectName, "enable", arguments); on = true }
            function disable() { record(objectName, "disable", arguments); on = false }
        }
    }
}
