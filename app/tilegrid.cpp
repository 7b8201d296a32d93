/*
 * Keeps, for each cell of a grid counted row by row from the top left, a tile's key and whether
 * that tile is still awaited, in two arrays of equal length. setKeys() and expect() raise the
 * waiting mark, arrive() and serve() lower it, so a cell is reported once for each time it was set
 * waiting. keysByPriority() looks at the keys alone, not at the marks.
 */
#include "app/tilegrid.h"

#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"

#include <QPointF>
#include <QtMath>

#include <algorithm>
#include <vector>

void TileGrid::reset(int count)
{
    // fill() with a count also resizes, which keeps both arrays the same length. Key 0 marks a
    // cell that keysByPriority() passes over.
    m_keys.fill(0, count);
    m_waiting.fill(false, count);
}

void TileGrid::setKeys(const QVector<uint> &keys)
{
    m_keys = keys;
    m_waiting.fill(true, keys.size());
}

void TileGrid::expect(int cell, uint key)
{
    m_keys[cell] = key;
    m_waiting[cell] = true;
}

bool TileGrid::awaits(uint key) const
{
    for (int cell = 0; cell < m_keys.size(); ++cell) {
        if (m_waiting.at(cell) && m_keys.at(cell) == key)
            return true;
    }
    return false;
}

// A key may stand in several cells, and all of them are collected: keys 7, 4, 7, all waiting, give
// cells 0 and 2 for key 7, and a second call gives none.
QList<int> TileGrid::arrive(uint key)
{
    QList<int> cells;
    for (int cell = 0; cell < m_keys.size(); ++cell) {
        if (m_waiting.at(cell) && m_keys.at(cell) == key) {
            m_waiting[cell] = false;
            cells.append(cell);
        }
    }
    return cells;
}

QList<int> TileGrid::serve(const QList<int> &cells)
{
    QList<int> served;
    for (int cell : cells) {
        // The range test lets the list name cells the grid does not have; a cell named twice is
        // served once, as its mark is already down.
        if (cell >= 0 && cell < m_waiting.size() && m_waiting.at(cell)) {
            m_waiting[cell] = false;
            served.append(cell);
        }
    }
    return served;
}

QVector<uint> TileGrid::keysByPriority(int cols, const Layer &layer, const BoundingBox &box,
                                       const GeoCoordinate &centre, const QSizeF &shown,
                                       int *visibleKeys) const
{
    // Guards the divisions below; on this return visibleKeys is left unwritten.
    if (cols <= 0 || layer.tileWidth() <= 0.0)
        return {};
    const int rows = size() / cols;
    // The centre in cells, from the top-left corner of the grid.
    const ProjectedPoint lowerLeft = box.projectedLowerLeft(layer.epsg());
    const ProjectedPoint point = centre.toProjected(layer.epsg());
    // Northing grows upwards but rows count downwards, hence the subtraction: with 5 rows of width
    // 100, a centre 250 above the lower edge lies at 2.5, the middle of row 2.
    const QPointF middle((point.easting - lowerLeft.easting) / layer.tileWidth(),
                         rows - (point.northing - lowerLeft.northing) / layer.tileWidth());
    // The shown size is in cells, and a partly shown one counts: middle 2.5 and height 2 give rows
    // 1 to 3.
    const int firstRow = qFloor(middle.y() - shown.height() / 2);
    const int lastRow = qFloor(middle.y() + shown.height() / 2);
    const int firstCol = qFloor(middle.x() - shown.width() / 2);
    const int lastCol = qFloor(middle.x() + shown.width() / 2);
    // Each cell's place in the order, worked out once rather than in every comparison.
    struct Ranked
    {
        bool hidden;
        double distance;
        int cell;
    };
    std::vector<Ranked> cells;
    cells.reserve(size_t(size()));
    int onScreen = 0;
    for (int cell = 0; cell < size(); ++cell) {
        if (m_keys.at(cell) == 0)
            continue;
        const int row = cell / cols;
        const int col = cell % cols;
        const bool hidden = row < firstRow || row > lastRow || col < firstCol || col > lastCol;
        const QPointF offset = QPointF(col + 0.5, row + 0.5) - middle;
        // The squared distance orders the cells just as the distance would, without a root.
        cells.push_back({ hidden, QPointF::dotProduct(offset, offset), cell });
        onScreen += hidden ? 0 : 1;
    }
    // Cells on screen come first, then the nearer ones; being stable, the sort keeps equally
    // distant cells in grid order.
    std::stable_sort(cells.begin(), cells.end(), [](const Ranked &a, const Ranked &b) {
        return a.hidden != b.hidden ? b.hidden : a.distance < b.distance;
    });
    if (visibleKeys)
        *visibleKeys = onScreen;
    QVector<uint> keys;
    keys.reserve(int(cells.size()));
    for (const Ranked &ranked : cells)
        keys.append(m_keys.at(ranked.cell));
    return keys;
}
