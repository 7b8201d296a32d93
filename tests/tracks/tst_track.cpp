// A track's recording (its filters, length and source) and its tiles over a map view.

#include "positioning/geoposition.h"
#include "positioning/rmcsentence.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/trackmaptile.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// The tests' lines start here or are placed relative to it; northOf() gives points at distances in
// metres north of it.
const GeoCoordinate Start(60.2, 24.9);

// A 3067 layer around Helsinki, 50 m a pixel.
std::unique_ptr<GridView> helsinkiView(double tileWidth = 12800.0)
{
    // The layer is 200 km square. A tile is 256 pixels wide, so the default 12800 m gives the 50 m
    // a pixel; 1280 m gives 5 m and 100 m about 0.4 m a pixel.
    return std::make_unique<GridView>(3067, 300000, 6600000, 500000, 6800000, tileWidth);
}

// Sums the steps between neighbours, leaving out the step that ends at a segment start: with six
// points and a start at index 3, the step from 2 to 3 is not counted. This is the reference that
// Track::length() is held to.
double lengthAlong(const QList<GeoCoordinate> &points, const QList<int> &segmentStarts = {})
{
    double length = 0.0;
    for (int i = 1; i < points.size(); ++i) {
        if (!segmentStarts.contains(i))
            length += points.at(i - 1).distanceTo(points.at(i));
    }
    return length;
}

// A spiral out from the start, its points a pixel and a half apart at 50 m a pixel, its turns
// 20 pixels apart: every point is drawn, and one taken for another shows.
QList<GeoCoordinate> spiral()
{
    // At 75 m a step these make a line of about 3000 km, wound into a disc of about 31 km radius,
    // which still fits in the layer.
    constexpr int Points = 40000;
    constexpr double Step = 75.0;
    constexpr double TurnSpacing = 1000.0;
    const ProjectedPoint centre = Start.toProjected(3067);
    QList<GeoCoordinate> points;
    // Must not be 0: the radius grows from the angle, and a radius of 0 would make the first step
    // below a division by zero.
    double angle = 1.0;
    for (int i = 0; i < Points; ++i) {
        const double radius = TurnSpacing * angle / (2 * M_PI);
        points << GeoCoordinate(centre.easting + radius * std::cos(angle),
                                centre.northing + radius * std::sin(angle), 3067);
        // An arc of Step metres at this radius. The first turn, 159 m out, advances by 0.47
        // radians, and later ones by less, so the points keep their spacing along the line.
        angle += Step / radius;
    }
    return points;
}

// A fixed base for the times of fixes, in UTC so that comparing them does not depend on the
// machine's time zone.
const QDateTime Noon(QDate(2011, 6, 30), QTime(12, 0), Qt::UTC);

} // namespace

Q_DECLARE_METATYPE(QList<double>)

class tst_Track : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in this order. One ending in _data is no test of its own: it
    // fills the table for the slot it is named after.
    void filters_data();
    void filters();
    void jumpStartsASegment_data();
    void jumpStartsASegment();
    void pointsCarryTheTimeOfTheirFix();
    void replayedFixesKeepTheirTime();
    void unusablePositionsAreIgnored();
    void lengthIsTheGeodesicSum();
    void lengthUpdatedComesAfterThePoint();
    void clearAndPause();
    void sourceLoss();
    void bounds();
    void imageUrlsAndRequests();
    void drawsEverySegmentInEveryCrossedTile_data();
    void drawsEverySegmentInEveryCrossedTile();
    void followsThePanAndZoomWhileDisabled();
    void newPointsRedrawOnlyTheirTiles();
    void tileImagesStayBounded();
};

