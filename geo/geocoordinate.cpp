/*
 * Converts a position between degrees and grid numbers, measures distance and bearing to another
 * one and writes it as text. Only the degrees are stored; grid numbers are computed at each
 * request through the Projections object of the current thread. A conversion that fails yields
 * zeros, the unset position, so callers see no separate error. Distances are computed on the
 * ellipsoid, with GeographicLib as the fallback, while bearings use the simpler formula for a
 * sphere. The metric text forms all start from toProjected.
 */
#include "geo/geocoordinate.h"

#include "geo/coordinatesystem.h"
#include "geo/projections.h"

#include <GeographicLib/Geodesic.hpp>
#include <QDebug>

#include <cmath>

namespace {

constexpr double DegreesToRadians = 0.01745329252;
constexpr double RadiansToDegrees = 57.29577951289617;

// Whole grid units for display, rounded half up also below zero.
qint64 wholeUnits(double value)
{
    // 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
    return qint64(std::floor(value + 0.5));
}

QString degreesAndMinutes(double value)
{
    // 59.5 becomes "59, 30.00000": the fraction that the truncation leaves is turned into minutes.
    const double whole = std::trunc(value);
    return QString::number(qint64(whole)) + QStringLiteral(", ")
        + QString::number((value - whole) * 60.0, 'f', 5);
}

// Where Vincenty's iteration does not converge (nearly antipodal points), the exact inverse
// solution; -1 for what no solution measures (a value that is not a number).
double exactDistance(const GeoCoordinate &from, const GeoCoordinate &to)
{
    double metres = -1.0;
    GeographicLib::Geodesic::WGS84().Inverse(from.latitude(), from.longitude(), to.latitude(),
                                             to.longitude(), metres);
    // A result that is not finite would pass silently through later sums and comparisons, so it is
    // turned into the -1 that callers can test for.
    return std::isfinite(metres) && metres >= 0.0 ? metres : -1.0;
}

} // namespace

GeoCoordinate::GeoCoordinate(double latitude, double longitude)
    : m_latitude(latitude)
    , m_longitude(longitude)
{ }

GeoCoordinate::GeoCoordinate(double x, double y, int epsg)
{
    setProjected(x, y, epsg);
}

void GeoCoordinate::clear()
{
    m_latitude = 0.0;
    m_longitude = 0.0;
}

bool GeoCoordinate::operator==(const GeoCoordinate &other) const
{
    // At latitude 60 the tolerance is 0.0006 degrees, roughly 67 m on the ground, so this equality
    // is too coarse to tell close points apart. A value that is not a number equals nothing,
    // itself included.
    return std::abs(m_latitude - other.m_latitude) <= std::abs(m_latitude) * 1e-5
        && std::abs(m_longitude - other.m_longitude) <= std::abs(m_longitude) * 1e-5;
}

ProjectedPoint GeoCoordinate::toProjected(int epsg) const
{
    ProjectedPoint projected;
    // The result is a fresh zero point on failure, so that nothing a failed conversion may have
    // written reaches the caller.
    if (!Projections::forCurrentThread().toProjected(epsg, m_latitude, m_longitude, &projected))
        return ProjectedPoint();
    return projected;
}

void GeoCoordinate::setProjected(double x, double y, int epsg)
{
    // Both values are reset together on failure; otherwise the old position could remain and pass
    // for the converted one.
    if (!Projections::forCurrentThread().toGeographic(epsg, x, y, &m_latitude, &m_longitude))
        clear();
}

double GeoCoordinate::distanceTo(const GeoCoordinate &other) const
{
    // Exact comparison on purpose: the fuzzy operator== would report a distance of 0 for points
    // that are tens of metres apart.
    if (m_latitude == other.m_latitude && m_longitude == other.m_longitude)
        return 0.0;

    // b is the polar radius of WGS84 in metres and f its flattening; the next two constants are 1
    // - f and f / 16 and must change with f.
    constexpr double b = 6356752.314245;
    constexpr double f = 0.0033528106647474805;
    constexpr double oneMinusF = 0.9966471893352525;
    constexpr double fOver16 = 0.00020955066654671753;

    // The difference needs no wrapping at the date line, because lambda is used only through its
    // sine and cosine: from 179 to -179 it is -358 degrees, which has the same sine and cosine as
    // 2.
    const double L = (other.m_longitude - m_longitude) * DegreesToRadians;
    // The reduced latitude through atan2: 90 degrees in radians lies a hair beyond pi/2, where
    // tan changes sign and would put a pole on the other side of the earth.
    const auto reducedLatitude = [](double degrees) {
        const double phi = degrees * DegreesToRadians;
        return std::atan2(oneMinusF * std::sin(phi), std::cos(phi));
    };
    const double U1 = reducedLatitude(m_latitude);
    const double U2 = reducedLatitude(other.m_latitude);
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    double lambda = L;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    bool converged = false;
    // Each round corrects lambda, the longitude difference on the auxiliary sphere, until it moves
    // by at most 1e-12 radians, some micrometres on the ground. A value that is not a number fails
    // that test in each round, so it uses up the 99 rounds and ends in exactDistance, which
    // returns -1.
    for (int iteration = 0; iteration < 99 && !converged; ++iteration) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda)
                             + (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda)
                                 * (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        // An angle of zero between the points means no distance, and the division by sinSigma
        // below would not be defined.
        if (sinSigma == 0.0)
            return 0.0;
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1.0 - sinAlpha * sinAlpha;
        cos2SigmaM = cosSigma - 2.0 * sinU1 * sinU2 / cosSqAlpha;
        if (std::isnan(cos2SigmaM))
            cos2SigmaM = 0.0; // both points on the equator
        const double C = fOver16 * cosSqAlpha * (4.0 + f * (4.0 - 3.0 * cosSqAlpha));
        const double previous = lambda;
        lambda = L
            + (1.0 - C) * f * sinAlpha
                * (sigma
                   + C * sinSigma
                       * (cos2SigmaM + C * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
        converged = std::abs(lambda - previous) <= 1e-12;
    }
    if (!converged)
        return exactDistance(*this, other);

    // The quotient of the two constants is the squared second eccentricity, about 0.00674. uSq
    // runs from 0 for a path along the equator up to that value for a path along a meridian.
    const double uSq = cosSqAlpha * 272331606109.84375 / 40408299984659.16;
    const double A = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
    const double B = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));
    const double deltaSigma = B * sinSigma
        * (cos2SigmaM
           + B / 4.0
               * (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)
                  - B / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma)
                      * (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
    // sigma is the angle on the auxiliary sphere; A and deltaSigma correct it for the flattening
    // before b turns it into metres.
    return b * A * (sigma - deltaSigma);
}

