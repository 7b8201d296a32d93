#ifndef AREACORNERS_H
#define AREACORNERS_H

#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"

// The two corners of an export area, chosen one at a time as grid numbers (easting, northing)
// of a layer's EPSG code. A point that is no coordinate leaves its corner as it was.
class AreaCorners
{
public:
    bool setLowerLeft(double x, double y, int epsg) { return set(&m_lowerLeft, x, y, epsg); }
    bool setUpperRight(double x, double y, int epsg) { return set(&m_upperRight, x, y, epsg); }
    const GeoCoordinate &lowerLeft() const { return m_lowerLeft; }
    const GeoCoordinate &upperRight() const { return m_upperRight; }
    BoundingBox box() const { return BoundingBox(m_lowerLeft, m_upperRight); }
    // Both are set and the lower-left one lies strictly south-west of the other in the grid.
    bool spanArea(int epsg) const { return box().isValid(epsg); }
    void clear();

private:
    static bool set(GeoCoordinate *corner, double x, double y, int epsg);

    GeoCoordinate m_lowerLeft;
    GeoCoordinate m_upperRight;
};

#endif // AREACORNERS_H
