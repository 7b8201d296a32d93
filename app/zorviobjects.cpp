/*
 * Wires the program's objects together as plain pointers handed from one constructor to the next.
 * The tile services come first, then the map model, whose view the position, track, route and
 * place lists share, and last the objects that combine several of these. Calls run in one order:
 * constructor, build(), publish(), and save() at quit. publish() lends the objects to QML by name,
 * while ownership stays with the members here.
 */
#include "app/zorviobjects.h"

#include "app/gridimageprovider.h"
#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "export/mapmaker.h"
#include "export/maptiledownloader.h"
#include "poi/geocaches.h"
#include "poi/landmarks.h"
#include "poi/selectionpoint.h"
#include "positioning/geoposition.h"
#include "positioning/geopositionforwards.h"
#include "positioning/geopositions.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/wmsmanager.h"
#include "tracks/routemanager.h"
#include "tracks/track.h"
#include "tracks/trackmanager.h"

#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QQmlEngine>

namespace {

// The one provider of the tiles of a list's tracks, which finds each by the id in the URL.
template<typename TrackList> QQuickImageProvider *trackTileProvider(TrackList *tracks)
{
    // The provider keeps the bare list pointer and belongs to the engine, so no page may ask for
    // an image once the list is gone; Zorvi::save() clears the view's source before the objects
    // go.
    return new GridImageProvider(tracks, [tracks](const QString &id, QSize *size) {
        return tracks->requestImage(id, size, QSize());
    });
}

} // namespace

