/*
 * Exercises GeoPosition, alone and inside a GeoPositions list, in both its forms: reading the
 * platform's default position source and replaying an NMEA log. The device path runs from
 * gpsbabel's sentences through a pseudo-terminal and Qt's serial plugin to the list's signals and
 * the centre of a map view. The replay path runs from logs written to a shared temporary folder to
 * positionChanged, with clocks and a stall probe watching the timing. The plugin folder and the
 * serial port are process-wide settings, so initTestCase makes them before a test creates a
 * source.
 */
#include "app/mapareamodel.h"
#include "geo/coordinatesystem.h"
#include "geo/scales.h"
#include "positioning/geoposition.h"
#include "positioning/geopositions.h"
#include "positioning/replayqueue.h"
#include "positioning/rmcsentence.h"
#include "tests/app/gridfixture.h"
#include "tests/common/stallprobe.h"
#include "tests/positioning/linesource.h"
#include "tests/positioning/nmeafixtures.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

#include <sys/stat.h>

namespace {

const QString BaseMap = QStringLiteral("world");
// Map units that one tile spans. Divided by the tile's pixels it gives the size of a pixel, on
// which the scale, the expected centre and the tolerance of the device test all rest.
constexpr double TileWidth = 2000.0;
// Half the side of the spherical Mercator square in metres, pi times the radius 6378137, without
// the fraction.
constexpr double MercatorHalfWorld = 20037508.0;
// A replay starts within a frame or two of a loaded machine, whatever its log holds.
constexpr qint64 MaxStallMs = 200;

// The four quadrants, half a degree from the equator and half a degree west of Greenwich;
// every position exact in gpsbabel's thousandths of a minute.
const QList<WalkPoint> Walk = {
    { 60.5, 25.25, 2.0, 90.0 },   { -33.8688, 151.2093, 6.5, 180.5 }, { -22.9, -43.2, 10.0, 270.0 },
    { 40.75, -73.99, 0.5, 45.0 }, { 0.5, 30.25, 1.0, 10.0 },          { 51.5, -0.5, 3.0, 300.0 },
};

// The fixture's raster layer stretched over the whole spherical Mercator world, so that every
// point of the walk lies inside it; no tile is ever fetched.
struct WorldMap
{
    WorldMap()
        : model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1)
    {
        auto *map = new Map;
        map->setName(BaseMap);
        map->setType(QStringLiteral("baseMap"));
        Layer layer = fixture.rasterLayer(Epsg::SphericalMercator, TileWidth, TileWidth);
        layer.setBounds(-MercatorHalfWorld, -MercatorHalfWorld, MercatorHalfWorld,
                        MercatorHalfWorld);
        map->addLayer(layer, { scaleForTileWidth(TileWidth, GridFixture::TileSize) });
        fixture.addMap(map);
        // The scale must be the one given to addLayer above, so both come from the same
        // expression.
        model.applyMap(10.0, 10.0, BaseMap, layer.name(),
                       scaleForTileWidth(TileWidth, GridFixture::TileSize));
    }

    // Where the map centre must be when it follows a source at the position with the course:
    // 200 pixels ahead of it, or on it without a course.
    ProjectedPoint expectedCentre(const GeoCoordinate &position, double course) const
    {
        ProjectedPoint centre = position.toProjected(Epsg::SphericalMercator);
        // A negative course stands for no course, as in WalkPoint.
        if (course < 0)
            return centre;
        const double ahead = 200 * TileWidth / GridFixture::TileSize;
        // A course counts clockwise from north, so the sine goes to the easting and the cosine to
        // the northing. With tiles of 256 pixels the way ahead is 200 * 2000 / 256 = 1562.5 units:
        // course 90 moves the centre that far east and not north, course 270 as far west.
        centre.easting += ahead * std::sin(course * M_PI / 180);
        centre.northing += ahead * std::cos(course * M_PI / 180);
        return centre;
    }

    // Stays declared before the model, which is built with pointers to the fixture's managers;
    // members are destroyed in reverse order, so the model goes first.
    GridFixture fixture;
    MapAreaModel model;
};