// Each row is a sequence of fixes, the indices of those that the track must keep, and where it
// must break the line. Together the rows pin the rules: a step under 4 m is dropped, one over 500
// m is a jump unless the time between allows it, three agreeing fixes confirm a relocation, and a
// minute without a fix breaks the line.
void tst_Track::filters_data()
{
    QTest::addColumn<QList<double>>("northMetres");
    // Seconds after noon of each fix; none: the fixes carry no time.
    QTest::addColumn<QList<double>>("seconds");
    QTest::addColumn<QList<int>>("stored");
    // Indices into stored where a new segment starts.
    QTest::addColumn<QList<int>>("segmentStarts");

    using D = QList<double>;
    using I = QList<int>;
    QTest::newRow("first point") << D { 0 } << D {} << I { 0 } << I {};
    // Distance counts from the last stored point, not from the last fix: 3.9999 is dropped, 4.0001
    // is stored, and 8.0 is then only 3.9999 m further, so it is dropped too.
    QTest::newRow("4 m boundary") << D { 0, 3.9999, 4.0001, 8.0 } << D {} << I { 0, 2 } << I {};
    // The last fix is 500.0011 m from the one stored before it, just over the limit, and nothing
    // follows to confirm it.
    QTest::newRow("500 m boundary") << D { 0, 499.999, 1000.0001 } << D {} << I { 0, 1 } << I {};
    // After the refused fix the distance is still taken from the point at 10 m, so 20 m is an
    // ordinary step.
    QTest::newRow("isolated spike")
        << D { 0, 10, 2000, 20, 30 } << D {} << I { 0, 1, 3, 4 } << I {};
    // Two fixes that agree with each other are not yet enough to confirm a new place.
    QTest::newRow("two-fix spike") << D { 0, 10, 2000, 2010, 20 } << D {} << I { 0, 1, 4 } << I {};
    // The jump is neither measured nor drawn: the line goes on in a segment of its own.
    QTest::newRow("relocation confirmed")
        << D { 0, 10, 5000, 5010, 5020, 5030 } << D {} << I { 0, 1, 2, 3, 4, 5 } << I { 2 };
    // The third fix confirms the place though the three are only a metre apart. The 4 m filter
    // then applies to them as well, so just the first is stored.
    QTest::newRow("relocation to a standstill")
        << D { 0, 10, 5000, 5001, 5002 } << D {} << I { 0, 1, 2 } << I { 2 };
    // Each of these jumps lies 4 km from the one before, so none supports another.
    QTest::newRow("scattered jumps confirm nothing")
        << D { 0, 10, 5000, 9000, 13000, 20 } << D {} << I { 0, 1, 5 } << I {};
    // Ten jumps and more, as after a gap with a poor fix: nothing recorded before is lost.
    QTest::newRow("many scattered jumps keep the recording")
        << D { 0,     10,    20,    3000,  7000,  11000, 15000, 19000,
               23000, 27000, 31000, 35000, 39000, 43000, 30 }
        << D {} << I { 0, 1, 2, 14 } << I {};
    // The fixes after the gap are 400 m apart: within 500 m of their neighbour, which is enough
    // for them to confirm one another.
    QTest::newRow("relocation after a gap")
        << D { 0, 10, 20, 3000, 3400, 3800, 4200 } << D {} << I { 0, 1, 2, 3, 4, 5, 6 } << I { 3 };
    // A network source polled every half minute in a car at 96 km/h.
    QTest::newRow("driving, a fix every 30 s")
        << D { 0, 800, 1600, 2400, 3200 } << D { 0, 30, 60, 90, 120 } << I { 0, 1, 2, 3, 4 }
        << I {};
    // Further than that speed allows in the time between the fixes.
    QTest::newRow("spike between fixes 30 s apart")
        << D { 0, 800, 9000, 1600 } << D { 0, 30, 60, 90 } << I { 0, 1, 3 } << I {};
    // Here 800 m took one second, so the time between the fixes does not excuse the distance as it
    // does at 30 s.
    QTest::newRow("a second apart, 800 m is a jump")
        << D { 0, 10, 810, 20 } << D { 0, 1, 2, 3 } << I { 0, 1, 3 } << I {};
    // After a minute without a fix the way between is unknown: a new segment, no chord.
    QTest::newRow("5 km after 60 s")
        << D { 0, 10, 5010, 5020 } << D { 0, 1, 61, 62 } << I { 0, 1, 2, 3 } << I { 2 };
    // With a day between the fixes the distance is allowed at once, without waiting for more fixes
    // to confirm it, but the line is broken there.
    QTest::newRow("2000 km a day later")
        << D { 0, 10, 2000010 } << D { 0, 1, 86401 } << I { 0, 1, 2 } << I { 2 };
    // 58 s lie between the last two fixes, just under the minute that would start a segment.
    QTest::newRow("a step after a short pause joins")
        << D { 0, 10, 200 } << D { 0, 1, 59 } << I { 0, 1, 2 } << I {};
    // Fixes kept coming while standing still, though none was stored.
    QTest::newRow("walking on after standing still joins")
        << D { 0, 10, 11, 12, 13, 30 } << D { 0, 1, 40, 80, 120, 121 } << I { 0, 1, 5 } << I {};
}

