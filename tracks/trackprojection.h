#ifndef TRACKPROJECTION_H
#define TRACKPROJECTION_H

#include "geo/geocoordinate.h"

#include <QPointF>
#include <QVector>

// A run of a track's points projected into one grid's code in one call. A point the code cannot
// take is kept as a non-finite pair, so that indices stay those of the run. Only a run is held:
// a long track is projected run by run rather than kept projected beside its coordinates.
class TrackProjection
{
public:
    explicit TrackProjection(int epsg = 0)
        : m_epsg(epsg)
    { }

    int epsg() const { return m_epsg; }
    int count() const { return m_points.size(); }
    // (easting, northing) of the run's point index.
    const QPointF &at(int index) const { return m_points.at(index); }
    static bool isUsable(const QPointF &point);

    // Projects coordinates[begin] up to (not including) end, in place of the run before.
    void project(const QVector<GeoCoordinate> &coordinates, int begin, int end);

private:
    int m_epsg = 0;
    QVector<QPointF> m_points;
};

#endif // TRACKPROJECTION_H
