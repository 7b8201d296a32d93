/*
 * Checks GeoCoordinate and the coordinate system functions in two ways: against fixed numbers in
 * data tables, and against the programs cs2cs and GeodSolve, run as child processes. For the
 * reference tests the points are written as text to a tool's standard input, its output is split
 * into fields, and line i is compared with point i, so both sides must keep the same count and
 * order. Failures have fixed results that the tests pin down: (0, 0) for a conversion and -1 for a
 * distance. A last test runs one set of conversions on several threads and expects results
 * identical to the main thread's.
 */
#include "geo/coordinatesystem.h"
#include "geo/geocoordinate.h"

#include <QProcess>
#include <QtTest>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

// Selects which of the two text methods a row of the text table calls: toString or
// toNorthEastString.
enum class TextForm { Plain, NorthEast };

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Fixed notation: the reference tools read the "e" of an exponent as a hemisphere letter.
QByteArray number(double value)
{
    // Seventeen decimals keep the rounding of the text far below the tolerances, so tool and code
    // work on practically the same number.
    return QByteArray::number(value, 'f', 17);
}

// The process is started without a shell, so each part of the definition has to be an argument of
// its own. Empty parts are skipped, as a double space would otherwise become an empty argument.
QStringList definitionArguments(const char *definition)
{
    return QString::fromLatin1(definition).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Runs a reference tool with the given stdin and returns its output, one entry per line, each
// split at white space. The reference tools are part of the installed dependencies, so a
// missing tool is a failure, not a reason to skip.
bool runTool(const QString &program, const QStringList &arguments, const QByteArray &input,
             QList<QList<QByteArray>> *lines, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    // Checked apart from the exit code, so that a tool that is not installed gives a message that
    // says so.
    if (!process.waitForStarted()) {
        *error = program + QStringLiteral(" did not start (scripts/install-deps.sh installs it): ")
            + process.errorString();
        return false;
    }
    process.write(input);
    // The tools read until the end of their input. Without closing the channel they would wait for
    // more, and the wait below would end in its timeout.
    process.closeWriteChannel();
    // Two minutes at most. The exit status is tested as well, since the exit code means nothing
    // after a crash.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    // The list may still hold an earlier run: the cs2cs test passes the same one for both
    // directions.
    lines->clear();
    const QList<QByteArray> output = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : output) {
        // Splitting at line ends leaves an empty entry after the last one. Dropping blank lines
        // makes the number of entries equal to the number of points sent, which the callers
        // compare.
        if (!line.trimmed().isEmpty())
            lines->append(line.simplified().split(' '));
    }
    return true;
}

// A lattice of size x size values over [from, to] in both directions, first value varying
// fastest.
QVector<QPair<double, double>> lattice(double from1, double to1, double from2, double to2,
                                       int size = 10)
{
    // Both ends are included, as the step is the range divided by size - 1: ten values from -180
    // to 180 are 40 apart. The size must be at least 2, or the division is by zero. By default
    // this makes 100 points.
    QVector<QPair<double, double>> points;
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            points.append(
                { from1 + (to1 - from1) * i / (size - 1), from2 + (to2 - from2) * j / (size - 1) });
        }
    }
    return points;
}

// Everything one thread computes, kept so that whole runs can be compared afterwards.
struct Conversions
{
    QVector<ProjectedPoint> projected;
    QVector<GeoCoordinate> geographic;
    QStringList texts;

    bool operator==(const Conversions &other) const
    {
        // The sizes are compared first because the loops index both sides by the size of this one.
        if (projected.size() != other.projected.size()
            || geographic.size() != other.geographic.size() || texts != other.texts)
            return false;
        for (int i = 0; i < projected.size(); ++i) {
            // Exact comparison: the same input must give the same bits on every thread. A NaN
            // would make the results differ, as it is not equal to itself.
            if (projected[i].easting != other.projected[i].easting
                || projected[i].northing != other.projected[i].northing)
                return false;
        }
        for (int i = 0; i < geographic.size(); ++i) {
            // The parts are compared one by one because GeoCoordinate's own == accepts a
            // difference of 1e-5 of the value. At latitude 60 that is 0.0006 degrees, more than 60
            // m.
            if (geographic[i].latitude() != other.geographic[i].latitude()
                || geographic[i].longitude() != other.geographic[i].longitude())
                return false;
        }
        return true;
    }
};

// The codes that have a projection. Codes with only a name or a text form are left out, as they
// would add nothing but zeros.
const int metricCodes[] = { Epsg::Sweref99Tm, Epsg::EtrsTm33, Epsg::EtrsTm35Fin,
                            Epsg::Dhdn,       Epsg::Utm32N,   Epsg::Utm33N,
                            Epsg::Utm34N,     Epsg::Utm35N,   Epsg::SphericalMercator };

