#include "app/mapareamodel.h"
#include "geo/coordinatesystem.h"
#include "geo/scales.h"
#include "positioning/geoposition.h"
#include "positioning/geopositions.h"
#include "positioning/rmcsentence.h"
#include "tests/app/gridfixture.h"
#include "tests/positioning/nmeafixtures.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

const QString BaseMap = QStringLiteral("world");
constexpr double TileWidth = 2000.0;
constexpr double MercatorHalfWorld = 20037508.0;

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
        model.applyMap(10.0, 10.0, BaseMap, layer.name(),
                       scaleForTileWidth(TileWidth, GridFixture::TileSize));
    }

    // Where the map centre must be when it follows a source at the position with the course:
    // 200 pixels ahead of it, or on it without a course.
    ProjectedPoint expectedCentre(const GeoCoordinate &position, double course) const
    {
        ProjectedPoint centre = position.toProjected(Epsg::SphericalMercator);
        if (course < 0)
            return centre;
        const double ahead = 200 * TileWidth / GridFixture::TileSize;
        centre.easting += ahead * std::sin(course * M_PI / 180);
        centre.northing += ahead * std::cos(course * M_PI / 180);
        return centre;
    }

    GridFixture fixture;
    MapAreaModel model;
};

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
    void replayThatCannotBeOpenedDoesNotStart();
    void variants_data();
    void variants();

private:
    std::unique_ptr<PtyGps> m_gps;
    QTemporaryDir m_dir;
};

void tst_GeoPosition::initTestCase()
{
    m_gps = std::make_unique<PtyGps>();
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
    QCOMPARE(states.takeFirst().at(0).toBool(), true);
    QVERIFY(positions.followOwnGeoPosition());

    const QStringList lines = gpsbabelNmea(Walk, m_dir.path());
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
        QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty() && isAt(changes.last(), position), 30000);
        const QList<QVariant> announced = changes.last();
        QCOMPARE(announced.at(2).toDouble(), point.course);
        const double speed = point.knots < 0 ? -1.0 : point.knots * MetresPerSecondPerKnot;
        QVERIFY2(std::abs(announced.at(3).toDouble() - speed) < 1e-4, qPrintable(line));
        const ProjectedPoint centre = view->center().toProjected(Epsg::SphericalMercator);
        const ProjectedPoint expected = world.expectedCentre(position, point.course);
        QVERIFY2(std::abs(centre.easting - expected.easting) < 2 * TileWidth / 256
                     && std::abs(centre.northing - expected.northing) < 2 * TileWidth / 256,
                 qPrintable(line));
        const QPoint pixel
            = positions.data(positions.index(0), GeoPositions::PixelCoordinateRole).toPoint();
        QCOMPARE(pixel, view->geoCoordinateToPixelCoordinate(position));
        QVERIFY(pixel != QPoint(-1, -1));
    }
    QCOMPARE(fixes.count(), 1);
    QCOMPARE(fixes.at(0), QList<QVariant>({ QStringLiteral("Device default"), true }));

    changes.clear();
    QVERIFY(positions.disableOwnGeoPosition());
    QCOMPARE(changes.count(), 1);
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
    file.write(gpsbabelNmea(walk, m_dir.path()).join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    file.close();

    GeoPosition replay(QStringLiteral("Walk"), log, QStringLiteral("blue"));
    QList<QPair<qint64, GeoCoordinate>> arrivals;
    QElapsedTimer clock;
    connect(&replay, &AbstractGeoPosition::positionChanged, this, [&] {
        arrivals.append({ clock.elapsed(), replay.coordinate() });
    });
    clock.start();
    QVERIFY(replay.start());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), walk.size(), 60000);
    for (int i = 0; i < walk.size(); ++i)
        QVERIFY(isAt({ arrivals.at(i).second.latitude(), arrivals.at(i).second.longitude() },
                     GeoCoordinate(walk.at(i).latitude, walk.at(i).longitude)));
    // The fixes are a second apart in the log.
    QVERIFY(arrivals.last().first - arrivals.first().first >= (walk.size() - 1) * 900);
}

void tst_GeoPosition::replayThatCannotBeOpenedDoesNotStart()
{
    const QString missing = m_dir.filePath(QStringLiteral("missing.nmea"));
    GeoPosition replay(QStringLiteral("Walk"), missing, QString());
    QSignalSpy errors(&replay, &AbstractGeoPosition::error);
    QVERIFY(replay.isValid());
    QVERIFY(!replay.start());
    QVERIFY(!replay.isRunning());
    QCOMPARE(errors.count(), 1);
    QVERIFY(replay.errorString().contains(missing));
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

    const auto source = filename.isEmpty()
        ? std::make_unique<GeoPosition>(QStringLiteral("A"), QString())
        : std::make_unique<GeoPosition>(QStringLiteral("A"), filename, QString());
    QCOMPARE(source->isValid(), valid);
    QCOMPARE(source->typeName(), type);
    QCOMPARE(source->info(), filename);
    QCOMPARE(source->argumentPairs(),
             (QList<QPair<QString, QString>> { { filename, QStringLiteral("filename") } }));
    QCOMPARE(source->updateInterval(), 2000);
    QVERIFY(source->nmeaPosition().isEmpty());
}

QTEST_GUILESS_MAIN(tst_GeoPosition)
#include "tst_geoposition.moc"
