#ifndef GEOCOORDINATE_H
#define GEOCOORDINATE_H

#include "geo/projectedpoint.h"

#include <QMetaType>
#include <QString>

class QDebug;

// A WGS84 position in decimal degrees. (0, 0) means "no position": a coordinate is valid only
// when both values are non-zero, so points on the equator or the prime meridian count as unset.
class GeoCoordinate
{
public:
    GeoCoordinate() = default;
    GeoCoordinate(double latitude, double longitude);
    // The position whose projection into the grid of the code is (easting x, northing y);
    // (0, 0) for a code without a projection or a point the projection cannot invert.
    GeoCoordinate(double x, double y, int epsg);

    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }

    bool isValid() const { return m_latitude != 0.0 && m_longitude != 0.0; }
    void clear();

    // Fuzzy equality with a relative tolerance of 1e-5 taken from this coordinate's own
    // values; a zero value equals only zero, and the test is not symmetric.
    bool operator==(const GeoCoordinate &other) const;
    bool operator!=(const GeoCoordinate &other) const { return !(*this == other); }

    // {northing, easting} in the grid of the code; {0, 0} for a code without a projection
    // or a point outside the projection's domain.
    ProjectedPoint toProjected(int epsg) const;
    void setProjected(double x, double y, int epsg);

    // Metres on the WGS84 ellipsoid (Vincenty, or the exact inverse solution where its
    // iteration does not converge: nearly antipodal points); 0 for the same point, -1 only for
    // a value that is not a number.
    double distanceTo(const GeoCoordinate &other) const;
    // Initial bearing in degrees clockwise from north, in [0, 360).
    float azimuthTo(const GeoCoordinate &other) const;
    float azimuthTo(double latitude, double longitude) const;

    QString toString(int epsg) const;
    QString toNorthEastString(int epsg) const;

private:
    double m_latitude = 0.0;
    double m_longitude = 0.0;
};

Q_DECLARE_TYPEINFO(GeoCoordinate, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(GeoCoordinate)

QDebug operator<<(QDebug debug, const GeoCoordinate &coordinate);

#endif // GEOCOORDINATE_H
