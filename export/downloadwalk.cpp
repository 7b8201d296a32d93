/*
 * Hands out the map tiles of an area or of a strip along a route, a batch at a time. An area is
 * delegated to MapTile's own walk. A route is walked lazily: advanceRoutePoint steps along it,
 * blockAround lays a block of cells round the point, and nextRouteCell empties that block before
 * asking for another. Cells of the previous block or of a bounded recent memory are skipped. The
 * total is found by running a copy of the walk to its end.
 */
#include "export/downloadwalk.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/projections.h"

#include <algorithm>
#include <cmath>

namespace {

// Steps beyond this along one segment, or cells across a block, mean a grid that cannot place
// the route.
constexpr double MaxSteps = 1.0e9;

bool gridCell(double coordinate, double anchor, double width, qint64 *cell)
{
    // Floor, not a cast, keeps cells below the anchor apart: 250 m west of it with 1000 m tiles is
    // cell -1, not 0.
    const double value = std::floor((coordinate - anchor) / width);
    if (!std::isfinite(value) || std::abs(value) > MaxSteps)
        return false;
    *cell = qint64(value);
    return true;
}

// Points of a segment at most one tile width apart.
qint64 stepsAlong(const ProjectedPoint &a, const ProjectedPoint &b, double width)
{
    const double steps
        = std::ceil(std::hypot(b.easting - a.easting, b.northing - a.northing) / width);
    // At least one step, even for a segment of no length, since the caller divides by this. 2500 m
    // with 1000 m tiles gives 3.
    if (!std::isfinite(steps) || steps < 1.0)
        return 1;
    return qint64(std::min(steps, MaxSteps));
}

quint64 keyOf(qint64 column, qint64 row)
{
    // Cells lie within ±1e9, so each number fits 32 bits and keys are unique. Without the quint32
    // cast a negative row would spread its sign over the column's half.
    return (quint64(quint32(column)) << 32) | quint32(row);
}

} // namespace

DownloadWalk::DownloadWalk(const Layer *layer)
    : m_layer(layer)
{ }

DownloadWalk DownloadWalk::area(const Layer *layer, const GeoCoordinate &lowerLeft,
                                const GeoCoordinate &upperRight)
{
    DownloadWalk walk(layer);
    walk.m_area.emplace(layer, lowerLeft, upperRight);
    // An empty area is reset but stays in place, so next() and atEnd() still take the area branch.
    if (walk.m_area->cols > 0 && walk.m_area->rows > 0)
        walk.m_total = qint64(walk.m_area->cols) * walk.m_area->rows;
    else
        walk.m_area->reset();
    return walk;
}

DownloadWalk DownloadWalk::route(const Layer *layer, const QList<GeoCoordinate> &points,
                                 double radius)
{
    DownloadWalk walk(layer);
    // At least the block of radius / width + 3 tiles centred on a point that the map's own path
    // walk takes, which reaches further than the radius on maps of wide tiles.
    const double width = layer->tileWidth();
    // With 1000 m tiles a radius of 1200 becomes trunc(4.2) × 1000 / 2 = 2000; with 100 m tiles it
    // stays 1200.
    walk.m_radius = std::max(radius, std::trunc(radius / width + 3.0) * width / 2.0);
    const int epsg = layer->epsg();
    for (const GeoCoordinate &point : points) {
        ProjectedPoint projected;
        if (Projections::forCurrentThread().toProjected(epsg, point.latitude(), point.longitude(),
                                                        &projected))
            walk.m_points.append(projected);
    }
    // Written as a negation so that NaN is caught too; without points nothing divides by the width
    // later.
    if (!(layer->tileWidth() > 0.0) || !std::isfinite(layer->tileWidth()))
        walk.m_points.clear();
    walk.m_pointsDone = walk.m_points.isEmpty();
    // Must come last: the count depends on the points, the radius and the done flag.
    walk.m_total = walk.countRemaining();
    return walk;
}

qint64 DownloadWalk::countRemaining() const
{
    // The copy leaves this walk's position alone and applies the same skipping, so the count
    // matches what next() will give.
    DownloadWalk counter = *this;
    qint64 count = 0;
    Cell cell;
    while (counter.nextRouteCell(&cell))
        ++count;
    return count;
}