// Forward and inverse conversions of a fixed set of points in every grid, failures included.
Conversions convertAll()
{
    Conversions result;
    // Two points in Europe, one south of the equator and far to the west, and one with the
    // impossible latitude 95, so that a failure comes between successful conversions in every
    // grid.
    const GeoCoordinate points[] = { { 60.16987654, 24.93845678 },
                                     { 48.137154, 11.576124 },
                                     { -33.86882, -151.20929 },
                                     { 95.0, 25.0 } };
    for (int epsg : metricCodes) {
        for (const GeoCoordinate &point : points) {
            const ProjectedPoint projected = point.toProjected(epsg);
            result.projected.append(projected);
            // The inverse starts from the numbers just computed, so a difference in the forward
            // step would also carry over into this list. Four points in nine grids give 36 entries
            // per list.
            result.geographic.append(GeoCoordinate(projected.easting, projected.northing, epsg));
            result.texts.append(point.toString(epsg));
        }
    }
    return result;
}

} // namespace

// Lets the enum be stored in a test table column. It has to stand at global scope and before the
// first use of the type in a column.
Q_DECLARE_METATYPE(TextForm)

class TestGeoCoordinate : public QObject
{
    Q_OBJECT

private slots:
    void validity_data();
    void validity();
    void equality_data();
    void equality();
    void coordinateSystems_data();
    void coordinateSystems();
    void conversionsAgreeWithCs2cs_data();
    void conversionsAgreeWithCs2cs();
    void failedProjectionGivesZeros_data();
    void failedProjectionGivesZeros();
    void failedInverseGivesInvalidCoordinate_data();
    void failedInverseGivesInvalidCoordinate();
    void texts_data();
    void texts();
    void distancesAgreeWithGeodSolve();
    void distanceEdgeCases();
    void azimuth_data();
    void azimuth();
    void otherThreadsConvertLikeMainThread();
};

// A coordinate is unset when either part is exactly zero, so real places on the equator or the
// prime meridian count as unset too.
void TestGeoCoordinate::validity_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<bool>("valid");

    QTest::newRow("default (0, 0)") << 0.0 << 0.0 << false;
    QTest::newRow("on the prime meridian") << 60.0 << 0.0 << false;
    QTest::newRow("on the equator") << 0.0 << 25.0 << false;
    QTest::newRow("both non-zero") << 60.0 << 25.0 << true;
    // No tolerance around zero: -1e-9 is enough to count as set, and the sign does not matter.
    QTest::newRow("tiny negative values") << -1e-9 << -179.0 << true;
}

void TestGeoCoordinate::validity()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(bool, valid);

    GeoCoordinate coordinate(latitude, longitude);
    QCOMPARE(coordinate.isValid(), valid);
    // Clearing must give the same state as a default coordinate, both parts zero and therefore not
    // valid.
    coordinate.clear();
    QVERIFY(!coordinate.isValid());
    QCOMPARE(coordinate.latitude(), 0.0);
    QCOMPARE(coordinate.longitude(), 0.0);
}

// Each part may differ by 1e-5 of the left value: 0.0006 for latitude 60 and 0.00025 for longitude
// 25. The rows sit just inside and just outside these limits, one part at a time.
void TestGeoCoordinate::equality_data()
{
    QTest::addColumn<GeoCoordinate>("left");
    QTest::addColumn<GeoCoordinate>("right");
    QTest::addColumn<bool>("equal");

    QTest::newRow("identical") << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0, 25.0) << true;
    QTest::newRow("latitude within 60 x 1e-5")
        << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0005, 25.0) << true;
    QTest::newRow("latitude beyond 60 x 1e-5")
        << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0007, 25.0) << false;
    QTest::newRow("longitude within 25 x 1e-5")
        << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0, 25.0002) << true;
    QTest::newRow("longitude beyond 25 x 1e-5")
        << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0, 25.0003) << false;
    // The limit comes from the absolute value. Taken from -60 directly it would be negative, and
    // no two southern or western positions could be equal.
    QTest::newRow("negative values use the magnitude")
        << GeoCoordinate(-60.0, -25.0) << GeoCoordinate(-60.0005, -25.0002) << true;
    // 1e-5 of zero is zero, so the limit vanishes and even a millionth of a degree counts as
    // different.
    QTest::newRow("zero equals only zero")
        << GeoCoordinate(0.0, 25.0) << GeoCoordinate(0.000001, 25.0) << false;
    QTest::newRow("tolerance from the left, too small")
        << GeoCoordinate(1.0, 1.0) << GeoCoordinate(1.0000100001, 1.0) << false;
    // The same two points as in the row before, swapped. The difference is 1.00001e-5; the left
    // value now allows 1.0000100001e-5 instead of 1e-5, so the result turns around.
    QTest::newRow("tolerance from the left, large enough")
        << GeoCoordinate(1.0000100001, 1.0) << GeoCoordinate(1.0, 1.0) << true;
}

void TestGeoCoordinate::equality()
{
    QFETCH(GeoCoordinate, left);
    QFETCH(GeoCoordinate, right);
    QFETCH(bool, equal);

    QCOMPARE(left == right, equal);
    QCOMPARE(left != right, !equal);
}

