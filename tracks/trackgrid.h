#ifndef TRACKGRID_H
#define TRACKGRID_H

#include "geo/geocoordinate.h"

#include <QList>
#include <QtGlobal>

class Layer;

// The tile grid of a layer at its current scale, as tracks cut their lines into tiles: cells
// anchored at the layer's lower-left corner, numbered by whole column (eastward) and row
// (northward). A cell's key packs its row and column, so every cell of a grid has its own key
// whatever the projection's values.
class TrackGrid
{
public:
    // An unusable grid: no code or no positive tile width.
    TrackGrid() = default;
    explicit TrackGrid(const Layer &layer);

    bool isValid() const;
    int epsg() const { return m_epsg; }
    double tileWidth() const { return m_tileWidth; }
    int tileSize() const { return m_tileSize; }
    // Ground units per pixel.
    double resolution() const { return m_tileWidth / m_tileSize; }
    double minx() const { return m_minx; }
    double miny() const { return m_miny; }

    // Same code, anchor and mesh: the same cells.
    bool operator==(const TrackGrid &other) const;
    bool operator!=(const TrackGrid &other) const { return !(*this == other); }

    // The column and row of the cell that holds a projected point.
    qint64 columnOf(double easting) const;
    qint64 rowOf(double northing) const;
    double cellWest(qint64 column) const { return m_minx + column * m_tileWidth; }
    double cellSouth(qint64 row) const { return m_miny + row * m_tileWidth; }

    static quint64 key(qint64 column, qint64 row);
    static qint64 columnOfKey(quint64 key);
    static qint64 rowOfKey(quint64 key);

private:
    int m_epsg = 0;
    double m_tileWidth = 0.0;
    int m_tileSize = 256;
    double m_minx = 0.0;
    double m_miny = 0.0;
};

// The keys of the rows × cols block of cells around centre, moved by whole cells to keep inside
// the layer's bounds (the east and north edges decide when the block is larger than the
// layer), from the north-west cell, each row west to east, rows north to south. With even cols
// the block has one more column west of the centre's cell than east; with even rows one more
// row north than south. Empty for an unusable layer or an empty block.
QList<quint64> tileKeysAround(const Layer *layer, const GeoCoordinate &centre, int rows, int cols);

#endif // TRACKGRID_H
