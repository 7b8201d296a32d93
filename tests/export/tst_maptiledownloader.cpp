#include "export/maptiledownloader.h"

#include "export/downloadwalk.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "tests/app/gridfixture.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tests/export/faultywmsserver.h"
#include "tests/tiles/filesizelimit.h"
#include "tracks/routemanager.h"
#include "tracks/track.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <memory>
#include <optional>

namespace {

const QString MapName = QStringLiteral("Test map");
constexpr double TileWidth = 1000.0;
constexpr int WaitMs = 120000;

double scaleOf(double width)
{
    return scaleForTileWidth(width, GridFixture::TileSize);
}

// A downloader on the fixture's tile road, with its messages and its end recorded.
struct Download
{
    explicit Download(const QUrl &server)
        : grid(server)
        , routes(nullptr, nullptr)
        , downloader(&grid.mapManager, &grid.tileManager, &routes)
    {
        QObject::connect(&downloader, &MapTileDownloader::info, [this](const QString &message) {
            messages.append(message);
            notices.append(message);
        });
        QObject::connect(&grid.tileManager, &MapTileManager::databaseError,
                         [this](const QString &message) { notices.append(message); });
        QObject::connect(&downloader, &MapTileDownloader::error,
                         [this](const QString &message) { errors.append(message); });
        QObject::connect(&downloader, &MapTileDownloader::done, [this] { ++dones; });
        grid.tileManager.enableWMS();
    }

    // A map of one layer of the fixture's server under that name, at one tile width.
    void addMap(const QString &map, const QString &layerName, double width, int epsg = 3067,
                WMSClient *client = nullptr)
    {
        Layer layer = grid.rasterLayer(epsg, width, width);
        layer.setName(layerName);
        layer.setTitle(layerName);
        if (client)
            layer.setWmsClient(client);
        auto *added = new Map;
        added->setName(map);
        added->setType(QStringLiteral("baseMap"));
        added->addLayer(layer, { scaleOf(width) });
        grid.addMap(added);
    }
    const Layer *layerOf(const QString &map) const
    {
        return grid.mapManager.getMap(map)->layers().first();
    }
    // Corners at these offsets (metres) from the raster's south-west corner.
    bool setCorners(double west, double south, double east, double north)
    {
        const WmsTestRaster raster = wmsTestRaster(3067);
        return downloader.setLowerLeft(int(raster.minx + west), int(raster.miny + south))
            && downloader.setUpperRight(int(raster.minx + east), int(raster.miny + north));
    }
    bool ended() const
    {
        return !downloader.isInProgress()
            && (dones > 0 || !errors.isEmpty()
                || messages.contains(QStringLiteral("Map downloading aborted.")));
    }
    // The tiles of the walk not in the database.
    int missing(DownloadWalk walk)
    {
        int count = 0;
        while (!walk.atEnd()) {
            count += grid.tileManager.missingTiles(walk.next(500), false).size();
        }
        return count;
    }
    // Every figure of tiles left, in order.
    QList<qint64> figures() const
    {
        const QRegularExpression figure(
            QStringLiteral("^(-?\\d+) tiles? needs? to|\\. (-?\\d+) left\\.$"));
        QList<qint64> found;
        for (const QString &message : messages) {
            const QRegularExpressionMatch match = figure.match(message);
            if (match.hasMatch())
                found.append((match.captured(1) + match.captured(2)).toLongLong());
        }
        return found;
    }

    GridFixture grid;
    RouteManager routes;
    mutable MapTileDownloader downloader;
    QStringList messages;
    QStringList errors;
    // What the user is told: the job's messages and the database's.
    QStringList notices;
    int dones = 0;
};

GeoCoordinate rasterPoint(double east, double north)
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    return GeoCoordinate(raster.minx + east, raster.miny + north, 3067);
}

QByteArray sqlite(const QString &file, const QString &statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), { file, statement });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return "failed: " + process.readAllStandardError();
    return process.readAllStandardOutput().trimmed();
}