// Feeds the fixes straight into a track that has neither source nor view, so only the filters act,
// then compares what was kept, the breaks and the length.
void tst_Track::filters()
{
    QFETCH(QList<double>, northMetres);
    QFETCH(QList<double>, seconds);
    QFETCH(QList<int>, stored);
    QFETCH(QList<int>, segmentStarts);

    const QList<GeoCoordinate> points = northOf(Start, northMetres);
    // The indices of the table are used on this list, so it must hold one point for each distance.
    QCOMPARE(points.size(), northMetres.size());
    Track track(nullptr, nullptr);
    for (int i = 0; i < points.size(); ++i) {
        if (seconds.isEmpty())
            track.addCoordinate(points.at(i));
        else
            track.addCoordinate(points.at(i), Noon.addMSecs(qint64(seconds.at(i) * 1000)));
    }
    QList<GeoCoordinate> expected;
    // The expected points are the very ones passed in, so a point that was kept but altered would
    // fail the comparison too.
    for (int index : stored)
        expected << points.at(index);
    QCOMPARE(track.coordinates(), expected);
    // Times and coordinates run in parallel; a dropped fix must leave no time behind.
    QCOMPARE(track.coordinateTimes().size(), expected.size());
    QCOMPARE(QList<int>(track.segmentStarts().cbegin(), track.segmentStarts().cend()),
             segmentStarts);
    QCOMPARE(track.length(), lengthAlong(expected, segmentStarts));
}

// The two ways to a break: without times the 2800 m jump has to be confirmed by the fixes after
// it, while with them the 60 s between the third and fourth fix is enough. Both must give the same
// result.
void tst_Track::jumpStartsASegment_data()
{
    // Seconds after noon of each fix; none: the fixes are taken as they come.
    QTest::addColumn<QList<double>>("seconds");

    QTest::newRow("relocation confirmed") << QList<double> {};
    QTest::newRow("after a minute without a fix") << QList<double> { 0, 1, 2, 62, 63, 64 };
}

// A confirmed relocation, or a fix after a gap in time, shows two lines with no chord between
// them, and measures only them; the route made of the track keeps them apart too.
void tst_Track::jumpStartsASegment()
{
    QFETCH(QList<double>, seconds);

    // Centred between the two lines, which lie from 0 to 200 m and from 3000 to 3200 m north, so
    // both are in view and a chord between them would show.
    auto view = helsinkiView();
    view->show(northOf(Start, { 1500 }).first());
    ScriptedSource source;
    Track track(&source, view->view());
    QVERIFY(track.enable());
    const QList<GeoCoordinate> before = northOf(Start, { 0, 100, 200 });
    const QList<GeoCoordinate> after = northOf(Start, { 3000, 3100, 3200 });
    const QList<GeoCoordinate> points = before + after;
    for (int i = 0; i < points.size(); ++i) {
        // Stamped with the current time, the fixes follow each other almost at once, so neither a
        // pause nor the time between them can explain the jump.
        const QDateTime time = seconds.isEmpty() ? QDateTime::currentDateTimeUtc()
                                                 : Noon.addMSecs(qint64(seconds.at(i) * 1000));
        source.deliverAt(points.at(i).latitude(), points.at(i).longitude(), time);
    }
    QCOMPARE(track.segmentStarts(), QVector<int> { 3 });
    QCOMPARE(track.coordinates(), before + after);
    QCOMPARE(track.length(), lengthAlong(before) + lengthAlong(after));

    // The reference draws one unbroken line at a time, so the picture of two lines is made by
    // laying one over the other. The painter is a temporary that ends with its statement, which
    // leaves the image complete for the comparison.
    QImage expected = view->expected(before);
    QPainter(&expected).drawImage(0, 0, view->expected(after));
    track.redraw();
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()), expected, 30000);

    Track route(view->view(), QStringLiteral("routes"));
    // The breaks have to be handed over with the points; without them the route would join both
    // lines. The length passed is -1, yet the route must report the same length as the track.
    route.setCoordinateVector(track.coordinates().toVector(), -1, track.segmentStarts());
    QCOMPARE(route.length(), track.length());
    QVERIFY(route.enable());
    route.redraw();
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(route, view->gridSize()), expected, 30000);
}

// A replayed fix keeps the time it was taken; a fix without one gets the time it is stored.
void tst_Track::pointsCarryTheTimeOfTheirFix()
{
    ScriptedSource source;
    Track track(&source, nullptr);
    QVERIFY(track.enable());
    const QList<GeoCoordinate> points = northOf(Start, { 0, 100, 200 });
    source.deliverAt(points.at(0).latitude(), points.at(0).longitude(), Noon);
    // The same instant as 12:00:05 UTC, written as 15:00:05 at three hours ahead.
    source.deliverAt(points.at(1).latitude(), points.at(1).longitude(),
                     Noon.addSecs(5).toOffsetFromUtc(3 * 3600));
    // The current time is taken on both sides of the delivery and widened by a second each way, so
    // a stored time cut to whole seconds still falls between.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    source.deliverAt(points.at(2).latitude(), points.at(2).longitude(), QDateTime());
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QList<QDateTime> times = track.coordinateTimes();
    QCOMPARE(times.size(), 3);
    QCOMPARE(times.at(0), Noon);
    QCOMPARE(times.at(1), Noon.addSecs(5));
    // Comparing two QDateTime values compares instants, so the line above would pass for a time
    // still kept at its offset. This one requires it to have been turned into UTC.
    QCOMPARE(times.at(1).timeSpec(), Qt::UTC);
    QVERIFY2(times.at(2) >= before && times.at(2) <= after, qPrintable(times.at(2).toString()));
}

