/*
 * Turns an image's place in a metric grid into the text of a calibration file. projectionOf
 * decides which grids can be declared and with what parameters; data() refuses the rest, then
 * gathers the lines in the order the format expects and joins them. Points and corners go through
 * positionOf, which converts pixel to grid to WGS 84 with the calling thread's own projections.
 * Nothing is changed after construction.
 */
#include "export/calibrationfile.h"

#include "geo/coordinatesystem.h"
#include "geo/projections.h"

#include <QByteArrayList>

#include <cmath>

namespace {

// The projection of a grid as the format declares it.
struct GridProjection
{
    bool mercator = false;
    double centralMeridian = 0.0;
    double scaleFactor = 1.0;
    double falseEasting = 0.0;
};

constexpr double UtmScale = 0.9996;
constexpr double UtmFalseEasting = 500000.0;

// Leaves *projection untouched when it returns false. The UTM entries follow central meridian = 6
// × zone − 183, so zone 35 gives 27; a new zone needs its meridian to match.
bool projectionOf(int epsg, GridProjection *projection)
{
    switch (gridOfCode(epsg)) {
    case Epsg::Sweref99Tm:
    case Epsg::EtrsTm33:
    case Epsg::Utm33N:
        *projection = { false, 15.0, UtmScale, UtmFalseEasting };
        return true;
    case Epsg::EtrsTm35Fin:
    case Epsg::Utm35N:
        *projection = { false, 27.0, UtmScale, UtmFalseEasting };
        return true;
    case Epsg::Utm32N:
        *projection = { false, 9.0, UtmScale, UtmFalseEasting };
        return true;
    case Epsg::Utm34N:
        *projection = { false, 21.0, UtmScale, UtmFalseEasting };
        return true;
    // Gauss-Krüger zone 3: true scale on the meridian, and the zone number leads the false
    // easting.
    case Epsg::Dhdn:
        *projection = { false, 9.0, 1.0, 3500000.0 };
        return true;
    case Epsg::SphericalMercator:
        *projection = { true, 0.0, 1.0, 0.0 };
        return true;
    default:
        return false;
    }
}

// Whole degrees, minutes with five decimals and the hemisphere letter of the absolute value.
QByteArray degreesAndMinutes(double value, char positive, char negative)
{
    // The sign is carried by the letter alone, so the split works on the absolute value; zero gets
    // the positive letter.
    const double magnitude = std::abs(value);
    double degrees = std::floor(magnitude);
    double minutes = (magnitude - degrees) * 60.0;
    // 59.999996 minutes would print as 60.00000.
    if (QString::number(minutes, 'f', 5) == QLatin1String("60.00000")) {
        // Carries into the degrees: 61.99999999 splits into 61 and 59.9999994 minutes, and is
        // written as 62 and 0.00000.
        degrees += 1.0;
        minutes = 0.0;
    }
    return QByteArray::number(int(degrees)) + ", " + QByteArray::number(minutes, 'f', 5) + ','
        + (value < 0.0 ? negative : positive);
}

QByteArray number(int value)
{
    return QByteArray::number(value);
}

} // namespace

CalibrationFile::CalibrationFile(int epsg, const ProjectedPoint &upperLeft, double unitsPerPixel,
                                 const QSize &size)
    : m_epsg(epsg)
    , m_upperLeft(upperLeft)
    , m_unitsPerPixel(unitsPerPixel)
    , m_size(size)
{ }

bool CalibrationFile::canDescribe(int epsg)
{
    GridProjection projection;
    return projectionOf(epsg, &projection);
}

bool CalibrationFile::isValid() const
{
    // The finiteness tests matter because infinity would pass the comparison with zero and end up
    // in every position.
    return canDescribe(m_epsg) && std::isfinite(m_unitsPerPixel) && m_unitsPerPixel > 0.0
        && m_size.width() > 0 && m_size.height() > 0 && std::isfinite(m_upperLeft.easting)
        && std::isfinite(m_upperLeft.northing);
}

