/*
 * Projects a run of coordinates in one PROJ call, writing the results over the longitudes and
 * latitudes it was given. Callers test each point with isUsable, as a failed one keeps its place
 * in the run.
 */
#include "tracks/trackprojection.h"

#include "geo/projections.h"

#include <proj.h>

#include <cmath>
#include <limits>

bool TrackProjection::isUsable(const QPointF &point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

void TrackProjection::project(const QVector<GeoCoordinate> &coordinates, int begin, int end)
{
    const int n = std::max(0, end - begin);
    m_points.resize(n);
    if (n == 0)
        return;
    // QPointF is two doubles, x then y: PROJ works on the points in place, with their stride.
    double *x = &m_points[0].rx();
    double *y = &m_points[0].ry();
    for (int i = 0; i < n; ++i) {
        const GeoCoordinate &coordinate = coordinates.at(begin + i);
        m_points[i] = QPointF(coordinate.longitude(), coordinate.latitude());
    }
    PJ *transformation = Projections::forCurrentThread().transformation(m_epsg);
    if (!transformation) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        m_points.fill(QPointF(nan, nan));
        return;
    }
    // The transformation is reused between runs and would otherwise carry an earlier run's error
    // into this one.
    proj_errno_reset(transformation);
    // PROJ sets points it cannot transform to HUGE_VAL, which isUsable rejects.
    proj_trans_generic(transformation, PJ_FWD, x, sizeof(QPointF), size_t(n), y, sizeof(QPointF),
                       size_t(n), nullptr, 0, 0, nullptr, 0, 0);
}
