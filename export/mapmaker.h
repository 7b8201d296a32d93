#ifndef MAPMAKER_H
#define MAPMAKER_H

#include "export/areacorners.h"
#include "export/mapimagesaver.h"
#include "export/tilejob.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"

#include <QDir>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <atomic>
#include <memory>

class MapManager;
class MapTile;
class MapTileManager;
class QPainter;
class RouteManager;
class Track;
template<typename Result> class PoolTask;

// Composes a PNG map image of an area of one layer (or around a route) from the layer's tiles,
// draws routes on it and saves it with its OziExplorer calibration file in the settings folder.
//
// The image's corners lie on whole pixels of the layer's grid and its tiles on whole tiles of
// it, so the cut, the size and the calibration all come from the same integers. Tiles come
// from the broker through a TileJob, at most RequestWindow of them being fetched at once. The
// files are written off the GUI
// thread under temporary names and take their final names, never replacing a file, only when
// both are complete. GUI thread only; no lock.
class MapMaker : public QObject
{
    Q_OBJECT

public:
    // Tiles of one image at most, counted on the tile grid.
    static constexpr int MaxTiles = 1000;
    // Requests of a job out at once: enough to keep a client's requests busy, few enough that
    // none waits long behind the others.
    static constexpr int RequestWindow = 12;

    MapMaker(MapManager *maps, MapTileManager *tiles, const QDir &folder, RouteManager *routes);
    // Aborts a job; waits for files being saved.
    ~MapMaker() override;

public slots:
    // Corners in the layer's grid (easting, northing); refused without a layer and while a job
    // runs.
    bool setLowerLeft(int x, int y);
    bool setUpperRight(int x, int y);
    bool lowerLeftSet();
    bool isSaveRoutes();
    bool switchSaveRoutes();
    // A map of the route's area with a margin, the route drawn on it; route -1 is the own
    // track, each of its segments drawn apart.
    void routeToMapImage(QString map, QString layer, double scale, int routeIndex);
    void routeToMapImage(QString map, QString layer, double scale);
    bool setLayer(QString map, QString layer, double scale);
    QString getLayer();
    bool isReady();
    void makeMap();
    bool isInProgress();
    void abort();
    void reset();

signals:
    void info(QString infoMessage);
    // The image could not be made or saved; nothing was left behind.
    void error(QString errorMessage);

private slots:
    void addTile(const MapTile &tile);
    void processTileDownloadFailure(uint key, const QString &reason);

private:
    // The image in whole pixels of the layer's grid, counted from the grid's anchor (minx,
    // miny): columns eastwards, rows northwards.
    struct Frame
    {
        qint64 west = 0;
        qint64 south = 0;
        qint64 east = 0;
        qint64 north = 0;
        int width() const { return int(east - west); }
        int height() const { return int(north - south); }
    };

    static QList<QList<GeoCoordinate>> linesOf(const Track &track);
    bool frameOf(Frame *frame) const;
    static qint64 tileCount(const Frame &frame, int tileSize);
    bool takesCorners() const;
    bool startJob(const Frame &frame);
    TileJob::Fed requestNextCell();
    MapTile tileOf(const QPoint &cell) const;
    QPoint cellOf(const MapTile &tile) const;
    void drawTile(const QImage &tile, const QPoint &cell);
    int tilesLeft() const;
    void drawRoutes();
    void drawRoute(const QList<GeoCoordinate> &route);
    void saveImage();
    void onSaved();
    QString baseName() const;
    void endJob();
    void clearJobInput();

    MapManager *m_mapManager;
    TileJob m_tiles;
    QDir m_settingsFolder;
    RouteManager *m_routeManager;

    // The lines of the route of a route's map, drawn on their own.
    QList<QList<GeoCoordinate>> m_routeLines;
    bool m_saveRoutes = false;
    AreaCorners m_corners;
    Layer m_layer;

    // The job.
    bool m_inProgress = false;
    Frame m_frame;
    QImage m_canvas;
    std::unique_ptr<QPainter> m_painter;
    // Tile cells (column, row of the layer's grid) in the order asked for, and the next one.
    QList<QPoint> m_cells;
    int m_nextCell = 0;
    bool m_downloadAnnounced = false;
    PoolTask<MapImageSaver::Result> *m_saving = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancelSave;
};

#endif // MAPMAKER_H