// A log from June replayed today is recorded with the times of its fixes.
void tst_Track::replayedFixesKeepTheirTime()
{
    const QList<GeoCoordinate> points = northOf(Start, { 0, 100, 200 });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("june.nmea"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QList<QDateTime> times;
    for (int i = 0; i < points.size(); ++i) {
        times << Noon.addSecs(i);
        // One sentence for each point, a second apart, each ended by a carriage return and line
        // feed.
        file.write(
            RmcSentence(points.at(i).latitude(), points.at(i).longitude(), 2.0f, 0.0f, times.last())
                .toText()
                .toLatin1()
            + "\r\n");
    }
    // Writes out what is still buffered, so that the replay finds the whole log.
    file.close();

    GeoPosition replay(QStringLiteral("June"), log, QStringLiteral("blue"));
    Track track(&replay, nullptr);
    // The track listens before the replay starts; otherwise the first fixes could pass unrecorded.
    QVERIFY(track.enable());
    QVERIFY(replay.start());
    QTRY_COMPARE_WITH_TIMEOUT(track.coordinateCount(), points.size(), 60000);
    QCOMPARE(track.coordinateTimes(), times);
}

void tst_Track::unusablePositionsAreIgnored()
{
    ScriptedSource source;
    Track track(&source, nullptr);
    QVERIFY(track.enable());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    source.deliver(60.2, 24.9);
    // A zero position, values that are no number or infinite, a longitude of exactly 0 and a
    // latitude beyond the pole. Each goes in both through the source and directly, as both ways
    // must refuse it.
    for (const QPair<double, double> &fix : QList<QPair<double, double>> {
             { 0, 0 }, { nan, 24.9 }, { 60.2, inf }, { 60.2001, 0 }, { 95, 24.9 } }) {
        source.deliver(fix.first, fix.second);
        track.addCoordinate(GeoCoordinate(fix.first, fix.second));
    }
    // The next good fix is an ordinary step from the first.
    source.deliver(60.2001, 24.9);
    // Only the first and last fix count. They are 0.0001 degrees of latitude apart, about 11.1 m;
    // had a bad fix entered the sum, the length would be far off or not a number.
    QCOMPARE(track.coordinateCount(), 2);
    QVERIFY(std::isfinite(track.length()));
    QVERIFY(track.length() > 11.0 && track.length() < 11.2);
}

void tst_Track::lengthIsTheGeodesicSum()
{
    // The fixed seed gives the same walk in every run.
    QRandomGenerator random(7);
    QList<GeoCoordinate> walk { Start };
    for (int i = 0; i < 300; ++i) {
        // A reference into the list, which is read before the append that may move the list's
        // storage.
        const GeoCoordinate &last = walk.last();
        // At most about 220 m each way, so a step stays below the 500 m limit. Now and then one
        // falls under 4 m and is dropped, hence the check for over 250 stored points rather than
        // all 301.
        walk << GeoCoordinate(last.latitude() + (random.generateDouble() - 0.5) * 0.004,
                              last.longitude() + (random.generateDouble() - 0.5) * 0.008);
    }
    Track track(nullptr, nullptr);
    for (const GeoCoordinate &point : walk)
        track.addCoordinate(point);
    const QList<GeoCoordinate> stored = track.coordinates();
    QVERIFY(stored.size() > 250);
    QStringList pairs;
    // The tool is asked about the points that were stored, not those that were walked, because the
    // track measures between stored points.
    for (int i = 1; i < stored.size(); ++i) {
        pairs << QStringLiteral("%1 %2 %3 %4")
                     .arg(stored.at(i - 1).latitude(), 0, 'f', 12)
                     .arg(stored.at(i - 1).longitude(), 0, 'f', 12)
                     .arg(stored.at(i).latitude(), 0, 'f', 12)
                     .arg(stored.at(i).longitude(), 0, 'f', 12);
    }
    double geodesic = 0.0;
    // With -i GeodSolve solves the inverse problem, from two positions to the distance between
    // them. It answers with two azimuths and then the distance in metres, the third value on the
    // line.
    const QStringList answers = geodSolve({ QStringLiteral("-i") }, pairs);
    // Missing answers would otherwise just make the sum smaller and look like an error of the
    // track.
    QCOMPARE(answers.size(), pairs.size());
    for (const QString &answer : answers)
        geodesic += answer.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2).toDouble();
    // One millimetre for each kilometre: a walk of 40 km may differ by 4 cm.
    QVERIFY2(std::abs(track.length() - geodesic) <= 0.001 * geodesic / 1000.0,
             qPrintable(QStringLiteral("%1 against %2").arg(track.length()).arg(geodesic)));
}

