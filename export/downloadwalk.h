#ifndef DOWNLOADWALK_H
#define DOWNLOADWALK_H

#include "geo/geocoordinate.h"
#include "geo/maptile.h"
#include "geo/maptilearea.h"
#include "geo/projectedpoint.h"

#include <QList>
#include <QQueue>
#include <QSet>
#include <QVector>

#include <optional>

class Layer;

// The tiles of one layer that a bulk download visits, handed out a bounded batch at a time:
// every tile of a rectangular area, or every tile within a radius of a route (on wide tiles,
// the block of radius / width + 3 tiles around a point that the map's path walk takes). A route
// is followed along each of its segments, one point at least every tile width, so that straight
// stretches between far-apart points are covered as well as the points; a tile met again soon
// after is handed out once. Memory stays bounded whatever the length of the route. The layer
// must outlive the walk and its tiles.
class DownloadWalk
{
public:
    // Recently handed-out cells remembered on a route.
    static constexpr int RecentCells = 16384;

    static DownloadWalk area(const Layer *layer, const GeoCoordinate &lowerLeft,
                             const GeoCoordinate &upperRight);
    static DownloadWalk route(const Layer *layer, const QList<GeoCoordinate> &points,
                              double radius);

    // At most max new tiles without images, in walking order.
    QList<MapTile> next(int max);
    bool atEnd() const;
    // The tiles of the whole walk, counted without making them.
    qint64 total() const { return m_total; }

private:
    struct Cell
    {
        qint64 column = 0;
        qint64 row = 0;
    };

    explicit DownloadWalk(const Layer *layer);
    qint64 countRemaining() const;
    bool nextRouteCell(Cell *cell);
    bool advanceRoutePoint();
    void blockAround(const ProjectedPoint &point);
    bool inPreviousBlock(const Cell &cell) const;
    bool remember(const Cell &cell);
    MapTile tileOf(const Cell &cell) const;

    const Layer *m_layer;
    qint64 m_total = 0;
    // Area walks.
    std::optional<MapTileArea> m_area;
    // Route walks: the projected points, the segment and step reached, the block of cells
    // around the current point with the next one of it, and the cells handed out lately.
    QVector<ProjectedPoint> m_points;
    double m_radius = 0.0;
    int m_segment = 0;
    qint64 m_step = 0;
    bool m_pointsDone = false;
    Cell m_blockMin;
    Cell m_blockMax;
    Cell m_blockNext;
    bool m_blockLeft = false;
    bool m_blockValid = false;
    // The block of the point before, whose cells are all remembered.
    Cell m_previousMin;
    Cell m_previousMax;
    bool m_previousValid = false;
    QQueue<quint64> m_recentOrder;
    QSet<quint64> m_recent;
};

#endif // DOWNLOADWALK_H
