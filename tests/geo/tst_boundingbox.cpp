/*
 * Checks BoundingBox, two geographic corners that can be read in a grid chosen by EPSG code,
 * against known numbers and against GeoCoordinate's own conversions. Most tests are pairs: the
 * _data slot fills a table, and the slot of the same name runs once per row and fetches its
 * columns by name. The tests share no state, since each builds its boxes itself. Codes without a
 * projection run through many of them: there every corner converts to (0, 0), which decides what
 * validity, containment and the derived corners give.
 */
#include "geo/boundingbox.h"

#include <QtTest>

#include <cmath>

namespace {

// Compared without a tolerance on purpose: the same corner converted by the same code must give
// the very same doubles, so any difference means the box answered for another corner or another
// code.
bool sameProjected(const ProjectedPoint &a, const ProjectedPoint &b)
{
    return a.easting == b.easting && a.northing == b.northing;
}

// Six decimals show a micrometre, the size of the smallest grid tolerance used here. The returned
// array is a temporary, so constData() on it holds only until the end of the calling statement.
QByteArray describe(const ProjectedPoint &point)
{
    return "E " + QByteArray::number(point.easting, 'f', 6) + " N "
        + QByteArray::number(point.northing, 'f', 6);
}

} // namespace

class TestBoundingBox : public QObject
{
    Q_OBJECT

private slots:
    void validity_data();
    void validity();
    void projectedLowerLeftIsCachedPerCode();
    void copiesAreIndependent();
    void equality_data();
    void equality();
    void gridCorners_data();
    void gridCorners();
    void coordinatesInsideKeepsEdges();
    void coordinatesInsideWithoutProjectionKeepsAll();
    void toString_data();
    void toString();
    void fromCenter_data();
    void fromCenter();
};

// The two flags are independent: hasCoordinates looks at the degrees alone, while isValid also
// needs the corners strictly ordered in the grid of the given code. A row of true and false is
// therefore a box with real corners that spans no area in that grid.
void TestBoundingBox::validity_data()
{
    QTest::addColumn<BoundingBox>("box");
    QTest::addColumn<int>("epsg");
    QTest::addColumn<bool>("hasCoordinates");
    QTest::addColumn<bool>("valid");

    const BoundingBox helsinki(GeoCoordinate(60.0, 24.0), GeoCoordinate(60.5, 25.0));
    QTest::newRow("default box, 3067") << BoundingBox() << 3067 << false << false;
    QTest::newRow("default box, 900913") << BoundingBox() << 900913 << false << false;
    QTest::newRow("ordered, 3067") << helsinki << 3067 << true << true;
    QTest::newRow("ordered, 31467") << helsinki << 31467 << true << true;
    QTest::newRow("ordered, 900913") << helsinki << 900913 << true << true;
    // Code 0 stands for degrees and projects nothing, so both corners become (0, 0) and neither is
    // east or north of the other. The degrees are still there, hence true and then false.
    QTest::newRow("code 0 has no grid") << helsinki << 0 << true << false;
    QTest::newRow("code without a projection") << helsinki << 102113 << true << false;
    // In Mercator equal longitudes give exactly equal eastings, equal latitudes equal northings.
    QTest::newRow("same easting") << BoundingBox(GeoCoordinate(60.0, 25.0),
                                                 GeoCoordinate(60.5, 25.0))
                                  << 900913 << true << false;
    QTest::newRow("same northing")
        << BoundingBox(GeoCoordinate(60.0, 24.0), GeoCoordinate(60.0, 25.0)) << 900913 << true
        << false;
    // Both corners hold usable degrees, so hasCoordinates stays true. Only the order in the grid
    // is wrong, and the box does not swap the corners by itself.
    QTest::newRow("corners swapped")
        << BoundingBox(GeoCoordinate(60.5, 25.0), GeoCoordinate(60.0, 24.0)) << 3067 << true
        << false;
    QTest::newRow("east and west swapped")
        << BoundingBox(GeoCoordinate(60.0, 25.0), GeoCoordinate(60.5, 24.0)) << 3067 << true
        << false;
    // A coordinate with a zero in either part counts as unset, so the lower-left corner at
    // longitude 0 makes the whole box unset, although its grid corners would be in order.
    QTest::newRow("corner on the prime meridian")
        << BoundingBox(GeoCoordinate(50.0, 0.0), GeoCoordinate(51.0, 1.0)) << 900913 << false
        << false;
}

