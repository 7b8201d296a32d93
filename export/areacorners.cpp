/*
 * Tries a new corner in a temporary coordinate, so that only a valid one replaces the old.
 */
#include "export/areacorners.h"

void AreaCorners::clear()
{
    m_lowerLeft.clear();
    m_upperRight.clear();
}

bool AreaCorners::set(GeoCoordinate *corner, double x, double y, int epsg)
{
    const GeoCoordinate point(x, y, epsg);
    if (!point.isValid())
        return false;
    *corner = point;
    return true;
}
