#ifndef ZORVIOBJECTS_H
#define ZORVIOBJECTS_H

#include <QDir>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class GeoPositionForwards;
class GeoPositions;
class Geocaches;
class Landmarks;
class LayerAreaModel;
class MapAreaModel;
class MapManager;
class MapMaker;
class MapTileDatabaseManager;
class MapTileDownloader;
class MapTileManager;
class MapTileServices;
class QNetworkAccessManager;
class QQmlEngine;
class RouteManager;
class SelectionPoint;
class TrackManager;
class WMSManager;

// The program's long-lived objects. This is the one place that makes them, in the start-up's
// order, owns them, saves their files at quit in the program's order, and deletes each before
// what it uses. The program, its QML tests and the benchmarks all build through here; a test
// hands in what it replaces: the settings folder, the database file, the network manager.
//
// Two phases, as the start-up has them: the constructor makes the network manager, the server
// registry and the tile database, which the start-up checks use on this thread; build() starts
// the database's own thread once the checks have passed and then makes the rest.
class ZorviObjects
{
public:
    // What "settings.ini" gives the objects of build().
    struct Setup
    {
        int rows = 5;
        int cols = 7;
        // The broker's default for 0 or less: a cache of no tiles would refuse every tile it
        // is about to announce.
        int maxTilesInMem = 0;
        int maxTileWidthToShowLandmarks = -1;
        // The other program's geocache database.
        QString geocacheDatabase;
        // The "[routing]" group: the routing provider, its parameters and the time limit.
        QVariantMap routing;
    };

    // Without a network manager one is made here; a given one must outlive this.
    ZorviObjects(const QDir &settingsFolder, const QString &databaseFile,
                 QNetworkAccessManager *network = nullptr);
    // Members go in the reverse order of their making, each before what it uses.
    ~ZorviObjects();

    ZorviObjects(const ZorviObjects &) = delete;
    ZorviObjects &operator=(const ZorviObjects &) = delete;

    // The rest of the object graph, after the start-up checks.
    void build(const Setup &setup);
    bool isBuilt() const { return m_mapAreaModel != nullptr; }
    // The objects and image providers of the QML interface, in the program's order; the
    // application object, the version and the screen size are the caller's.
    void publish(QQmlEngine *engine) const;
    // At quit, after "settings.ini": "map_settings.ini" and "wms_settings.ini", the tile
    // database closed with its queued tiles written, then "gps_forwards.ini" while every
    // source still exists and "gps_settings.ini". Which files were not saved and why, and
    // downloaded tiles that could not be stored.
    QStringList save();

    const QDir &settingsFolder() const { return m_settingsFolder; }
    QNetworkAccessManager *network() const { return m_network; }
    MapTileServices &tiles() const { return *m_tiles; }
    WMSManager *wmsManager() const;
    MapTileDatabaseManager *databaseManager() const;
    MapManager *mapManager() const;
    MapTileManager *tileManager() const;
    MapAreaModel *mapAreaModel() const { return m_mapAreaModel.get(); }
    GeoPositions *geoPositions() const { return m_geoPositions.get(); }
    TrackManager *trackManager() const { return m_trackManager.get(); }
    LayerAreaModel *layerModel() const { return m_layerModel.get(); }
    LayerAreaModel *layerModel2() const { return m_layerModel2.get(); }
    RouteManager *routeManager() const { return m_routeManager.get(); }
    Geocaches *geocaches() const { return m_geocaches.get(); }
    Landmarks *landmarks() const { return m_landmarks.get(); }
    MapMaker *mapMaker() const { return m_mapMaker.get(); }
    MapTileDownloader *downloader() const { return m_downloader.get(); }
    SelectionPoint *selectionPoint() const { return m_selectionPoint.get(); }
    GeoPositionForwards *geoPosForwards() const { return m_geoPosForwards.get(); }

private:
    QString settingsPath(const char *fileName) const;
    void addDefaultSource();

    QDir m_settingsFolder;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<MapTileServices> m_tiles;
    std::unique_ptr<MapAreaModel> m_mapAreaModel;
    std::unique_ptr<GeoPositions> m_geoPositions;
    std::unique_ptr<TrackManager> m_trackManager;
    std::unique_ptr<LayerAreaModel> m_layerModel;
    std::unique_ptr<LayerAreaModel> m_layerModel2;
    std::unique_ptr<RouteManager> m_routeManager;
    std::unique_ptr<Geocaches> m_geocaches;
    std::unique_ptr<Landmarks> m_landmarks;
    std::unique_ptr<MapMaker> m_mapMaker;
    std::unique_ptr<MapTileDownloader> m_downloader;
    std::unique_ptr<SelectionPoint> m_selectionPoint;
    std::unique_ptr<GeoPositionForwards> m_geoPosForwards;
};

#endif // ZORVIOBJECTS_H
