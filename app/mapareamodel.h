#ifndef MAPAREAMODEL_H
#define MAPAREAMODEL_H

#include "app/showncells.h"
#include "app/tilegrid.h"
#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "view/mapview.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVector>

class Layer;
class Map;
class MapManager;
class MapTile;
class MapTileManager;
class QQuickImageProvider;
class WMSClient;

// The grid of map tiles that the map view shows: rows × cols tiles of the current layer of the
// current map around a centre, as a flat list of cells (row-major from the top, one image URL
// each; a grid moved by whole tiles moves the cells it keeps, so QML reloads only the cells that
// come in) and through the image provider "map". It hands the tiles of every rebuild to the tile
// broker in one batch, turns arriving tiles into change notices, zooms in two phases (the new
// grid is prepared while QML animates the old one and shown by finishZoom or its first tile),
// and converts between grid pixels, projected coordinates and WGS84 degrees.
//
// What the grid shows is kept in its MapView, which the objects drawn over the map read; the
// view's signals come out of this model too. Grid pixels have their origin at the top-left
// corner of the grid, x to the right and y downward. GUI thread only.
class MapAreaModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { ImageUrlRole = Qt::UserRole + 1, TextRole };

    // Sizes other than 3, 5, 7, 9 and 11 become 5; a negative landmark threshold becomes
    // 20000. Neither manager is owned.
    MapAreaModel(MapTileManager *tileManager, MapManager *mapManager, int rows, int cols,
                 int maxTileWidthToShowLandmarks, QObject *parent = nullptr);
    ~MapAreaModel() override;

    // A provider for the QML engine, which owns it; it answers null images once this model is
    // gone.
    QQuickImageProvider *createImageProvider();
    QImage requestImage(const QString &id, QSize *size);

    // One column: QML lays the cells out in a grid of colsCount() columns itself.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows a map at the saved centre and scale; a name no map has, or a map without layers,
    // leaves the model without a map.
    void applyMap(double latitude, double longitude, const QString &mapName,
                  const QString &layerName, double scale);

    // The state of the map on screen, for the objects drawn over it.
    MapView *view() { return &m_view; }
    const GeoCoordinate &center() const { return m_view.center(); }
    QPoint gridOffset() const { return m_view.gridOffset(); }
    int visibleRows() const { return m_visibleRows; }
    int visibleCols() const { return m_visibleCols; }

public slots:
    void setMap(const QString &mapName);
    Map *map() const { return m_map; }
    void portraitMode(bool on);
    // The size of the map's view in pixels, for which tiles go first; empty when the view shows
    // more than a plain rectangle around the centre.
    void setViewSize(int width, int height);
    // The part of the grid on screen, in cells, centred on the centre.
    QSizeF screenExtent() const;
    bool inPortrait() const { return m_view.rowsCount() > m_view.colsCount(); }
    // The grid pixel of the centre, as centerPosChanged gives it; (-1, -1) without a map. The
    // page asks when it is made: the start announces the view before the page exists.
    QPoint centerPos() const;

    // Zoom one step around a grid pixel (pixelX -1: the centre); the ratio of the step, 1.0
    // when nothing changed.
    double zoomIn(int pixelX, int pixelY, bool notifyFound);
    double zoomOut(int pixelX, int pixelY, bool notifyFound);
    double zoomInRatio() const;
    double zoomOutRatio() const;
    void finishZoom();

    void setCenterToGeoCoordinate(const GeoCoordinate &coord, int offsetPixels, int direction);
    void setCenterToGeoCoordinate(const GeoCoordinate &coord, int offsetPixels);
    void setCenterToGeoCoordinate(const GeoCoordinate &coord);
    void setCenterToLatLon(double lat, double lon);
    void setCenter(double coordX, double coordY);
    void setCenterToPixelPos(int pixelX, int pixelY);

    void updateTile(const MapTile &tile);

    // Conversions. Projected points are (easting, northing) as QPoint; QPointF results are
    // (longitude, latitude) from toLatLonCoordinate and (latitude, longitude) otherwise.
    QPoint toCoordinate(int pixelX, int pixelY);
    QPointF toLatLonCoordinate(int pixelX, int pixelY) const;
    QPoint toPixelCoordinate(double coordX, double coordY) const;
    QPoint latLonToPixelCoordinate(double lat, double lon) const;
    QPoint geoCoordinateToPixelCoordinate(const GeoCoordinate &coord) const;
    bool latLonInsideBounds(double lat, double lon) const;
    QPoint latLonToNorthEast(double lat, double lon) const;
    QPointF northEastToLatLon(int e, int n) const;
    // Metres between two grid pixels whose y count upward from the lower edge.
    double distance(int pixel1x, int pixel1y, int pixel2x, int pixel2y) const;

    double getPixelWidth() const;
    bool showLandmarks() const;
    const Layer *getCurrentLayer() const;
    bool canZoomIn() const;
    bool canZoomOut() const;
    QString epsgName() const;
    QStringList layersWidthsAndScales() const;
    QString scaleString() const;
    QString layerTitle() const;
    QString layerName() const;
    QString mapName() const;

    int epsg() const { return m_view.epsg(); }
    BoundingBox getBounds() const { return m_view.getBounds(); }
    int rowsCount() const { return m_view.rowsCount(); }
    int colsCount() const { return m_view.colsCount(); }

    QString latLonToString(double lat, double lon, const QString &format) const;
    // (latitude, longitude) of a text in one of the formats of latLonToString; (0, 0) when the
    // text is not one, or names no place (minutes of 60, a latitude beyond 90, a grid point
    // outside the grid's zone).
    QPointF stringToLatLon(const QString &string) const;