void TestBoundingBox::validity()
{
    QFETCH(BoundingBox, box);
    QFETCH(int, epsg);
    QFETCH(bool, hasCoordinates);
    QFETCH(bool, valid);

    QCOMPARE(box.hasCoordinates(), hasCoordinates);
    QCOMPARE(box.isValid(epsg), valid);
}

// Asks for the corner after every kind of change: another code, new grid numbers, assignment and
// clearing. The test cannot see whether a value was stored or computed again; it proves that no
// answer is left over from an earlier state.
void TestBoundingBox::projectedLowerLeftIsCachedPerCode()
{
    const GeoCoordinate lowerLeft(60.0, 24.0);
    BoundingBox box(lowerLeft, GeoCoordinate(60.5, 25.0));
    const ProjectedPoint finnish = lowerLeft.toProjected(3067);
    const ProjectedPoint mercator = lowerLeft.toProjected(900913);

    QVERIFY2(sameProjected(box.projectedLowerLeft(3067), finnish),
             describe(box.projectedLowerLeft(3067)).constData());
    QVERIFY2(sameProjected(box.projectedLowerLeft(900913), mercator),
             describe(box.projectedLowerLeft(900913)).constData());
    // Back to the first code after a different one. A stored pair that forgot which code it was
    // made for would give the Mercator numbers here.
    QVERIFY2(sameProjected(box.projectedLowerLeft(3067), finnish),
             describe(box.projectedLowerLeft(3067)).constData());

    // Every change of the corners recomputes the pair for the same code.
    box.setCoordinates(400000, 6700000, 410000, 6710000, 3067);
    // The code is the same as in the last call, so a check of the code alone would return the old
    // corner. The tolerance is needed because 400000 and 6700000 went to degrees and back.
    ProjectedPoint projected = box.projectedLowerLeft(3067);
    QVERIFY2(std::abs(projected.easting - 400000) < 1e-6
                 && std::abs(projected.northing - 6700000) < 1e-6,
             describe(projected).constData());

    const BoundingBox other(GeoCoordinate(61.0, 26.0), GeoCoordinate(61.5, 27.0));
    // Assignment replaces the corners while a pair for 3067 is already in use, so the target must
    // not go on answering with its own old pair.
    box = other;
    QVERIFY2(sameProjected(box.projectedLowerLeft(3067), other.lowerLeft().toProjected(3067)),
             describe(box.projectedLowerLeft(3067)).constData());

    box.clear();
    // A cleared box must answer like a default coordinate, not with the corner it had before.
    QVERIFY(!box.hasCoordinates());
    QVERIFY2(sameProjected(box.projectedLowerLeft(3067), GeoCoordinate().toProjected(3067)),
             describe(box.projectedLowerLeft(3067)).constData());
}

void TestBoundingBox::copiesAreIndependent()
{
    BoundingBox original(GeoCoordinate(60.0, 24.0), GeoCoordinate(60.5, 25.0));
    // Asked before the copy is made, so that the copy is taken from a box whose pair is already
    // filled in.
    const ProjectedPoint cached = original.projectedLowerLeft(3067);
    const BoundingBox copy(original);
    original.setCoordinates(300000, 6600000, 310000, 6610000, 3067);

    QCOMPARE(copy.lowerLeft().latitude(), 60.0);
    QCOMPARE(copy.upperRight().longitude(), 25.0);
    QVERIFY(sameProjected(copy.projectedLowerLeft(3067), cached));
    // The corners are far apart: the copy starts at easting 332705 in this grid, the changed
    // original at 300000, well beyond the relative tolerance of the comparison.
    QVERIFY(copy != original);
}

