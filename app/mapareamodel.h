#ifndef MAPAREAMODEL_H
#define MAPAREAMODEL_H

#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QPoint>
#include <QPointF>
#include <QStringList>
#include <QTimer>
#include <QVector>

class Layer;
class Map;
class MapManager;
class MapTile;
class MapTileManager;
class QQuickImageProvider;

// The grid of map tiles that the map view shows: rows × cols tiles of the current layer of the
// current map around a centre, as a flat list of cells (row-major from the top, one image URL
// each) and through the image provider "map". It hands the tiles of every rebuild to the tile
// broker in one batch, turns arriving tiles into change notices, zooms in two phases (the new
// grid is prepared while QML animates the old one and shown by finishZoom or its first tile),
// and converts between grid pixels, projected coordinates and WGS84 degrees.
//
// Grid pixels have their origin at the top-left corner of the grid, x to the right and y
// downward. Everything runs on the GUI thread; signals and notices go out with the lock free,
// so their receivers may call any slot.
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

    const GeoCoordinate &center() const { return m_center; }
    // The shift of the last rebuild: a point fixed on the ground now lies at its old pixel
    // minus this offset (same scale).
    QPoint gridOffset() const { return m_gridOffset; }
    int visibleRows() const { return m_visibleRows; }
    int visibleCols() const { return m_visibleCols; }

public slots:
    void setMap(const QString &mapName);
    Map *map() const { return m_map; }
    void portraitMode(bool on);
    bool inPortrait() const { return m_rows > m_cols; }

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

    void updateTile(MapTile *tile);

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

    int epsg() const { return m_epsg; }
    BoundingBox getBounds() const { return m_viewBox; }
    int rowsCount() const { return m_rows; }
    int colsCount() const { return m_cols; }

    QString latLonToString(double lat, double lon, const QString &format) const;
    // (latitude, longitude) of a text in one of the formats of latLonToString; (0, 0) when the
    // text is not one.
    QPointF stringToLatLon(const QString &string) const;

signals:
    void centerPosChanged(QPoint centerPos);
    void boundsChanged(GeoCoordinate topLeft, GeoCoordinate bottomRight);
    void layerChanged(double pixelWidthInMeters, QString title);
    void rowsAndColsChanged(int rows, int cols);
    void gotFirstTile();

private slots:
    void reRequestMapTiles();

private:
    // What a change has to announce, collected under the lock and emitted after it.
    struct Notices
    {
        bool layer = false;
        bool view = false;
        double pixelWidth = 0.0;
        QString title;
        GeoCoordinate topLeft;
        GeoCoordinate bottomRight;
        QPoint centerPos;
        QList<int> cells;
    };

    bool hasView() const;
    bool zoomPending() const { return m_pendingBox.hasCoordinates(); }
    void rebuild(const GeoCoordinate &centre, Notices notices);
    double zoom(int pixelX, int pixelY, bool notifyFound, bool in);
    void buildGrid(const Layer *layer, BoundingBox *box, bool zoom);
    void fillCells(const QList<int> &cells);
    void flush(Notices &notices, bool offline);
    void dropPendingZoom(Notices &notices);
    void adoptPendingZoom(Notices &notices);
    void announceView(Notices &notices);
    void emitNotices(const Notices &notices);
    void setShownLayer(Layer *layer, Notices &notices);
    QList<int> cellsWaitingFor(uint key) const;
    bool isWindowCell(int cell) const;
    QPoint pixelOf(const GeoCoordinate &coord) const;
    ProjectedPoint projectedAt(double pixelX, double pixelY) const;
    ProjectedPoint viewLowerLeft() const { return m_viewBox.projectedLowerLeft(m_epsg); }

    int m_rows = 5;
    int m_cols = 5;
    int m_gridHeight = 0;
    int m_visibleRows = 3;
    int m_visibleCols = 3;
    int m_maxTileWidthToShowLandmarks = 20000;
    QTimer m_reRequestTimer;
    Map *m_map = nullptr;
    // The layer of the grid on screen, owned by the map; null without a map.
    Layer *m_layer = nullptr;
    MapTileManager *m_tileManager = nullptr;
    MapManager *m_mapManager = nullptr;
    int m_epsg = 0;
    // Metres per pixel of the grid on screen; a zoom changes the layer's own width before its
    // grid is shown.
    double m_pixelWidth = 0.0;
    GeoCoordinate m_center;
    QVector<uint> m_keys;
    // Cells whose tile has not arrived; a tile fills every waiting cell of its key once.
    QVector<bool> m_waiting;
    // Cells filled while a zoom runs, announced when its grid is shown.
    QList<int> m_queuedCells;
    // Something of the current grid has been shown; until then every cell reads empty.
    bool m_shown = false;
    bool m_settled = true;
    BoundingBox m_viewBox;
    BoundingBox m_pendingBox;
    QPoint m_gridOffset;
    mutable QMutex m_mutex;
};

#endif // MAPAREAMODEL_H