QByteArray curl(const QString &url)
{
    QProcess process;
    process.start(QStringLiteral("curl"), { QStringLiteral("-sf"), url });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

// The area of the resumed job: 60 × 60 tiles.
bool setResumedArea(Download *job)
{
    return job->setCorners(10500, 10500, 69500, 69500);
}

// The area of the killed job: 30 × 30 tiles, few enough for a sanitizer build on a busy machine.
// The killed run gets the first 600 of them, more than one store check's worth.
constexpr int KilledTiles = 30 * 30;
constexpr int TilesBeforeKill = 600;

bool setKilledArea(Download *job)
{
    return job->setCorners(10500, 10500, 39500, 39500);
}

class TestMapTileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void areaOfThreeLayersStoredAsServed();
    void routeCoversEveryStretch();
    void faults_data();
    void faults();
    void badInput_data();
    void badInput();
    void sameLayerNameOnTwoServers();
    void wmsSwitchedOffMidRun();
    void abortStopsOnlyItsOwnRequests();
    void othersFailuresLeaveTheJobAlone();
    void storeFailureStopsTheJob_data();
    void storeFailureStopsTheJob();
    void storeWaitsForAnotherWriter_data();
    void storeWaitsForAnotherWriter();
    void resumesAfterKill();
};

// Three layers of the MapServer fixture at one scale: every tile of the area is stored as the
// server sends it for the same GetMap, the figures only fall, and the same job again is served
// by the database alone.
void TestMapTileDownloader::areaOfThreeLayersStoredAsServed()
{
    // A width no other test asks for, so that the fixture's log tells this test's requests.
    constexpr double Width = 640.0;
    Download job(wmsTestServerUrl());
    const QStringList layers { QStringLiteral("raster_3067"), QStringLiteral("overlay"),
                               QStringLiteral("roads") };
    for (const QString &layer : layers) {
        job.addMap(layer + QStringLiteral(" map"), layer, Width);
        QVERIFY(job.downloader.enableLayer(layer + QStringLiteral(" map"), layer, scaleOf(Width)));
    }
    QVERIFY(job.setCorners(20100, 30100, 20100 + 3.5 * Width, 30100 + 2.5 * Width));
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.dones == 1 && job.errors.isEmpty(),
             qPrintable(job.errors.join(QLatin1Char('\n'))));
    const QList<qint64> figures = job.figures();
    for (int i = 1; i < figures.size(); ++i)
        QVERIFY(figures.at(i) >= 0 && (figures.at(i) <= figures.at(i - 1) || figures.at(i) == 12));

    const QString file = job.grid.database->fileName();
    QTRY_COMPARE_WITH_TIMEOUT(job.grid.tileManager.requestCount(), 0, WaitMs);
    const QString base = wmsTestServerUrl().toString(QUrl::RemovePath);
    for (const QString &layer : layers) {
        QCOMPARE(sqlite(file,
                        QStringLiteral("SELECT count(*) FROM tiles WHERE layer='%1' AND "
                                       "abs(scale - %2) < 0.001")
                            .arg(layer)
                            .arg(scaleOf(Width), 0, 'f', 6)),
                 QByteArray("12"));
        const QStringList getMaps = wmsTestServerGetMaps(layer, Width);
        QVERIFY(getMaps.size() >= 12);
        for (const QString &path : getMaps.mid(getMaps.size() - 12)) {
            const QUrlQuery query(QUrl(path).query());
            const QStringList box
                = query.queryItemValue(QStringLiteral("BBOX")).split(QLatin1Char(','));
            const QByteArray stored = sqlite(
                file,
                QStringLiteral("SELECT hex(tile) FROM tiles WHERE layer='%1' AND "
                               "abs(lower_left_x - %2) < 0.5 AND abs(lower_left_y - %3) < 0.5")
                    .arg(layer, box.value(0), box.value(1)));
            QCOMPARE(QByteArray::fromHex(stored), curl(base + path));
        }
    }
    QCOMPARE(sqlite(file, QStringLiteral("PRAGMA integrity_check")), QByteArray("ok"));

    // Again: nothing to fetch.
    job.grid.tileManager.clearCache();
    const int before = wmsTestServerGetMaps(layers.first(), Width).size();
    job.messages.clear();
    job.dones = 0;
    for (const QString &layer : layers)
        QVERIFY(job.downloader.enableLayer(layer + QStringLiteral(" map"), layer, scaleOf(Width)));
    QVERIFY(job.setCorners(20100, 30100, 20100 + 3.5 * Width, 30100 + 2.5 * Width));
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QCOMPARE(job.dones, 1);
    QCOMPARE(job.messages, QStringList());
    QCOMPARE(wmsTestServerGetMaps(layers.first(), Width).size(), before);
}