// Each number may differ by 1e-5 of the left box's value. For latitude 60 that is 0.0006, so
// 60.0005 is equal and 60.001 is not; for longitude 25 it is 0.00025, so 25.001 is not equal. One
// number beyond its limit is enough to make the boxes differ.
void TestBoundingBox::equality_data()
{
    QTest::addColumn<BoundingBox>("left");
    QTest::addColumn<BoundingBox>("right");
    QTest::addColumn<bool>("equal");

    const BoundingBox box(GeoCoordinate(60.0, 24.0), GeoCoordinate(60.5, 25.0));
    QTest::newRow("same corners") << box << box << true;
    QTest::newRow("corners within the relative tolerance")
        << box << BoundingBox(GeoCoordinate(60.0005, 24.0002), GeoCoordinate(60.5005, 25.0002))
        << true;
    QTest::newRow("lower-left beyond the tolerance")
        << box << BoundingBox(GeoCoordinate(60.001, 24.0), GeoCoordinate(60.5, 25.0)) << false;
    QTest::newRow("upper-right beyond the tolerance")
        << box << BoundingBox(GeoCoordinate(60.0, 24.0), GeoCoordinate(60.5, 25.001)) << false;
    // The difference is 1.00001e-5. The left value 1.0 allows 1e-5, which is too little, while the
    // right value would allow 1.0000100001e-5 and accept it. The comparison is therefore not
    // symmetric, and swapping the operands can change the result.
    QTest::newRow("tolerance taken from the left box")
        << BoundingBox(GeoCoordinate(1.0, 1.0), GeoCoordinate(2.0, 2.0))
        << BoundingBox(GeoCoordinate(1.0000100001, 1.0), GeoCoordinate(2.0, 2.0)) << false;
}

void TestBoundingBox::equality()
{
    QFETCH(BoundingBox, left);
    QFETCH(BoundingBox, right);
    QFETCH(bool, equal);

    QCOMPARE(left == right, equal);
    QCOMPARE(left != right, !equal);
}

void TestBoundingBox::gridCorners_data()
{
    QTest::addColumn<int>("epsg");
    QTest::addColumn<QRectF>("grid"); // x = easting, y = northing

    // QRectF grows downwards, so its top is the smaller y. Used for a grid, top is the southern
    // northing and bottom the northern one.
    const auto area = [](double x1, double y1, double x2, double y2) {
        return QRectF(QPointF(x1, y1), QPointF(x2, y2));
    };
    QTest::newRow("3067") << 3067 << area(380000, 6670000, 400000, 6690000);
    QTest::newRow("31467") << 31467 << area(3680000, 5320000, 3700000, 5340000);
    QTest::newRow("32632") << 32632 << area(680000, 5320000, 700000, 5340000);
    QTest::newRow("900913") << 900913 << area(2700000, 8400000, 2800000, 8500000);
}

// The grid-number constructor, setCoordinates and the two derived corners agree on the grid.
void TestBoundingBox::gridCorners()
{
    QFETCH(int, epsg);
    QFETCH(QRectF, grid);

    const double x1 = grid.left(), y1 = grid.top(), x2 = grid.right(), y2 = grid.bottom();
    const BoundingBox box(x1, y1, x2, y2, epsg);
    const GeoCoordinate lowerLeft(x1, y1, epsg);
    const GeoCoordinate upperRight(x2, y2, epsg);
    // A failed conversion gives (0, 0) on both sides, and the comparisons below would then agree
    // without having shown anything.
    QVERIFY(lowerLeft.isValid());
    QCOMPARE(box.lowerLeft().latitude(), lowerLeft.latitude());
    QCOMPARE(box.lowerLeft().longitude(), lowerLeft.longitude());
    QCOMPARE(box.upperRight().latitude(), upperRight.latitude());
    QCOMPARE(box.upperRight().longitude(), upperRight.longitude());
    QVERIFY(box.isValid(epsg));

    BoundingBox set;
    set.setCoordinates(x1, y1, x2, y2, epsg);
    QCOMPARE(set.lowerLeft().latitude(), lowerLeft.latitude());
    QCOMPARE(set.upperRight().longitude(), upperRight.longitude());

    // Each round trip through the DHDN datum shift drifts by about 0.4 mm, as PROJ drops the
    // ellipsoidal height the shift produces; the derived corners take two.
    constexpr double tolerance = 0.002;
    // The derived corner takes its easting from one corner and its northing from the other, then
    // goes back to degrees. Two round trips of 0.4 mm make about 0.8 mm, inside the 2 mm allowed.
    const ProjectedPoint lowerRight = box.lowerRight(epsg).toProjected(epsg);
    QVERIFY2(std::abs(lowerRight.easting - x2) < tolerance
                 && std::abs(lowerRight.northing - y1) < tolerance,
             describe(lowerRight).constData());
    const ProjectedPoint upperLeft = box.upperLeft(epsg).toProjected(epsg);
    QVERIFY2(std::abs(upperLeft.easting - x1) < tolerance
                 && std::abs(upperLeft.northing - y2) < tolerance,
             describe(upperLeft).constData());

    // Without a projection every corner is the invalid (0, 0).
    const BoundingBox none(x1, y1, x2, y2, 102113);
    // The inverse conversion fails for this code, so the grid numbers given to the constructor
    // leave no trace in the box.
    QVERIFY(!none.hasCoordinates());
    QVERIFY(!box.lowerRight(102113).isValid());
    QVERIFY(!box.upperLeft(102113).isValid());
}