void tst_Track::lengthUpdatedComesAfterThePoint()
{
    ScriptedSource source;
    Track track(&source, nullptr);
    QVERIFY(track.enable());
    QList<int> countsSeen;
    // A direct receiver may use the track.
    connect(&track, &Track::lengthUpdated, this, [&]() {
        // Runs inside the track's own emit, so it sees the state at that moment: the new point
        // must already be stored and its step already counted.
        countsSeen << track.coordinates().size();
        QCOMPARE(track.length(), lengthAlong(track.coordinates()));
    });
    const QList<GeoCoordinate> points = northOf(Start, { 0, 10, 20 });
    for (const GeoCoordinate &point : points)
        source.deliver(point.latitude(), point.longitude());
    // The first point adds no length and therefore sends no signal.
    QCOMPARE(countsSeen, QList<int>({ 2, 3 }));
}

void tst_Track::clearAndPause()
{
    Track track(nullptr, nullptr);
    // Looked up by its object name, which must stay as it is for this test. No event loop runs in
    // the test, so a timer once started is still active when it is checked.
    QTimer *redrawTimer = track.findChild<QTimer *>(QStringLiteral("redrawTimer"));
    QVERIFY(redrawTimer);
    QList<double> metres;
    for (int i = 0; i < 21; ++i)
        metres << i * 10.0;
    const QList<GeoCoordinate> points = northOf(Start, metres);
    QSignalSpy lengthUpdated(&track, &Track::lengthUpdated);
    // A pause holds back only the drawing: the ten points are stored and their nine steps
    // announced, but no redraw is scheduled.
    track.pause(true);
    for (int i = 0; i < 10; ++i)
        track.addCoordinate(points.at(i));
    QCOMPARE(track.coordinateCount(), 10);
    QCOMPARE(lengthUpdated.count(), 9);
    QVERIFY(!redrawTimer->isActive());
    // Ending the pause does not schedule a redraw by itself; the next stored point does.
    track.pause(false);
    QVERIFY(!redrawTimer->isActive());
    for (int i = 10; i < 20; ++i)
        track.addCoordinate(points.at(i));
    QVERIFY(redrawTimer->isActive());

    lengthUpdated.clear();
    track.clear();
    QCOMPARE(track.coordinateCount(), 0);
    QCOMPARE(track.coordinateTimes().size(), 0);
    QCOMPARE(track.length(), 0.0);
    // The length shown goes back to 0.
    QCOMPARE(lengthUpdated.count(), 1);
    lengthUpdated.clear();
    // Far from what was cleared, the next point starts the line again.
    track.addCoordinate(northOf(Start, { 9000 }).first());
    // With nothing left to measure from, the 9 km is no jump: the point is stored at once, and as
    // a first point it announces no length.
    QCOMPARE(track.coordinateCount(), 1);
    QCOMPARE(lengthUpdated.count(), 0);
}

void tst_Track::sourceLoss()
{
    auto view = helsinkiView();
    view->show(Start);
    // On the heap, because the test deletes it while the track is still alive.
    auto *source = new ScriptedSource;
    Track track(source, view->view());
    QVERIFY(track.enable());
    const QList<GeoCoordinate> points = northOf(Start, { 0, 100, 200 });
    for (const GeoCoordinate &point : points)
        source->deliver(point.latitude(), point.longitude());
    QSignalSpy error(&track, &Track::error);
    // The error is reported during the deletion itself, so the count can be checked without
    // waiting.
    delete source;
    QCOMPARE(error.count(), 1);
    QCOMPARE(track.errorCode(), 1);
    QCOMPARE(track.errorString(), QStringLiteral("GPS source deleted."));
    QVERIFY(!track.enabled());
    // Without a source the recording can be neither started nor stopped, and both calls say so,
    // but the recorded points remain.
    QVERIFY(!track.enable());
    QVERIFY(!track.disable());
    QCOMPARE(track.coordinates(), points);
    // The orphaned line still follows the map.
    view->show(northOf(Start, { 3000 }).first());
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()), view->expected(points),
                              30000);
}