// Two points 20 km apart: the tiles all along the segment between them are stored, each
// fetched once.
void TestMapTileDownloader::routeCoversEveryStretch()
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    const GeoCoordinate from = rasterPoint(30500, 40500);
    const GeoCoordinate to = rasterPoint(30500 + 16000, 40500 + 12000);
    auto *route = new Track(nullptr, QStringLiteral("routes"));
    route->setCoordinates({ from, to }, -1);
    job.routes.addRoute(route);
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(job.downloader.setRoute(0));
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.dones == 1, qPrintable(job.errors.join(QLatin1Char('\n'))));

    const Layer *layer = job.layerOf(MapName);
    const DownloadWalk walk = DownloadWalk::route(layer, { from, to }, 1000);
    QCOMPARE(server.getMapCount(), int(walk.total()));
    QTRY_COMPARE_WITH_TIMEOUT(job.missing(walk), 0, WaitMs);
    // Every 100 m of the segment, and 400 m to each side of it.
    QList<GeoCoordinate> along;
    for (int i = 0; i <= 200; ++i) {
        for (const double side : { -400.0, 0.0, 400.0 }) {
            along.append(rasterPoint(30500 + 80.0 * i + side * 0.6, 40500 + 60.0 * i - side * 0.8));
        }
    }
    QList<MapTile> tiles;
    for (const GeoCoordinate &point : along) {
        const ProjectedPoint p = point.toProjected(3067);
        const double west
            = layer->minx() + std::floor((p.easting - layer->minx()) / TileWidth) * TileWidth;
        const double south
            = layer->miny() + std::floor((p.northing - layer->miny()) / TileWidth) * TileWidth;
        tiles.append(MapTile(layer, west, south, west + TileWidth, south + TileWidth));
    }
    QCOMPARE(job.grid.tileManager.missingTiles(tiles, false).size(), 0);
}

void TestMapTileDownloader::faults_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<double>("east");
    QTest::addColumn<QString>("error");

    // 5 × 4 tiles, one in three failing.
    QTest::newRow("failing tiles")
        << int(FaultyWmsServer::Behaviour::EveryThirdFails) << false << 5000.0
        << "Map downloading finished with 6 tiles missing: they failed to download.";
    QTest::newRow("broken tiles") << int(FaultyWmsServer::Behaviour::BrokenPng) << false << 5000.0
                                  << "Map downloading finished with 20 tiles missing: they failed "
                                     "to download.";
    // 30 × 4 tiles: the first hand-over fails whole.
    QTest::newRow("server down")
        << int(FaultyWmsServer::Behaviour::Valid) << true << 30000.0
        << "96 tiles failed in a row: map downloading stopped with 96 tiles failed.";
}

// Failed tiles are counted and the end says so; the tiles that came are stored and stay.
void TestMapTileDownloader::faults()
{
    QFETCH(int, behaviour);
    QFETCH(bool, serverDown);
    QFETCH(double, east);
    QFETCH(QString, error);

    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    server.setBehaviour(FaultyWmsServer::Behaviour(behaviour));
    Download job(serverDown ? QUrl() : QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(job.setCorners(10500, 10500, 10500 + east - 1000, 13500));
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QCOMPARE(job.dones, 0);
    QCOMPARE(job.errors, QStringList { error });
    QCOMPARE(job.grid.tileManager.requestCount(), 0);
    const DownloadWalk walk = DownloadWalk::area(job.layerOf(MapName), rasterPoint(10500, 10500),
                                                 rasterPoint(10500 + east - 1000, 13500));
    const int failed = QRegularExpression(QStringLiteral("(\\d+) tiles (missing|failed)"))
                           .match(error)
                           .captured(1)
                           .toInt();
    // Each failure shown names its reason; where every tile fails, one is shown.
    const QStringList shown = job.messages.filter(QStringLiteral("Failed to download tile"));
    QVERIFY(failed < walk.total() || !shown.isEmpty());
    for (const QString &message : shown)
        QVERIFY2(message.startsWith(QLatin1String("Failed to download tile: "))
                     && message.size() > 25,
                 qPrintable(message));
    if (!serverDown)
        QTRY_COMPARE_WITH_TIMEOUT(job.missing(walk), failed, WaitMs);
}

void TestMapTileDownloader::badInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");

    QTest::newRow("no layers") << "none"
                               << "Error. Aborting...";
    QTest::newRow("corners in the wrong order") << "swapped"
                                                << "Error. Aborting...";
    QTest::newRow("no upper-right corner") << "unset"
                                           << "Error. Aborting...";
    QTest::newRow("two codes") << "codes"
                               << "";
    QTest::newRow("no database") << "closed"
                                 << "The tile database cannot store tiles. Nothing was "
                                    "downloaded.";
}