// A code can be known by name without having a grid. Metric is true just where a projection
// exists, so it is this flag, not a non-empty name, that tells whether a code can convert.
void TestGeoCoordinate::coordinateSystems_data()
{
    QTest::addColumn<int>("epsg");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("metric");
    QTest::addColumn<bool>("northingFirst");

    QTest::newRow("degrees") << 0 << "Degrees" << false << false;
    QTest::newRow("3006") << 3006 << "SWEREF99 TM" << true << true;
    QTest::newRow("3045") << 3045 << "ETRS-TM33" << true << true;
    QTest::newRow("3067") << 3067 << "ETRS-TM35FIN" << true << false;
    QTest::newRow("3068 is a name only") << 3068 << "ETRS-TM35FIN" << false << false;
    QTest::newRow("3069 is a text form only") << 3069 << "OziExplorer" << false << false;
    QTest::newRow("31467") << 31467 << "DHDN" << true << true;
    QTest::newRow("32632") << 32632 << "UTM 32N" << true << false;
    // Names are not unique: 3045 and 32633 share one but differ in axis order, so a code cannot be
    // found again from its name.
    QTest::newRow("32633 shares the name of 3045") << 32633 << "ETRS-TM33" << true << false;
    QTest::newRow("32634") << 32634 << "UTM 34N" << true << false;
    QTest::newRow("32635") << 32635 << "UTM 35N" << true << false;
    QTest::newRow("102113 is a name only") << 102113 << "Web Mercator" << false << false;
    QTest::newRow("900913") << 900913 << "SphericalMercator" << true << false;
    QTest::newRow("unknown") << 12345 << "" << false << false;
}

void TestGeoCoordinate::coordinateSystems()
{
    QFETCH(int, epsg);
    QFETCH(QString, name);
    QFETCH(bool, metric);
    QFETCH(bool, northingFirst);

    QCOMPARE(coordinateSystemName(epsg), name);
    QCOMPARE(isMetricCoordinateSystem(epsg), metric);
    // Ties the two functions together: a code called metric without a definition, or the other way
    // round, fails here.
    QCOMPARE(projectionDefinition(epsg) != nullptr, metric);
    QCOMPARE(hasNorthingFirst(epsg), northingFirst);
}

// Each row: a lattice of degrees inside the grid's useful area for the forward direction and a
// lattice of grid numbers for the inverse one.
void TestGeoCoordinate::conversionsAgreeWithCs2cs_data()
{
    QTest::addColumn<int>("epsg");
    QTest::addColumn<QRectF>("degrees"); // x = longitude, y = latitude
    QTest::addColumn<QRectF>("grid"); // x = easting, y = northing

    // Takes both x values first and then both y values, so that a row reads as two ranges. QRectF
    // itself is built from corner points, hence the reordering.
    const auto area = [](double x1, double x2, double y1, double y2) {
        return QRectF(QPointF(x1, y1), QPointF(x2, y2));
    };
    QTest::newRow("3006 SWEREF99 TM")
        << 3006 << area(10.03, 24.17, 54.96, 69.07) << area(260000, 920000, 6100000, 7700000);
    QTest::newRow("3045 ETRS-TM33")
        << 3045 << area(12.0, 18.0, 34.0, 84.0) << area(300000, 700000, 3800000, 9300000);
    QTest::newRow("3067 ETRS-TM35FIN")
        << 3067 << area(19.08, 31.59, 58.84, 70.09) << area(40000, 760000, 6500000, 7800000);
    QTest::newRow("31467 DHDN zone 3")
        << 31467 << area(7.5, 10.5, 47.27, 55.09) << area(3280000, 3720000, 5240000, 6110000);
    QTest::newRow("32632 UTM 32N")
        << 32632 << area(6.0, 12.0, 0.0, 84.0) << area(166000, 834000, 0, 9330000);
    QTest::newRow("32633 UTM 33N")
        << 32633 << area(12.0, 18.0, 0.0, 84.0) << area(166000, 834000, 0, 9330000);
    QTest::newRow("32634 UTM 34N")
        << 32634 << area(18.0, 24.0, 0.0, 84.0) << area(166000, 834000, 0, 9330000);
    QTest::newRow("32635 UTM 35N")
        << 32635 << area(24.0, 30.0, 0.0, 84.0) << area(166000, 834000, 0, 9330000);
    // Inverse eastings stay clear of +-180 degrees, where the two sides may wrap differently.
    QTest::newRow("900913 spherical Mercator")
        << 900913 << area(-180.0, 180.0, -85.0, 85.0) << area(-2.0e7, 2.0e7, -2.0e7, 2.0e7);
}

