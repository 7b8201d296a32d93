#include "tiles/maptileservices.h"

#include "geo/map.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

MapTileServices::MapTileServices(const QString &wmsSettingsFile, const QString &databaseFile,
                                 QNetworkAccessManager *network)
    : m_wmsManager(std::make_unique<WMSManager>(wmsSettingsFile, network))
    , m_database(std::make_unique<MapTileDatabaseManager>(databaseFile))
{ }

MapTileServices::~MapTileServices()
{
    // Those who listen to the broker may be gone already: from here it tells nobody.
    if (m_tileManager)
        m_tileManager->blockSignals(true);
    settleTiles();
    stopDatabaseThread();
    // The broker and the maps point at the servers' clients and layers, the broker also at
    // the database.
    m_tileManager.reset();
    m_mapManager.reset();
    m_database.reset();
    m_wmsManager.reset();
}

void MapTileServices::startDatabaseThread()
{
    m_database->start();
}

void MapTileServices::stopDatabaseThread()
{
    m_database->stop();
}

void MapTileServices::buildTileRoad(const QString &mapSettingsFile, int maxTilesInMem)
{
    m_mapManager = std::make_unique<MapManager>(mapSettingsFile, m_wmsManager.get());
    m_mapManager->loadSettings();
    for (Map *map : m_wmsManager->takeImportedMaps()) {
        if (!m_mapManager->addMap(map))
            delete map;
    }
    m_tileManager = std::make_unique<MapTileManager>(maxTilesInMem);
    for (WMSClient *client : m_wmsManager->clients())
        m_tileManager->addWmsClient(client);
    QObject::connect(m_wmsManager.get(), &WMSManager::gotWms, m_tileManager.get(),
                     &MapTileManager::addWmsClient);
    m_tileManager->setDatabaseManager(m_database.get());
}

void MapTileServices::saveRegistries(QStringList *failures)
{
    QString failure;
    if (m_mapManager && !m_mapManager->saveIfChanged(&failure))
        failures->append(failure);
    if (!m_wmsManager->saveIfChanged(&failure))
        failures->append(failure);
}

void MapTileServices::closeDatabase()
{
    stopDatabaseThread();
    m_database->shutDown();
}

// Downloads under way come back to the broker as failed, and it deletes their tiles.
void MapTileServices::settleTiles()
{
    if (!m_tileManager)
        return;
    m_tileManager->disableWMS();
    m_tileManager->abortRequests();
}
