import QtQuick 2.15
import "Units.js" as Units

// What the published objects report that is only news for the user, posted as notices. The
// reports that also change the root page's state stay with the root page.
Item {
    id: reports

    // Settings files that could not be read or saved, and maps kept for a missing server.
    function settingsNotice(message) {
        Notices.post(message, -1, 30000);
    }

    // "Failed to …: reason." with one full stop, whether or not the reason brings its own; the
    // text alone when there is no reason.
    function failure(text, reason) {
        if (!reason)
            return text + ".";
        return text + ": " + reason + (/[.!?]$/.test(reason) ? "" : ".");
    }

    // A job tells its failures with its progress: a failure is no step of the job, so no later
    // progress may take its place or go before it.
    function jobInfo(message, duration, kind) {
        if (/^(Failed|Error)\b/.test(message))
            Notices.post(message, -1, duration);
        else
            Notices.post(message, 0, duration, kind);
    }

    Connections {
        target: app
        function onStartFinished(hint) {
            if (hint !== "")
                Notices.post(hint, 0, 20000);
        }
        function onSettingsFileFailed(message) { reports.settingsNotice(message); }
    }

    Connections {
        target: wmsManager
        function onSettingsFileFailed(message) { reports.settingsNotice(message); }
    }

    Connections {
        target: mapManager
        function onSettingsFileFailed(message) { reports.settingsNotice(message); }
    }

    Connections {
        target: tileManager
        function onTileDownloadError(error) {
            Notices.post("Error downloading map tile: " + error, -1, 10000);
        }
        function onDatabaseError(error) {
            Notices.post(error, -1, 10000);
        }
    }

    Connections {
        target: routes
        function onRouteCalculated(length) {
            Notices.post("Route calculated. Length " + Units.kilometresText(length), 1, 15000);
        }
        function onRouteCalculationFailed(reason) {
            Notices.post(reports.failure("Failed to calculate route", reason), -1, 15000);
        }
        function onRouteLoaded(length, startLat, startLon) {
            Notices.post("Route opened successfully.", 1, 5000);
        }
        function onRouteLoadingFailed(error) {
            Notices.post("Route loading failed: " + error, -1, 15000);
        }
    }

    Connections {
        target: mapMaker
        function onInfo(infoMessage) {
            reports.jobInfo(infoMessage, 50000, "map making");
        }
        function onError(errorMessage) {
            Notices.post(errorMessage, -1, 50000);
        }
    }

    Connections {
        target: downloader
        function onInfo(infoMessage) {
            reports.jobInfo(infoMessage, 5000, "tile download");
        }
        function onDone() {
            Notices.post("Map tiles downloaded successfully.", 1, 360000);
        }
        function onError(errorMessage) {
            Notices.post(errorMessage, -1, 360000);
        }
    }

    Connections {
        target: geocaches
        function onDatabaseError(errorMessage) {
            Notices.post(errorMessage, -1, 10000);
        }
    }

    Connections {
        target: landmarks
        function onImportFinished(filename, success, error) {
            if (success)
                Notices.post("Landmarks imported successfully from " + filename, 1, 5000);
            else
                Notices.post("Failed to import landmarks: " + error, -1, 10000);
        }
        function onExportFinished(filename, success, error) {
            if (success)
                Notices.post("Landmarks exported successfully to " + filename, 1, 5000);
            else
                Notices.post("Failed to export landmarks: " + error, -1, 10000);
        }
        function onRemoveFinished(success, error) {
            if (success)
                Notices.post("Landmark(s) removed successfully.", 1, 5000);
            else
                Notices.post("Failed to remove landmark(s): " + error, -1, 10000);
        }
    }

    Connections {
        target: geoPositions
        function onAddFinished(name, success, error) {
            if (success)
                Notices.post("GPS source (" + name + ") added successfully.", 1, 5000);
            else
                Notices.post("Failed to add GPS source: " + error, -1, 5000);
        }
        function onSettingsFileError(error) {
            Notices.post("GPS settings: " + error, -1, 15000);
        }
        function onRemoveFinished(name, success) {
            if (success)
                Notices.post("GPS source (" + name + ") removed successfully.", 1, 5000);
            else
                Notices.post("Failed to remove GPS source " + name, -1, 5000);
        }
        function onGotMessage(name, message) {
            Notices.post(name + " received message: " + message, 1, 5000);
        }
        function onError(name, error) {
            Notices.post(name + " error: " + error, -1, 10000);
        }
    }

    Connections {
        target: trackManager
        function onTrackSaved(filename) {
            Notices.post("GPS track saved successfully to " + filename, 1, 5000);
        }
        function onTrackSaveFailed(filename, reason) {
            Notices.post(reports.failure("Failed to save GPS track", reason), -1, 5000);
        }
    }

    Connections {
        target: geoPosForwards
        function onError(name, error) {
            Notices.post("GPS forward " + name + " error: " + error, -1, 5000);
        }
        function onDisabled(name) {
            Notices.post("GPS forward " + name + " disabled.", -1, 5000, "GPS forward " + name);
        }
    }
}
