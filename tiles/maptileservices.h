#ifndef MAPTILESERVICES_H
#define MAPTILESERVICES_H

#include <QString>
#include <QStringList>

#include <memory>

class MapManager;
class MapTileDatabaseManager;
class MapTileManager;
class QNetworkAccessManager;
class WMSManager;

// The long-lived objects of the tile road, made in the order the start-up needs them: the
// server registry and the tile database first (the start-up checks use them), then the map
// registry and the tile broker. It owns them and destroys each before what it uses; the
// network manager is the caller's and must outlive it.
//
// The database's worker runs in a thread of its own once that is started; everything else here
// runs on the thread that made it.
class MapTileServices
{
public:
    MapTileServices(const QString &wmsSettingsFile, const QString &databaseFile,
                    QNetworkAccessManager *network);
    // Downloads under way come back as failed before anything is deleted.
    ~MapTileServices();

    MapTileServices(const MapTileServices &) = delete;
    MapTileServices &operator=(const MapTileServices &) = delete;

    // Starts the database's worker thread. Until then the database runs on the caller's
    // thread, as the start-up checks want it.
    void startDatabaseThread();
    // The lookups asked for, those under way included, are answered first.
    void stopDatabaseThread();

    // After the start-up checks: the map registry with its file and the maps the import of the
    // old settings left, and the broker with every server, the ones added later included.
    void buildTileRoad(const QString &mapSettingsFile, int maxTilesInMem);

    // "map_settings.ini", then "wms_settings.ini"; which file was not saved and why goes to
    // `failures`.
    void saveRegistries(QStringList *failures);
    // Stops the thread and closes the database, which writes the tiles still queued.
    void closeDatabase();

    WMSManager *wmsManager() const { return m_wmsManager.get(); }
    MapTileDatabaseManager *databaseManager() const { return m_database.get(); }
    // Null until the tile road is built.
    MapManager *mapManager() const { return m_mapManager.get(); }
    MapTileManager *tileManager() const { return m_tileManager.get(); }

private:
    void settleTiles();

    std::unique_ptr<WMSManager> m_wmsManager;
    std::unique_ptr<MapTileDatabaseManager> m_database;
    std::unique_ptr<MapManager> m_mapManager;
    std::unique_ptr<MapTileManager> m_tileManager;
};

#endif // MAPTILESERVICES_H