void TestGeoCoordinate::conversionsAgreeWithCs2cs()
{
    QFETCH(int, epsg);
    QFETCH(QRectF, degrees);
    QFETCH(QRectF, grid);

    // Both sides use the same definition text, so the test compares the conversions and not two
    // descriptions of the grid.
    const char *definition = projectionDefinition(epsg);
    QVERIFY(definition);
    const QStringList format { QStringLiteral("-f"), QStringLiteral("%.10f") };
    // The definition before +to is the source and the one after it the target; the inverse
    // direction below swaps them.
    const QStringList toGrid = format + definitionArguments(wgs84Definition)
        + QStringList { QStringLiteral("+to") } + definitionArguments(definition);
    const QStringList toDegrees = format + definitionArguments(definition)
        + QStringList { QStringLiteral("+to") } + definitionArguments(wgs84Definition);
    QString error;

    // Forward: cs2cs reads longitude then latitude and writes easting then northing.
    const auto lonLat = lattice(degrees.left(), degrees.right(), degrees.top(), degrees.bottom());
    QByteArray input;
    for (const auto &point : lonLat)
        input += number(point.first) + ' ' + number(point.second) + '\n';
    QList<QList<QByteArray>> reference;
    QVERIFY2(runTool(QStringLiteral("cs2cs"), toGrid, input, &reference, &error),
             qPrintable(error));
    // A missing or extra line would shift every later comparison to a wrong point, so the count is
    // checked before indexing.
    QCOMPARE(reference.size(), lonLat.size());
    for (int i = 0; i < lonLat.size(); ++i) {
        const double easting = reference[i].value(0).toDouble();
        const double northing = reference[i].value(1).toDouble();
        const ProjectedPoint ours
            = GeoCoordinate(lonLat[i].second, lonLat[i].first).toProjected(epsg);
        // Built for each point because QVERIFY2 leaves the function at the first failure, and this
        // text is then all that shows which point it was.
        const QByteArray where = "latitude " + number(lonLat[i].second) + ", longitude "
            + number(lonLat[i].first) + ": ours E " + number(ours.easting) + " N "
            + number(ours.northing) + ", cs2cs " + reference[i].join(' ');
        // One millimetre, in both directions of the grid.
        QVERIFY2(std::abs(ours.easting - easting) <= 1e-3, where.constData());
        QVERIFY2(std::abs(ours.northing - northing) <= 1e-3, where.constData());
    }

    // Inverse: easting and northing in, longitude and latitude out.
    const auto xy = lattice(grid.left(), grid.right(), grid.top(), grid.bottom());
    // The text still holds the points of the forward run, which would be converted again ahead of
    // the new ones.
    input.clear();
    for (const auto &point : xy)
        input += number(point.first) + ' ' + number(point.second) + '\n';
    QVERIFY2(runTool(QStringLiteral("cs2cs"), toDegrees, input, &reference, &error),
             qPrintable(error));
    QCOMPARE(reference.size(), xy.size());
    for (int i = 0; i < xy.size(); ++i) {
        const double longitude = reference[i].value(0).toDouble();
        const double latitude = reference[i].value(1).toDouble();
        const GeoCoordinate ours(xy[i].first, xy[i].second, epsg);
        const QByteArray where = "easting " + number(xy[i].first) + ", northing "
            + number(xy[i].second) + ": ours " + number(ours.latitude()) + ' '
            + number(ours.longitude()) + ", cs2cs " + reference[i].join(' ');
        // 1e-9 degrees of latitude is about 0.1 mm on the ground.
        QVERIFY2(std::abs(ours.latitude() - latitude) <= 1e-9, where.constData());
        QVERIFY2(std::abs(ours.longitude() - longitude) <= 1e-9, where.constData());
    }
}

// Three kinds of failure: a latitude beyond the pole, values that are not finite, and codes
// without a projection. All must end in the same result.
void TestGeoCoordinate::failedProjectionGivesZeros_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<int>("epsg");

    QTest::newRow("latitude 95, UTM") << 95.0 << 25.0 << 3067;
    QTest::newRow("latitude 95, DHDN") << 95.0 << 9.0 << 31467;
    QTest::newRow("latitude 95, Mercator") << 95.0 << 25.0 << 900913;
    QTest::newRow("NaN latitude") << NaN << 25.0 << 32633;
    QTest::newRow("NaN longitude") << 60.0 << NaN << 3006;
    QTest::newRow("infinite longitude") << 60.0 << Inf << 900913;
    QTest::newRow("code 0 has no grid") << 60.0 << 25.0 << 0;
    QTest::newRow("text-only code 3069") << 60.0 << 25.0 << 3069;
    QTest::newRow("name-only code 102113") << 60.0 << 25.0 << 102113;
    QTest::newRow("unknown code") << 60.0 << 25.0 << 12345;
}

void TestGeoCoordinate::failedProjectionGivesZeros()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(int, epsg);

    const GeoCoordinate coordinate(latitude, longitude);
    // Both parts must be zero even where one input was good, so that a caller does not take half a
    // result for a position.
    const ProjectedPoint projected = coordinate.toProjected(epsg);
    QCOMPARE(projected.easting, 0.0);
    QCOMPARE(projected.northing, 0.0);
    if (epsg != Epsg::Degrees) // code 0 writes degrees here
        QCOMPARE(coordinate.toNorthEastString(epsg), QStringLiteral("N 0, E 0"));
}