// Compares the first two values, latitude and longitude, so it takes the arguments of
// ownGeoPositionChanged as well as a pair put together by hand. The tolerance of 0.000001 degree
// is finer than a thousandth of a minute, about 0.0000167 degree, so a position one such step off
// fails.
bool isAt(const QList<QVariant> &announced, const GeoCoordinate &position)
{
    return std::abs(announced.at(0).toDouble() - position.latitude()) < 1e-6
        && std::abs(announced.at(1).toDouble() - position.longitude()) < 1e-6;
}

} // namespace

class tst_GeoPosition : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deviceSourceOnTheFollowingMap();
    void replayKeepsThePaceOfItsLog();
    void replayPlaysWhileItReads();
    void replayThatCannotBeOpenedDoesNotStart();
    void replayOfWhatIsNotAFile_data();
    void replayOfWhatIsNotAFile();
    void replayWithoutFixes_data();
    void replayWithoutFixes();
    void replayFindsFixesBehindJunk();
    void replayGivesTheFixesOfTheLineReaders();
    void variants_data();
    void variants();

private:
    // Returns the path of the written log, or an empty string when the file did not open or took
    // fewer bytes than given; callers check for that. Opening truncates, so data rows can reuse a
    // name, and the file is closed and flushed before the caller sees the path.
    QString writeLog(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return path;
    }

    // Made in initTestCase and kept as long as the test object, since its destructor ends socat
    // and with it the device.
    std::unique_ptr<PtyGps> m_gps;
    // Shared by all tests, so each kind of log has a name of its own; walk.gpx is written anew by
    // every call of gpsbabelNmea.
    QTemporaryDir m_dir;
};

void tst_GeoPosition::initTestCase()
{
    m_gps = std::make_unique<PtyGps>();
    // socat makes its two links some time after it starts, hence the polling. isReady also opens
    // the feed end, without which write would fail.
    QTRY_VERIFY_WITH_TIMEOUT(m_gps->isReady(), 30000);
}

