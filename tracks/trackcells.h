#ifndef TRACKCELLS_H
#define TRACKCELLS_H

#include "tracks/trackgrid.h"

#include <QHash>
#include <QLine>
#include <QPointF>
#include <QSet>
#include <QVector>

// A track's line cut into the cells of one grid. The points come in track order in the
// grid's projection; a point less than a pixel from the last kept one is not kept, but the
// newest point always ends the line (the tail), so a short track still shows. Each segment is
// filed under every cell within a pen's reach of it, so a tile draws every segment that
// crosses it; segments are added as points come, and the cells they change are collected.
class TrackCells
{
public:
    // Pixels of a drawn line beyond its geometric segment: half the pen, rounding, a margin.
    static constexpr double Reach = 3.0;

    explicit TrackCells(const TrackGrid &grid = TrackGrid());

    const TrackGrid &grid() const { return m_grid; }
    // Points handed in so far, kept or not.
    int pointsTaken() const { return m_pointsTaken; }
    int vertexCount() const { return m_vertices.size(); }

    // A point that is not usable is passed over: the line joins its neighbours. A point that
    // starts a segment is not joined to the one before (nor is the next usable one, when it is
    // not usable itself).
    void addPoint(const QPointF &projected, bool startsSegment = false);

    bool hasSegments(quint64 key) const;
    // The segments a cell's tile draws, in the tile's pixels (x east, y south from its
    // north-west corner), each end rounded from the grid's own pixels so that neighbouring
    // tiles meet without a seam.
    QVector<QLine> tileSegments(quint64 key) const;
    // The cells whose drawing changed since the last call.
    QSet<quint64> takeChangedCells();

private:
    QPointF toPixels(const QPointF &projected) const;
    void fileSegment(int index);
    void markCells(const QPointF &a, const QPointF &b, QVector<quint64> *keys) const;
    QVector<quint64> tailCells() const;
    void startSegment(const QPointF &pixel);
    void markChanged(const QVector<quint64> &keys);
    void appendLocalLine(QPointF a, QPointF b, qint64 column, qint64 row,
                         QVector<QLine> *lines) const;

    TrackGrid m_grid;
    int m_pointsTaken = 0;
    // Grid pixels: x east, y north from the grid's anchor.
    QVector<QPointF> m_vertices;
    bool m_hasTail = false;
    bool m_segmentPending = false;
    QPointF m_tail;
    // Segment i joins vertices i and i + 1.
    QHash<quint64, QVector<int>> m_cells;
    // The cells of the segment being filed, kept to spare an allocation per segment.
    QVector<quint64> m_segmentCells;
    QSet<quint64> m_changed;
};

#endif // TRACKCELLS_H