// Members initialise in the header's order, which this list relies on: settingsPath() reads
// m_settingsFolder, and m_tiles takes m_network. Given no manager, m_network points at
// m_ownNetwork; given one, m_ownNetwork stays null and the caller's is not deleted here.
ZorviObjects::ZorviObjects(const QDir &settingsFolder, const QString &databaseFile,
                           QNetworkAccessManager *network)
    : m_settingsFolder(settingsFolder)
    , m_ownNetwork(network ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_network(network ? network : m_ownNetwork.get())
    , m_tiles(std::make_unique<MapTileServices>(settingsPath("wms_settings.ini"), databaseFile,
                                                m_network))
{ }

// Defined here because the header only forward-declares the members' types, and unique_ptr needs
// them complete to delete them.
ZorviObjects::~ZorviObjects() = default;

QString ZorviObjects::settingsPath(const char *fileName) const
{
    return m_settingsFolder.absoluteFilePath(QString::fromLatin1(fileName));
}

// Each constructor takes pointers made above it. A new member needs its place both here and in the
// header, whose declaration order decides what is deleted first.
void ZorviObjects::build(const Setup &setup)
{
    // The start-up checks have used the database here. The servers are recorded on its thread,
    // where another program's write lock keeps no window waiting.
    m_tiles->startDatabaseThread();
    m_tiles->buildTileRoad(settingsPath("map_settings.ini"),
                           setup.maxTilesInMem > 0 ? setup.maxTilesInMem
                                                   : MapTileManager::DefaultMaxTilesInMem);
    // isBuilt() turns true with this assignment, while the members made below are still null.
    m_mapAreaModel = std::make_unique<MapAreaModel>(tileManager(), mapManager(), setup.rows,
                                                    setup.cols, setup.maxTileWidthToShowLandmarks);
    // Borrowed from the map model, which is declared before all who receive it and so outlives
    // them.
    MapView *view = m_mapAreaModel->view();
    m_geoPositions
        = std::make_unique<GeoPositions>(view, settingsPath("gps_settings.ini"), m_network);
    addDefaultSource();
    m_trackManager = std::make_unique<TrackManager>(view, m_geoPositions.get());
    m_layerModel = std::make_unique<LayerAreaModel>(m_mapAreaModel.get(), tileManager(),
                                                    mapManager(), QStringLiteral("layermodel"));
    // publish() registers the image provider under this same lower-case name; QML knows the object
    // as layerModel2.
    m_layerModel2 = std::make_unique<LayerAreaModel>(m_mapAreaModel.get(), tileManager(),
                                                     mapManager(), QStringLiteral("layermodel2"));
    m_routeManager
        = std::make_unique<RouteManager>(view, m_trackManager.get(), setup.routing, m_network);
    m_geocaches = std::make_unique<Geocaches>(view, m_geoPositions.get(), setup.geocacheDatabase);
    m_landmarks
        = std::make_unique<Landmarks>(view, m_geoPositions.get(), settingsPath("landmarks.db"));
    m_mapMaker = std::make_unique<MapMaker>(mapManager(), tileManager(), m_settingsFolder,
                                            m_routeManager.get());
    m_downloader
        = std::make_unique<MapTileDownloader>(mapManager(), tileManager(), m_routeManager.get());
    m_selectionPoint = std::make_unique<SelectionPoint>(view, m_geoPositions.get(),
                                                        m_landmarks.get(), m_geocaches.get());
    m_geoPosForwards = std::make_unique<GeoPositionForwards>(
        m_geoPositions.get(), settingsPath("gps_forwards.ini"), m_network);
}

// The handset's own source; a later start restores its own "Device default", which refuses
// this one.
void ZorviObjects::addDefaultSource()
{
    auto source
        = std::make_unique<GeoPosition>(QStringLiteral("Device default"), QStringLiteral("red"));
    // On true the list has taken the source over, so the local owner lets go; on false it still
    // owns the source and deletes it on return.
    if (m_geoPositions->addGeoPosition(source.get(), true))
        source.release();
}

// Needs build() first, as it dereferences its members, and must precede loading a page, whose
// bindings look these names up.
void ZorviObjects::publish(QQmlEngine *engine) const
{
    QQmlContext *context = engine->rootContext();
    // The engine takes ownership of a provider, unlike the objects set as context properties.
    engine->addImageProvider(QStringLiteral("map"), m_mapAreaModel->createImageProvider());
    context->setContextProperty(QStringLiteral("mapAreaModel"), m_mapAreaModel.get());
    context->setContextProperty(QStringLiteral("landmarks"), m_landmarks.get());
    context->setContextProperty(QStringLiteral("mapMaker"), m_mapMaker.get());
    context->setContextProperty(QStringLiteral("layerModel"), m_layerModel.get());
    engine->addImageProvider(QStringLiteral("layermodel"), m_layerModel->createImageProvider());
    context->setContextProperty(QStringLiteral("layerModel2"), m_layerModel2.get());
    engine->addImageProvider(QStringLiteral("layermodel2"), m_layerModel2->createImageProvider());
    context->setContextProperty(QStringLiteral("downloader"), m_downloader.get());
    context->setContextProperty(QStringLiteral("tileManager"), tileManager());
    context->setContextProperty(QStringLiteral("geocaches"), m_geocaches.get());
    // A plain value taken once: QML does not see a later change.
    context->setContextProperty(QStringLiteral("geocachesDbExists"), m_geocaches->databaseExists());
    context->setContextProperty(QStringLiteral("routes"), m_routeManager.get());
    engine->addImageProvider(QStringLiteral("routes"), trackTileProvider(m_routeManager.get()));
    engine->addImageProvider(Track::RecordedImageProvider, trackTileProvider(m_trackManager.get()));
    context->setContextProperty(QStringLiteral("geoPositions"), m_geoPositions.get());
    context->setContextProperty(QStringLiteral("selectionPoint"), m_selectionPoint.get());
    context->setContextProperty(QStringLiteral("trackManager"), m_trackManager.get());
    context->setContextProperty(QStringLiteral("geoPosForwards"), m_geoPosForwards.get());
    context->setContextProperty(QStringLiteral("wmsManager"), wmsManager());
    context->setContextProperty(QStringLiteral("mapManager"), mapManager());
}

QStringList ZorviObjects::save()
{
    QStringList failures;
    m_tiles->saveRegistries(&failures);
    // Downloaded tiles that another program's lock still keeps out are lost with the close: said
    // with the files, as the window showing notices is gone.
    const QMetaObject::Connection lost
        = QObject::connect(databaseManager(), &MapTileDatabaseManager::databaseError,
                           [&failures](const QString &error) { failures << error; });
    m_tiles->closeDatabase();
    // The lambda writes to a local list by reference, so the connection must not outlive this
    // call.
    QObject::disconnect(lost);
    QString failure;
    // The null checks let save() run without build(), when only the tile services exist.
    if (m_geoPosForwards && !m_geoPosForwards->saveIfChanged(&failure))
        failures << failure;
    if (m_geoPositions && !m_geoPositions->saveIfChanged(&failure))
        failures << failure;
    // Empty when all went well; Zorvi::save() prints each entry and turns any into exit code 1.
    return failures;
}

// This getter and the three below look inside MapTileServices, which the header only
// forward-declares, so they cannot be inline there.
WMSManager *ZorviObjects::wmsManager() const
{
    return m_tiles->wmsManager();
}

MapTileDatabaseManager *ZorviObjects::databaseManager() const
{
    return m_tiles->databaseManager();
}

MapManager *ZorviObjects::mapManager() const
{
    return m_tiles->mapManager();
}

MapTileManager *ZorviObjects::tileManager() const
{
    return m_tiles->tileManager();
}
