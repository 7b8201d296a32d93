#include "geo/maptile.h"

#include "geo/layer.h"
#include "geo/maptilearea.h"
#include "geo/projections.h"
#include "geo/tileimagepool.h"
#include "geo/tilekeyregistry.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool hasTileGrid(const Layer *layer)
{
    return layer && layer->tileWidth() > 0.0 && std::isfinite(layer->tileWidth());
}

// Grid lines are sums of a width; a tile that reaches over a bound by no more than this much
// of a width is taken to end on it.
constexpr double EdgeTolerance = 1e-9;

// The tiles of width w that hold some of an extent, the last one cut by the bound; at least one.
double tilesAcross(double extent, double w)
{
    const double count = std::ceil(extent / w - EdgeTolerance);
    return std::isfinite(count) && count >= 1.0 ? count : 1.0;
}

// The first of count cells in a line, moved by whole cells onto the cells 0 to span - 1 that
// hold the layer: to lie among them when they are more, to take in all of them when fewer.
double keptOver(double first, int count, double span)
{
    const double room = span - count;
    return std::clamp(first, std::min(0.0, room), std::max(0.0, room));
}

// The grid cell of a coordinate, or nothing when the grid cannot place it.
bool gridIndex(double coordinate, double anchor, double width, qint64 *index)
{
    const double cell = std::round((coordinate - anchor) / width);
    if (!std::isfinite(cell) || std::abs(cell) > 9.0e18)
        return false;
    *index = qint64(cell);
    return true;
}

quint64 bitsOf(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

MapTile::MapTile(const Layer *layer, double minX, double minY, double maxX, double maxY)
    : m_layer(layer)
    , m_scale(layer ? layer->scale() : 0.0)
    , m_lowerLeft { minY, minX }
    , m_upperRight { maxY, maxX }
{ }

MapTile::MapTile(const Layer *layer, double minX, double minY, double maxX, double maxY, int width,
                 int height)
    : QImage(width, height, QImage::Format_ARGB32_Premultiplied)
    , m_layer(layer)
    , m_scale(layer ? layer->scale() : 0.0)
    , m_lowerLeft { minY, minX }
    , m_upperRight { maxY, maxX }
{ }

uint MapTile::hash() const
{
    TileKeyRegistry::TileIdentity identity;
    identity.layerId = m_layer ? m_layer->id() : 0;
    identity.scaleBits = bitsOf(m_scale);
    // Walks reach one cell through different sums, so the cell is named by its grid indices
    // rather than by the exact corner values.
    const double width = m_upperRight.easting - m_lowerLeft.easting;
    const double anchorEasting = m_layer ? m_layer->minx() : 0.0;
    const double anchorNorthing = m_layer ? m_layer->miny() : 0.0;
    const bool onGrid = width > 0.0
        && gridIndex(m_lowerLeft.easting, anchorEasting, width, &identity.column)
        && gridIndex(m_lowerLeft.northing, anchorNorthing, width, &identity.row);
    if (!onGrid) {
        identity.offGrid = 1;
        identity.column = qint64(bitsOf(m_lowerLeft.easting));
        identity.row = qint64(bitsOf(m_lowerLeft.northing));
    }
    return TileKeyRegistry::keyOf(identity);
}

void MapTile::loadPng(const QByteArray &png, bool keep)
{
    loadFromData(png, "PNG");
    if (keep)
        m_pngData = png;
}

QByteArray MapTile::takePngData()
{
    if (!m_pngData.isNull())
        return std::exchange(m_pngData, QByteArray());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    save(&buffer, "PNG");
    return png;
}

void MapTile::setImage(const QImage &image, const QByteArray &png)
{
    static_cast<QImage &>(*this) = image;
    m_pngData = png;
}

QImage MapTile::decodePng(const QByteArray &png, int size, QString *error)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize found = reader.size();
    QImage image;
    if (!found.isValid()) {
        *error = QCoreApplication::translate("MapTile", "The tile is not a PNG image.");
    } else if (found != QSize(size, size)) {
        *error = QCoreApplication::translate("MapTile", "The tile has %1×%2 pixels, not %3×%3.")
                     .arg(found.width())
                     .arg(found.height())
                     .arg(size);
    } else {
        image = TileImagePool::acquire(found, reader.imageFormat());
        if (!reader.read(&image)) {
            *error = QCoreApplication::translate("MapTile", "Broken image.");
            // A truncated image may have come part of the way.
            image = QImage();
        }
    }
    return image;
}