void tst_GeoPosition::deviceSourceOnTheFollowingMap()
{
    WorldMap world;
    MapView *view = world.model.view();
    GeoPositions positions(view, QString(), nullptr);
    QAbstractItemModelTester tester(&positions);
    auto *device = new GeoPosition(QStringLiteral("Device default"), QStringLiteral("red"));
    QVERIFY(positions.addGeoPosition(device, true));
    QSignalSpy fixes(&positions, &GeoPositions::gotFix);
    QSignalSpy changes(&positions, &GeoPositions::ownGeoPositionChanged);
    QSignalSpy states(&positions, &GeoPositions::ownGeoPositionStateChanged);
    QVERIFY(positions.enableOwnGeoPosition());
    // Taking the signal out leaves the spy empty, so the count at the end is that of the disabling
    // alone.
    QCOMPARE(states.takeFirst().at(0).toBool(), true);
    QVERIFY(positions.followOwnGeoPosition());

    const QStringList lines = gpsbabelNmea(Walk, m_dir.path());
    // An empty list means that gpsbabel or the writing of its input failed. The loop below pairs
    // lines and points by index, so the counts must agree first.
    QCOMPARE(lines.size(), Walk.size());
    // First our own sentence without course and speed, so that the platform has neither
    // attribute; it drops fixes older than the last, so this one is the walk's second before.
    const WalkPoint still { 47.25, 8.5, -1.0, -1.0 };
    const QDateTime before(QDate(2024, 5, 1), QTime(9, 59, 59), Qt::UTC);
    QList<QPair<QString, WalkPoint>> feed
        = { { RmcSentence(still.latitude, still.longitude, -1, -1, before).toText(), still } };
    for (int i = 0; i < Walk.size(); ++i)
        feed.append({ lines.at(i), Walk.at(i) });

    for (const auto &[line, point] : feed) {
        const GeoCoordinate position(point.latitude, point.longitude);
        QVERIFY(m_gps->write(line));
        // Waits for the position itself, not for a number of signals, and then judges the last
        // one. This works because no two points of the feed share a position: an earlier
        // announcement cannot pass for the awaited one.
        QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty() && isAt(changes.last(), position), 30000);
        const QList<QVariant> announced = changes.last();
        // For the first sentence this expects -1, the mark of a missing course, and not 0, which
        // would be north.
        QCOMPARE(announced.at(2).toDouble(), point.course);
        // The announced speed is in metres per second: 6.5 knots become 6.5 * 1852 / 3600, about
        // 3.3439. One step of gpsbabel's two decimals is about 0.005 m/s, far above the tolerance.
        const double speed = point.knots < 0 ? -1.0 : point.knots * MetresPerSecondPerKnot;
        QVERIFY2(std::abs(announced.at(3).toDouble() - speed) < 1e-4, qPrintable(line));
        const ProjectedPoint centre = view->center().toProjected(Epsg::SphericalMercator);
        const ProjectedPoint expected = world.expectedCentre(position, point.course);
        // Two pixels of slack on each axis, 2 * 2000 / 256 = 15.625 units. That is little against
        // the 1562.5 a course moves the centre, so a centre left on the position fails.
        QVERIFY2(std::abs(centre.easting - expected.easting) < 2 * TileWidth / 256
                     && std::abs(centre.northing - expected.northing) < 2 * TileWidth / 256,
                 qPrintable(line));
        const QPoint pixel
            = positions.data(positions.index(0), GeoPositions::PixelCoordinateRole).toPoint();
        QCOMPARE(pixel, view->geoCoordinateToPixelCoordinate(position));
        // The comparison above would also hold if both sides were (-1, -1).
        QVERIFY(pixel != QPoint(-1, -1));
    }
    // Seven sentences went in, yet gotFix comes once: later positions are announced by
    // ownGeoPositionChanged only.
    QCOMPARE(fixes.count(), 1);
    QCOMPARE(fixes.at(0), QList<QVariant>({ QStringLiteral("Device default"), true }));

    changes.clear();
    QVERIFY(positions.disableOwnGeoPosition());
    QCOMPARE(changes.count(), 1);
    // Disabling announces one last change with zeroed values and a false flag. No event loop runs
    // in between, so the signal has to come from within the call.
    QCOMPARE(changes.at(0), QList<QVariant>({ 0.0, 0.0, 0.0, 0.0, false }));
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).toBool(), false);
}

