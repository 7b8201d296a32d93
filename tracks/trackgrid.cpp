/*
 * Maps projected coordinates to square cells counted from a layer's lower-left corner and packs a
 * cell's column and row into one 64-bit key. tileKeysAround projects a centre into the layer's
 * code, finds its cell, shifts the block to fit the layer and lists its keys. A key has meaning
 * only beside the grid that made it.
 */
#include "tracks/trackgrid.h"

#include "geo/layer.h"

#include <algorithm>
#include <cmath>

TrackGrid::TrackGrid(const Layer &layer)
    : m_epsg(layer.epsg())
    , m_tileWidth(layer.tileWidth())
    , m_tileSize(layer.tileSize() > 0 ? layer.tileSize() : 256)
    , m_minx(layer.minx())
    , m_miny(layer.miny())
{ }

bool TrackGrid::isValid() const
{
    return m_epsg != 0 && std::isfinite(m_tileWidth) && m_tileWidth > 0.0 && std::isfinite(m_minx)
        && std::isfinite(m_miny);
}

bool TrackGrid::operator==(const TrackGrid &other) const
{
    return m_epsg == other.m_epsg && m_tileWidth == other.m_tileWidth
        && m_tileSize == other.m_tileSize && m_minx == other.m_minx && m_miny == other.m_miny;
}

qint64 TrackGrid::columnOf(double easting) const
{
    return qint64(std::floor((easting - m_minx) / m_tileWidth));
}

qint64 TrackGrid::rowOf(double northing) const
{
    return qint64(std::floor((northing - m_miny) / m_tileWidth));
}

quint64 TrackGrid::key(qint64 column, qint64 row)
{
    // The row takes the high half. Going through quint32 keeps a negative column's sign bits out
    // of the row: column -1, row 2 gives 0x00000002ffffffff, and columnOfKey reads -1 back.
    return (quint64(quint32(qint32(row))) << 32) | quint64(quint32(qint32(column)));
}

qint64 TrackGrid::columnOfKey(quint64 key)
{
    return qint32(quint32(key & 0xffffffffu));
}

qint64 TrackGrid::rowOfKey(quint64 key)
{
    return qint32(quint32(key >> 32));
}

QList<quint64> tileKeysAround(const Layer *layer, const GeoCoordinate &centre, int rows, int cols)
{
    QList<quint64> keys;
    if (!layer || rows <= 0 || cols <= 0)
        return keys;
    const TrackGrid grid(*layer);
    const double width = layer->maxx() - layer->minx();
    const double height = layer->maxy() - layer->miny();
    if (!grid.isValid() || !std::isfinite(width) || !std::isfinite(height))
        return keys;
    const ProjectedPoint point = centre.toProjected(grid.epsg());
    const qint64 halfColumns = (cols - 1) / 2;
    const qint64 halfRows = (rows - 1) / 2;
    // Kept inside the west and south edges first; the east and north edges come last and decide.
    qint64 column = std::max(grid.columnOf(point.easting), halfColumns);
    qint64 row = std::max(grid.rowOf(point.northing), halfRows);
    // With 10 columns in the layer and cols 5, column is held to 2..7 and the block stays within
    // 0..9. With 3 columns it becomes 0 and the block runs from -2 to 2.
    column = std::min(column, qint64(std::floor(width / grid.tileWidth())) - 1 - halfColumns);
    row = std::min(row, qint64(std::floor(height / grid.tileWidth())) - 1 - halfRows);
    keys.reserve(rows * cols);
    for (int m = rows - 1; m >= 0; --m) {
        for (int c = cols - 1; c >= 0; --c)
            keys.append(TrackGrid::key(column + halfColumns - c, row - halfRows + m));
    }
    return keys;
}