QList<MapTile> MapTile::tilesForView(const Layer *layer, const GeoCoordinate &centre, int rows,
                                     int cols, BoundingBox *covered)
{
    ProjectedPoint point;
    if (rows <= 0 || cols <= 0 || !hasTileGrid(layer)
        || !Projections::forCurrentThread().toProjected(layer->epsg(), centre.latitude(),
                                                        centre.longitude(), &point))
        return {};

    // Cells count from the grid's anchor (minx, miny). The block reaches halfCols west and
    // east of the centre tile and halfRows south and north of it; an even count has its extra
    // column on the west side and its extra row on the north side.
    const double w = layer->tileWidth();
    const double minx = layer->minx();
    const double miny = layer->miny();
    const int halfRows = (rows - 1) / 2;
    const int halfCols = (cols - 1) / 2;
    double column = std::floor((point.easting - minx) / w);
    double row = std::floor((point.northing - miny) / w);
    if (!std::isfinite(column) || !std::isfinite(row))
        return {};

    // Move the block over the tiles that hold the layer, the cut ones at the east and north
    // bounds included.
    const double westColumn = column + halfCols - (cols - 1);
    const double southRow = row - halfRows;
    column += keptOver(westColumn, cols, tilesAcross(layer->maxx() - minx, w)) - westColumn;
    row += keptOver(southRow, rows, tilesAcross(layer->maxy() - miny, w)) - southRow;

    if (covered) {
        covered->setCoordinates(minx + (column - halfCols) * w, miny + (row - halfRows) * w,
                                minx + (column + halfCols + 1) * w, miny + (row + halfRows + 1) * w,
                                layer->epsg());
    }

    QList<MapTile> tiles;
    tiles.reserve(rows * cols);
    for (int r = rows - 1; r >= 0; --r) {
        const double tileRow = row - halfRows + r;
        for (int c = cols - 1; c >= 0; --c) {
            const double tileColumn = column + halfCols - c;
            tiles.append(MapTile(layer, minx + tileColumn * w, miny + tileRow * w,
                                 minx + (tileColumn + 1) * w, miny + (tileRow + 1) * w));
        }
    }
    return tiles;
}

bool MapTile::overlapsLayer() const
{
    if (!m_layer)
        return false;
    const double tolerance = EdgeTolerance * (m_upperRight.easting - m_lowerLeft.easting);
    return m_lowerLeft.easting < m_layer->maxx() - tolerance
        && m_upperRight.easting > m_layer->minx() + tolerance
        && m_lowerLeft.northing < m_layer->maxy() - tolerance
        && m_upperRight.northing > m_layer->miny() + tolerance;
}

QList<MapTile> MapTile::nextTiles(const Layer *layer, MapTileArea &area, int max)
{
    // An area without columns would still run through all of its rows for nothing.
    if (area.nextRow < 0 || area.nextColumn < 0 || area.nextRow >= area.rows || area.cols <= 0
        || !hasTileGrid(layer) || !area.firstTile.hasCoordinates()) {
        area.nextColumn = area.nextRow = -1;
        return {};
    }
    const int epsg = layer->epsg();
    const double w = layer->tileWidth();
    const ProjectedPoint first = area.firstTile.lowerLeft().toProjected(epsg);
    const ProjectedPoint firstUpper = area.firstTile.upperRight().toProjected(epsg);

    QList<MapTile> tiles;
    for (int r = area.nextRow; r < area.rows; ++r) {
        for (int c = (r == area.nextRow ? area.nextColumn : 0); c < area.cols; ++c) {
            tiles.append(MapTile(layer, first.easting + c * w, first.northing - r * w,
                                 firstUpper.easting + c * w, firstUpper.northing - r * w));
            if (max > 0 && tiles.size() == max) {
                if (c + 1 < area.cols) {
                    area.nextColumn = c + 1;
                    area.nextRow = r;
                } else if (r + 1 < area.rows) {
                    area.nextColumn = 0;
                    area.nextRow = r + 1;
                } else {
                    area.nextColumn = area.nextRow = -1;
                }
                return tiles;
            }
        }
    }
    area.nextColumn = area.nextRow = -1;
    return tiles;
}

QList<MapTile> MapTile::tilesAlongPath(const Layer *layer, const QList<GeoCoordinate> &points,
                                       int distance)
{
    if (points.isEmpty() || distance == 0 || !hasTileGrid(layer))
        return {};
    // Larger blocks would overflow the tile count of a block; no one could hold them anyway.
    const double blockSide = std::trunc(distance / layer->tileWidth() + 3.0);
    if (!(blockSide > 0.0) || blockSide > 1.0e4)
        return {};
    const int n = int(blockSide);

    QList<MapTile> tiles;
    QSet<uint> keys;
    for (const GeoCoordinate &point : points) {
        for (const MapTile &tile : tilesForView(layer, point, n, n)) {
            const uint key = tile.hash();
            if (!keys.contains(key)) {
                keys.insert(key);
                tiles.append(tile);
            }
        }
    }
    return tiles;
}
