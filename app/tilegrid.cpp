#include "app/tilegrid.h"

#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"

#include <QPointF>
#include <QtMath>

#include <algorithm>

void TileGrid::reset(int count)
{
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
    if (cols <= 0 || layer.tileWidth() <= 0.0)
        return {};
    const int rows = size() / cols;
    // The centre in cells, from the top-left corner of the grid.
    const ProjectedPoint lowerLeft = box.projectedLowerLeft(layer.epsg());
    const ProjectedPoint point = centre.toProjected(layer.epsg());
    const QPointF middle((point.easting - lowerLeft.easting) / layer.tileWidth(),
                         rows - (point.northing - lowerLeft.northing) / layer.tileWidth());
    const int firstRow = qFloor(middle.y() - shown.height() / 2);
    const int lastRow = qFloor(middle.y() + shown.height() / 2);
    const int firstCol = qFloor(middle.x() - shown.width() / 2);
    const int lastCol = qFloor(middle.x() + shown.width() / 2);
    const auto hidden = [&](int cell) {
        const int row = cell / cols;
        const int col = cell % cols;
        return row < firstRow || row > lastRow || col < firstCol || col > lastCol;
    };
    const auto distance = [&](int cell) {
        const QPointF offset = QPointF(cell % cols + 0.5, cell / cols + 0.5) - middle;
        return QPointF::dotProduct(offset, offset);
    };
    QList<int> cells;
    for (int cell = 0; cell < size(); ++cell) {
        if (m_keys.at(cell) != 0)
            cells.append(cell);
    }
    std::stable_sort(cells.begin(), cells.end(), [&](int a, int b) {
        const bool hiddenA = hidden(a);
        const bool hiddenB = hidden(b);
        return hiddenA != hiddenB ? hiddenB : distance(a) < distance(b);
    });
    if (visibleKeys)
        *visibleKeys = int(
            std::count_if(cells.cbegin(), cells.cend(), [&](int cell) { return !hidden(cell); }));
    QVector<uint> keys;
    keys.reserve(cells.size());
    for (int cell : qAsConst(cells))
        keys.append(m_keys.at(cell));
    return keys;
}