// Refused input: a message, nothing asked of the server, the downloader idle and reset.
void TestMapTileDownloader::badInput()
{
    QFETCH(QString, input);
    QFETCH(QString, message);

    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    job.addMap(QStringLiteral("Other grid"), wmsTestRaster(3006).layerName, TileWidth, 3006);
    if (input != QLatin1String("none"))
        QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    if (input == QLatin1String("codes")) {
        QVERIFY(!job.downloader.enableLayer(QStringLiteral("Other grid"),
                                            wmsTestRaster(3006).layerName, scaleOf(TileWidth)));
        QVERIFY(job.downloader.layersSet());
        return;
    }
    if (input == QLatin1String("none"))
        QVERIFY(!job.setCorners(2000, 2000, 5000, 5000));
    else if (input == QLatin1String("swapped"))
        QVERIFY(job.setCorners(5000, 5000, 2000, 2000));
    else if (input == QLatin1String("unset"))
        QVERIFY(job.downloader.setLowerLeft(int(raster.minx + 2000), int(raster.miny + 2000)));
    else
        QVERIFY(job.setCorners(2000, 2000, 5000, 5000));
    if (input == QLatin1String("closed")) {
        job.grid.pauseDatabase();
        job.grid.database->close();
        job.grid.resumeDatabase();
    }
    job.downloader.startDownloading();
    QVERIFY(!job.downloader.isInProgress());
    QCOMPARE(job.messages + job.errors, QStringList { message });
    QCOMPARE(job.dones, 0);
    QVERIFY(!job.downloader.layersSet() && !job.downloader.lowerLeftSet());
    QTest::qWait(0);
    QCOMPARE(server.getMapCount(), 0);
}

// The same layer name and scale on two servers are two layers: both are downloaded.
void TestMapTileDownloader::sameLayerNameOnTwoServers()
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer first(raster.minx, raster.miny, TileWidth);
    FaultyWmsServer second(raster.minx, raster.miny, TileWidth);
    Download job(QUrl(first.url(QStringLiteral("/wms"))));
    // Deleted before the job: the broker forgets it then.
    const auto client = std::make_unique<WMSClient>(&job.grid.network, QStringLiteral("1.1.1"));
    client->setName(QStringLiteral("second"));
    client->setUrl(second.url(QStringLiteral("/wms")));
    client->prepareHeaders();
    job.grid.tileManager.addWmsClient(client.get());
    job.addMap(MapName, raster.layerName, TileWidth);
    job.addMap(QStringLiteral("Second map"), raster.layerName, TileWidth, 3067, client.get());
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(job.downloader.enableLayer(QStringLiteral("Second map"), raster.layerName,
                                       scaleOf(TileWidth)));
    // The same one again.
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(job.setCorners(10500, 10500, 12500, 11500));
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.dones == 1, qPrintable(job.errors.join(QLatin1Char('\n'))));
    QCOMPARE(first.getMapCount(), 6);
    QCOMPARE(second.getMapCount(), 6);
    QCOMPARE(sqlite(job.grid.database->fileName(),
                    QStringLiteral("SELECT count(*) FROM tiles GROUP BY wms ORDER BY wms")),
             QByteArray("6\n6"));
}