// Numbers that are not finite, numbers far beyond any grid, and codes without a grid. The last two
// rows use an ordinary position, so only the code can be the cause.
void TestGeoCoordinate::failedInverseGivesInvalidCoordinate_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<int>("epsg");

    QTest::newRow("NaN easting") << NaN << 6672116.0 << 3067;
    QTest::newRow("infinite northing") << 385614.0 << Inf << 31467;
    QTest::newRow("far outside the UTM domain") << 1e30 << 1e30 << 32635;
    QTest::newRow("code 0 has no grid") << 385614.0 << 6672116.0 << 0;
    QTest::newRow("unknown code") << 385614.0 << 6672116.0 << 12345;
}

void TestGeoCoordinate::failedInverseGivesInvalidCoordinate()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(int, epsg);

    const GeoCoordinate constructed(x, y, epsg);
    QCOMPARE(constructed.latitude(), 0.0);
    QCOMPARE(constructed.longitude(), 0.0);

    // A failed inverse does not keep the previous position.
    GeoCoordinate reset(60.0, 25.0);
    // The object already holds a valid position here. Were it kept after the failure, isValid
    // would go on reporting true for a place that was not asked for.
    reset.setProjected(x, y, epsg);
    QCOMPARE(reset.latitude(), 0.0);
    QCOMPARE(reset.longitude(), 0.0);
}

// Three families of output: degrees with six significant digits, whole metres, and Mercator with
// six decimals, plus the degrees and minutes of code 3069. Expected numbers are written out, so a
// change in rounding, order or separators shows up.
void TestGeoCoordinate::texts_data()
{
    QTest::addColumn<GeoCoordinate>("coordinate");
    QTest::addColumn<int>("epsg");
    QTest::addColumn<TextForm>("form");
    QTest::addColumn<QString>("text");

    const GeoCoordinate helsinki(60.16987654, 24.93845678);
    const GeoCoordinate munich(48.137154, 11.576124);
    const GeoCoordinate sydney(-33.86882, -151.20929);
    const GeoCoordinate angola(-10.5, 15.3);
    const auto plain = TextForm::Plain;
    const auto northEast = TextForm::NorthEast;

    // Significant digits, not decimals: 24.93845678 becomes 24.9385 with four decimals, while
    // -151.20929 in the next row keeps only three.
    QTest::newRow("degrees, six significant digits") << helsinki << 0 << plain << "60.1699,24.9385";
    QTest::newRow("degrees, negative") << sydney << 0 << plain << "-33.8688,-151.209";
    QTest::newRow("degrees, north-east form is the same")
        << helsinki << 0 << northEast << "60.1699,24.9385";

    // The plain form writes easting first even for codes where hasNorthingFirst is true, such as
    // 3006, 3045 and 31467.
    QTest::newRow("3006 easting first") << helsinki << 3006 << plain << "1050093,6711874";
    QTest::newRow("3045") << helsinki << 3045 << plain << "1050093,6711874";
    QTest::newRow("3067") << helsinki << 3067 << plain << "385614,6672116";
    // The point is in Munich because the zone of 31467 lies there; the other whole-metre rows
    // mostly use Helsinki.
    QTest::newRow("31467 converts") << munich << 31467 << plain << "3691804,5336450";
    QTest::newRow("32632") << munich << 32632 << plain << "691650,5334754";
    QTest::newRow("32633") << helsinki << 32633 << plain << "1050093,6711874";
    QTest::newRow("32634") << helsinki << 32634 << plain << "718464,6676848";
    QTest::newRow("32635") << helsinki << 32635 << plain << "385614,6672116";
    QTest::newRow("3067 north-east form, northing first")
        << helsinki << 3067 << northEast << "N 6672116, E 385614";
    QTest::newRow("31467 north-east form")
        << munich << 31467 << northEast << "N 5336450, E 3691804";

    // Grid numbers -1160710.76 and -124684.86: rounding half up goes down below zero.
    QTest::newRow("negative northing south of the equator")
        << angola << 32633 << plain << "532827,-1160711";
    // -124684.86 plus a half is -124684.36, and the next whole number below is -124685. Cutting
    // off the decimals instead would give -124684.
    QTest::newRow("negative easting west of the zone")
        << angola << 32634 << plain << "-124685,-1166372";
    QTest::newRow("negative north-east form")
        << angola << 3067 << northEast << "N -1184925, E -788699";

    QTest::newRow("900913 six decimals")
        << helsinki << 900913 << plain << "2776136.309920,8437656.531906";
    QTest::newRow("900913 negative")
        << sydney << 900913 << plain << "-16832541.166012,-4011201.328685";
    // The same point as in the row with six decimals: 8437656.531906 rounds up to 8437657 and
    // 2776136.309920 down to 2776136. The north-east form has no decimals in any grid.
    QTest::newRow("900913 north-east form made whole")
        << helsinki << 900913 << northEast << "N 8437657, E 2776136";
    // Longitudes whose Mercator easting is exactly -0.5, -7228.5, -7228.89 and -0.3.
    QTest::newRow("easting exactly -0.5") << GeoCoordinate(10.0, -4.4915764205976079e-06) << 900913
                                          << plain << "-0.500000,1118889.974858";
    // Exactly half goes towards positive infinity: -0.5 plus a half is 0. Rounding half away from
    // zero would give -1 here and -7229 for -7228.5.
    QTest::newRow("easting -0.5 rounds up to 0")
        << GeoCoordinate(10.0, -4.4915764205976079e-06) << 900913 << northEast << "N 1118890, E 0";
    QTest::newRow("easting -7228.5 rounds up") << GeoCoordinate(10.0, -0.064934720312579616)
                                               << 900913 << northEast << "N 1118890, E -7228";
    QTest::newRow("easting -7228.89 rounds down") << GeoCoordinate(10.0, -0.064938223742187676)
                                                  << 900913 << northEast << "N 1118890, E -7229";
    // -0.3 plus a half is 0.2, whose floor is a plain 0. Rounding -0.3 directly gives a negative
    // zero, which would be printed with its sign.
    QTest::newRow("easting -0.3 gives 0, not -0")
        << GeoCoordinate(10.0, -2.694945852358564e-06) << 900913 << northEast << "N 1118890, E 0";

    QTest::newRow("3069 degrees and minutes")
        << GeoCoordinate(60.5, 24.25) << 3069 << plain << "60, 30.00000,N, 24, 15.00000,E";
    // The minutes are the fraction of the degree times 60: 0.137154 gives 8.22924 and 0.576124
    // gives 34.56744.
    QTest::newRow("3069 minutes with five decimals")
        << munich << 3069 << plain << "48, 8.22924,N, 11, 34.56744,E";
    // The degrees are cut towards zero and the minutes keep the sign of the rest: -12.5 gives -12
    // and -30. For -0.5 the degrees are a bare 0, so the sign is seen in the minutes alone. The
    // letters stay N and E.
    QTest::newRow("3069 negative keeps the sign in both parts")
        << GeoCoordinate(-12.5, -0.5) << 3069 << plain << "-12, -30.00000,N, 0, -30.00000,E";
    QTest::newRow("3069 has no grid for the north-east form")
        << helsinki << 3069 << northEast << "N 0, E 0";

    // An empty text is the plain form's answer to a code it cannot write, while the north-east
    // form gives zeros for such codes, as the unknown code shows in both forms.
    QTest::newRow("102113 has no text") << helsinki << 102113 << plain << "";
    QTest::newRow("3068 has no text") << helsinki << 3068 << plain << "";
    QTest::newRow("unknown code has no text") << helsinki << 12345 << plain << "";
    QTest::newRow("unknown code north-east form") << helsinki << 12345 << northEast << "N 0, E 0";
}

