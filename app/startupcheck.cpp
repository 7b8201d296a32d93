#include "app/startupcheck.h"

#include "app/settingsfolder.h"
#include "app/zorviobjects.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/wmsmanager.h"

#include <QFileInfo>

#include <sqlite3.h>

StartupCheck::StartupCheck(ZorviObjects &objects, const SettingsFolder &folder)
    : m_objects(objects)
    , m_folder(folder)
{ }

QString StartupCheck::run()
{
    MapTileDatabaseManager *databaseManager = m_objects.databaseManager();
    const QDir &dir = m_folder.dir();
    const bool migration = dir.exists(QStringLiteral("wms_settings.ini-old"))
        && dir.exists(QStringLiteral("wms.db-old")) && !dir.exists(QStringLiteral("wms.db-new"));
    if (migration)
        return migrate();
    // An empty file is what an interrupted first start leaves: it gets the tables like a new one.
    const QFileInfo database(databaseManager->fileName());
    if (database.exists() && database.size() > 0) {
        const QString message = checkExistingDatabase();
        if (!message.isEmpty())
            return message;
    }
    return regular();
}

// Only a file that is not ours, or that SQLite finds no database or corrupt, is worth deleting;
// any other failure (a full disk, a folder, no permission) leaves the tiles in it for later.
QString StartupCheck::checkExistingDatabase()
{
    MapTileDatabaseManager *databaseManager = m_objects.databaseManager();
    if (!databaseManager->open())
        return databaseError(databaseManager->lastError());
    const QString before = databaseManager->lastError();
    if (databaseManager->checkWmsTable() == 0)
        return QString();
    const QString reason = databaseManager->lastError();
    // Read without a failure: a database of another layout.
    if (reason == before)
        return deleteAdvice(QStringLiteral("Database error. "));
    const int rc = sqlite3_errcode(databaseManager->connection()) & 0xff;
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT)
        return deleteAdvice(databaseError(reason) + QLatin1Char('\n'));
    return databaseError(reason);
}

QString StartupCheck::deleteAdvice(const QString &start) const
{
    return start + QStringLiteral("Delete \n") + m_objects.databaseManager()->fileName()
        + QStringLiteral("\nand restart Zorvi.");
}

QString StartupCheck::databaseError(const QString &reason)
{
    return QStringLiteral("Database error.\n") + reason;
}

QString StartupCheck::migrate()
{
    WMSManager *wmsManager = m_objects.wmsManager();
    QString oldSettings = m_folder.filePath(QStringLiteral("wms_settings.ini-old"));
    if (!wmsManager->isOldSettingsFormat(oldSettings))
        return QStringLiteral("Wrong WMS settings format.");
    if (wmsManager->convertOldSettings(oldSettings, false) != 1)
        return QStringLiteral("Error opening settings file.");
    const int copied
        = m_objects.databaseManager()->copyTiles(m_folder.filePath(QStringLiteral("wms.db-old")),
                                                 m_folder.filePath(QStringLiteral("wms.db-new")),
                                                 wmsManager->clients(), wmsManager->oldLayers());
    if (copied == -1)
        return QStringLiteral("Database update failed.");
    return QStringLiteral("Database update ready.\n%1 tiles copied.").arg(copied);
}

QString StartupCheck::regular()
{
    // An empty path names the registry's own file, which the call fills in.
    QString ownSettings;
    if (m_objects.wmsManager()->isOldSettingsFormat(ownSettings))
        return convertOwnOldSettings(ownSettings);
    // Without a settings file that can be read the start ends here; checking first leaves no
    // new database.
    const QString wmsFile = m_objects.wmsManager()->settingsFile();
    if (!QFileInfo::exists(wmsFile)) {
        return settingsFileError(wmsFile,
                                 QStringLiteral("is missing: put your WMS servers in it (the "
                                                "README shows how) and restart Zorvi."));
    }
    const QString message = loadServers();
    if (!message.isEmpty())
        return message;
    MapTileDatabaseManager *databaseManager = m_objects.databaseManager();
    if (!databaseManager->init())
        return databaseError(databaseManager->lastError());
    return QString();
}

// The own file in the old indexed form: converted with a backup beside it.
QString StartupCheck::convertOwnOldSettings(QString &ownSettings)
{
    QString message;
    if (m_objects.wmsManager()->convertOldSettings(ownSettings, true) != 1) {
        message = settingsFileError(ownSettings,
                                    QStringLiteral("holds old WMS settings that could not be "
                                                   "converted: repair it and restart Zorvi."));
    }
    MapTileDatabaseManager *databaseManager = m_objects.databaseManager();
    if (!databaseManager->init())
        message = databaseError(databaseManager->lastError());
    return message;
}

QString StartupCheck::loadServers()
{
    WMSManager *wmsManager = m_objects.wmsManager();
    const int loaded = wmsManager->loadSettings();
    if (loaded == -1) {
        return settingsFileError(wmsManager->settingsFile(),
                                 QStringLiteral("cannot be read (%1): mend that and restart Zorvi.")
                                     .arg(wmsManager->unreadableReason()));
    }
    // A file that does not parse: the start goes on without servers, and says so.
    if (loaded == 0)
        m_notices << wmsManager->brokenFileNotice();
    return QString();
}

QString StartupCheck::settingsFileError(const QString &path, const QString &whatToDo)
{
    return QStringLiteral("Settings file error.\n") + path + QLatin1Char('\n') + whatToDo;
}
