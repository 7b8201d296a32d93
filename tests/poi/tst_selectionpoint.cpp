/*
 * Exercises the map selection end to end: each test builds its own scene, puts sources, landmarks
 * or geocaches in it, selects one of them and checks the selection's type, texts, position and
 * signals. Positions do not go into a source directly: they are turned into NMEA sentences and
 * parsed, so coordinates arrive rounded to a thousandth of a minute. Landmark saving and removal
 * report back through signals, which the helpers wait for. Signal spies are set up after the
 * preparing steps and before the action under test, so the counts cover that action alone.
 * Selection types are compared as plain numbers: 0 point, 1 source, 2 landmark, 3 geocache and -1
 * nothing selected.
 */
#include "poi/landmarks.h"
#include "poi/selectionpoint.h"
#include "tests/common/strings.h"
#include "tests/poi/geocachemap.h"
#include "tests/positioning/linesource.h"
#include "tests/positioning/nmeafixtures.h"
#include "tests/tracks/trackfixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Upper limit of two minutes for one awaited signal; a wait ends as soon as the signal comes, so a
// large value costs time only when a test fails.
constexpr int WaitMs = 120000;

// Arguments of the oldest emission not yet taken, or an empty list on timeout. The spy must exist
// before the action starts: an emission that came during the call is then already recorded, and no
// wait is made for a second one. Callers read the result with value(), which gives an invalid
// variant, hence false, for an empty list.
QList<QVariant> waitFor(QSignalSpy &spy)
{
    if (spy.isEmpty() && !spy.wait(WaitMs))
        return {};
    return spy.takeFirst();
}

// A point that gpsbabel's sentences (minutes with three decimals) carry exactly.
GeoCoordinate onSentenceGrid(const GeoCoordinate &point)
{
    // A degree has 60 minutes of 1000 steps, so 60000 steps. For example 60.1234567 gives
    // 3607407.402, rounds to 3607407 and becomes 60.12345, which is 60 degrees 7.407 minutes.
    return GeoCoordinate(std::round(point.latitude() * 60000) / 60000,
                         std::round(point.longitude() * 60000) / 60000);
}

// The map with its sources, landmarks and geocaches, and the selection over them. The own source
// is fed gpsbabel's RMC sentences, as a replayed log feeds it.
class Scene
{
public:
    Scene()
        : landmarks(map.view(), &map.sources, settings.filePath(QStringLiteral("landmarks.db")))
        , selection(map.view(), &map.sources, &landmarks, map.geocaches.get())
    { }

    GeoCoordinate centre() { return map.view()->center(); }

    // Adds a source and enables it, so it is ready for feed() on return. Enabling works by list
    // index, which is known only after the source has been added.
    LineSource *addSource(const QString &name, bool isOwn)
    {
        auto *source = new LineSource(name);
        map.sources.addGeoPosition(source, isOwn);
        map.sources.enableGeoPosition(map.sources.getGeoPositions().indexOf(source));
        return source;
    }

    // Must run before a test feeds the own source, as the pointer is null until then.
    void startOwn() { own = addSource(QStringLiteral("own"), true); }

    // Each point becomes one sentence, delivered in order.
    bool feed(LineSource *source, const QList<GeoCoordinate> &points)
    {
        QList<WalkPoint> walk;
        for (const GeoCoordinate &point : points)
            walk.append({ point.latitude(), point.longitude(), 2.0, 0.0 });
        // The temporary directory of the scene serves as the working place for the conversion, so
        // nothing is left behind after the test.
        const QStringList lines = gpsbabelNmea(walk, settings.path());
        // A missing or extra sentence would shift points against sentences, so nothing is
        // delivered unless the counts match.
        if (lines.size() != points.size())
            return false;
        for (const QString &line : lines)
            source->parseNmea(line);
        return true;
    }