signals:
    void centerPosChanged(QPoint centerPos);
    void boundsChanged(GeoCoordinate topLeft, GeoCoordinate bottomRight);
    void layerChanged(double pixelWidthInMeters, QString title);
    void rowsAndColsChanged(int rows, int cols);
    void gotFirstTile();

private slots:
    void reRequestMapTiles();
    void retryTile(uint key);
    void askServerAgain(const WMSClient *client);
    void recentre(const GeoCoordinate &centre);

private:
    // What a change has to announce once its grid is built.
    struct Notices
    {
        bool layer = false;
        bool view = false;
        QList<int> cells;
    };

    bool hasView() const;
    bool zoomPending() const { return m_pendingBox.hasCoordinates(); }
    void rebuild(const GeoCoordinate &centre, Notices notices);
    double zoom(int pixelX, int pixelY, bool notifyFound, bool in);
    void buildGrid(const Layer *layer, bool zoom);
    void flush(Notices &notices, bool offline);
    void dropPendingZoom(Notices &notices);
    void adoptPendingZoom(Notices &notices);
    void announceView(Notices &notices);
    void emitNotices(const Notices &notices);
    QString cellUrl(int cell) const;
    void showCells();
    void setShownLayer(const Layer *layer, Notices &notices);
    bool isWindowCell(int cell) const;
    const Layer *layer() const { return m_view.getCurrentLayer(); }

    // The layer of the grid on screen (owned by the map, null without a map), its size, bounds
    // and centre. A zoom changes the layer's own width before its grid is shown, so the view
    // keeps the width of the grid on screen.
    MapView m_view;
    int m_visibleRows = 3;
    int m_visibleCols = 3;
    QSize m_viewSize;
    QTimer m_reRequestTimer;
    Map *m_map = nullptr;
    MapTileManager *m_tileManager = nullptr;
    MapManager *m_mapManager = nullptr;
    TileGrid m_cells;
    // What QML was told each cell shows.
    ShownCells m_shownCells;
    // Cells filled while a zoom runs, announced when its grid is shown.
    QList<int> m_queuedCells;
    // Keys that failed and were asked for again since the last move, zoom or change of their
    // server: a tile is retried once, so that a server that always fails is not asked in a loop.
    QSet<uint> m_retriedKeys;
    // Something of the current grid has been shown; until then every cell reads empty.
    bool m_shown = false;
    bool m_settled = true;
    BoundingBox m_pendingBox;
};

#endif // MAPAREAMODEL_H