QList<MapTile> DownloadWalk::next(int max)
{
    if (m_area)
        return MapTile::nextTiles(m_layer, *m_area, max);
    QList<MapTile> tiles;
    Cell cell;
    while (tiles.size() < max && nextRouteCell(&cell))
        tiles.append(tileOf(cell));
    return tiles;
}

bool DownloadWalk::atEnd() const
{
    if (m_area)
        return m_area->nextRow < 0;
    // May be false when only repeated cells remain, in which case next() returns an empty list.
    return !m_blockLeft && m_pointsDone;
}

bool DownloadWalk::nextRouteCell(Cell *cell)
{
    for (;;) {
        while (m_blockLeft) {
            *cell = m_blockNext;
            // West to east, then one row south: columns 3 to 4 and rows 7 to 8 give (3,8), (4,8),
            // (3,7), (4,7).
            if (++m_blockNext.column > m_blockMax.column) {
                m_blockNext.column = m_blockMin.column;
                m_blockLeft = --m_blockNext.row >= m_blockMin.row;
            }
            if (!inPreviousBlock(*cell) && remember(*cell))
                return true;
        }
        if (!advanceRoutePoint())
            return false;
    }
}

// The next point along the route, the last one of the route included.
bool DownloadWalk::advanceRoutePoint()
{
    if (m_pointsDone)
        return false;
    const int last = m_points.size() - 1;
    // Segments stop short of their end point, so the last point gets its own block here, as does a
    // route of one point.
    if (m_segment >= last) {
        blockAround(m_points.at(last));
        m_pointsDone = true;
        return true;
    }
    const ProjectedPoint &a = m_points.at(m_segment);
    const ProjectedPoint &b = m_points.at(m_segment + 1);
    const qint64 steps = stepsAlong(a, b, m_layer->tileWidth());
    // Three steps give t = 0, 1/3 and 2/3; the next segment starts at the end point.
    const double t = double(m_step) / double(steps);
    blockAround(
        { a.northing + t * (b.northing - a.northing), a.easting + t * (b.easting - a.easting) });
    if (++m_step >= steps) {
        m_step = 0;
        ++m_segment;
    }
    return true;
}

// The cells that meet the square of the radius around the point, from the north-west.
void DownloadWalk::blockAround(const ProjectedPoint &point)
{
    // The old block has been emptied by now, so its bounds alone tell which cells are already
    // dealt with.
    m_previousMin = m_blockMin;
    m_previousMax = m_blockMax;
    m_previousValid = m_blockValid;
    const double w = m_layer->tileWidth();
    m_blockLeft = gridCell(point.easting - m_radius, m_layer->minx(), w, &m_blockMin.column)
        && gridCell(point.easting + m_radius, m_layer->minx(), w, &m_blockMax.column)
        && gridCell(point.northing - m_radius, m_layer->miny(), w, &m_blockMin.row)
        && gridCell(point.northing + m_radius, m_layer->miny(), w, &m_blockMax.row);
    m_blockNext = { m_blockMin.column, m_blockMax.row };
    // After a failure the bounds may be half written; this keeps the next block from being
    // compared with them.
    m_blockValid = m_blockLeft;
}

// Consecutive blocks overlap mostly; their shared cells need no look-up.
bool DownloadWalk::inPreviousBlock(const Cell &cell) const
{
    return m_previousValid && cell.column >= m_previousMin.column
        && cell.column <= m_previousMax.column && cell.row >= m_previousMin.row
        && cell.row <= m_previousMax.row;
}

// False for a cell handed out lately.
bool DownloadWalk::remember(const Cell &cell)
{
    const quint64 key = keyOf(cell.column, cell.row);
    if (m_recent.contains(key))
        return false;
    m_recent.insert(key);
    m_recentOrder.enqueue(key);
    // The set and the queue hold the same keys, and the oldest goes first. A route returning after
    // more than RecentCells newer cells yields a tile again, which the total counts too.
    if (m_recentOrder.size() > RecentCells)
        m_recent.remove(m_recentOrder.dequeue());
    return true;
}

MapTile DownloadWalk::tileOf(const Cell &cell) const
{
    const double w = m_layer->tileWidth();
    // The inverse of gridCell: with minx 50000 and 1000 m tiles, column 3 spans 53000 to 54000.
    const double west = m_layer->minx() + double(cell.column) * w;
    const double south = m_layer->miny() + double(cell.row) * w;
    return MapTile(m_layer, west, south, west + w, south + w);
}