// The edges belong to the box, and the points kept come back in the order they were given.
void TestBoundingBox::coordinatesInsideKeepsEdges()
{
    // In Mercator an edge is exactly a meridian or a parallel, so these points lie on it.
    const BoundingBox box(GeoCoordinate(60.0, 24.0), GeoCoordinate(61.0, 25.0));
    const QList<GeoCoordinate> points {
        GeoCoordinate(60.5, 24.5), // inside
        GeoCoordinate(60.5, 23.9999), // west of the box
        GeoCoordinate(61.0, 25.0), // upper-right corner
        GeoCoordinate(60.5, 24.0), // west edge
        GeoCoordinate(61.0001, 24.5), // north of the box
        GeoCoordinate(61.0, 24.5), // north edge
        GeoCoordinate(60.0, 24.0), // lower-left corner
        GeoCoordinate(59.9999, 24.5), // south of the box
        GeoCoordinate(60.5, 25.0001), // east of the box
        GeoCoordinate(60.0, 25.0), // lower-right corner
    };
    // Picked by index to show that order: the inner point, then the corners and edge points as
    // they appear above. The four points left out are 0.0001 degrees beyond one edge each.
    const QList<GeoCoordinate> expected { points[0], points[2], points[3],
                                          points[5], points[6], points[9] };
    const QList<GeoCoordinate> inside = box.coordinatesInside(points, 900913);
    // Must come before the loop, which indexes the expected list by the size of the result.
    QCOMPARE(inside.size(), expected.size());
    for (int i = 0; i < inside.size(); ++i) {
        QCOMPARE(inside[i].latitude(), expected[i].latitude());
        QCOMPARE(inside[i].longitude(), expected[i].longitude());
    }

    // In a transverse Mercator grid the corners themselves stay inside.
    const QList<GeoCoordinate> corners { box.lowerLeft(), box.upperRight(),
                                         GeoCoordinate(59.0, 24.5) };
    // A parallel is curved in this grid, so a point at latitude 61 between the corners need not
    // lie on the box's edge. The corners do, because they convert exactly as the box's own
    // corners; the point at latitude 59 is dropped.
    QCOMPARE(box.coordinatesInside(corners, 3067).size(), 2);
}

void TestBoundingBox::coordinatesInsideWithoutProjectionKeepsAll()
{
    // Corners and points all become (0, 0) in the grid, so every point counts as inside.
    const BoundingBox box(GeoCoordinate(60.0, 24.0), GeoCoordinate(61.0, 25.0));
    const QList<GeoCoordinate> points { GeoCoordinate(10.0, 10.0), GeoCoordinate(60.5, 24.5) };
    // The first point is some 50 degrees of latitude away and still counts, so callers must not
    // rely on this filter for a code without a projection.
    QCOMPARE(box.coordinatesInside(points, 102113).size(), 2);
    QVERIFY(box.coordinatesInside({}, 3067).isEmpty());
}

// Grid texts give easting before northing for each corner, while degrees give latitude before
// longitude, so the order of the numbers depends on the code.
void TestBoundingBox::toString_data()
{
    QTest::addColumn<int>("epsg");
    QTest::addColumn<QString>("text");

    QTest::newRow("3067 whole metres, lower-left easting first")
        << 3067 << "332705,6655205,390144,6708766";
    // The box lies about 15 degrees east of this zone's central meridian. The conversion goes on
    // past the zone's edge, which is why the eastings exceed 4000000.
    QTest::newRow("31467") << 31467 << "4332201,6748791,4373362,6816512";
    QTest::newRow("degrees") << 0 << "60,24,60.5,25";
    QTest::newRow("900913 six decimals")
        << 900913 << "2671667.779039,8399737.889818,2782987.269832,8511908.692205";
    // Each corner gives an empty text for this code, and only the comma that joins them is left.
    QTest::newRow("code without a text") << 102113 << ",";
}

