#include "tracks/trackprojection.h"

#include "geo/projections.h"

#include <proj.h>

#include <cmath>
#include <limits>

bool TrackProjection::isUsable(const QPointF &point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

void TrackProjection::extend(const QVector<GeoCoordinate> &coordinates, int end, int max)
{
    const int begin = m_points.size();
    if (max > 0 && end - begin > max)
        end = begin + max;
    if (end <= begin)
        return;
    const int n = end - begin;
    QVector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = coordinates.at(begin + i).longitude();
        y[i] = coordinates.at(begin + i).latitude();
    }
    PJ *transformation = Projections::forCurrentThread().transformation(m_epsg);
    if (transformation) {
        proj_errno_reset(transformation);
        proj_trans_generic(transformation, PJ_FWD, x.data(), sizeof(double), size_t(n), y.data(),
                           sizeof(double), size_t(n), nullptr, 0, 0, nullptr, 0, 0);
    } else {
        x.fill(std::numeric_limits<double>::quiet_NaN());
    }
    for (int i = 0; i < n; ++i)
        m_points.append(QPointF(x.at(i), y.at(i)));
}
