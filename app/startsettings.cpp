/*
 * Turns the settings file into one plain value for the start-up. The file is judged first through
 * SettingsFile; only one that passes has its view keys copied as they stand and then its keys
 * converted, with a fallback for those that are missing. A malformed file leaves nearly everything
 * at the member defaults. The database path and the grid size are settled outside that choice, so
 * both are filled in on either road.
 */
#include "app/startsettings.h"

#include "app/proxysettings.h"
#include "app/settingsfolder.h"
#include "tiles/settingsfile.h"

#include <QSettings>
#include <QStringList>

namespace {

const QString DefaultDatabaseFile = QStringLiteral("wms.db");
const int DefaultRows = 5;
const int DefaultCols = 7;

// Every key of the group as written; the routing service tells its own keys from the
// provider's parameters.
QVariantMap readRouting(QSettings &file)
{
    // childKeys() lists only the keys directly in the group, not those of a nested one. endGroup()
    // has to match beginGroup(), or later reads from the same QSettings would look under
    // "routing/".
    QVariantMap routing;
    file.beginGroup(QStringLiteral("routing"));
    const QStringList keys = file.childKeys();
    for (const QString &key : keys)
        routing.insert(key, file.value(key));
    file.endGroup();
    return routing;
}

} // namespace

StartSettings StartSettings::read(QSettings &file, const SettingsFolder &folder)
{
    StartSettings s;
    // Set before the keys are read, since readKeys() replaces it only when the file gives a name
    // that is not blank.
    s.tileDatabase = folder.filePath(DefaultDatabaseFile);
    // Qt keeps a parsed file for the process, so a second QSettings at quit would not see the
    // error again: the verdict is kept to leave a malformed file alone.
    const SettingsFile::Status status = SettingsFile(file.fileName()).status();
    s.malformed = status == SettingsFile::Broken || status == SettingsFile::Unreadable;
    if (s.malformed) {
        s.theme = 0;
    } else {
        s.keepSavedView(file);
        s.readKeys(file, folder);
    }
    // One zero replaces both: rows=9 without cols gives 5 by 7, not 9 by 7. A malformed file comes
    // here with both still 0.
    if (s.rows == 0 || s.cols == 0) {
        s.rows = DefaultRows;
        s.cols = DefaultCols;
    }
    return s;
}

void StartSettings::keepSavedView(const QSettings &file)
{
    for (const QString &key :
         { QStringLiteral("latitude"), QStringLiteral("longitude"), QStringLiteral("baseMap"),
           QStringLiteral("layer"), QStringLiteral("scale") }) {
        // A key the file lacks stays absent here, while readKeys() turns a missing latitude into
        // 0.0: only this map tells the two apart.
        if (file.contains(key))
            savedView.insert(key, file.value(key));
    }
}

void StartSettings::readKeys(QSettings &file, const SettingsFolder &folder)
{
    latitude = file.value(QStringLiteral("latitude"), 0.0).toDouble();
    longitude = file.value(QStringLiteral("longitude"), 0.0).toDouble();
    scale = file.value(QStringLiteral("scale"), 0.0).toDouble();
    useWms = file.value(QStringLiteral("useWms"), false).toBool();
    layer = file.value(QStringLiteral("layer"), QString()).toString();
    rows = file.value(QStringLiteral("rows"), 0).toInt();
    cols = file.value(QStringLiteral("cols"), 0).toInt();
    showLandmarks = file.value(QStringLiteral("showLandmarks"), false).toBool();
    showGeocaches = file.value(QStringLiteral("showGeocaches"), false).toBool();
    maxTileWidthToShowLandmarks
        = file.value(QStringLiteral("maxTileWidthToShowLandmarks"), -1).toInt();
    onlyUnfoundGeocaches = file.value(QStringLiteral("onlyUnfoundGeocaches"), false).toBool();
    baseMap = file.value(QStringLiteral("baseMap"), QString()).toString();
    maxTilesInMem = file.value(QStringLiteral("maxTilesInMem"), 0).toInt();
    const QString database = file.value(QStringLiteral("tileDatabase")).toString();
    if (!database.trimmed().isEmpty())
        tileDatabase = folder.databasePath(database);
    // A missing key gives theme 1, unlike a malformed file, which gives 0.
    theme = file.value(QStringLiteral("theme"), 1).toInt();
    targetAlert = file.value(QStringLiteral("targetAlert"), false).toBool();
    targetAlertDistance = file.value(QStringLiteral("targetAlertDistance"), 300).toInt();
    proxy = ProxySettings::read(file);
    routing = readRouting(file);
}
