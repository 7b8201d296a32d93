#ifndef STARTSETTINGS_H
#define STARTSETTINGS_H

#include <QNetworkProxy>
#include <QString>
#include <QVariantMap>

#include <optional>

class QSettings;
class SettingsFolder;

// What "settings.ini" gives the start-up. A file that does not parse gives the defaults with
// the first theme, and is marked so that the quit leaves it alone.
class StartSettings
{
public:
    // Reads every key; rows or columns of 0 give the default grid.
    static StartSettings read(QSettings &file, const SettingsFolder &folder);

    bool malformed = false;
    // The map, layer, centre and scale as the file had them, for a quit without a map shown.
    QVariantMap savedView;
    double latitude = 0;
    double longitude = 0;
    double scale = 0;
    bool useWms = false;
    QString layer;
    int rows = 0;
    int cols = 0;
    bool showLandmarks = false;
    bool showGeocaches = false;
    int maxTileWidthToShowLandmarks = -1;
    bool onlyUnfoundGeocaches = false;
    QString baseMap;
    int maxTilesInMem = 0;
    QString tileDatabase;
    int theme = 1;
    bool targetAlert = false;
    int targetAlertDistance = 300;
    std::optional<QNetworkProxy> proxy;
    // The "[routing]" group as written.
    QVariantMap routing;

private:
    void readKeys(QSettings &file, const SettingsFolder &folder);
    void keepSavedView(const QSettings &file);
};

#endif // STARTSETTINGS_H