void tst_Track::bounds()
{
    Track track(nullptr, nullptr);
    // A track without points gives an empty box, and a single point is both corners of its own
    // box.
    QCOMPARE(track.bounds(3067), BoundingBox());
    track.addCoordinate(Start);
    QCOMPARE(track.bounds(3067), BoundingBox(Start, Start));
    const GeoCoordinate northEast(60.3, 25.1);
    track.addCoordinate(northEast);
    // The 500 m filter would refuse it: a route takes any line.
    Track route(nullptr, QStringLiteral("routes"));
    // 90 degrees from the grid's meridian: the grid cannot take it.
    route.setCoordinates({ Start, GeoCoordinate(0.5, 117.0), northEast }, -1);
    // The point that the grid cannot take is left out of the box but stays in the line, which
    // still counts three points.
    const BoundingBox box = route.bounds(3067);
    QVERIFY(box.hasCoordinates());
    QCOMPARE(box.lowerLeft().latitude(), Start.latitude());
    QVERIFY(std::abs(box.lowerLeft().longitude() - Start.longitude()) < 0.02);
    QVERIFY(std::abs(box.upperRight().latitude() - northEast.latitude()) < 0.02);
    QVERIFY(std::abs(box.upperRight().longitude() - northEast.longitude()) < 0.02);
    QCOMPARE(route.coordinateCount(), 3);
    // A line longer than a run of projection: its south-west extremes lie in its last runs.
    const QList<GeoCoordinate> points = spiral();
    Track longRoute(nullptr, QStringLiteral("routes"));
    longRoute.setCoordinates(points, 0.0);
    // Starting from infinity, the first point sets both values. The extremes are found by
    // projecting each point on its own, and the box must match them to a centimetre.
    double west = std::numeric_limits<double>::infinity();
    double south = west;
    for (const GeoCoordinate &point : points) {
        west = std::min(west, point.toProjected(3067).easting);
        south = std::min(south, point.toProjected(3067).northing);
    }
    const ProjectedPoint lowerLeft = longRoute.bounds(3067).projectedLowerLeft(3067);
    QVERIFY(std::abs(lowerLeft.easting - west) < 0.01);
    QVERIFY(std::abs(lowerLeft.northing - south) < 0.01);
}

void tst_Track::imageUrlsAndRequests()
{
    auto view = helsinkiView();
    view->show(Start);
    Track track(view->view(), QStringLiteral("routes"));
    track.setCoordinates(northOf(Start, { 0, 3000 }), -1);
    QVERIFY(track.enable());
    QTRY_VERIFY_WITH_TIMEOUT(track.rowCount() > 0, 30000);
    // The address holds the provider's name, the track's id, the row and the key of the row's
    // tile. Something more must follow the key, which the size check below requires.
    const QString prefix
        = QStringLiteral("image://routes/%1/0/%2").arg(track.id()).arg(track.rowKeys().first());
    const QString url = track.data(track.index(0), Track::ImageUrlRole).toString();
    QVERIFY2(url.startsWith(prefix) && url.size() > prefix.size(), qPrintable(url));
    // An index past the last row still gets an empty string for this role, whereas an unknown role
    // gets an invalid value.
    QCOMPARE(track.data(track.index(track.rowCount()), Track::ImageUrlRole), QVariant(QString()));
    QCOMPARE(track.data(track.index(0), Qt::UserRole + 9), QVariant());

    QSize size(1, 1);
    // An id that names no row gives no image and leaves the size as it was.
    QVERIFY(track.requestImage(QStringLiteral("7"), &size).isNull());
    QCOMPARE(size, QSize(1, 1));
    // The second part of the id chooses the row; the first and third are arbitrary here and do not
    // hinder it.
    QCOMPARE(track.requestImage(QStringLiteral("7/0/123"), &size), track.tileImage(0));
    QCOMPARE(size, QSize(256, 256));
    QVERIFY(!track.tileImage(0).isNull());
    // A row that is not a number is read as row 0, while the ones below and above the range give
    // no image.
    QCOMPARE(track.requestImage(QStringLiteral("7/x/123"), &size), track.tileImage(0));
    QVERIFY(track.requestImage(QStringLiteral("7/-1/123"), &size).isNull());
    QVERIFY(track
                .requestImage(QString::number(track.id()) + QLatin1Char('/')
                                  + QString::number(track.rowCount()),
                              &size)
                .isNull());
}