// The user switches WMS off while every request stalls: the job ends within seconds, saying how
// many tiles are left, its requests aborted.
void TestMapTileDownloader::wmsSwitchedOffMidRun()
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    server.setBehaviour(FaultyWmsServer::Behaviour::Stall);
    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    job.addMap(QStringLiteral("Second map"), QStringLiteral("overlay"), TileWidth);
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(job.downloader.enableLayer(QStringLiteral("Second map"), QStringLiteral("overlay"),
                                       scaleOf(TileWidth)));
    QVERIFY(job.setCorners(10500, 10500, 29500, 19500));
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(server.getMapCount() > 0, WaitMs);
    job.grid.tileManager.disableWMS();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), 10000);
    QCOMPARE(
        job.errors,
        QStringList { QStringLiteral("WMS is off: map downloading stopped with 400 tiles left.") });
    QCOMPARE(job.grid.tileManager.requestCount(), 0);
}

// Abort ends the job within its call, without waiting for the stalled server, and takes only its
// own requests, also those not sent yet; another caller's stalled request stays out. Idle, abort
// does nothing. How long it takes over a huge area is bench_tiledownload's figure.
void TestMapTileDownloader::abortStopsOnlyItsOwnRequests()
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    const double stalled = raster.minx + 50 * TileWidth;
    server.setStalledEasting(stalled);
    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.downloader.abort();
    QVERIFY(job.messages.isEmpty());
    job.addMap(MapName, raster.layerName, TileWidth);
    const Layer *shown = job.layerOf(MapName);
    MapTile shownTile(shown, stalled, raster.miny + 5000, stalled + TileWidth, raster.miny + 6000);
    QCOMPARE(job.grid.tileManager.fetchTile(shownTile), MapTileManager::Fetch::Requested);
    server.setBehaviour(FaultyWmsServer::Behaviour::Stall);
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    // A huge area: its figure is shown whole.
    QVERIFY(job.setCorners(500, 500, 99500, 99500));
    job.downloader.startDownloading();
    QCOMPARE(job.messages.value(0),
             QStringLiteral("10000 tiles need to be downloaded on layer raster_3067 / 1000"));
    job.downloader.abort();
    QVERIFY(job.ended());
    QCOMPARE(job.messages.last(), QStringLiteral("Map downloading aborted."));
    QCOMPARE(job.grid.tileManager.requestCount(), 1);
    QTest::qWait(0);
    QCOMPARE(job.grid.tileManager.requestCount(), 1);
    job.grid.tileManager.abortRequests();
}

// An export's failed tile and another caller's abort are theirs: the download goes on.
void TestMapTileDownloader::othersFailuresLeaveTheJobAlone()
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    const double stalled = raster.minx + 50 * TileWidth;
    server.setStalledEasting(stalled);
    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    MapTile other(job.layerOf(MapName), stalled, raster.miny, stalled + TileWidth,
                  raster.miny + TileWidth);
    const uint otherKey = other.hash();
    QCOMPARE(job.grid.tileManager.fetchTile(other), MapTileManager::Fetch::Requested);
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(job.setCorners(10500, 10500, 14500, 14500));
    job.downloader.startDownloading();
    job.grid.tileManager.abortRequestsOf({ otherKey });
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.dones == 1, qPrintable(job.errors.join(QLatin1Char('\n'))));
    QVERIFY(server.getMapCount() >= 25);
    QCOMPARE(job.missing(DownloadWalk::area(job.layerOf(MapName), rasterPoint(10500, 10500),
                                            rasterPoint(14500, 14500))),
             0);
}

void TestMapTileDownloader::storeFailureStopsTheJob_data()
{
    QTest::addColumn<bool>("smallDisk");
    QTest::addColumn<QString>("reason");

    QTest::newRow("full disk") << true << "database or disk is full";
    QTest::newRow("file size limit") << false << "disk I/O error";
}