void tst_GeoPosition::replayKeepsThePaceOfItsLog()
{
    const QList<WalkPoint> walk = Walk.mid(0, 3);
    const QString log = m_dir.filePath(QStringLiteral("walk.nmea"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The closing line end makes the last sentence a complete line like the others.
    file.write(gpsbabelNmea(walk, m_dir.path()).join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    file.close();

    GeoPosition replay(QStringLiteral("Walk"), log, QStringLiteral("blue"));
    QList<QPair<qint64, GeoCoordinate>> arrivals;
    QElapsedTimer clock;
    connect(&replay, &AbstractGeoPosition::positionChanged, this, [&] {
        arrivals.append({ clock.elapsed(), replay.coordinate() });
    });
    // Started before the replay because the slot reads it at each fix; only the differences
    // between arrivals are judged.
    clock.start();
    QVERIFY(replay.start());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), walk.size(), 60000);
    for (int i = 0; i < walk.size(); ++i)
        QVERIFY(isAt({ arrivals.at(i).second.latitude(), arrivals.at(i).second.longitude() },
                     GeoCoordinate(walk.at(i).latitude, walk.at(i).longitude)));
    // The fixes are a second apart in the log.
    QVERIFY(arrivals.last().first - arrivals.first().first >= (walk.size() - 1) * 900);
}

// A log far longer than the queue plays from its first fix on while it is being read: the
// reader waits at the queue's bound while the fixes are played a second apart, a stop ends it
// there, and the next start goes on where the stop left off.
void tst_GeoPosition::replayPlaysWhileItReads()
{
    // Forty times what the queue holds, so the reader cannot finish while the few fixes awaited
    // below are played.
    constexpr int Fixes = 40 * ReplayQueue::Capacity;
    const QDateTime start(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    QList<GeoCoordinate> fixes;
    QByteArray content;
    for (int i = 0; i < Fixes; ++i) {
        const QString text
            = RmcSentence(10.0 + i * 0.0001, 20.0, 1.0f, 0.0f, start.addSecs(i)).toText();
        // The sentence rounds the coordinates, so the expected fix is read back from its text.
        // Neighbours lie 0.0001 degree apart, a hundred times the tolerance of isAt, so a skipped
        // or repeated fix is noticed.
        const RmcSentence fix = *RmcSentence::fromText(text);
        fixes << GeoCoordinate(fix.latitude(), fix.longitude());
        content += text.toLatin1() + "\r\n";
    }
    const QString log = writeLog(QStringLiteral("long.nmea"), content);
    QVERIFY(!log.isEmpty());

    GeoPosition replay(QStringLiteral("Walk"), log, QString());
    QList<GeoCoordinate> played;
    int mostQueued = 0;
    connect(&replay, &AbstractGeoPosition::positionChanged, this, [&] {
        played << replay.coordinate();
        // Sampled when a fix is played, so it shows the queue's length at those moments only.
        mostQueued = std::max(mostQueued, replay.queuedFixes());
    });
    QVERIFY(replay.start());
    QTRY_COMPARE_WITH_TIMEOUT(played.size(), 1, 30000);
    QVERIFY(replay.isReadingLog());
    QVERIFY(isAt({ played.first().latitude(), played.first().longitude() }, fixes.first()));
    QTRY_COMPARE_WITH_TIMEOUT(replay.queuedFixes(), ReplayQueue::Capacity, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(played.size(), 3, 30000);
    QVERIFY(replay.isReadingLog());
    QVERIFY(mostQueued <= ReplayQueue::Capacity);

    // The reader waits on a full queue: the stop wakes it and waits for it.
    QVERIFY(replay.stop());
    // Checked without waiting: the reader must have ended by the time stop returns.
    QVERIFY(!replay.isReadingLog());
    QCOMPARE(replay.queuedFixes(), 0);
    // The number of fixes played is also the index of the next one. After three, the new start
    // must give fixes.at(3), although the stop threw away a queue that held it and later ones.
    const int before = played.size();
    QVERIFY(replay.start());
    QTRY_COMPARE_WITH_TIMEOUT(played.size(), before + 1, 30000);
    QVERIFY(isAt({ played.last().latitude(), played.last().longitude() }, fixes.at(before)));
    // The replay goes out of scope while its reader is at work, so its destructor is run in that
    // state too.
    QVERIFY(replay.isReadingLog());
}

void tst_GeoPosition::replayThatCannotBeOpenedDoesNotStart()
{
    const QString missing = m_dir.filePath(QStringLiteral("missing.nmea"));
    GeoPosition replay(QStringLiteral("Walk"), missing, QString());
    QSignalSpy errors(&replay, &AbstractGeoPosition::error);
    // Validity does not depend on the file being there; only the start tries to open it, and
    // reports the failure before it returns.
    QVERIFY(replay.isValid());
    QVERIFY(!replay.start());
    QVERIFY(!replay.isRunning());
    QCOMPARE(errors.count(), 1);
    QVERIFY(replay.errorString().contains(missing));
}

// Opening a named pipe would wait for a writer: the start refuses it at once.
void tst_GeoPosition::replayOfWhatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("named pipe") << QStringLiteral("fifo");
    QTest::newRow("folder") << QStringLiteral("folder");
}

void tst_GeoPosition::replayOfWhatIsNotAFile()
{
    QFETCH(QString, kind);

    // The kind in the name keeps the rows apart in the shared folder, as mkfifo fails on a path
    // that exists.
    const QString path = m_dir.filePath(QStringLiteral("not-a-log-") + kind);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(path));
    GeoPosition replay(QStringLiteral("Walk"), path, QString());
    QSignalSpy errors(&replay, &AbstractGeoPosition::error);
    QVERIFY(!replay.start());
    QVERIFY(!replay.isRunning());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(replay.errorString(),
             QStringLiteral("Cannot replay %1: it is not a regular file.").arg(path));
}

// A log without a usable fix stops the replay and names the file; reading it never holds up
// the GUI thread.
void tst_GeoPosition::replayWithoutFixes_data()
{
    QTest::addColumn<QByteArray>("content");

    QByteArray random(16 * 1024 * 1024, '\0');
    // A fixed seed gives the same bytes at every run, so a failure can be repeated.
    QRandomGenerator generator(11);
    for (char &byte : random)
        byte = char(generator.bounded(256));
    QTest::newRow("16 MB of random bytes") << random;
    QTest::newRow("prose") << QByteArray("A walk in the woods, without a receiver.\n");
    QTest::newRow("empty") << QByteArray();
    // The position is complete, 60.5 and 25.25 degrees, so a reader that overlooked the status
    // would take it for a fix.
    QTest::newRow("status V only")
        << QByteArray("$GPRMC,100000,V,6030.000,N,02515.000,E,2.00,90.0,010524,,,N\r\n");
}

void tst_GeoPosition::replayWithoutFixes()
{
    QFETCH(QByteArray, content);

    const QString log = writeLog(QStringLiteral("nofix.nmea"), content);
    QVERIFY(!log.isEmpty());
    GeoPositions list(nullptr, QString(), nullptr);
    auto *replay = new GeoPosition(QStringLiteral("Walk"), log, QString());
    QVERIFY(list.addGeoPosition(replay));
    QSignalSpy errors(&list, &GeoPositions::error);
    QSignalSpy positions(replay, &AbstractGeoPosition::positionChanged);
    const StallProbe probe;
    QTest::qWait(20);
    // Enabling succeeds because the file opens; that it holds no fix is known only once it has
    // been read, so the error arrives later through the event loop.
    QVERIFY(list.enableGeoPosition(0));
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 60000);
    QCOMPARE(
        errors.first(),
        QVariantList({ QStringLiteral("Walk"), log + QStringLiteral(" has no position fixes.") }));
    QVERIFY(positions.isEmpty());
    QVERIFY(!replay->isRunning());
    QVERIFY(!list.enabled());
    QVERIFY2(probe.longestStallMs() < MaxStallMs,
             qPrintable(QString::number(probe.longestStallMs())));
}

