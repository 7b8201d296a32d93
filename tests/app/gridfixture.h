#ifndef GRIDFIXTURE_H
#define GRIDFIXTURE_H

#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "tests/common/wmstestserver.h"
#include "tests/tiles/pngtile.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/queuedtile.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The tile road of the running system for the grid models, built as the program builds it: one
// WMS client of the MapServer fixture (or of a closed port, where every download fails) in the
// server registry, a tile broker and a real tile database on a thread of its own, and a map
// registry in a temporary folder. Maps are stacks of the fixture's raster layer of one code,
// given as tile widths per layer, coarsest first.
class GridFixture
{
public:
    static constexpr int TileSize = 256;
    static inline const QString ServerName = QStringLiteral("fixture");

    // Without a server URL the client points at a closed port.
    explicit GridFixture(const QUrl &serverUrl = QUrl(), int cacheSize = 2000)
        : m_services(buildServices(dir, &network, serverUrl, cacheSize))
        , client(*m_services->wmsManager()->clients().first())
        , wmsManager(*m_services->wmsManager())
        , tileManager(*m_services->tileManager())
        , mapManager(*m_services->mapManager())
        , database(m_services->databaseManager())
    { }

    // A map of the raster layer of the code; each entry of layerWidths is one layer copy with
    // those tile widths as its zoom steps, its tile grid anchored anchorShift (east, north)
    // away from the raster's corner.
    Map *addMap(const QString &name, int epsg, const QList<QList<double>> &layerWidths,
                const QString &type = QStringLiteral("baseMap"), QPointF anchorShift = QPointF())
    {
        auto *map = new Map;
        map->setName(name);
        map->setType(type);
        for (const QList<double> &widths : layerWidths) {
            Layer layer = rasterLayer(epsg, widths.first(), widths.last());
            layer.setBounds(layer.minx() + anchorShift.x(), layer.miny() + anchorShift.y(),
                            layer.maxx(), layer.maxy());
            QList<double> scales;
            for (double width : widths)
                scales.append(scaleForTileWidth(width, TileSize));
            map->addLayer(layer, scales);
        }
        return addMap(map);
    }

    // Registers the map, which the registry then owns; a refused one stays the fixture's.
    Map *addMap(Map *map)
    {
        if (!mapManager.addMap(map))
            m_refusedMaps.emplace_back(map);
        return map;
    }

    Layer rasterLayer(int epsg, double widestTile, double narrowestTile) const
    {
        return rasterLayerOf(&client, epsg, widestTile, narrowestTile);
    }

    // Near the middle of the fixture's raster of the code, inside a tile: away from the tile
    // corners that the raster's centre falls on.
    static GeoCoordinate viewCentre(int epsg)
    {
        const WmsTestRaster raster = wmsTestRaster(epsg);
        return GeoCoordinate((raster.minx + raster.maxx) / 2 + 123.4,
                             (raster.miny + raster.maxy) / 2 + 234.5, epsg);
    }

    // Puts the block of tiles around the centre into the memory cache.
    void cacheTiles(const Layer *layer, const GeoCoordinate &centre, int rows, int cols,
                    QRgb colour = qRgb(1, 2, 3))
    {
        for (MapTile tile : MapTile::tilesForView(layer, centre, rows, cols)) {
            tile.loadPng(pngTile(colour), false);
            tileManager.addTile(tile);
        }
    }

    // Stores the block of tiles around the centre in the tile database.
    void storeTiles(const Layer *layer, const GeoCoordinate &centre, int rows, int cols,
                    QRgb colour = qRgb(4, 5, 6))
    {
        QList<QueuedTile> rowsToWrite;
        const QByteArray bytes = pngTile(colour);
        for (const MapTile &tile : MapTile::tilesForView(layer, centre, rows, cols))
            rowsToWrite.append(
                { bytes, ServerName, layer->name(), tile.lowerLeft(), tile.scale() });
        database->writeTiles(rowsToWrite);
    }

    // Stops the database thread: lookups asked for meanwhile wait in its queue and are
    // answered back to back once it runs again.
    void pauseDatabase() { m_services->stopDatabaseThread(); }
    void resumeDatabase() { m_services->startDatabaseThread(); }

private:
    static Layer rasterLayerOf(WMSClient *client, int epsg, double widestTile, double narrowestTile)
    {
        const WmsTestRaster raster = wmsTestRaster(epsg);
        Layer layer(TileSize);
        layer.setName(raster.layerName);
        layer.setTitle(raster.layerName);
        layer.setEpsg(epsg);
        layer.setBounds(raster.minx, raster.miny, raster.maxx, raster.maxy);
        layer.setImageFormat(QStringLiteral("image/png"));
        layer.setWmsClient(client);
        const double widest = scaleForTileWidth(widestTile, TileSize);
        const double narrowest = scaleForTileWidth(narrowestTile, TileSize);
        layer.setScaleHintRange(std::min(widest, narrowest), std::max(widest, narrowest));
        layer.setScale(widest);
        return layer;
    }

    static std::unique_ptr<MapTileServices> buildServices(const QTemporaryDir &dir,
                                                          QNetworkAccessManager *network,
                                                          const QUrl &serverUrl, int cacheSize)
    {
        auto services
            = std::make_unique<MapTileServices>(dir.filePath(QStringLiteral("wms_settings.ini")),
                                                dir.filePath(QStringLiteral("tiles.db")), network);
        auto *client = new WMSClient(network, QStringLiteral("1.1.1"));
        client->setName(ServerName);
        client->setUrl(serverUrl.isEmpty() ? QStringLiteral("http://127.0.0.1:1/wms")
                                           : serverUrl.toString());
        // MapServer can take seconds a tile on a loaded machine.
        client->setTransferTimeout(60000);
        // The database records the server's layers; tiles of the other codes are not found.
        client->addLayer(new Layer(rasterLayerOf(client, Epsg::EtrsTm35Fin, 1000, 1000)));
        services->wmsManager()->addWms(client);
        services->databaseManager()->init();
        services->buildTileRoad(dir.filePath(QStringLiteral("map_settings.ini")), cacheSize);
        services->startDatabaseThread();
        return services;
    }

public:
    // First, so that they outlive everything that points at them.
    QTemporaryDir dir;
    QNetworkAccessManager network;

private:
    std::unique_ptr<MapTileServices> m_services;
    std::vector<std::unique_ptr<Map>> m_refusedMaps;

public:
    WMSClient &client;
    WMSManager &wmsManager;
    MapTileManager &tileManager;
    MapManager &mapManager;
    MapTileDatabaseManager *database = nullptr;
};

#endif // GRIDFIXTURE_H