// The first group the database cannot store stops the job with the database's reason, long
// before the area is fetched; the tiles stored before stay, and once there is room the job
// run again fetches only the tiles still missing.
void TestMapTileDownloader::storeFailureStopsTheJob()
{
    QFETCH(bool, smallDisk);
    QFETCH(QString, reason);

    const SmallFileSystem disk(64 * 1024 * 1024);
    if (smallDisk && !disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    const QTemporaryDir folder;
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    QString file = smallDisk ? disk.filePath(QStringLiteral("tiles.db"))
                             : folder.filePath(QStringLiteral("tiles.db"));
    QVERIFY(job.grid.database->changeDatabase(file));
    const auto stored
        = [&file] { return sqlite(file, QStringLiteral("SELECT count(*) FROM tiles")).toInt(); };
    const auto prepare = [&job, &raster] {
        return job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth))
            && setResumedArea(&job);
    };
    QVERIFY(prepare());
    // Room for a few hundred of the server's tiles.
    std::optional<FileSizeLimit> limit;
    if (smallDisk)
        QVERIFY(disk.fill(400 * 1024));
    else
        limit.emplace(QFileInfo(file).size() + 400 * 1024);
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QCOMPARE(job.dones, 0);
    QCOMPARE(job.errors.size(), 1);
    const QRegularExpression stopped(QStringLiteral(
        "^Map downloading stopped: \\d+ tiles could not be stored in the tile database: (.*)$"));
    const QRegularExpressionMatch match = stopped.match(job.errors.first());
    QVERIFY2(match.hasMatch(), qPrintable(job.errors.first()));
    QCOMPARE(match.captured(1), reason);
    QTRY_COMPARE_WITH_TIMEOUT(job.grid.tileManager.requestCount(), 0, WaitMs);
    // The tiles that came after the stop are written, or fail to be, while the disk is still
    // full: what is stored then is what the next run finds. A stop of the database's thread
    // writes its queue and answers every request before it returns.
    job.grid.database->stop();
    job.grid.database->start();
    limit.reset();
    const int storedAtStop = stored();
    QVERIFY(storedAtStop < 3600);
    // Stopped at the first group not stored: beyond the tiles stored, no more than the groups
    // awaiting confirmation and a window of requests went out.
    QVERIFY2(server.getMapCount() <= storedAtStop
                     + (MapTileDownloader::MaxStoreChecks + 1) * MapTileDownloader::StoreCheck
                     + MapTileDownloader::RequestWindow,
             qPrintable(QString::number(server.getMapCount())));

    if (smallDisk)
        QVERIFY(disk.release());
    job.errors.clear();
    QVERIFY(prepare());
    const QSignalSpy fetched(&job.grid.tileManager, &MapTileManager::tileArrived);
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.dones == 1, qPrintable(job.errors.join(QLatin1Char('\n'))));
    QCOMPARE(fetched.size(), 3600 - storedAtStop);
    QCOMPARE(stored(), 3600);
    QCOMPARE(sqlite(file, QStringLiteral("PRAGMA integrity_check")), QByteArray("ok"));
}

void TestMapTileDownloader::storeWaitsForAnotherWriter_data()
{
    QTest::addColumn<double>("east");
    QTest::addColumn<double>("north");
    QTest::addColumn<int>("triesAfter");
    QTest::addColumn<int>("tiles");

    // 5 × 4 tiles, confirmed stored in one group.
    QTest::newRow("lock held past the busy timeout, then released")
        << 14500.0 << 13500.0 << 0 << 20;
    QTest::newRow("lock held over many tries: said once") << 14500.0 << 13500.0 << 3 << 20;
    // 30 × 20 tiles: both groups wait for the lock, each write asked for is answered late.
    QTest::newRow("lock held over two groups: said once") << 39500.0 << 29500.0 << 3 << 600;
}

