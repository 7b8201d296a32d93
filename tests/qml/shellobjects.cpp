#include "shellobjects.h"

#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "export/mapmaker.h"
#include "export/maptiledownloader.h"
#include "poi/geocaches.h"
#include "poi/landmarks.h"
#include "poi/selectionpoint.h"
#include "positioning/geopositionforwards.h"
#include "positioning/geopositions.h"
#include "tests/tiles/registryteardown.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsmanager.h"
#include "tracks/routemanager.h"
#include "tracks/trackmanager.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QQmlEngine>

#include <utility>

ShellObjects::ShellObjects(const QString &folder, int rows, int cols)
{
    const QDir dir(folder);
    network = new QNetworkAccessManager(this);
    wmsManager = new WMSManager(dir.filePath(QStringLiteral("wms_settings.ini")), network, this);
    wmsManager->setSaveOnDestroy(false);
    wmsManager->loadSettings();
    mapManager = new MapManager(dir.filePath(QStringLiteral("map_settings.ini")), wmsManager);
    mapManager->setParent(this);
    mapManager->loadSettings();
    database = new MapTileDatabaseManager(dir.filePath(QStringLiteral("wms.db")));
    database->setParent(this);
    database->init();
    database->saveWmsClients(wmsManager->clients());
    tileManager = new MapTileManager(MapTileManager::DefaultMaxTilesInMem);
    tileManager->setParent(this);
    for (WMSClient *client : wmsManager->clients())
        tileManager->addWmsClient(client);
    tileManager->setDatabaseManager(database);
    database->setTileManager(tileManager);
    mapAreaModel = new MapAreaModel(tileManager, mapManager, rows, cols, -1, this);
    geoPositions
        = new GeoPositions(mapAreaModel, dir.filePath(QStringLiteral("gps_settings.ini")), network);
    geoPositions->setParent(this);
    trackManager = new TrackManager(mapAreaModel, geoPositions);
    trackManager->setParent(this);
    layerModel = new LayerAreaModel(mapAreaModel, tileManager, mapManager,
                                    QStringLiteral("layermodel"), this);
    layerModel2 = new LayerAreaModel(mapAreaModel, tileManager, mapManager,
                                     QStringLiteral("layermodel2"), this);
    routes = new RouteManager(mapAreaModel, trackManager);
    routes->setParent(this);
    geocaches
        = new Geocaches(mapAreaModel, geoPositions, dir.filePath(QStringLiteral("caches.db")));
    geocaches->setParent(this);
    landmarks = new Landmarks(mapAreaModel, geoPositions);
    landmarks->setParent(this);
    mapMaker = new MapMaker(mapManager, tileManager, dir, routes);
    mapMaker->setParent(this);
    downloader = new MapTileDownloader(mapManager, tileManager, routes);
    downloader->setParent(this);
    selectionPoint = new SelectionPoint(mapAreaModel, geoPositions, landmarks, geocaches);
    selectionPoint->setParent(this);
    geoPosForwards = new GeoPositionForwards(
        geoPositions, dir.filePath(QStringLiteral("gps_forwards.ini")), network);
    geoPosForwards->setParent(this);
}

ShellObjects::~ShellObjects()
{
    deleteWithContents(std::exchange(mapManager, nullptr));
    deleteWithContents(std::exchange(wmsManager, nullptr));
}

void ShellObjects::showMap(const QString &mapName, double latitude, double longitude, double scale)
{
    const QString layerName = QStringLiteral("demo");
    mapAreaModel->applyMap(latitude, longitude, mapName, layerName, scale);
}

void ShellObjects::publish(QQmlEngine *engine, int screenWidth, int screenHeight)
{
    QQmlContext *context = engine->rootContext();
    context->setContextProperty(QStringLiteral("screenWidth"), screenWidth);
    context->setContextProperty(QStringLiteral("screenHeight"), screenHeight);
    context->setContextProperty(QStringLiteral("app"), &app);
    context->setContextProperty(QStringLiteral("version"), QStringLiteral("test"));
    context->setContextProperty(QStringLiteral("mapAreaModel"), mapAreaModel);
    engine->addImageProvider(QStringLiteral("map"), mapAreaModel->createImageProvider());
    context->setContextProperty(QStringLiteral("layerModel"), layerModel);
    engine->addImageProvider(QStringLiteral("layermodel"), layerModel->createImageProvider());
    context->setContextProperty(QStringLiteral("layerModel2"), layerModel2);
    engine->addImageProvider(QStringLiteral("layermodel2"), layerModel2->createImageProvider());
    context->setContextProperty(QStringLiteral("tileManager"), tileManager);
    context->setContextProperty(QStringLiteral("mapManager"), mapManager);
    context->setContextProperty(QStringLiteral("wmsManager"), wmsManager);
    context->setContextProperty(QStringLiteral("geoPositions"), geoPositions);
    context->setContextProperty(QStringLiteral("trackManager"), trackManager);
    context->setContextProperty(QStringLiteral("routes"), routes);
    context->setContextProperty(QStringLiteral("geocaches"), geocaches);
    context->setContextProperty(QStringLiteral("geocachesDbExists"), false);
    context->setContextProperty(QStringLiteral("landmarks"), landmarks);
    context->setContextProperty(QStringLiteral("mapMaker"), mapMaker);
    context->setContextProperty(QStringLiteral("downloader"), downloader);
    context->setContextProperty(QStringLiteral("selectionPoint"), selectionPoint);
    context->setContextProperty(QStringLiteral("geoPosForwards"), geoPosForwards);
}
