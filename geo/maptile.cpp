#include "geo/maptile.h"

#include "geo/layer.h"
#include "geo/maptilearea.h"
#include "geo/projections.h"
#include "geo/tilekeyregistry.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QSet>

#include <cmath>
#include <cstring>

namespace {

bool hasTileGrid(const Layer *layer)
{
    return layer && layer->tileWidth() > 0.0 && std::isfinite(layer->tileWidth());
}

// The fewest whole tiles by which an edge below a bound moves up to reach it.
double tilesUpTo(double edge, double bound, double w)
{
    if (!(edge < bound))
        return 0.0;
    double count = std::ceil((bound - edge) / w);
    if (edge + count * w < bound)
        count += 1.0;
    else if (count > 0.0 && edge + (count - 1.0) * w >= bound)
        count -= 1.0;
    return std::isfinite(count) ? count : 0.0;
}

// The fewest whole tiles by which an edge above a bound moves down to reach it.
double tilesDownTo(double edge, double bound, double w)
{
    return tilesUpTo(-edge, -bound, w);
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
    } else if (!reader.read(&image)) {
        *error = QCoreApplication::translate("MapTile", "Broken image.");
        // A truncated image may have come part of the way.
        image = QImage();
    }
    return image;
}

QList<MapTile *> MapTile::tilesForView(const Layer *layer, const GeoCoordinate &centre, int rows,
                                       int cols, BoundingBox *covered)
{
    ProjectedPoint centreTile;
    if (rows <= 0 || cols <= 0 || !hasTileGrid(layer)
        || !Projections::forCurrentThread().toProjected(layer->epsg(), centre.latitude(),
                                                        centre.longitude(), &centreTile))
        return {};
    layer->snapToTileGrid(centreTile);

    const double w = layer->tileWidth();
    const int halfRows = (rows - 1) / 2;
    const int halfCols = (cols - 1) / 2;
    double e = centreTile.easting;
    double n = centreTile.northing;
    auto west = [&] { return e - halfCols * w; };
    auto east = [&] { return e + w + halfCols * w; };
    auto south = [&] { return n - halfRows * w; };
    auto north = [&] { return n + w + halfRows * w; };

    // Keep the block inside the bounds by whole tiles; a block larger than the layer ends
    // flush with the east and north bounds.
    e += tilesUpTo(west(), layer->minx(), w) * w;
    n += tilesUpTo(south(), layer->miny(), w) * w;
    e -= tilesDownTo(east(), layer->maxx(), w) * w;
    n -= tilesDownTo(north(), layer->maxy(), w) * w;

    if (covered)
        covered->setCoordinates(west(), south(), east(), north(), layer->epsg());

    QList<MapTile *> tiles;
    tiles.reserve(rows * cols);
    const double westmostColumn = e + halfCols * w;
    const double topOfSouthRow = n + w - halfRows * w;
    for (int r = rows - 1; r >= 0; --r) {
        for (int c = cols - 1; c >= 0; --c) {
            tiles.append(new MapTile(layer, westmostColumn - c * w, south() + r * w, east() - c * w,
                                     topOfSouthRow + r * w));
        }
    }
    return tiles;
}

QList<MapTile *> MapTile::nextTiles(const Layer *layer, MapTileArea &area, int max)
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

    QList<MapTile *> tiles;
    for (int r = area.nextRow; r < area.rows; ++r) {
        for (int c = (r == area.nextRow ? area.nextColumn : 0); c < area.cols; ++c) {
            tiles.append(new MapTile(layer, first.easting + c * w, first.northing - r * w,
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

QList<MapTile *> MapTile::tilesAlongPath(const Layer *layer, const QList<GeoCoordinate> &points,
                                         int distance)
{
    if (points.isEmpty() || distance == 0 || !hasTileGrid(layer))
        return {};
    // Larger blocks would overflow the tile count of a block; no one could hold them anyway.
    const double blockSide = std::trunc(distance / layer->tileWidth() + 3.0);
    if (!(blockSide > 0.0) || blockSide > 1.0e4)
        return {};
    const int n = int(blockSide);

    QList<MapTile *> tiles;
    QSet<uint> keys;
    for (const GeoCoordinate &point : points) {
        for (MapTile *tile : tilesForView(layer, point, n, n)) {
            const uint key = tile->hash();
            if (keys.contains(key)) {
                delete tile;
                continue;
            }
            keys.insert(key);
            tiles.append(tile);
        }
    }
    return tiles;
}
