/*
 * Converts between grid pixels, projected coordinates and degrees by measuring from the projected
 * lower-left corner of the bounds. The results hold only while layer, grid size and bounds
 * describe the same grid, so all of them must be set before a conversion is trusted. The setters
 * emit nothing; the announce methods send the signals separately, once the state is complete.
 * Moving the map is only requested here, through centerRequested.
 */
#include "view/mapview.h"

#include "geo/layer.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double Pi = 3.1415926536;
constexpr int DefaultMaxTileWidthToShowLandmarks = 20000;

// Grid pixels and whole ground units, kept inside the range of int.
int toInt(double value)
{
    // NaN and infinities have no int value and become 0. Finite values are clamped first, because
    // converting a double outside int's range is undefined.
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

int nearestInt(double value)
{
    // Halves go up on both sides of zero, 2.5 to 3 and -2.5 to -2, so points shifted by whole
    // pixels round alike.
    return toInt(std::floor(value + 0.5));
}

} // namespace

MapView::MapView(int rows, int cols, int maxTileWidthToShowLandmarks, QObject *parent)
    : QObject(parent)
    , m_rows(rows)
    , m_cols(cols)
    , m_maxTileWidthToShowLandmarks(maxTileWidthToShowLandmarks < 0
                                        ? DefaultMaxTileWidthToShowLandmarks
                                        : maxTileWidthToShowLandmarks)
{ }

bool MapView::hasView() const
{
    return m_layer && m_pixelWidth > 0.0 && std::isfinite(m_pixelWidth) && m_gridHeight > 0;
}

double MapView::getPixelWidth() const
{
    return hasView() ? m_pixelWidth : 0.0;
}

bool MapView::showLandmarks() const
{
    // Without a view there is no tile width to compare, and the answer is true.
    return !hasView() || m_layer->tileWidth() <= m_maxTileWidthToShowLandmarks;
}

ProjectedPoint MapView::projectedAt(double pixelX, double pixelY) const
{
    const ProjectedPoint corner = lowerLeft();
    // Northing comes first in ProjectedPoint. Pixel y runs down while northing runs up: with a
    // grid 1280 pixels high and 2 units per pixel, y 0 lies 2560 above the corner and y 1280 on
    // it.
    return { corner.northing + m_pixelWidth * (m_gridHeight - pixelY),
             corner.easting + m_pixelWidth * pixelX };
}

QPoint MapView::toPixelCoordinate(double east, double north) const
{
    if (!hasView())
        return QPoint(-1, -1);
    const ProjectedPoint corner = lowerLeft();
    return QPoint(nearestInt((east - corner.easting) / m_pixelWidth),
                  nearestInt(m_gridHeight - (north - corner.northing) / m_pixelWidth));
}

QPoint MapView::latLonToPixelCoordinate(double lat, double lon) const
{
    const ProjectedPoint point = GeoCoordinate(lat, lon).toProjected(m_epsg);
    return toPixelCoordinate(point.easting, point.northing);
}

QPoint MapView::geoCoordinateToPixelCoordinate(const GeoCoordinate &coord) const
{
    if (!coord.isValid())
        return QPoint(-1, -1);
    return latLonToPixelCoordinate(coord.latitude(), coord.longitude());
}

QPointF MapView::toLatLonCoordinate(int pixelX, int pixelY) const
{
    if (!hasView())
        return QPointF();
    const ProjectedPoint point = projectedAt(pixelX, pixelY);
    const GeoCoordinate coord(point.easting, point.northing, m_epsg);
    return QPointF(coord.longitude(), coord.latitude());
}

QPoint MapView::toCoordinate(int pixelX, int pixelY) const
{
    if (!hasView())
        return QPoint();
    const ProjectedPoint point = projectedAt(pixelX, pixelY);
    return QPoint(toInt(point.easting), toInt(point.northing));
}

bool MapView::latLonInsideBounds(double lat, double lon) const
{
    if (!hasView())
        return false;
    const ProjectedPoint point = GeoCoordinate(lat, lon).toProjected(m_epsg);
    const ProjectedPoint corner = lowerLeft();
    const ProjectedPoint upperRight = m_bounds.upperRight().toProjected(m_epsg);
    // The comparisons are strict, so a point exactly on an edge counts as outside.
    return corner.easting < point.easting && point.easting < upperRight.easting
        && corner.northing < point.northing && point.northing < upperRight.northing;
}

double MapView::distance(int pixel1x, int pixel1y, int pixel2x, int pixel2y) const
{
    if (!hasView())
        return 0.0;
    const ProjectedPoint corner = lowerLeft();
    // Here y is added to the corner directly, without the flip of projectedAt, so pixels from
    // toPixelCoordinate must not be passed in unchanged.
    const GeoCoordinate first(corner.easting + m_pixelWidth * pixel1x,
                              corner.northing + m_pixelWidth * pixel1y, m_epsg);
    const GeoCoordinate second(corner.easting + m_pixelWidth * pixel2x,
                               corner.northing + m_pixelWidth * pixel2y, m_epsg);
    if (!first.isValid() || !second.isValid())
        return 0.0;
    return first.distanceTo(second);
}

void MapView::setCenterToGeoCoordinate(const GeoCoordinate &coord, int offsetPixels, int direction)
{
    if (!hasView())
        return;
    // Without an offset the coordinate itself becomes the centre, free of the rounding to whole
    // pixels and units below.
    if (offsetPixels == 0 && m_layer->contains(coord)) {
        emit centerRequested(coord);
        return;
    }
    if (direction == -1 || !coord.isValid())
        return;
    const QPoint pixel = geoCoordinateToPixelCoordinate(coord);
    // Courses run clockwise from north, pixel angles clockwise from east because y points down.
    // Course 0 becomes -90 degrees, whose sine of -1 moves the target up the screen; course 90
    // becomes 0 and moves it right.
    const double angle = (direction - 90) * Pi / 180.0;
    const ProjectedPoint target = projectedAt(toInt(pixel.x() + offsetPixels * std::cos(angle)),
                                              toInt(pixel.y() + offsetPixels * std::sin(angle)));
    const GeoCoordinate centre(std::trunc(target.easting), std::trunc(target.northing), m_epsg);
    // The offset can carry the target over the layer's edge even when coord lies inside, so the
    // shifted centre is checked itself.
    if (m_layer->contains(centre))
        emit centerRequested(centre);
}

void MapView::setLayer(const Layer *layer)
{
    m_layer = layer;
    if (!layer)
        return;
    m_epsg = layer->epsg();
    m_pixelWidth = layer->tileWidth() / layer->tileSize();
    // Depends on both rows and tile size, so setGridSize computes it too: 5 rows of 256 pixels
    // give 1280.
    m_gridHeight = m_rows * layer->tileSize();
}

void MapView::setGridSize(int rows, int cols)
{
    m_rows = rows;
    m_cols = cols;
    // Without a layer the tile size is unknown; the next setLayer then works out the height from
    // the rows kept here.
    if (m_layer)
        m_gridHeight = m_rows * m_layer->tileSize();
}

void MapView::announceLayer()
{
    emit layerChanged(m_pixelWidth, m_layer ? m_layer->title() : QString());
}

void MapView::announceBounds()
{
    // The corners are asked for in the current layer's code, so setLayer and setBounds must both
    // come before this.
    emit boundsChanged(m_bounds.upperLeft(m_epsg), m_bounds.lowerRight(m_epsg));
}

void MapView::announceGridSize()
{
    emit rowsAndColsChanged(m_rows, m_cols);
}