QByteArray CalibrationFile::data(const QString &imageFileName) const
{
    GridProjection projection;
    if (!isValid() || !projectionOf(m_epsg, &projection))
        return {};
    const int w = m_size.width();
    const int h = m_size.height();
    QByteArrayList lines;
    lines << "OziExplorer Map Data File Version 2.2" << imageFileName.toLatin1()
          << imageFileName.toLatin1() << "1 ,Map Code,"
          << "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84"
          << "Reserved 1"
          << "Reserved 2"
          << "Magnetic Variation,,,E"
          << QByteArray("Map Projection,")
            + (projection.mercator ? "Mercator" : "Transverse Mercator")
            + ",PolyCal,No,AutoCalOnly,No,BSBUseWPX,No";
    // Three by three points at 10, 50 and 90 % of each side, numbered down each column first. For
    // a 1000 × 800 image, point 1 is (100, 80) and point 2 is (100, 400). Truncation keeps them
    // inside the image.
    const double fractions[] = { 0.1, 0.5, 0.9 };
    int point = 1;
    for (const double fx : fractions) {
        for (const double fy : fractions)
            lines << pointLine(point++, int(w * fx), int(h * fy));
    }
    // Unused points are still written as blank entries, which brings the list to 30.
    for (int empty = 10; empty <= 30; ++empty)
        lines << "Point" + number(empty) + ",xy,,,in,deg,,,,,,, grid,,,,";
    // These fields are positional: the central meridian, scale and false easting must stay in this
    // order.
    lines << "Projection Setup, 0.000000000, "
            + QByteArray::number(projection.centralMeridian, 'f', 9) + ", "
            + QByteArray::number(projection.scaleFactor, 'f', 9) + ", "
            + QByteArray::number(projection.falseEasting, 'f', 2) + ", 0.00,,,,,";
    // The MMPXY and MMPLL lines pair up by number, both clockwise from the upper left, so a change
    // to one order must be made to the other. The pixel size keeps six significant digits:
    // 1.0583333 becomes 1.05833.
    lines << "Map Feature = MF ; Map Comment = MC     These follow if they exist"
          << "Track File = TF      These follow if they exist"
          << "Moving Map Parameters = MM?    These follow if they exist"
          << "MM0,Yes"
          << "MMPNUM,4"
          << "MMPXY,1,0,0"
          << "MMPXY,2," + number(w) + ",0"
          << "MMPXY,3," + number(w) + "," + number(h) << "MMPXY,4,0," + number(h)
          << cornerLine(1, 0, 0) << cornerLine(2, w, 0) << cornerLine(3, w, h)
          << cornerLine(4, 0, h) << "MM1B, " + QByteArray::number(m_unitsPerPixel, 'g', 6)
          << "MOP,Map Open Position,0,0"
          << "IWH,Map Image Width/Height," + number(w) + "," + number(h);
    QByteArray file;
    file.reserve(3000);
    for (const QByteArray &line : qAsConst(lines))
        file += line + "\r\n";
    return file;
}

bool CalibrationFile::positionOf(double x, double y, double *latitude, double *longitude) const
{
    // Image rows run down while northings grow upwards, hence the minus. With the upper left at
    // easting 500000, northing 6700000 and 2 m pixels, pixel (100, 50) lies at 500200, 6699900.
    return Projections::forCurrentThread().toGeographic(
        m_epsg, m_upperLeft.easting + x * m_unitsPerPixel,
        m_upperLeft.northing - y * m_unitsPerPixel, latitude, longitude);
}

QByteArray CalibrationFile::pointLine(int number, int x, int y) const
{
    double latitude = 0.0;
    double longitude = 0.0;
    // The literal zero makes a two-digit number only for points 1 to 9. The :: is needed because
    // the parameter hides the helper function.
    const QByteArray line = "Point0" + ::number(number) + ",xy,   " + ::number(x) + ", "
        + ::number(y) + ",in, deg,  ";
    // A point that cannot be converted keeps its line and pixel but has no position, so the
    // numbering stays whole.
    if (!positionOf(x, y, &latitude, &longitude))
        return line + ", grid,   ,           ,           ,N";
    return line + degreesAndMinutes(latitude, 'N', 'S') + ", "
        + degreesAndMinutes(longitude, 'E', 'W') + ", grid,   ,           ,           ,N";
}

QByteArray CalibrationFile::cornerLine(int number, int x, int y) const
{
    double latitude = 0.0;
    double longitude = 0.0;
    if (!positionOf(x, y, &latitude, &longitude))
        return "MMPLL," + ::number(number) + ", , ";
    // Longitude comes first here, unlike in the point lines.
    return "MMPLL," + ::number(number) + ", " + QByteArray::number(longitude, 'f', 7) + ", "
        + QByteArray::number(latitude, 'f', 7);
}