void TestGeoCoordinate::texts()
{
    QFETCH(GeoCoordinate, coordinate);
    QFETCH(int, epsg);
    QFETCH(TextForm, form);
    QFETCH(QString, text);

    QCOMPARE(form == TextForm::Plain ? coordinate.toString(epsg)
                                     : coordinate.toNorthEastString(epsg),
             text);
}

// Compares 312 distances with GeodSolve. The groups aim at places where a formula on the ellipsoid
// tends to lose accuracy or fail: very short lines, the equator, meridians and points almost
// opposite each other.
void TestGeoCoordinate::distancesAgreeWithGeodSolve()
{
    struct Pair
    {
        // Names the group in the failure text, since the coordinates alone do not show what a pair
        // was meant to test.
        const char *kind;
        GeoCoordinate from;
        GeoCoordinate to;
    };
    QVector<Pair> pairs;
    // The fixed seed repeats the same points on every run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> anyLatitude(-89.0, 89.0);
    std::uniform_real_distribution<double> anyLongitude(-180.0, 180.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);

    for (int i = 0; i < 60; ++i) {
        const GeoCoordinate from(60.17 + unit(random), 24.94 + unit(random));
        // The exponent runs through -5, -4, -3, -2 and -1 as i % 5 goes from 0 to 4, which gives
        // twelve pairs for each size, from about a metre up to several kilometres.
        const double reach = std::pow(10.0, -5.0 + 4.0 * (i % 5) / 4.0); // 1e-5 .. 0.1 degrees
        pairs.append({ "short", from,
                       GeoCoordinate(from.latitude() + reach * unit(random),
                                     from.longitude() + reach * unit(random)) });
    }
    for (int i = 0; i < 120; ++i) {
        // The second longitude can pass 180, for example 170 + 150 = 320. It is not wrapped, so
        // the distance must come out right for such values too.
        const GeoCoordinate from(anyLatitude(random), anyLongitude(random));
        // Keep clear of the antipode, where Vincenty may not converge.
        const GeoCoordinate to(anyLatitude(random) * 0.8, from.longitude() + 150.0 * unit(random));
        pairs.append({ "long", from, to });
    }
    for (int i = 0; i < 40; ++i) {
        // One longitude for both ends makes the line run exactly along a meridian.
        const double longitude = anyLongitude(random);
        pairs.append({ "meridional", GeoCoordinate(anyLatitude(random), longitude),
                       GeoCoordinate(anyLatitude(random), longitude) });
    }
    // Along the equator a term of Vincenty's formula divides zero by zero and needs a case of its
    // own. The spans run both east and west.
    for (double longitudes : { 0.001, 0.5, 1.0, 10.0, 45.0, 90.0, 120.0, 150.0, 170.0, 179.0 }) {
        pairs.append(
            { "equatorial", GeoCoordinate(0.0, 10.0), GeoCoordinate(0.0, 10.0 + longitudes) });
        pairs.append(
            { "equatorial", GeoCoordinate(0.0, -30.0), GeoCoordinate(0.0, -30.0 - longitudes) });
    }
    for (double latitude : { -80.0, -45.0, -0.5, 1.0, 30.0, 60.0, 70.0, 89.0 }) {
        for (double longitudes : { 0.0001, 0.1, 5.0, 60.0, 170.0 })
            pairs.append({ "along a parallel", GeoCoordinate(latitude, 25.0),
                           GeoCoordinate(latitude, 25.0 + longitudes) });
    }
    // The exact opposite of (latitude, 20) is (-latitude, 200); the offset moves the end away from
    // it. Latitude 30 with offset 1 gives (-29.5, 199). Smaller offsets are harder for an
    // iteration.
    for (double latitude : { 0.0, 0.1, 5.0, 30.0, -45.0, 80.0 }) {
        for (double offset : { 0.3, 0.5, 1.0, 2.0, 4.0 })
            pairs.append({ "nearly antipodal", GeoCoordinate(latitude, 20.0),
                           GeoCoordinate(-latitude + offset / 2, 200.0 - offset) });
    }
    // Where Vincenty does not converge: measured by the exact solution all the same.
    pairs.append({ "nearly antipodal", GeoCoordinate(1.0, 2.0), GeoCoordinate(-1.0, -178.0) });
    pairs.append({ "nearly antipodal", GeoCoordinate(0.0, 0.0), GeoCoordinate(0.5, 179.7) });

    QByteArray input;
    for (const Pair &pair : pairs) {
        // GeodSolve reads latitude before longitude, the reverse of what cs2cs gets in the
        // conversion test.
        input += number(pair.from.latitude()) + ' ' + number(pair.from.longitude()) + ' '
            + number(pair.to.latitude()) + ' ' + number(pair.to.longitude()) + '\n';
    }
    QList<QList<QByteArray>> reference;
    QString error;
    // With -i the tool solves the inverse problem: two points in, then the azimuth at each end and
    // the distance out. The distance is therefore the third field, read as value(2) below.
    QVERIFY2(runTool(QStringLiteral("GeodSolve"),
                     { QStringLiteral("-i"), QStringLiteral("-p"), QStringLiteral("9") }, input,
                     &reference, &error),
             qPrintable(error));
    QCOMPARE(reference.size(), pairs.size());

    for (int i = 0; i < pairs.size(); ++i) {
        const Pair &pair = pairs[i];
        const double ours = pair.from.distanceTo(pair.to);
        const QByteArray where = QByteArray(pair.kind) + ' ' + number(pair.from.latitude()) + ' '
            + number(pair.from.longitude()) + " to " + number(pair.to.latitude()) + ' '
            + number(pair.to.longitude()) + ": ours " + number(ours) + ", GeodSolve "
            + reference[i].join(' ');
        // The limit is one millimetre for a line of a metre as well as for one halfway round the
        // earth, so it does not grow with the distance.
        QVERIFY2(std::abs(ours - reference[i].value(2).toDouble()) <= 1e-3, where.constData());
    }
}

