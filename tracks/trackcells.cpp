/*
 * Files a projected line by grid cell as its points come, and gives the lines of one cell in that
 * tile's own pixels. Points at least a pixel from the last vertex become vertices; a nearer one is
 * held as the tail, a provisional end that the next point replaces. A cell lists indices into
 * m_vertices, each standing for the line from that vertex to the next, so vertices are only ever
 * appended. Cells whose picture changes gather until takeChangedCells hands them over.
 */
#include "tracks/trackcells.h"

#include "geo/segmentclip.h"
#include "tracks/trackprojection.h"

#include <algorithm>
#include <cmath>

namespace {

// Ends further out are moved in along the line before they are rounded: the painter's
// fixed-point coordinates stay far from their limits.
constexpr double ClipLimit = 16384.0;

qint64 cellOf(double pixel, int size)
{
    // floor keeps cells left of or below the origin apart: pixel -1 lies in cell -1, where plain
    // truncation would give 0.
    return qint64(std::floor(pixel / size));
}

} // namespace

TrackCells::TrackCells(const TrackGrid &grid)
    : m_grid(grid)
{ }

QPointF TrackCells::toPixels(const QPointF &projected) const
{
    const double resolution = m_grid.resolution();
    return QPointF((projected.x() - m_grid.minx()) / resolution,
                   (projected.y() - m_grid.miny()) / resolution);
}

void TrackCells::addPoint(const QPointF &projected, bool startsSegment)
{
    // Counts unusable points too, so the count stays equal to the caller's point index.
    ++m_pointsTaken;
    // If the point that starts a segment is unusable, the start passes on to the next usable one.
    m_segmentPending = m_segmentPending || startsSegment;
    if (!TrackProjection::isUsable(projected) || !m_grid.isValid())
        return;
    const QPointF pixel = toPixels(projected);
    if (m_vertices.isEmpty()) {
        m_segmentPending = false;
        m_vertices.append(pixel);
        return;
    }
    if (m_segmentPending) {
        startSegment(pixel);
        return;
    }
    // Measured from the last vertex, not the tail, so small steps add up: of 0, 0.4, 0.8 and 1.2
    // pixels, the last becomes a vertex.
    const QPointF step = pixel - m_vertices.last();
    const bool farEnough = std::hypot(step.x(), step.y()) >= 1.0;
    // The old tail's cells are marked before it moves, or they would keep showing it.
    if (m_hasTail)
        markChanged(tailCells());
    if (farEnough) {
        m_hasTail = false;
        m_vertices.append(pixel);
        fileSegment(m_vertices.size() - 2);
        return;
    }
    m_hasTail = pixel != m_vertices.last();
    m_tail = pixel;
    if (m_hasTail)
        markChanged(tailCells());
}

// The segment before keeps its end: its tail becomes its last vertex. No line joins the two.
void TrackCells::startSegment(const QPointF &pixel)
{
    m_segmentPending = false;
    if (m_hasTail) {
        markChanged(tailCells());
        m_hasTail = false;
        m_vertices.append(m_tail);
        fileSegment(m_vertices.size() - 2);
    }
    // No segment is filed for this vertex, which is what leaves the gap open.
    m_vertices.append(pixel);
}

void TrackCells::fileSegment(int index)
{
    m_segmentCells.clear();
    markCells(m_vertices.at(index), m_vertices.at(index + 1), &m_segmentCells);
    for (quint64 key : qAsConst(m_segmentCells)) {
        m_cells[key].append(index);
        m_changed.insert(key);
    }
}

// Walks the columns and takes in each only the rows the line crosses there. Reach aside, (10, 100)
// to (500, 590) in 256-pixel cells marks rows 0 and 1 in column 0 and rows 1 and 2 in column 1,
// four cells instead of the box's six.
void TrackCells::markCells(const QPointF &a, const QPointF &b, QVector<quint64> *keys) const
{
    const int size = m_grid.tileSize();
    const double west = std::min(a.x(), b.x());
    const double east = std::max(a.x(), b.x());
    const qint64 firstColumn = cellOf(west - Reach, size);
    const qint64 lastColumn = cellOf(east + Reach, size);
    for (qint64 column = firstColumn; column <= lastColumn; ++column) {
        // The part of the segment within reach of this column.
        const double x0 = std::max(west, double(column * size) - Reach);
        const double x1 = std::min(east, double((column + 1) * size) + Reach);
        double y0 = std::min(a.y(), b.y());
        double y1 = std::max(a.y(), b.y());
        // A vertical line has no slope and keeps its full height.
        if (east > west) {
            const double slope = (b.y() - a.y()) / (b.x() - a.x());
            const double ya = a.y() + (x0 - a.x()) * slope;
            const double yb = a.y() + (x1 - a.x()) * slope;
            y0 = std::min(ya, yb);
            y1 = std::max(ya, yb);
        }
        const qint64 lastRow = cellOf(y1 + Reach, size);
        for (qint64 row = cellOf(y0 - Reach, size); row <= lastRow; ++row)
            keys->append(TrackGrid::key(column, row));
    }
}

QVector<quint64> TrackCells::tailCells() const
{
    QVector<quint64> keys;
    if (m_hasTail)
        markCells(m_vertices.last(), m_tail, &keys);
    return keys;
}

void TrackCells::markChanged(const QVector<quint64> &keys)
{
    for (quint64 key : keys)
        m_changed.insert(key);
}

bool TrackCells::hasSegments(quint64 key) const
{
    // The tail is not filed in m_cells, so it is looked up separately.
    return m_cells.contains(key) || tailCells().contains(key);
}

void TrackCells::appendLocalLine(QPointF a, QPointF b, qint64 column, qint64 row,
                                 QVector<QLine> *lines) const
{
    const int size = m_grid.tileSize();
    const double centreX = column * size + size / 2.0;
    const double centreY = row * size + size / 2.0;
    if (!SegmentClip::toRect(
            &a, &b, QRectF(centreX - ClipLimit, centreY - ClipLimit, 2 * ClipLimit, 2 * ClipLimit)))
        return;
    const qint64 left = column * size;
    const qint64 top = (row + 1) * size;
    // Rounds in grid pixels before shifting, so a vertex shared by neighbouring tiles lands on the
    // same pixel in both. The y axis flips: in row 0 of 256-pixel cells, 256 becomes 0 and 0
    // becomes 256.
    const auto local = [left, top](const QPointF &p) {
        return QPoint(int(std::llround(p.x()) - left), int(top - std::llround(p.y())));
    };
    lines->append(QLine(local(a), local(b)));
}

QVector<QLine> TrackCells::tileSegments(quint64 key) const
{
    QVector<QLine> lines;
    const qint64 column = TrackGrid::columnOfKey(key);
    const qint64 row = TrackGrid::rowOfKey(key);
    const auto cell = m_cells.constFind(key);
    if (cell != m_cells.constEnd()) {
        lines.reserve(cell->size() + 1);
        for (int index : *cell)
            appendLocalLine(m_vertices.at(index), m_vertices.at(index + 1), column, row, &lines);
    }
    if (tailCells().contains(key))
        appendLocalLine(m_vertices.last(), m_tail, column, row, &lines);
    return lines;
}

QSet<quint64> TrackCells::takeChangedCells()
{
    QSet<quint64> changed;
    // The swap empties m_changed, so each change is reported once and the caller has to act on it.
    changed.swap(m_changed);
    return changed;
}