    // Returns the local id of the stored landmark, or an empty string when the save is refused,
    // fails or times out. The description is always "about " plus the name, which the extra info
    // test relies on.
    QString saveLandmark(const QString &name, const GeoCoordinate &at)
    {
        QSignalSpy saved(&landmarks, &Landmarks::saveFinished);
        if (!landmarks.saveLandmark(name, QStringLiteral("about ") + name, at.latitude(),
                                    at.longitude()))
            return QString();
        const QList<QVariant> result = waitFor(saved);
        // The third argument is the success flag. On timeout the list is empty, the flag reads
        // false and at(1) is not evaluated, which would otherwise be out of range.
        return result.value(2).toBool() ? result.at(1).toString() : QString();
    }

    bool removeLandmark(const QString &localId)
    {
        QSignalSpy removed(&landmarks, &Landmarks::removeFinished);
        // A refused removal returns at once, without waiting for a signal; otherwise the first
        // argument of the signal tells whether it succeeded.
        return landmarks.removeLandmark(localId) && waitFor(removed).value(0).toBool();
    }

    // The other program drops a cache from its database.
    bool removeGeocache(const QString &name)
    {
        // Writes to the database file directly and not through the geocaches object. The name is
        // bound as a parameter, so a quote in it needs no escaping.
        return CachesDb::execute(map.databasePath(),
                                 QStringLiteral("DELETE FROM geocaches WHERE name = ?"), { name });
    }

    // The order of these members matters: they are constructed from top to bottom, and landmarks
    // needs the map and the directory, while selection needs all three. Destruction runs in
    // reverse, so the selection goes before the objects it was given pointers to.
    GeocacheMap map;
    QTemporaryDir settings;
    Landmarks landmarks;
    SelectionPoint selection;
    LineSource *own = nullptr;
};

} // namespace

class tst_SelectionPoint : public QObject
{
    Q_OBJECT

private slots:
    void selectsAPoint_data();
    void selectsAPoint();
    void selectsOnTheAxes_data();
    void selectsOnTheAxes();
    void sourceWithoutAPositionIsNoPlace();
    void targetAlert_data();
    void targetAlert();
    void setTargetWithNothingSelected();
    void loadTarget_data();
    void loadTarget();
    void followsASource();
    void extraInfo_data();
    void extraInfo();
    void removeSelected();
};

// The info text carries the distance only once the own source has a position.
void tst_SelectionPoint::selectsAPoint_data()
{
    // Takes "none" (no own source), "started" (enabled but never fed) or "fix" (fed one position).
    QTest::addColumn<QString>("own");
    QTest::addColumn<double>("metres");
    QTest::addColumn<QString>("info");

    QTest::newRow("no own source") << "none" << 1500.0 << "";
    QTest::newRow("own source without a fix") << "started" << 1500.0 << "";
    // Kilometres after a space, to the whole metre below 100 km, as every page shows them.
    QTest::newRow("own source 1.5 km away") << "fix" << 1500.0 << " 1.5 km";
    QTest::newRow("own source 1.3 km away") << "fix" << 1300.0 << " 1.3 km";
    QTest::newRow("own source 12.345 km away") << "fix" << 12345.0 << " 12.345 km";
    // From 100 km on the text is cut to whole kilometres, so 150400 m reads 150 km, while 12345 m
    // keeps its metres as 12.345 km.
    QTest::newRow("own source 150.4 km away") << "fix" << 150400.0 << " 150 km";
}

