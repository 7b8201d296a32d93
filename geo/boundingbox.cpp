/*
 * Holds an area as two geographic corners and answers questions about it in whichever grid the
 * caller names by EPSG code. The corners are projected on demand, so width, order and containment
 * depend on that grid. They are stored as given, unordered and unchecked, and isValid tells
 * whether they span an area. Only the projected lower-left corner is cached, and the methods here
 * that change the corners clear that cache.
 */
#include "geo/boundingbox.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

BoundingBox::BoundingBox(const GeoCoordinate &lowerLeft, const GeoCoordinate &upperRight)
    : m_lowerLeft(lowerLeft)
    , m_upperRight(upperRight)
{ }

BoundingBox::BoundingBox(double x1, double y1, double x2, double y2, int epsg)
    : m_lowerLeft(x1, y1, epsg)
    , m_upperRight(x2, y2, epsg)
{ }

// Takes the easting of one corner and the northing of the other within the given grid; another
// grid can give another place on the ground.
GeoCoordinate BoundingBox::lowerRight(int epsg) const
{
    const ProjectedPoint lowerLeft = m_lowerLeft.toProjected(epsg);
    const ProjectedPoint upperRight = m_upperRight.toProjected(epsg);
    return GeoCoordinate(upperRight.easting, lowerLeft.northing, epsg);
}

GeoCoordinate BoundingBox::upperLeft(int epsg) const
{
    const ProjectedPoint lowerLeft = m_lowerLeft.toProjected(epsg);
    const ProjectedPoint upperRight = m_upperRight.toProjected(epsg);
    return GeoCoordinate(lowerLeft.easting, upperRight.northing, epsg);
}

ProjectedPoint BoundingBox::projectedLowerLeft(int epsg) const
{
    // One slot only: calls that alternate between two grids project each time.
    if (m_cachedEpsg != epsg) {
        m_cachedLowerLeft = m_lowerLeft.toProjected(epsg);
        m_cachedEpsg = epsg;
    }
    return m_cachedLowerLeft;
}

void BoundingBox::setCoordinates(double x1, double y1, double x2, double y2, int epsg)
{
    m_lowerLeft.setProjected(x1, y1, epsg);
    m_upperRight.setProjected(x2, y2, epsg);
    clearCache();
}

void BoundingBox::clear()
{
    m_lowerLeft.clear();
    m_upperRight.clear();
    clearCache();
}

bool BoundingBox::isValid(int epsg) const
{
    if (!hasCoordinates())
        return false;
    const ProjectedPoint lowerLeft = m_lowerLeft.toProjected(epsg);
    const ProjectedPoint upperRight = m_upperRight.toProjected(epsg);
    // Strict on both axes, so a box without width or height is invalid, as is one with swapped
    // corners.
    return lowerLeft.easting < upperRight.easting && lowerLeft.northing < upperRight.northing;
}

bool BoundingBox::operator==(const BoundingBox &other) const
{
    return m_lowerLeft == other.m_lowerLeft && m_upperRight == other.m_upperRight;
}

QList<GeoCoordinate> BoundingBox::coordinatesInside(const QList<GeoCoordinate> &points,
                                                    int epsg) const
{
    const ProjectedPoint lowerLeft = m_lowerLeft.toProjected(epsg);
    const ProjectedPoint upperRight = m_upperRight.toProjected(epsg);
    QList<GeoCoordinate> inside;
    for (const GeoCoordinate &point : points) {
        const ProjectedPoint p = point.toProjected(epsg);
        // Points on the border count as inside. With swapped corners no point can pass, and the
        // list is empty.
        if (lowerLeft.easting <= p.easting && p.easting <= upperRight.easting
            && lowerLeft.northing <= p.northing && p.northing <= upperRight.northing)
            inside.append(point);
    }
    return inside;
}

QString BoundingBox::toString(int epsg) const
{
    return m_lowerLeft.toString(epsg) + QLatin1Char(',') + m_upperRight.toString(epsg);
}

BoundingBox BoundingBox::fromCenter(const GeoCoordinate &centre, double radiusMetres)
{
    if (radiusMetres < 0)
        return BoundingBox();

    constexpr double pi = 3.1415926536;
    constexpr double toRadians = pi / 180.0;
    constexpr double toDegrees = 180.0 / pi;
    // The radius as an angle at the centre of a sphere: 6378.137 m gives 0.001 radians.
    const double delta = radiusMetres / 6378137.0;
    const double phi = centre.latitude() * toRadians;
    const double lambda = centre.longitude() * toRadians;

    const double south = std::max(phi - delta, -pi / 2);
    const double north = std::min(phi + delta, pi / 2);
    const double sinDelta = std::sin(delta);
    const double cosPhi = std::cos(phi);
    // A circle that reaches a pole covers all longitudes, and the quotient below would be 1 or
    // more. The first test is needed because the sine falls again beyond a quarter circle: at 3.1
    // radians it is only about 0.04.
    if (delta >= pi / 2 || sinDelta >= cosPhi) {
        return BoundingBox(GeoCoordinate(south * toDegrees, -180.0),
                           GeoCoordinate(north * toDegrees, 180.0));
    }
    // The circle's widest half-angle in longitude, which grows towards the poles: at latitude 60
    // the cosine is 0.5, so 0.001 radians of radius give about 0.002 of longitude.
    const double deltaLambda = std::asin(sinDelta / cosPhi);
    return BoundingBox(GeoCoordinate(south * toDegrees, (lambda - deltaLambda) * toDegrees),
                       GeoCoordinate(north * toDegrees, (lambda + deltaLambda) * toDegrees));
}

QDebug operator<<(QDebug debug, const BoundingBox &box)
{
    // Restores the caller's spacing, which nospace changes, when the operator returns.
    QDebugStateSaver saver(debug);
    debug.nospace() << "BoundingBox(" << box.lowerLeft() << ", " << box.upperRight() << ')';
    return debug;
}