void TestGeoCoordinate::distanceEdgeCases()
{
    const GeoCoordinate point(60.0, 25.0);
    // Identical points must give exactly 0, not a tiny remainder or NaN: an iteration may divide
    // by the sine of the angle between them, which is zero here.
    QCOMPARE(point.distanceTo(point), 0.0);
    QCOMPARE(GeoCoordinate(-33.86882, -151.20929).distanceTo(GeoCoordinate(-33.86882, -151.20929)),
             0.0);
    // Default coordinates are not valid, yet they are measured like any other point. Callers who
    // want to leave out unset positions have to ask isValid first.
    QCOMPARE(GeoCoordinate().distanceTo(GeoCoordinate()), 0.0);
    // Measuring leaves the point itself alone.
    QVERIFY(point.distanceTo(GeoCoordinate(60.0, 26.0)) > 0.0);
    QCOMPARE(point.latitude(), 60.0);
    QCOMPARE(point.longitude(), 25.0);

    // Nothing measures a value that is not a number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A negative value cannot be a distance, so -1 tells a failure apart from two points in the
    // same place.
    QCOMPARE(point.distanceTo(GeoCoordinate(nan, 25.0)), -1.0);

    // From the poles themselves (GeodSolve -i).
    QVERIFY(
        qAbs(GeoCoordinate(90.0, 0.0001).distanceTo(GeoCoordinate(89.0, 0.0001)) - 111693.864914)
        < 0.001);
    QVERIFY(qAbs(GeoCoordinate(-90.0, 10.0).distanceTo(GeoCoordinate(-89.5, 10.0)) - 55846.975448)
            < 0.001);
}