void tst_SelectionPoint::selectsAPoint()
{
    QFETCH(QString, own);
    QFETCH(double, metres);
    QFETCH(QString, info);

    Scene scene;
    // The own position where a sentence puts it exactly, the point south of it with more
    // digits than a float holds: the selection keeps all of them.
    const GeoCoordinate ownPosition = onSentenceGrid(scene.centre());
    // A negative distance goes south, so the point lies the given number of metres below the own
    // position.
    const GeoCoordinate point = northOf(ownPosition, { -metres }).value(0);
    // The two conditions build on each other: "started" passes only the first, "fix" passes both.
    if (own != QLatin1String("none"))
        scene.startOwn();
    if (own == QLatin1String("fix"))
        QVERIFY(scene.feed(scene.own, { ownPosition }));

    QSignalSpy coordinate(&scene.selection, &SelectionPoint::coordinateChanged);
    QSignalSpy pixel(&scene.selection, &SelectionPoint::pixelPosChanged);
    QSignalSpy infoText(&scene.selection, &SelectionPoint::infoTextChanged);
    scene.selection.setToCoordinate(point.latitude(), point.longitude());

    QCOMPARE(scene.selection.type(), 0);
    QCOMPARE(scene.selection.typeString(), QStringLiteral("Point"));
    QCOMPARE(scene.selection.latLon(), QPointF(point.latitude(), point.longitude()));
    QCOMPARE(coordinate.count(), 1);
    // Doubles are compared with a relative tolerance near 1e-12, so a value that had passed
    // through a float would fail here.
    QCOMPARE(coordinate.at(0).at(0).toDouble(), point.latitude());
    QCOMPARE(coordinate.at(0).at(1).toDouble(), point.longitude());
    const QPoint expected = scene.map.view()->geoCoordinateToPixelCoordinate(point);
    QCOMPARE(pixel.count(), 1);
    QCOMPARE(QPoint(pixel.at(0).at(0).toInt(), pixel.at(0).at(1).toInt()), expected);
    QCOMPARE(infoText.count(), 1);
    QCOMPARE(infoText.at(0).at(0).toString(), info);
    QCOMPARE(scene.selection.coordinateText(), point.toNorthEastString(scene.map.view()->epsg()));
}

// A latitude or longitude of exactly 0 is a place like any other: it has a marker, a distance
// and an alert. The own source stands 0.001 degrees north-east of it (exactly, in a sentence).
void tst_SelectionPoint::selectsOnTheAxes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");

    // The rows cover a zero latitude, a zero longitude and both at once, since a check for "no
    // position" could go wrong on any of these.
    QTest::newRow("point on the equator") << "point" << 0.0 << 24.94;
    QTest::newRow("point on the prime meridian") << "point" << 60.17 << 0.0;
    QTest::newRow("point at (0, 0)") << "point" << 0.0 << 0.0;
    QTest::newRow("landmark at (0, 0)") << "landmark" << 0.0 << 0.0;
}

void tst_SelectionPoint::selectsOnTheAxes()
{
    QFETCH(QString, kind);
    QFETCH(double, latitude);
    QFETCH(double, longitude);

    Scene scene;
    const GeoCoordinate place(latitude, longitude);
    // 0.001 degrees is 0.060 minutes, which three decimals hold without rounding.
    const GeoCoordinate ownPosition(latitude + 0.001, longitude + 0.001);
    scene.startOwn();
    QVERIFY(scene.feed(scene.own, { ownPosition }));
    scene.selection.setTargetAlert(true);

    QSignalSpy pixel(&scene.selection, &SelectionPoint::pixelPosChanged);
    QSignalSpy infoText(&scene.selection, &SelectionPoint::infoTextChanged);
    if (kind == QLatin1String("landmark")) {
        const QString localId = scene.saveLandmark(QStringLiteral("null island"), place);
        QVERIFY(!localId.isEmpty());
        scene.selection.setToLandmark(localId);
        QCOMPARE(scene.selection.type(), 2);
    } else {
        scene.selection.setToCoordinate(latitude, longitude);
        QCOMPARE(scene.selection.type(), 0);
    }

    QCOMPARE(pixel.count(), 1);
    QCOMPARE(QPoint(pixel.at(0).at(0).toInt(), pixel.at(0).at(1).toInt()),
             scene.map.view()->latLonToPixelCoordinate(latitude, longitude));
    const double metres = ownPosition.distanceTo(place);
    // The offset is about 157 m at the equator and about 124 m at latitude 60, where a degree of
    // longitude is half as long. The bounds make sure the distance used below is a plausible one.
    QVERIFY(metres > 100 && metres < 200);
    QCOMPARE(infoText.count(), 1);
    // Only the end is compared because a landmark's text may have more before the distance. The
    // metres are rounded first: 157.2 m becomes 157 and then 0.157 km.
    QVERIFY(infoText.at(0).at(0).toString().endsWith(
        QLatin1Char(' ') + QString::number(qRound(metres) / 1000.0) + QLatin1String(" km")));

    QVERIFY(scene.selection.setTarget());
    QSignalSpy alerts(&scene.selection, &SelectionPoint::targetReached);
    // The own source was already this close before the target was set; feeding the same position
    // again gives the alert a new fix to act on.
    QVERIFY(scene.feed(scene.own, { ownPosition }));
    QCOMPARE(alerts.count(), 1);
    // The alert carries whole metres cut off, not rounded as in the info text.
    QCOMPARE(alerts.at(0).at(0).toInt(), int(metres));
}