void tst_GeoPosition::replayFindsFixesBehindJunk()
{
    const QList<WalkPoint> walk = Walk.mid(0, 3);
    QByteArray content;
    // A satellite sentence: NMEA, but without a position, so the reader has to pass over each one.
    // At 70 bytes a line, 400000 of them put 28 MB before the first fix.
    const QByteArray junk
        = "$GPGSV,3,1,12,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n";
    content.reserve(junk.size() * 400000);
    for (int i = 0; i < 400000; ++i)
        content += junk;
    content += gpsbabelNmea(walk, m_dir.path()).join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
    const QString log = writeLog(QStringLiteral("junk.nmea"), content);
    QVERIFY(!log.isEmpty());

    GeoPosition replay(QStringLiteral("Walk"), log, QString());
    QList<GeoCoordinate> arrivals;
    connect(&replay, &AbstractGeoPosition::positionChanged, this,
            [&] { arrivals.append(replay.coordinate()); });
    const StallProbe probe;
    QTest::qWait(20);
    QVERIFY(replay.start());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), walk.size(), 60000);
    for (int i = 0; i < walk.size(); ++i)
        QVERIFY(isAt({ arrivals.at(i).latitude(), arrivals.at(i).longitude() },
                     GeoCoordinate(walk.at(i).latitude, walk.at(i).longitude)));
    QVERIFY2(probe.longestStallMs() < MaxStallMs,
             qPrintable(QString::number(probe.longestStallMs())));
}

