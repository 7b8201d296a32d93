#ifndef TRACKPROJECTION_H
#define TRACKPROJECTION_H

#include "geo/geocoordinate.h"

#include <QPointF>
#include <QVector>

// A track's points projected into one grid, each point once: the projection grows with the
// track. A point the grid cannot take is kept as a non-finite pair, so that indices stay those
// of the track.
class TrackProjection
{
public:
    explicit TrackProjection(int epsg = 0)
        : m_epsg(epsg)
    { }

    int epsg() const { return m_epsg; }
    int count() const { return m_points.size(); }
    // (easting, northing).
    const QPointF &at(int index) const { return m_points.at(index); }
    static bool isUsable(const QPointF &point);

    // Projects coordinates[count()] up to (not including) end, at most max of them (all for
    // max <= 0).
    void extend(const QVector<GeoCoordinate> &coordinates, int end, int max = 0);
    void clear() { m_points.clear(); }

private:
    int m_epsg = 0;
    QVector<QPointF> m_points;
};

#endif // TRACKPROJECTION_H