// A source without a position reads (0, 0), which is no place: no marker, no distance, and as a
// target no alert, however near (0, 0) the own source comes.
void tst_SelectionPoint::sourceWithoutAPositionIsNoPlace()
{
    Scene scene;
    scene.startOwn();
    scene.addSource(QStringLiteral("silent"), false);
    scene.selection.setTargetAlert(true);

    QSignalSpy pixel(&scene.selection, &SelectionPoint::pixelPosChanged);
    QSignalSpy infoText(&scene.selection, &SelectionPoint::infoTextChanged);
    scene.selection.setToGeoPosition(QStringLiteral("silent"));
    QCOMPARE(scene.selection.type(), 1);
    QVERIFY(scene.selection.setTarget());
    QSignalSpy alerts(&scene.selection, &SelectionPoint::targetReached);
    // About 157 m from (0, 0), a distance at which a real target there does raise an alert.
    QVERIFY(scene.feed(scene.own, { GeoCoordinate(0.001, 0.001) }));

    QCOMPARE(pixel.count(), 1);
    // (-1, -1) is the pixel position that stands for no marker.
    QCOMPARE(QPoint(pixel.at(0).at(0).toInt(), pixel.at(0).at(1).toInt()), QPoint(-1, -1));
    // The own source's fix may have caused a further text, so the latest one is checked: it is the
    // bare name, with no distance.
    QCOMPARE(infoText.last().at(0).toString(), QStringLiteral("silent"));
    QCOMPARE(alerts.count(), 0);
}

// Steps: a number puts the own source that many metres north of the target (exactly so for
// 299.7 m, within 1 m for the others, as sentences round them); "stop" and
// "start" switch the own source, "target" sets the target again, "off" and "on" the alert.
void tst_SelectionPoint::targetAlert_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("reached");

    // 350 m is still outside the alert distance and 299.7 m inside. The alert fires once, with
    // 299.7 cut to 299, and coming closer to 100 m does not repeat it.
    QTest::newRow("approach") << strings({ "350", "299.7", "100" }) << QList<int> { 299 };
    QTest::newRow("alert off") << strings({ "off", "350", "299.7", "100" }) << QList<int>();
    QTest::newRow("started, no fix yet") << strings({ "stop", "start" }) << QList<int>();
    // Losing the own position while waiting for the approach must not count as arrival.
    QTest::newRow("stopped while armed") << strings({ "350", "stop" }) << QList<int>();
    // The alert at 299.7 m uses up this target, so turning alerts off and on again leaves the step
    // to 50 m silent.
    QTest::newRow("switching the alert does not re-arm")
        << strings({ "299.7", "off", "on", "50" }) << QList<int> { 299 };
    QTest::newRow("a new target re-arms")
        << strings({ "299.7", "target", "299.7" }) << QList<int> { 299, 299 };
}

