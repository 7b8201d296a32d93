/*
 * Converts single points between WGS84 degrees and projected grids by running PROJ transformations
 * forward or inverse. Both directions look up the grid's cached transformation and share one
 * checked step. An unknown code, a transformation PROJ could not make or a refused point gives
 * false, and the caller's outputs then keep their values.
 */
#include "geo/projections.h"

#include "geo/coordinatesystem.h"

#include <proj.h>

#include <cmath>

Projections &Projections::forCurrentThread()
{
    static thread_local Projections projections;
    return projections;
}

Projections::Projections()
    : m_context(proj_context_create())
{
    proj_log_level(m_context, PJ_LOG_NONE);
}

Projections::~Projections()
{
    // The transformations belong to the context, so they go first. Slots never filled are null,
    // which proj_destroy accepts.
    for (PJ *transformation : m_transformations)
        proj_destroy(transformation);
    proj_context_destroy(m_context);
}

int Projections::slotOf(int epsg)
{
    // Each code needs a slot of its own below GridCount, as the slot indexes both arrays.
    switch (epsg) {
    case Epsg::EtrsTm35Fin:
        return 0;
    case Epsg::SphericalMercator:
        return 1;
    case Epsg::Sweref99Tm:
        return 2;
    case Epsg::EtrsTm33:
        return 3;
    case Epsg::Utm32N:
        return 4;
    case Epsg::Utm33N:
        return 5;
    case Epsg::Utm34N:
        return 6;
    case Epsg::Utm35N:
        return 7;
    case Epsg::Dhdn:
        return 8;
    default:
        return -1;
    }
}

PJ *Projections::transformation(int epsg)
{
    const int slot = slotOf(epsg);
    if (slot < 0)
        return nullptr;
    if (!m_created[slot]) {
        // Set before the attempt: a creation that fails leaves null in the slot and is not tried
        // again for every point.
        m_created[slot] = true;
        m_transformations[slot] = proj_create_crs_to_crs(m_context, wgs84Definition,
                                                         projectionDefinition(epsg), nullptr);
    }
    return m_transformations[slot];
}

static bool transform(PJ *transformation, PJ_DIRECTION direction, double x, double y,
                      PJ_COORD *result)
{
    if (!transformation)
        return false;
    // Clears an error left by an earlier point, so that the check below judges this one alone.
    proj_errno_reset(transformation);
    *result = proj_trans(transformation, direction, proj_coord(x, y, 0, 0));
    return proj_errno(transformation) == 0 && std::isfinite(result->xy.x)
        && std::isfinite(result->xy.y);
}

bool Projections::toProjected(int epsg, double latitude, double longitude,
                              ProjectedPoint *projected)
{
    PJ_COORD result;
    // Longitude goes in as x and latitude as y, the reverse of this method's parameters.
    if (!transform(transformation(epsg), PJ_FWD, longitude, latitude, &result))
        return false;
    projected->easting = result.xy.x;
    projected->northing = result.xy.y;
    return true;
}

bool Projections::toGeographic(int epsg, double easting, double northing, double *latitude,
                               double *longitude)
{
    PJ_COORD result;
    if (!transform(transformation(epsg), PJ_INV, easting, northing, &result))
        return false;
    *longitude = result.lp.lam;
    *latitude = result.lp.phi;
    return true;
}