void tst_Track::drawsEverySegmentInEveryCrossedTile_data()
{
    QTest::addColumn<int>("epsg");
    QTest::addColumn<double>("tileWidth");
    QTest::addColumn<QList<GeoCoordinate>>("points");

    QTest::newRow("two points") << 3067 << 12800.0
                                << QList<GeoCoordinate> { Start, GeoCoordinate(60.2005, 24.901) };
    QTest::newRow("two points within a pixel")
        << 3067 << 12800.0 << QList<GeoCoordinate> { Start, GeoCoordinate(60.2001, 24.9) };
    QTest::newRow("points three tiles apart")
        << 3067 << 12800.0 << QList<GeoCoordinate> { Start, GeoCoordinate(60.27, 25.6) };
    QTest::newRow("a loop back into its first tile")
        << 3067 << 12800.0
        << QList<GeoCoordinate> { Start, GeoCoordinate(60.21, 24.91), GeoCoordinate(60.45, 25.2),
                                  GeoCoordinate(60.3, 25.7), GeoCoordinate(60.205, 24.95) };
    // 100 m over 256 pixels, so these short steps of some tens of metres stretch over a large part
    // of a tile.
    QTest::newRow("fine layer: less than a metre a pixel")
        << 3067 << 100.0
        << QList<GeoCoordinate> { Start, GeoCoordinate(60.2002, 24.9005),
                                  GeoCoordinate(60.2001, 24.9011) };
    QTest::newRow("a spiral longer than a run of projection") << 3067 << 12800.0 << spiral();
    // West of Greenwich the eastings are negative, so this line also crosses the zero of the grid.
    QTest::newRow("900913 across Greenwich and 40 E")
        << 900913 << 2445984.9
        << QList<GeoCoordinate> { GeoCoordinate(50.0, -5.0), GeoCoordinate(52.0, 20.0),
                                  GeoCoordinate(51.0, 45.0) };
}

void tst_Track::drawsEverySegmentInEveryCrossedTile()
{
    QFETCH(int, epsg);
    QFETCH(double, tileWidth);
    QFETCH(QList<GeoCoordinate>, points);

    // The wide grid covers the whole Mercator square; the other cases use the layer around
    // Helsinki.
    std::unique_ptr<GridView> view;
    if (epsg == 3067)
        view = helsinkiView(tileWidth);
    else
        view = std::make_unique<GridView>(900913, -20037508.34, -20037508.34, 20037508.34,
                                          20037508.34, tileWidth);
    // The long line is centred between its ends so that both come into view. On the Helsinki layer
    // the view is centred on the first point instead.
    GeoCoordinate middle((points.first().latitude() + points.last().latitude()) / 2,
                         (points.first().longitude() + points.last().longitude()) / 2);
    if (epsg == 3067)
        middle = points.first();
    view->show(middle);
    Track track(view->view(), QStringLiteral("routes"));
    track.setCoordinates(points, -1);
    QVERIFY(track.enable());
    const QImage expected = view->expected(points);
    // The tiles are drawn after the call returns, so the picture is compared again and again until
    // it matches or the time is up.
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()), expected, 30000);
    // Every row shows some of the line.
    for (int row = 0; row < track.rowCount(); ++row)
        QVERIFY(track.tileImage(row) != QImage());
}

// Recording, its end, pans, a zoom, the loss of the source and a clear reach views as rows and
// data, within the item-model contract: none rebuilds every delegate.
void tst_Track::followsThePanAndZoomWhileDisabled()
{
    auto view = helsinkiView();
    view->show(Start);
    auto *source = new ScriptedSource;
    Track track(source, view->view());
    // Checks each change the model announces for as long as it lives, and fails the test on a
    // breach of the contract.
    QAbstractItemModelTester tester(&track, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&track, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy changed(&track, &QAbstractItemModel::dataChanged);
    QVERIFY(track.enable());
    QList<double> metres;
    for (int i = 0; i < 30; ++i)
        metres << i * 300.0;
    const QList<GeoCoordinate> points = northOf(Start, metres);
    for (const GeoCoordinate &point : points)
        source->deliver(point.latitude(), point.longitude());
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()), view->expected(points),
                              30000);
    // A recorded track's tiles come from the one provider of all recorded tracks.
    const QString url = track.data(track.index(0), Track::ImageUrlRole).toString();
    QVERIFY2(url.startsWith(QStringLiteral("image://tracks/%1/0/").arg(track.id())),
             qPrintable(url));
    const int rows = track.rowCount();
    // Stopping the recording leaves the drawn rows in place.
    QVERIFY(track.disable());
    QCOMPARE(track.rowCount(), rows);

    // A pan moves the rows at once, and the next redraw brings the cells that came in.
    changed.clear();
    view->show(GeoCoordinate(60.3, 25.3));
    // One signal, for the position alone: views move the tiles they have and need not fetch an
    // image again.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(2).value<QVector<int>>(),
             QVector<int> { Track::PixelCoordinateRole });
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()), view->expected(points),
                              30000);
    view->zoomTo(6400.0);
    // Tiles drawn for the old scale are of no use after a zoom, so their rows go at once and new
    // ones come with the next redraw.
    QCOMPARE(track.rowCount(), 0);
    view->show(GeoCoordinate(60.25, 24.95));
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()), view->expected(points),
                              30000);
    const int zoomedRows = track.rowCount();
    delete source;
    QCOMPARE(track.rowCount(), zoomedRows);
    track.clear();
    QCOMPARE(track.rowCount(), 0);
    // The spy has counted since before the recording began, so this covers each step above, the
    // clear included.
    QCOMPARE(resets.count(), 0);
}