void tst_SelectionPoint::targetAlert()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, reached);

    Scene scene;
    // Placing the target 299.7 m south of a grid point means the step "299.7" lands on that grid
    // point again, so no rounding can push the distance to 300 or below 299. Other steps may move
    // by up to about 0.9 m, half of a thousandth of a minute of latitude.
    const GeoCoordinate target = northOf(onSentenceGrid(scene.centre()), { -299.7 }).value(0);
    scene.startOwn();
    scene.selection.setTargetAlert(true);
    scene.selection.setToCoordinate(target.latitude(), target.longitude());
    QVERIFY(scene.selection.setTarget());

    QList<double> metres;
    // The numeric steps are collected first and turned into points in one call; the replay below
    // then takes them off the front, so both passes must meet them in the same order.
    for (const QString &step : qAsConst(steps)) {
        bool isNumber = false;
        const double distance = step.toDouble(&isNumber);
        if (isNumber)
            metres.append(distance);
    }
    QList<GeoCoordinate> points
        = metres.isEmpty() ? QList<GeoCoordinate>() : northOf(target, metres);
    QCOMPARE(points.size(), metres.size());

    QSignalSpy alerts(&scene.selection, &SelectionPoint::targetReached);
    // The spy is created after the target is set, and the steps run strictly in sequence because
    // each depends on the armed state left by the one before.
    for (const QString &step : qAsConst(steps)) {
        if (step == QLatin1String("stop"))
            QVERIFY(scene.map.sources.disableOwnGeoPosition());
        else if (step == QLatin1String("start"))
            QVERIFY(scene.map.sources.enableOwnGeoPosition());
        else if (step == QLatin1String("target"))
            QVERIFY(scene.selection.setTarget());
        else if (step == QLatin1String("off") || step == QLatin1String("on"))
            scene.selection.setTargetAlert(step == QLatin1String("on"));
        else
            QVERIFY(scene.feed(scene.own, { points.takeFirst() }));
    }
    QList<int> distances;
    for (const QList<QVariant> &alert : qAsConst(alerts))
        distances.append(alert.at(0).toInt());
    QCOMPARE(distances, reached);
}

void tst_SelectionPoint::setTargetWithNothingSelected()
{
    Scene scene;
    QSignalSpy set(&scene.selection, &SelectionPoint::targetSet);
    QVERIFY(!scene.selection.setTarget());
    QVERIFY(set.isEmpty());
    // With no target ever set there is nothing to load, which is reported by false.
    QVERIFY(!scene.selection.loadTarget());

    // A lookup that found nothing leaves nothing selected either, and a target set before
    // stays.
    const GeoCoordinate centre = scene.centre();
    scene.selection.setToCoordinate(centre.latitude(), centre.longitude());
    QVERIFY(scene.selection.setTarget());
    scene.selection.setToGeocache(QStringLiteral("GCNOSUCH"));
    // The failed lookup replaces the earlier point with "nothing selected" instead of keeping it.
    QCOMPARE(scene.selection.type(), -1);
    QVERIFY(!scene.selection.setTarget());
    // Only the one successful setTarget() has emitted; both refused calls stayed silent.
    QCOMPARE(set.count(), 1);
    QVERIFY(scene.selection.loadTarget());
    QCOMPARE(scene.selection.latLon(), QPointF(centre.latitude(), centre.longitude()));

    scene.selection.clearTarget();
    QVERIFY(!scene.selection.loadTarget());
}

// A target whose source, landmark or geocache is gone is not loaded, and the selection made
// since stays.
void tst_SelectionPoint::loadTarget_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("gone");

    // The numbers are the selection types, and the test picks what to create and what to remove
    // from them.
    QTest::newRow("point") << 0 << false;
    QTest::newRow("source") << 1 << false;
    QTest::newRow("source removed") << 1 << true;
    QTest::newRow("landmark") << 2 << false;
    QTest::newRow("landmark removed") << 2 << true;
    QTest::newRow("geocache") << 3 << false;
    QTest::newRow("geocache dropped") << 3 << true;
}