// The lines that the serial and network sources take or leave, in a log: the replay takes the
// same fixes with the same course and speed.
void tst_GeoPosition::replayGivesTheFixesOfTheLineReaders()
{
    // The lines differ in talker, checksum, status, course and hemisphere, and the last is no NMEA
    // at all. Which of them count is not written here: whatever LineSource accepts is the
    // expectation. South turns negative, so 3352.128,S is -(33 + 52.128 / 60) = -33.8688.
    const QStringList lines = {
        QStringLiteral("$GPRMC,100000,A,6030.000,N,02515.000,E,2.00,90.0,010524,,,A*6D"),
        QStringLiteral("$GNRMC,100001,A,6030.100,N,02515.000,E,2.00,90.0,010524,,,A"),
        QStringLiteral("$GPRMC,100002,A,6030.200,N,02515.000,E,2.00,90.0,010524,,,A*00"),
        QStringLiteral("$GPRMC,100003,V,6030.300,N,02515.000,E,2.00,90.0,010524,,,N"),
        QStringLiteral("$GPRMC,100004,A,6030.400,N,02515.000,E,2.00,720.5,010524,,,A"),
        QStringLiteral("$GPRMC,100005,A,6030.500,N,02515.000,E,,,010524,,"),
        QStringLiteral("$GPRMC,100006,A,3352.128,S,15112.558,E,6.50,180.5,010524,,,A"),
        QStringLiteral("MSG,not a fix"),
    };
    LineSource reader(QStringLiteral("Lines"));
    QList<QList<double>> expected;
    connect(&reader, &AbstractGeoPosition::positionChanged, this, [&] {
        expected.append({ reader.coordinate().latitude(), reader.coordinate().longitude(),
                          reader.speed(), reader.direction() });
    });
    // The source need not be started, and its signals come within the call, so the list is
    // complete after the loop.
    for (const QString &line : lines)
        reader.parseNmea(line);
    // Without this, two readers that both took nothing would agree and pass.
    QVERIFY(expected.size() >= 4);

    const QString log = writeLog(QStringLiteral("mixed.nmea"),
                                 lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    GeoPosition replay(QStringLiteral("Walk"), log, QString());
    QList<QList<double>> replayed;
    connect(&replay, &AbstractGeoPosition::positionChanged, this, [&] {
        replayed.append({ replay.coordinate().latitude(), replay.coordinate().longitude(),
                          replay.speed(), replay.direction() });
    });
    QVERIFY(replay.start());
    QTRY_COMPARE_WITH_TIMEOUT(replayed.size(), expected.size(), 60000);
    // Compared without a tolerance: both ways of reading must arrive at the very same numbers.
    QCOMPARE(replayed, expected);
}

void tst_GeoPosition::variants_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("type");

    QTest::newRow("device") << QString() << true << QStringLiteral("Device default");
    QTest::newRow("replay") << QStringLiteral("track.nmea") << true << QStringLiteral("Simulation");
}

void tst_GeoPosition::variants()
{
    QFETCH(QString, filename);
    QFETCH(bool, valid);
    QFETCH(QString, type);

    // An empty file name selects the constructor without one, whose second argument is the colour;
    // this is what makes a device source and not a replay.
    const auto source = filename.isEmpty()
        ? std::make_unique<GeoPosition>(QStringLiteral("A"), QString())
        : std::make_unique<GeoPosition>(QStringLiteral("A"), filename, QString());
    QCOMPARE(source->isValid(), valid);
    QCOMPARE(source->typeName(), type);
    QCOMPARE(source->info(), filename);
    // The value comes first and its label second. A device source keeps the pair too, with an
    // empty value.
    QCOMPARE(source->argumentPairs(),
             (QList<QPair<QString, QString>> { { filename, QStringLiteral("filename") } }));
    QCOMPARE(source->updateInterval(), 2000);
    // Nothing has been started, so there is no fix to make a sentence from.
    QVERIFY(source->nmeaPosition().isEmpty());
}

// Runs on a QCoreApplication, without a display; its event loop is enough for the timers, the
// serial plugin and the map view.
QTEST_GUILESS_MAIN(tst_GeoPosition)
#include "tst_geoposition.moc"