void tst_Track::newPointsRedrawOnlyTheirTiles()
{
    auto view = helsinkiView();
    view->show(Start);
    ScriptedSource source;
    Track track(&source, view->view());
    QVERIFY(track.enable());
    QList<double> metres;
    for (int i = 0; i < 40; ++i)
        metres << i * 400.0;
    const QList<GeoCoordinate> points = northOf(Start, metres);
    for (int i = 0; i < 20; ++i)
        source.deliver(points.at(i).latitude(), points.at(i).longitude());
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()),
                              view->expected(points.mid(0, 20)), 30000);
    // Kept by tile key rather than by row, since rows may shift when tiles are added. The cache
    // key of an image stays the same as long as the image is not replaced or drawn on.
    QHash<quint64, qint64> before;
    for (int row = 0; row < track.rowCount(); ++row)
        before.insert(track.rowKeys().at(row), track.tileImage(row).cacheKey());
    // Attached only now, so the spies below see just what the second half of the points causes.
    QAbstractItemModelTester tester(&track, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&track, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy removed(&track, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&track, &QAbstractItemModel::dataChanged);
    for (int i = 20; i < 40; ++i)
        source.deliver(points.at(i).latitude(), points.at(i).longitude());
    QTRY_COMPARE_WITH_TIMEOUT(GridView::shown(track, view->gridSize()), view->expected(points),
                              30000);
    // Views keep the delegates of the tiles that stay, and fetch only the images drawn anew.
    QCOMPARE(resets.count(), 0);
    QCOMPARE(removed.count(), 0);
    // The tiles whose image address was announced as changed. A signal covers a range of rows, and
    // one that does not name the address role is passed over.
    QSet<quint64> refetched;
    for (const QList<QVariant> &args : qAsConst(changed)) {
        if (!args.at(2).value<QVector<int>>().contains(Track::ImageUrlRole))
            continue;
        for (int row = args.at(0).toModelIndex().row(); row <= args.at(1).toModelIndex().row();
             ++row)
            refetched.insert(track.rowKeys().at(row));
    }
    // The tiles of the first half lie south of the new points: they are not drawn again.
    const TrackGrid grid(view->layer());
    // Rows count up from the south. The limit is set three pixels, 150 m, south of the first new
    // point, which lies 8 km from the start.
    const qint64 newRow = grid.rowOf(points.at(20).toProjected(3067).northing - 3 * 50.0);
    int kept = 0;
    for (int row = 0; row < track.rowCount(); ++row) {
        const quint64 key = track.rowKeys().at(row);
        // An old tile below the limit must hold the very same image as before, and its address
        // must not have been announced.
        if (before.contains(key) && TrackGrid::rowOfKey(key) < newRow) {
            QCOMPARE(track.tileImage(row).cacheKey(), before.value(key));
            QVERIFY(!refetched.contains(key));
            ++kept;
        }
    }
    // Without a tile to compare, the loop above would pass having shown nothing.
    QVERIFY(kept > 0);
}

void tst_Track::tileImagesStayBounded()
{
    // At 5 m a pixel the line of almost 40 km is about 31 tiles long, so following it leads
    // through many more tiles than one view shows.
    auto view = helsinkiView(1280.0);
    view->show(Start);
    Track track(view->view(), QStringLiteral("routes"));
    QList<double> metres;
    for (int i = 0; i < 400; ++i)
        metres << i * 100.0;
    const QList<GeoCoordinate> points = northOf(Start, metres);
    track.setCoordinates(points, -1);
    QVERIFY(track.enable());
    // Moves a kilometre, 200 pixels, at a time along the line.
    for (int i = 0; i < 400; i += 10) {
        view->show(points.at(i));
        track.redraw();
        // The count is taken once the track reports that it has caught up, and the limit must hold
        // at each stop, not only at the end.
        QTRY_VERIFY_WITH_TIMEOUT(track.isCaughtUp(), 30000);
        QVERIFY(track.keptTileCount() <= 2 * 5 * 7);
    }
    // Dropping tiles on the way must not cost any that the last view needs. No waiting is needed,
    // as the last stop has already caught up.
    QCOMPARE(GridView::shown(track, view->gridSize()), view->expected(points));
}

// The class is defined in this source file, so the code that moc generates for it is included
// after it; without that include the test would not link.
QTEST_MAIN(tst_Track)
#include "tst_track.moc"