void tst_SelectionPoint::loadTarget()
{
    QFETCH(int, type);
    QFETCH(bool, gone);

    Scene scene;
    const GeoCoordinate centre = scene.centre();
    // 120 m away from the centre, so the target and the selection made later can be told apart
    // even when both are points.
    const GeoCoordinate place = northOf(centre, { 120.0 }).value(0);
    QString id;
    if (type == 0) {
        scene.selection.setToCoordinate(place.latitude(), place.longitude());
    } else if (type == 1) {
        LineSource *source = scene.addSource(QStringLiteral("walker"), false);
        QVERIFY(scene.feed(source, { place }));
        scene.selection.setToGeoPosition(QStringLiteral("walker"));
        id = QStringLiteral("walker");
    } else if (type == 2) {
        id = scene.saveLandmark(QStringLiteral("cairn"), place);
        QVERIFY(!id.isEmpty());
        scene.selection.setToLandmark(id);
    } else {
        // Geocaches have to be enabled before one can be selected by name.
        QVERIFY(scene.map.geocaches->enable());
        id = QStringLiteral("GC003");
        scene.selection.setToGeocache(id);
    }
    QCOMPARE(scene.selection.type(), type);
    // Recorded while the target is still selected, as the reference for what loading must bring
    // back.
    const QPointF targetLatLon = scene.selection.latLon();
    const QString targetInfo = scene.selection.infoText();
    QVERIFY(scene.selection.setTarget());

    // Removal comes after setTarget(), so the target is valid when it is set and goes stale only
    // afterwards. A plain point has nothing that could be removed.
    if (gone && type == 1) {
        QVERIFY(scene.map.sources.removeGeoPosition(scene.map.sources.getGeoPositionByName(id)));
    } else if (gone && type == 2) {
        QVERIFY(scene.removeLandmark(id));
    } else if (gone) {
        QVERIFY(scene.removeGeocache(id));
    }
    scene.selection.setToCoordinate(centre.latitude(), centre.longitude());

    // Created after the centre is selected, so an emission can come only from loading the target.
    QSignalSpy coordinate(&scene.selection, &SelectionPoint::coordinateChanged);
    QCOMPARE(scene.selection.loadTarget(), !gone);
    if (gone) {
        QVERIFY(coordinate.isEmpty());
        QCOMPARE(scene.selection.type(), 0);
        QCOMPARE(scene.selection.latLon(), QPointF(centre.latitude(), centre.longitude()));
    } else {
        QCOMPARE(coordinate.count(), 1);
        QCOMPARE(scene.selection.type(), type);
        QCOMPARE(scene.selection.latLon(), targetLatLon);
        QCOMPARE(scene.selection.infoText(), targetInfo);
    }
}

void tst_SelectionPoint::followsASource()
{
    Scene scene;
    LineSource *source = scene.addSource(QStringLiteral("walker"), false);
    const QList<GeoCoordinate> walk = northOf(scene.centre(), { 100.0, 200.0 });
    QVERIFY(scene.feed(source, { walk.at(0) }));
    scene.selection.setToGeoPosition(QStringLiteral("walker"));
    QCOMPARE(scene.selection.type(), 1);
    // No own source runs in this scene, so the text is the name without a distance.
    QCOMPARE(scene.selection.infoText(), QStringLiteral("walker"));

    QSignalSpy coordinate(&scene.selection, &SelectionPoint::coordinateChanged);
    QSignalSpy pixel(&scene.selection, &SelectionPoint::pixelPosChanged);
    QVERIFY(scene.feed(source, { walk.at(1) }));
    QCOMPARE(coordinate.count(), 1);
    const GeoCoordinate moved = source->coordinate();
    // These points are not on the sentence grid, so the source ends up slightly off the requested
    // place. The selection is therefore compared with what the source itself reports.
    QVERIFY(moved.distanceTo(walk.at(1)) < 2.0);
    QCOMPARE(scene.selection.latLon(), QPointF(moved.latitude(), moved.longitude()));

    QCOMPARE(pixel.count(), 1);

    // The walker is the source this test added, and it is addressed by its index in the list.
    QVERIFY(scene.map.sources.remove(0));
    // Polls while events are processed, so the test holds whether the selection is dropped during
    // the call or later.
    QTRY_COMPARE_WITH_TIMEOUT(scene.selection.type(), -1, WaitMs);
    QCOMPARE(scene.selection.infoText(), QString());
    QCOMPARE(scene.selection.extraInfo(), QString());
    // The texts are emptied, but the last known coordinate stays readable after the source is
    // gone.
    QCOMPARE(scene.selection.latLon(), QPointF(moved.latitude(), moved.longitude()));
}

