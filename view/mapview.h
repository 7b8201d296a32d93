#ifndef MAPVIEW_H
#define MAPVIEW_H

#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "geo/projectedpoint.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QString>

class Layer;

// What the map on screen shows: the layer and size of the tile grid, its bounds and centre and
// the shift of its last rebuild, with the conversions between grid pixels, projected
// coordinates and WGS84 degrees. The map grid model keeps it current and announces its changes
// through it, so that what draws over the map or moves it needs nothing of the grid model.
//
// Grid pixels have their origin at the top-left corner of the grid, x to the right and y
// downward. GUI thread only.
class MapView : public QObject
{
    Q_OBJECT

public:
    // A negative landmark threshold becomes 20000 metres of tile width.
    MapView(int rows, int cols, int maxTileWidthToShowLandmarks, QObject *parent = nullptr);

    // A layer with a usable grid is shown.
    bool hasView() const;
    int epsg() const { return m_epsg; }
    const Layer *getCurrentLayer() const { return m_layer; }
    // Metres per pixel; 0 without a view.
    double getPixelWidth() const;
    // Landmarks and geocaches are drawn only on tiles at most as wide as the threshold.
    bool showLandmarks() const;
    BoundingBox getBounds() const { return m_bounds; }
    const GeoCoordinate &center() const { return m_center; }
    // The shift of the last rebuild: a point fixed on the ground now lies at its old pixel
    // minus this offset (same scale).
    QPoint gridOffset() const { return m_gridOffset; }
    int rowsCount() const { return m_rows; }
    int colsCount() const { return m_cols; }
    int gridHeight() const { return m_gridHeight; }

    ProjectedPoint projectedAt(double pixelX, double pixelY) const;
    // Projected points are (easting, northing) as QPoint; (-1, -1) without a view.
    QPoint toPixelCoordinate(double east, double north) const;
    QPoint latLonToPixelCoordinate(double lat, double lon) const;
    // (-1, -1) for a coordinate that is not valid.
    QPoint geoCoordinateToPixelCoordinate(const GeoCoordinate &coord) const;
    // (longitude, latitude) of a grid pixel.
    QPointF toLatLonCoordinate(int pixelX, int pixelY) const;
    // Whole easting and northing of a grid pixel; (0, 0) without a view.
    QPoint toCoordinate(int pixelX, int pixelY) const;
    bool latLonInsideBounds(double lat, double lon) const;
    // Metres between two grid pixels whose y count upward from the lower edge.
    double distance(int pixel1x, int pixel1y, int pixel2x, int pixel2y) const;

    // Asks the grid to move so that coord lies offsetPixels behind the centre along a course
    // of direction degrees (0: at the centre); a centre outside the layer is not taken.
    void setCenterToGeoCoordinate(const GeoCoordinate &coord, int offsetPixels, int direction);

    // For the grid model. A null layer leaves the last code and width for the text services.
    void setLayer(const Layer *layer);
    void setGridSize(int rows, int cols);
    void setCenter(const GeoCoordinate &centre) { m_center = centre; }
    void setBounds(const BoundingBox &bounds) { m_bounds = bounds; }
    void setGridOffset(QPoint offset) { m_gridOffset = offset; }
    void announceLayer();
    void announceBounds();
    void announceGridSize();

signals:
    void boundsChanged(GeoCoordinate topLeft, GeoCoordinate bottomRight);
    void layerChanged(double pixelWidthInMeters, QString title);
    void rowsAndColsChanged(int rows, int cols);
    // The grid model rebuilds the grid around the centre.
    void centerRequested(GeoCoordinate centre);

private:
    ProjectedPoint lowerLeft() const { return m_bounds.projectedLowerLeft(m_epsg); }

    const Layer *m_layer = nullptr;
    int m_epsg = 0;
    double m_pixelWidth = 0.0;
    int m_rows = 5;
    int m_cols = 5;
    int m_gridHeight = 0;
    int m_maxTileWidthToShowLandmarks = 20000;
    GeoCoordinate m_center;
    BoundingBox m_bounds;
    QPoint m_gridOffset;
};

#endif // MAPVIEW_H
