#ifndef MAPTILEDOWNLOADER_H
#define MAPTILEDOWNLOADER_H

#include "export/areacorners.h"
#include "export/downloadwalk.h"
#include "export/tilejob.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>

class MapManager;
class MapTile;
class MapTileManager;
class RouteManager;

// Downloads every tile of an area, or within a kilometre of a route, of several layers in turn
// into the tile database, skipping the tiles stored already.
//
// Tiles are handed to the broker through a TileJob, a bounded window at a time; the job stops
// when the user switches WMS off. Downloaded tiles are confirmed written to the database in
// groups; a group held up by another writer's lock is waited for (the database says so), the first
// group the database could not store stops the job with the database's reason, and a later job
// fetches what is missing. The job ends with done() only when every
// tile is stored; otherwise error() says how many are not. GUI thread only; no lock.
class MapTileDownloader : public QObject
{
    Q_OBJECT

public:
    // Requests of a job out at once; more are looked up when half of them have come back.
    static constexpr int RequestWindow = 192;
    // Ground units around every route point.
    static constexpr double RouteRadius = 1000.0;
    // Downloaded tiles confirmed stored at a time, and groups of them waiting to be confirmed
    // at most: no more is asked for while the database lags behind, so memory stays flat.
    static constexpr int StoreCheck = 500;
    static constexpr int MaxStoreChecks = 2;
    // Failures in a row, as many as a hand-over, that stop a job: the server is down.
    static constexpr int FailedRun = RequestWindow / 2;
    // How often a job looks whether the user has switched WMS off while no tile comes.
    static constexpr int OfflineCheckMs = 500;
    // Shortest time between two progress messages.
    static constexpr qint64 ProgressIntervalMs = 500;

    MapTileDownloader(MapManager *maps, MapTileManager *tiles, RouteManager *routes);
    // Aborts a job.
    ~MapTileDownloader() override;

public slots:
    // Corners in the grid of the enabled layers (easting, northing); refused without a layer
    // and while a job runs.
    bool setLowerLeft(int x, int y);
    bool setUpperRight(int x, int y);
    bool lowerLeftSet();
    bool upperRightSet();
    // A layer is one server's layer at one scale; all enabled layers share a grid.
    bool enableLayer(QString map, QString layer, double scale);
    bool disableLayer(QString map, QString layer, double scale);
    bool layersSet();
    void clearRoute();
    bool setRoute(int routeIndex);
    bool routeSet();
    bool isReady();
    void startDownloading();
    bool isInProgress();
    // Stops a running job; nothing while idle.
    void abort();
    void reset();

signals:
    void info(QString infoMessage);
    // The job ended with every tile stored.
    void done();
    // The job ended or could not start, and the tiles it names are not stored.
    void error(QString errorMessage);

private slots:
    void addTile(const MapTile &tile);
    void processTileDownloadFailure(uint key, const QString &reason);
    void checkStoredTiles(const QString &failure);

private:
    // A downloaded tile: its layer and its lower-left corner.
    struct StoredTile
    {
        const Layer *layer = nullptr;
        double west = 0.0;
        double south = 0.0;
    };
    int indexOf(const Layer &layer) const;
    QString refusalToStart() const;
    TileJob::Fed handOverMore(int room);
    bool startNextLayer();
    DownloadWalk walkOf(const Layer *layer) const;
    bool handOver(const QList<MapTile> &tiles);
    bool userWentOffline();
    bool progressDue();
    QString layerText() const;
    qint64 tilesLeftAfterLayer() const;
    void askForStoreCheck();
    void finishWhenStored();
    void stop(const QString &message);
    void endJob();

    MapManager *m_mapManager;
    MapTileManager *m_tileManager;
    TileJob m_tiles;
    RouteManager *m_routeManager;

    AreaCorners m_corners;
    // Owned one by one: the tiles' keys hold their layer's address.
    std::vector<std::unique_ptr<Layer>> m_layers;
    QList<GeoCoordinate> m_route;
    int m_epsg = -1;

    // The job. Its layers stay until the next job, while the cache may still hold their tiles.
    bool m_inProgress = false;
    std::vector<std::unique_ptr<Layer>> m_jobLayers;
    QList<GeoCoordinate> m_jobRoute;
    AreaCorners m_jobCorners;
    int m_layerIndex = -1;
    std::optional<DownloadWalk> m_walk;
    bool m_layerAnnounced = false;
    // Tiles of the current layer not yet looked up, plus those out.
    qint64 m_left = 0;
    qint64 m_failed = 0;
    // Failures since the last tile that came.
    int m_failedInARow = 0;
    // Downloaded tiles not yet confirmed stored, and the groups asked about.
    QVector<StoredTile> m_downloaded;
    QQueue<QVector<StoredTile>> m_storeChecks;
    bool m_userOnline = false;
    QTimer m_offlineCheck;
    QElapsedTimer m_sinceProgress;
};

#endif // MAPTILEDOWNLOADER_H