void tst_SelectionPoint::extraInfo_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<int>("extraInfoType");
    QTest::addColumn<QString>("expected");

    // Kind 2 asks for the hints of a cache; a cache without them gives a fixed text and not an
    // empty one.
    QTest::newRow("cache without hints") << "GC000" << 2 << "No hints";
    // The hint holds markup characters, which must come out as entities so that they are shown and
    // not interpreted. The quote in the name also tests the lookup.
    QTest::newRow("cache hints escaped")
        << "GC'QUOTE" << 2 << "&lt;i&gt;under&lt;/i&gt; the stone &amp; moss";
    // The expected text is a marker, replaced in the test by the cache's own HTML, which can be
    // read only once the scene exists.
    QTest::newRow("cache, unknown kind") << "GC000" << 7 << "<description>";
    // For a landmark the same kind gives its description, as composed by saveLandmark().
    QTest::newRow("landmark") << "landmark" << 2 << "about cairn";
}

void tst_SelectionPoint::extraInfo()
{
    QFETCH(QString, select);
    QFETCH(int, extraInfoType);
    QFETCH(QString, expected);

    Scene scene;
    if (select == QLatin1String("landmark")) {
        const QString id = scene.saveLandmark(QStringLiteral("cairn"), scene.centre());
        QVERIFY(!id.isEmpty());
        scene.selection.setToLandmark(id);
    } else {
        QVERIFY(scene.map.geocaches->enable());
        scene.selection.setToGeocache(select);
        if (expected == QLatin1String("<description>"))
            expected = scene.map.geocaches->geocache(select).toHtml();
    }
    // Set after the selection is made, so extraInfo() has to follow a change of kind without
    // selecting again.
    scene.selection.setExtraInfoType(extraInfoType);
    QCOMPARE(scene.selection.extraInfo(), expected);
}

void tst_SelectionPoint::removeSelected()
{
    Scene scene;
    const GeoCoordinate centre = scene.centre();
    scene.selection.setToCoordinate(centre.latitude(), centre.longitude());
    // A bare point is not stored anywhere, so there is nothing to remove and the call returns
    // false.
    QVERIFY(!scene.selection.removeSelected());

    const QString id = scene.saveLandmark(QStringLiteral("cairn"), centre);
    scene.selection.setToLandmark(id);
    QSignalSpy removed(&scene.landmarks, &Landmarks::removeFinished);
    // True means only that the removal was accepted; its outcome arrives with removeFinished, so
    // the store is checked after that signal.
    QVERIFY(scene.selection.removeSelected());
    QVERIFY(waitFor(removed).value(0).toBool());
    QVERIFY(!scene.landmarks.landmark(id).isStored());
    // Removing the landmark does not clear the selection by this point: its type is still
    // landmark.
    QCOMPARE(scene.selection.type(), 2);
}

// Supplies main() with an application object and event loop, which the signal waits need. The moc
// include after it is required because the Q_OBJECT class is declared in a source file and not in
// a header.
QTEST_MAIN(tst_SelectionPoint)
#include "tst_selectionpoint.moc"