// The bearing is the one at the start of the great circle, in degrees clockwise from north. Rows
// with tolerance 0 are those where the result must be exactly 0.
void TestGeoCoordinate::azimuth_data()
{
    QTest::addColumn<GeoCoordinate>("from");
    QTest::addColumn<GeoCoordinate>("to");
    QTest::addColumn<double>("azimuth");
    QTest::addColumn<double>("tolerance");

    // Expected values from the spherical initial-bearing formula in double precision.
    QTest::newRow("to itself") << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0, 25.0) << 0.0
                               << 0.0;
    QTest::newRow("due north") << GeoCoordinate(60.0, 25.0) << GeoCoordinate(61.0, 25.0) << 0.0
                               << 0.0;
    // 180 comes out of an arctangent and a conversion to degrees in single precision, so unlike
    // due north it gets a small tolerance.
    QTest::newRow("due south") << GeoCoordinate(60.0, 25.0) << GeoCoordinate(59.0, 25.0) << 180.0
                               << 1e-4;
    // The raw bearing is about -6.5e-7 degrees, which becomes 360.0 in single precision.
    QTest::newRow("a hair west of north gives 0, not 360")
        << GeoCoordinate(10.0, 0.001) << GeoCoordinate(60.0, 0.000999) << 0.0 << 0.0;
    // The shortest way between two points on a northern parallel bends towards the pole. For one
    // degree at 60 N the start turns by about half of sin(60) degrees, 0.433, which leaves 89.567.
    QTest::newRow("due east starts north of east")
        << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0, 26.0) << 89.566985 << 1e-3;
    QTest::newRow("due east in the south starts south of east")
        << GeoCoordinate(-10.0, -20.0) << GeoCoordinate(-10.0, -19.0) << 90.086826 << 1e-3;
    QTest::newRow("due west") << GeoCoordinate(60.0, 25.0) << GeoCoordinate(60.0, 24.0)
                              << 270.433015 << 1e-3;
    // The raw angle is about -25.78, and adding 360 gives 334.22.
    QTest::newRow("north-west wraps into [0, 360)")
        << GeoCoordinate(60.0, 25.0) << GeoCoordinate(61.0, 24.0) << 334.217611 << 1e-3;
    QTest::newRow("south-west") << GeoCoordinate(-33.9, 151.2) << GeoCoordinate(-37.8, 145.0)
                                << 230.401308 << 1e-3;
}

void TestGeoCoordinate::azimuth()
{
    QFETCH(GeoCoordinate, from);
    QFETCH(GeoCoordinate, to);
    QFETCH(double, azimuth);
    QFETCH(double, tolerance);

    const float ours = from.azimuthTo(to);
    // The overload with two numbers must give the same result as the one with a coordinate.
    QCOMPARE(from.azimuthTo(to.latitude(), to.longitude()), ours);
    // 360 itself is excluded. Floats just below 360 are about 3e-5 apart, so a smaller step below
    // it rounds up to 360, which is why the range is tested on the float and not on a double.
    QVERIFY2(ours >= 0.0f && ours < 360.0f, QByteArray::number(ours).constData());
    QVERIFY2(std::abs(double(ours) - azimuth) <= tolerance,
             QByteArray::number(ours, 'g', 9).constData());
}

void TestGeoCoordinate::otherThreadsConvertLikeMainThread()
{
    const Conversions main = convertAll();
    // If every conversion failed, all threads would agree on zeros and the comparison would prove
    // nothing.
    QVERIFY(main.projected.at(0).easting != 0.0); // the fixture converts at all

    constexpr int ThreadCount = 4;
    // Sized before the threads start, so the vector does not move while they run. Each thread
    // writes its own element, and no lock is needed.
    std::vector<Conversions> results(ThreadCount);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads may not
    // have read it yet.
    for (int i = 0; i < ThreadCount; ++i)
        threads.emplace_back([&results, i] { results[i] = convertAll(); });
    // All threads must be joined before their results are read, and before the vector is
    // destroyed, since destroying a joinable std::thread ends the program.
    for (std::thread &thread : threads)
        thread.join();

    // Checked here and not inside the threads: QVERIFY2 reports a failure by returning from the
    // function it stands in, which in a thread would leave this test running on.
    for (int i = 0; i < ThreadCount; ++i)
        QVERIFY2(results[i] == main, qPrintable(QStringLiteral("thread %1 differs").arg(i)));
}

QTEST_GUILESS_MAIN(TestGeoCoordinate)
#include "tst_geocoordinate.moc"
