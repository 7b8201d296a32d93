#ifndef BOUNDINGBOX_H
#define BOUNDINGBOX_H

#include "geo/geocoordinate.h"

#include <QList>
#include <QMetaType>

// A rectangle given by its WGS84 lower-left and upper-right corners. Geometric questions are
// answered in the grid of an EPSG code the caller passes in. The projected lower-left corner,
// which the map view asks for very often, is cached for the code it was last computed in.
class BoundingBox
{
public:
    BoundingBox() = default;
    BoundingBox(const GeoCoordinate &lowerLeft, const GeoCoordinate &upperRight);
    // Corners from grid numbers: (easting x1, northing y1) and (x2, y2) in the grid of the code.
    BoundingBox(double x1, double y1, double x2, double y2, int epsg);

    const GeoCoordinate &lowerLeft() const { return m_lowerLeft; }
    const GeoCoordinate &upperRight() const { return m_upperRight; }
    GeoCoordinate lowerRight(int epsg) const;
    GeoCoordinate upperLeft(int epsg) const;
    ProjectedPoint projectedLowerLeft(int epsg) const;

    void setCoordinates(double x1, double y1, double x2, double y2, int epsg);
    void clear();

    // Both corners are valid and, in the grid of the code, the lower-left corner lies strictly
    // west and south of the upper-right one.
    bool isValid(int epsg) const;
    bool hasCoordinates() const { return m_lowerLeft.isValid() && m_upperRight.isValid(); }

    // Both corners equal by GeoCoordinate's fuzzy equality.
    bool operator==(const BoundingBox &other) const;
    bool operator!=(const BoundingBox &other) const { return !(*this == other); }

    // The points inside the box, edges included, in their order.
    QList<GeoCoordinate> coordinatesInside(const QList<GeoCoordinate> &points, int epsg) const;

    // Lower-left then upper-right corner, each in the text form of the code.
    QString toString(int epsg) const;

    // The box around a point on a sphere of radius 6378137 m; the default box for a negative
    // radius. A circle that reaches over a pole spans every longitude.
    static BoundingBox fromCenter(const GeoCoordinate &centre, double radiusMetres);

private:
    void clearCache() { m_cachedEpsg = NoCachedEpsg; }

    static constexpr int NoCachedEpsg = -1;

    GeoCoordinate m_lowerLeft;
    GeoCoordinate m_upperRight;
    mutable int m_cachedEpsg = NoCachedEpsg;
    mutable ProjectedPoint m_cachedLowerLeft;
};

Q_DECLARE_TYPEINFO(BoundingBox, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(BoundingBox)

QDebug operator<<(QDebug debug, const BoundingBox &box);

#endif // BOUNDINGBOX_H