float GeoCoordinate::azimuthTo(const GeoCoordinate &other) const
{
    return azimuthTo(other.m_latitude, other.m_longitude);
}

float GeoCoordinate::azimuthTo(double latitude, double longitude) const
{
    // The angles are rounded to single precision, and the difference is taken between values
    // already rounded; only the sines and cosines are computed in double.
    const float phi1 = float(m_latitude * DegreesToRadians);
    const float phi2 = float(latitude * DegreesToRadians);
    const float deltaLambda
        = float(longitude * DegreesToRadians) - float(m_longitude * DegreesToRadians);
    const double y = std::sin(double(deltaLambda)) * std::cos(double(phi2));
    const double x = std::cos(double(phi1)) * std::sin(double(phi2))
        - std::sin(double(phi1)) * std::cos(double(phi2)) * std::cos(double(deltaLambda));
    const float theta = float(std::atan2(y, x));
    const float degrees = float(double(theta) * RadiansToDegrees);
    // atan2 gives -180 to 180 degrees. Adding 360 before the remainder moves the western half up:
    // -90 becomes 270, while 90 becomes 450 and then 90 again.
    const float azimuth = float(std::fmod(double(degrees) + 360.0, 360.0));
    // A bearing a hair west of north rounds up to 360 in single precision.
    return azimuth >= 360.0f ? 0.0f : azimuth;
}

QString GeoCoordinate::toString(int epsg) const
{
    switch (epsg) {
    case Epsg::Degrees:
        // Six significant digits, not six decimals: 59.329323 is written as 59.3293. Latitude
        // comes first here, whereas the metric forms below put the easting first.
        return QString::number(m_latitude, 'g', 6) + QLatin1Char(',')
            + QString::number(m_longitude, 'g', 6);
    case Epsg::OziExplorer:
        return degreesAndMinutes(m_latitude) + QStringLiteral(",N, ")
            + degreesAndMinutes(m_longitude) + QStringLiteral(",E");
    // This grid is written with six decimals, so it must be handled before the general metric
    // case, which rounds to whole units.
    case Epsg::SphericalMercator: {
        const ProjectedPoint projected = toProjected(epsg);
        return QString::number(projected.easting, 'f', 6) + QLatin1Char(',')
            + QString::number(projected.northing, 'f', 6);
    }
    default:
        break;
    }
    // Without this test a code that has no projection would be written as "0,0", which looks like
    // a real position; the empty text tells them apart.
    if (!isMetricCoordinateSystem(epsg))
        return QString();
    const ProjectedPoint projected = toProjected(epsg);
    return QString::number(wholeUnits(projected.easting)) + QLatin1Char(',')
        + QString::number(wholeUnits(projected.northing));
}

// The northing comes first, the reverse of toString. There is no test for a metric code, so a code
// without a projection gives "N 0, E 0".
QString GeoCoordinate::toNorthEastString(int epsg) const
{
    if (epsg == Epsg::Degrees)
        return toString(epsg);
    const ProjectedPoint projected = toProjected(epsg);
    return QStringLiteral("N ") + QString::number(wholeUnits(projected.northing))
        + QStringLiteral(", E ") + QString::number(wholeUnits(projected.easting));
}

QDebug operator<<(QDebug debug, const GeoCoordinate &coordinate)
{
    // Restores the caller's spacing mode when the function returns, since nospace() changes the
    // stream itself.
    QDebugStateSaver saver(debug);
    debug.nospace() << "GeoCoordinate(" << coordinate.latitude() << ", " << coordinate.longitude()
                    << ')';
    return debug;
}