void TestBoundingBox::toString()
{
    QFETCH(int, epsg);
    QFETCH(QString, text);

    const BoundingBox box(GeoCoordinate(60.0, 24.0), GeoCoordinate(60.5, 25.0));
    QCOMPARE(box.toString(epsg), text);
}

// A radius in metres becomes an angle on a sphere: 1000 m is 0.008983 degrees of latitude. In
// longitude the half width is asin(sin(angle) / cos(latitude)), which at 60 N is 0.017966, twice
// as much.
void TestBoundingBox::fromCenter_data()
{
    QTest::addColumn<GeoCoordinate>("centre");
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("south");
    QTest::addColumn<double>("west");
    QTest::addColumn<double>("north");
    QTest::addColumn<double>("east");

    // Expected values from the spherical formulas with pi taken as 3.1415926536.
    QTest::newRow("radius 0 gives the centre")
        << GeoCoordinate(60.0, 25.0) << 0.0 << 60.0 << 25.0 << 60.0 << 25.0;
    QTest::newRow("1 km at 60 N, twice as wide in degrees as high")
        << GeoCoordinate(60.0, 25.0) << 1000.0 << 59.991016847159 << 24.982033694097
        << 60.008983152841 << 25.017966305903;
    QTest::newRow("southern and eastern hemisphere")
        << GeoCoordinate(-33.9, 151.2) << 5000.0 << -33.944915764206 << 151.145885419903
        << -33.855084235794 << 151.254114580097;
    // The pole is 0.1 degrees away and the circle reaches 0.00898. The arcsine gives a half width
    // of 5.1539 degrees, where plain division by the cosine would give only about 5.147.
    QTest::newRow("near the pole, circle not over it")
        << GeoCoordinate(89.9, 0.5) << 1000.0 << 89.891016847159 << -4.653917738934
        << 89.908983152841 << 5.653917738934;
    // The circle reaches 0.1797 degrees, past the pole 0.1 degrees away, so it touches every
    // meridian: longitude opens to the full range and north stops at 90.
    QTest::newRow("circle over the north pole spans every longitude")
        << GeoCoordinate(89.9, 0.5) << 20000.0 << 89.720336943177 << -180.0 << 90.0 << 180.0;
    QTest::newRow("centre on the north pole")
        << GeoCoordinate(90.0, 10.0) << 1000.0 << 89.991016847159 << -180.0 << 90.0 << 180.0;
    QTest::newRow("centre on the south pole")
        << GeoCoordinate(-90.0, 10.0) << 1000.0 << -90.0 << -180.0 << -89.991016847159 << 180.0;
    QTest::newRow("negative radius gives the default box")
        << GeoCoordinate(60.0, 25.0) << -1.0 << 0.0 << 0.0 << 0.0 << 0.0;
    // 2.0e7 m is about 179.7 degrees of arc. From 60 N that passes both poles, so both latitudes
    // are cut at 90 and the box is the whole earth.
    QTest::newRow("radius beyond a quarter of the earth")
        << GeoCoordinate(60.0, 25.0) << 2.0e7 << -90.0 << -180.0 << 90.0 << 180.0;
}

void TestBoundingBox::fromCenter()
{
    QFETCH(GeoCoordinate, centre);
    QFETCH(double, radius);
    QFETCH(double, south);
    QFETCH(double, west);
    QFETCH(double, north);
    QFETCH(double, east);

    const BoundingBox box = BoundingBox::fromCenter(centre, radius);
    // South, west, north, east, the same order as the expected values, since the loop compares
    // them by index.
    const double values[] = { box.lowerLeft().latitude(), box.lowerLeft().longitude(),
                              box.upperRight().latitude(), box.upperRight().longitude() };
    const double expected[] = { south, west, north, east };
    const QByteArray actual = QByteArray::number(values[0], 'f', 12) + ' '
        + QByteArray::number(values[1], 'f', 12) + ' ' + QByteArray::number(values[2], 'f', 12)
        + ' ' + QByteArray::number(values[3], 'f', 12);
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(std::isfinite(values[i]), actual.constData());
        QVERIFY2(std::abs(values[i] - expected[i]) < 1e-9, actual.constData());
    }
    // Tested without a tolerance, because the check above would still accept 90.0000000005, which
    // is no latitude.
    QVERIFY2(values[0] >= -90.0 && values[2] <= 90.0, actual.constData());
}

QTEST_GUILESS_MAIN(TestBoundingBox)
#include "tst_boundingbox.moc"