// Another program holds the tile database's write lock while a job stores its tiles: the user is
// told once that the database is busy, however often the database tries and however many groups
// of tiles wait, and once the lock goes every tile is stored and the job ends done.
void TestMapTileDownloader::storeWaitsForAnotherWriter()
{
    QFETCH(double, east);
    QFETCH(double, north);
    QFETCH(int, triesAfter);
    QFETCH(int, tiles);

    const QTemporaryDir folder;
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    QString file = folder.filePath(QStringLiteral("tiles.db"));
    QVERIFY(job.grid.database->changeDatabase(file));
    // The database's tries to write: each begins with this statement.
    std::atomic<int> tries { 0 };
    job.grid.database->stop();
    sqlite3_trace_v2(
        job.grid.database->connection(), SQLITE_TRACE_STMT,
        [](unsigned, void *data, void *, void *sql) {
            if (qstrcmp(static_cast<const char *>(sql), "BEGIN IMMEDIATE") == 0)
                ++*static_cast<std::atomic<int> *>(data);
            return 0;
        },
        &tries);
    job.grid.database->start();
    sqlite3 *writer = nullptr;
    QCOMPARE(sqlite3_open(file.toUtf8().constData(), &writer), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closer(writer, sqlite3_close);
    QCOMPARE(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(job.setCorners(10500, 10500, east, north));
    job.downloader.startDownloading();
    const QString said = QStringLiteral("The tile database %1 is busy (database is locked): the "
                                        "downloaded tiles wait to be stored.")
                             .arg(file);
    QTRY_VERIFY_WITH_TIMEOUT(job.notices.contains(said) || job.ended(), WaitMs);
    // Every tile has come, and the job has asked for every group to be written.
    QTRY_VERIFY_WITH_TIMEOUT(
        server.getMapCount() == tiles && job.grid.tileManager.requestCount() == 0, WaitMs);
    QVERIFY2(!job.ended(), qPrintable(job.errors.join(QLatin1Char('\n'))));
    const int triesBefore = tries;
    QTRY_VERIFY_WITH_TIMEOUT(tries >= triesBefore + triesAfter, WaitMs);
    QCOMPARE(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.dones == 1, qPrintable(job.errors.join(QLatin1Char('\n'))));
    const QStringList busy = job.notices.filter(QStringLiteral(" busy "));
    QVERIFY2(busy == QStringList(said), qPrintable(busy.join(QLatin1Char('\n'))));
    QCOMPARE(sqlite(file, QStringLiteral("SELECT count(*) FROM tiles")), QByteArray::number(tiles));
}

// Started by resumesAfterKill in a process of its own: downloads the area into the database
// named by the environment until it is killed.
int downloadUntilKilled()
{
    Download job(QUrl(qEnvironmentVariable("ZORVI_DOWNLOAD_URL")));
    QString file = qEnvironmentVariable("ZORVI_DOWNLOAD_DATABASE");
    const WmsTestRaster raster = wmsTestRaster(3067);
    job.addMap(MapName, raster.layerName, TileWidth);
    if (!job.grid.database->changeDatabase(file)
        || !job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth))
        || !setKilledArea(&job))
        return 2;
    job.downloader.startDownloading();
    return QCoreApplication::exec();
}

// Killed in the middle, the download run again fetches only the tiles not stored yet, and the
// database is sound.
void TestMapTileDownloader::resumesAfterKill()
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    FaultyWmsServer server(raster.minx, raster.miny, TileWidth);
    QTemporaryDir folder;
    QString file = folder.filePath(QStringLiteral("tiles.db"));
    server.setAnswerLimit(TilesBeforeKill);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZORVI_DOWNLOAD_URL"), server.url(QStringLiteral("/wms")));
    environment.insert(QStringLiteral("ZORVI_DOWNLOAD_DATABASE"), file);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted());
    const auto stored
        = [&file] { return sqlite(file, QStringLiteral("SELECT count(*) FROM tiles")).toInt(); };
    // Killed while it waits for the rest. The server's count is asked first: each look into
    // the database holds the server up.
    QTRY_VERIFY_WITH_TIMEOUT(server.getMapCount() >= TilesBeforeKill, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(stored(), TilesBeforeKill, WaitMs);
    child.kill();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(stored(), TilesBeforeKill);
    server.setAnswerLimit(INT_MAX);

    Download job(QUrl(server.url(QStringLiteral("/wms"))));
    job.addMap(MapName, raster.layerName, TileWidth);
    QVERIFY(job.grid.database->changeDatabase(file));
    QVERIFY(job.downloader.enableLayer(MapName, raster.layerName, scaleOf(TileWidth)));
    QVERIFY(setKilledArea(&job));
    // The server may still be answering what the killed process asked for.
    const QSignalSpy fetched(&job.grid.tileManager, &MapTileManager::tileArrived);
    job.downloader.startDownloading();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.dones == 1, qPrintable(job.errors.join(QLatin1Char('\n'))));
    QCOMPARE(fetched.size(), KilledTiles - TilesBeforeKill);
    QTRY_COMPARE_WITH_TIMEOUT(stored(), KilledTiles, WaitMs);
    QCOMPARE(sqlite(file, QStringLiteral("PRAGMA integrity_check")), QByteArray("ok"));
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("ZORVI_DOWNLOAD_DATABASE"))
        return downloadUntilKilled();
    TestMapTileDownloader test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_maptiledownloader.moc"
