// Bulk downloads into an empty tile database, each paired with a fair baseline: the same GetMap
// URLs fetched by a plain QNetworkAccessManager with as many requests out at once as the broker
// keeps to one host (WMSClient::MaxMapRequests), each body inserted into an SQLite file in
// transactions of 500. The pairs alternate their order (ours, bare / bare, ours ...); a first,
// unmeasured download of ours gives the URLs. Counters "ratio" (median of the per-pair ratios
// of our tiles per second to the baseline's; goal >= 0.9), "ratio_min", "ratio_max", the median
// rates "ours_tiles_per_s" and "bare_tiles_per_s", "load" (the one-minute load average) and
// "cpus".
//
// bench_tiledownload [Google Benchmark flags] [--tiles=N] [--pairs=P], e.g.
// --benchmark_filter=Route:
//   AreaDownload: 200 tiles (20 x 10 of 1 km) of the MapServer test server, which the benchmark
//   starts and stops itself; P pairs (default 3).
//   RouteDownload: the tiles within a kilometre of a straight route of tiles 100 m wide, as long
//   as it takes for N tiles (default 20000, about 100 km), from a loopback server answering one
//   fixed PNG (bench/fixedpngserver.py); P pairs (default 3). Also "rss_growth_mb" (the peak
//   resident size once all tiles are in minus that once a tenth of them are, goal <= 24) and
//   "stall_ms" (the longest the GUI thread was kept from its events in a second run over the
//   stored tiles, goal <= 250), both of the first download.
//   AbortHugeArea: the abort of a download of 10000 tiles from a server that never answers, in
//   the GUI thread (goal < 1 s).
//   ResumeAfterKill: that route download killed half-way and run again; counters below.

#include "bench/benchtileroad.h"
#include "bench/mapserverfixture.h"
#include "bench/pairedratio.h"
#include "export/downloadwalk.h"
#include "export/maptiledownloader.h"
#include "tests/app/gridfixture.h"
#include "tests/common/fixedpngserver.h"
#include "tests/common/stallprobe.h"
#include "tests/tiles/httppeer.h"
#include "tracks/routemanager.h"
#include "tracks/track.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

const QString MapName = QStringLiteral("Bench map");
qint64 routeTiles = 20000;
int pairCount = 3;

// The peak resident size since the last resetPeakRss(): the queue of tiles on their way to the
// database swells and shrinks, and a sample of the current size may catch it at either end.
qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    static const QRegularExpression line(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// One download job over a tile road of its own, the database empty at first.
class Job
{
public:
    Job(const QUrl &server, double tileWidth)
        : m_grid(server)
        , m_routes(nullptr, nullptr)
        , m_downloader(&m_grid.mapManager, &m_grid.tileManager, &m_routes)
        , m_tileWidth(tileWidth)
    {
        m_layerName = wmsTestRaster(3067).layerName;
        const Layer layer = m_grid.rasterLayer(3067, tileWidth, tileWidth);
        auto *map = new Map;
        map->setName(MapName);
        map->setType(QStringLiteral("baseMap"));
        map->addLayer(layer, { scaleForTileWidth(tileWidth, 256) });
        m_grid.addMap(map);
        QObject::connect(&m_downloader, &MapTileDownloader::done, [this] { m_result = 1; });
        QObject::connect(&m_downloader, &MapTileDownloader::error, [this] { m_result = -1; });
        QObject::connect(&m_grid.tileManager, &MapTileManager::tileArrived, [this] {
            if (++m_fetched == m_rssAt)
                m_rssEarlyKb = peakRssKb();
        });
    }

    void setRoute(const QList<GeoCoordinate> &points)
    {
        auto *route = new Track(nullptr, QStringLiteral("routes"));
        route->setCoordinates(points, -1);
        m_routes.addRoute(route);
    }
    // Downloads into the database file instead of the fixture's own.
    bool useDatabase(QString file) { return m_grid.database->changeDatabase(file); }
    // The peak resident size is taken when this many tiles have come.
    void measureRssAt(qint64 fetched) { m_rssAt = fetched; }

    // Starts the download of the route, or of the area between the corners.
    bool start(const GeoCoordinate &lowerLeft, const GeoCoordinate &upperRight)
    {
        m_result = 0;
        if (!m_downloader.enableLayer(MapName, m_layerName, scaleForTileWidth(m_tileWidth, 256)))
            return false;
        if (m_routes.routeCount() > 0) {
            if (!m_downloader.setRoute(0))
                return false;
        } else {
            const ProjectedPoint a = lowerLeft.toProjected(3067);
            const ProjectedPoint b = upperRight.toProjected(3067);
            if (!m_downloader.setLowerLeft(int(a.easting), int(a.northing))
                || !m_downloader.setUpperRight(int(b.easting), int(b.northing)))
                return false;
        }
        m_downloader.startDownloading();
        return true;
    }
    void abort() { m_downloader.abort(); }
    bool inProgress() { return m_downloader.isInProgress(); }

    // Runs the download of the route, or of the area between the corners; true when done.
    bool run(const GeoCoordinate &lowerLeft, const GeoCoordinate &upperRight)
    {
        if (!start(lowerLeft, upperRight))
            return false;
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (m_result != 0)
                loop.quit();
        });
        check.start(5);
        loop.exec();
        return m_result == 1;
    }
    qint64 fetched() const { return m_fetched; }
    qint64 rssEarlyKb() const { return m_rssEarlyKb; }

private:
    GridFixture m_grid;
    RouteManager m_routes;
    MapTileDownloader m_downloader;
    double m_tileWidth;
    QString m_layerName;
    int m_result = 0;
    qint64 m_fetched = 0;
    qint64 m_rssAt = -1;
    qint64 m_rssEarlyKb = 0;
};

// The fair baseline: the same URLs fetched with as many requests out at once as the broker
// keeps to one host (WMSClient::MaxMapRequests) through a plain QNetworkAccessManager, each body
// inserted into an SQLite file in write-ahead-log mode, in transactions of StoreCheck rows: the
// work a bulk download cannot do without.
class BareDownload
{
public:
    static constexpr int Transaction = MapTileDownloader::StoreCheck;

    // The seconds it took, or -1 when a request or the database failed.
    static double seconds(const QStringList &urls)
    {
        QTemporaryDir folder;
        BareDownload bare(folder.filePath(QStringLiteral("bare.db")), urls);
        if (!bare.m_database)
            return -1;
        const double seconds = secondsOf([&bare] { bare.run(); });
        return bare.m_failed ? -1 : seconds;
    }

private:
    BareDownload(const QString &file, const QStringList &urls)
        : m_urls(urls)
    {
        if (sqlite3_open(file.toUtf8().constData(), &m_database) != SQLITE_OK
            || !execute("PRAGMA journal_mode=WAL")
            || !execute("CREATE TABLE tiles(url TEXT PRIMARY KEY, tile BLOB NOT NULL)")
            || !execute("CREATE INDEX tIndex ON tiles(url)")
            || sqlite3_prepare_v2(m_database, "INSERT INTO tiles VALUES(?,?)", -1, &m_insert,
                                  nullptr)
                != SQLITE_OK) {
            sqlite3_close(std::exchange(m_database, nullptr));
        }
    }
    ~BareDownload()
    {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_database);
    }

    bool execute(const char *statement)
    {
        return sqlite3_exec(m_database, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    void run()
    {
        QEventLoop loop;
        m_loop = &loop;
        for (int i = 0; i < WMSClient::MaxMapRequests; ++i)
            sendNext();
        if (m_out > 0)
            loop.exec();
        insertBodies();
    }

    void sendNext()
    {
        if (m_next >= m_urls.size() || m_failed)
            return;
        const QString url = m_urls.at(m_next++);
        QNetworkReply *reply = m_network.get(QNetworkRequest(QUrl(url)));
        ++m_out;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, url] {
            reply->deleteLater();
            --m_out;
            if (reply->error() != QNetworkReply::NoError)
                m_failed = true;
            m_bodies.append({ url, reply->readAll() });
            if (m_bodies.size() == Transaction)
                insertBodies();
            sendNext();
            if (m_out == 0)
                m_loop->quit();
        });
    }

    void insertBodies()
    {
        if (m_bodies.isEmpty())
            return;
        bool ok = execute("BEGIN IMMEDIATE");
        for (const auto &body : qAsConst(m_bodies)) {
            const QByteArray url = body.first.toUtf8();
            sqlite3_bind_text(m_insert, 1, url.constData(), url.size(), SQLITE_STATIC);
            sqlite3_bind_blob(m_insert, 2, body.second.constData(), body.second.size(),
                              SQLITE_STATIC);
            ok = sqlite3_step(m_insert) == SQLITE_DONE && ok;
            sqlite3_reset(m_insert);
        }
        m_failed = !(execute("COMMIT") && ok) || m_failed;
        m_bodies.clear();
    }

    QStringList m_urls;
    sqlite3 *m_database = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    QNetworkAccessManager m_network;
    QEventLoop *m_loop = nullptr;
    QList<QPair<QString, QByteArray>> m_bodies;
    int m_next = 0;
    int m_out = 0;
    bool m_failed = false;
};

// The request paths logged since the last call.
QStringList newPaths(const QString &logFile, qint64 *read, const QRegularExpression &path)
{
    QFile log(logFile);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(*read))
        return {};
    const QByteArray text = log.readAll();
    const int complete = text.lastIndexOf('\n') + 1;
    *read += complete;
    QStringList paths;
    for (const QByteArray &line : text.left(complete).split('\n')) {
        const QRegularExpressionMatch match = path.match(QString::fromLatin1(line));
        if (match.hasMatch())
            paths.append(match.captured(1));
    }
    return paths;
}

// The URLs of our requests since the last read of the log, or none when the log does not hold
// exactly the tiles we fetched.
QStringList ourUrls(const QUrl &server, const QString &logFile, qint64 *read,
                    const QRegularExpression &path, qint64 fetched)
{
    const QString base = server.toString(QUrl::RemovePath);
    QStringList urls;
    for (const QString &requested : newPaths(logFile, read, path))
        urls.append(base + requested);
    return urls.size() == fetched ? urls : QStringList();
}

// Pairs of a download of ours into an empty database and the bare baseline over the URLs our
// first, unmeasured download asked for, interleaved. Counters "ratio", "ratio_min" and
// "ratio_max": our tiles per second / the baseline's in each pair (goal >= 0.9), with the
// medians of both rates, the load and the processors.
void runDownloadPairs(benchmark::State &state, const QStringList &urls,
                      const std::function<double()> &ours)
{
    QVector<double> oursSeconds;
    QVector<double> bareSeconds;
    runPairs(
        state,
        [&] {
            const double seconds = ours();
            oursSeconds << seconds;
            return seconds;
        },
        [&] {
            const double seconds = BareDownload::seconds(urls);
            bareSeconds << seconds;
            return seconds;
        });
    PairedRatio rates;
    for (int i = 0; i < std::min(oursSeconds.size(), bareSeconds.size()); ++i)
        rates.add(urls.size() / oursSeconds.at(i), urls.size() / bareSeconds.at(i));
    rates.report(state, "", "_tiles_per_s", 1.0);
    state.counters["tiles"] = urls.size();
}

GeoCoordinate rasterPoint(double east, double north)
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    return GeoCoordinate(raster.minx + east, raster.miny + north, 3067);
}

constexpr double RouteTileWidth = 100.0;

// A straight route with about routeTiles tiles of RouteTileWidth within a kilometre: about 21
// tiles across the corridor, one row for each 100 m of route.
QList<GeoCoordinate> benchRoute()
{
    const double length = double(routeTiles) / 21.0 * RouteTileWidth;
    return { rasterPoint(500, 500), rasterPoint(500 + length * 0.6, 500 + length * 0.8) };
}

QByteArray sqlite(const QString &file, const QString &statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), { file, statement });
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput().trimmed();
}

// 200 tiles of the MapServer test server (AreaColumns x AreaRows of 1 km), which draws 2 to 20
// tiles a second here, as loaded as the machine is.
constexpr int AreaColumns = 20;
constexpr int AreaRows = 10;

void AreaDownload(benchmark::State &state)
{
    MapServerFixture server;
    if (!server.start()) {
        state.SkipWithError("the MapServer test server did not start");
        return;
    }
    const QUrl url = server.url();
    qint64 read = 0;
    const QRegularExpression getMap(QStringLiteral("\"GET (/wms\\?[^ ]*REQUEST=GetMap[^ ]*) HTTP"));
    constexpr double Width = 1000.0;
    const GeoCoordinate lowerLeft = rasterPoint(10500, 10500);
    const GeoCoordinate upperRight
        = rasterPoint(10500 + (AreaColumns - 1) * Width, 10500 + (AreaRows - 1) * Width);
    newPaths(server.logFile(), &read, getMap);
    QStringList urls;
    {
        Job first(url, Width);
        if (first.run(lowerLeft, upperRight))
            urls = ourUrls(url, server.logFile(), &read, getMap, first.fetched());
    }
    if (urls.isEmpty()) {
        state.SkipWithError("the first download failed, or the log does not hold its requests");
        return;
    }
    runDownloadPairs(state, urls, [&] {
        Job job(url, Width);
        const double seconds = secondsOf([&] { job.run(lowerLeft, upperRight); });
        return job.fetched() == urls.size() ? seconds : -1.0;
    });
}

// Aborting a download of the whole raster, 10000 tiles, from a server that never answers: the
// call must not keep the GUI thread long.
void AbortHugeArea(benchmark::State &state)
{
    HttpPeer silent([](const PeerRequest &) { return silentReply(); });
    for (auto _ : state) {
        Job job(QUrl(silent.url(QStringLiteral("/wms"))), 1000.0);
        if (!job.start(rasterPoint(500, 500), rasterPoint(99500, 99500))) {
            state.SkipWithError("the download did not start");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        job.abort();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (job.inProgress()) {
            state.SkipWithError("the download goes on");
            return;
        }
    }
}

// The fixed-PNG server with a map-like tile.
bool startPngServer(FixedPngServer &server)
{
    return server.start(QStringLiteral(ZORVI_SOURCE_DIR "/bench/fixedpngserver.py"), mapLikePng(7));
}

// The first, unmeasured download gives the URLs, "rss_growth_mb" and, run again over the stored
// tiles, "stall_ms".
void RouteDownload(benchmark::State &state)
{
    FixedPngServer server;
    if (!startPngServer(server)) {
        state.SkipWithError("the fixed-PNG server did not start");
        return;
    }
    const QList<GeoCoordinate> route = benchRoute();
    const QRegularExpression path(QStringLiteral("^(/.*)$"));
    qint64 read = 0;
    QStringList urls;
    qint64 growthKb = 0;
    qint64 stallMs = 0;
    {
        Job first(server.url(), RouteTileWidth);
        first.setRoute(route);
        first.measureRssAt(routeTiles / 10);
        resetPeakRss();
        if (first.run({}, {})) {
            growthKb = peakRssKb() - first.rssEarlyKb();
            urls = ourUrls(server.url(), server.logFile(), &read, path, first.fetched());
            const StallProbe probe;
            if (!first.run({}, {}))
                urls.clear();
            stallMs = probe.longestStallMs();
        }
    }
    if (urls.isEmpty()) {
        state.SkipWithError("the first download failed, or the log does not hold its requests");
        return;
    }
    runDownloadPairs(state, urls, [&] {
        Job job(server.url(), RouteTileWidth);
        job.setRoute(route);
        const double seconds = secondsOf([&] { job.run({}, {}); });
        return job.fetched() == urls.size() ? seconds : -1.0;
    });
    state.counters["rss_growth_mb"] = growthKb / 1024.0;
    state.counters["stall_ms"] = double(stallMs);
}

// The child process of ResumeAfterKill: the route download into the given database, until it
// is killed.
int downloadUntilKilled(const QUrl &server, const QString &database)
{
    Job job(server, RouteTileWidth);
    job.setRoute(benchRoute());
    if (!job.useDatabase(database))
        return 2;
    return job.run({}, {}) ? 0 : 1;
}

// The route download in a process of its own, killed (SIGKILL) once it has asked for half its
// tiles, then run again here on the same database. Counters: "extra", the tiles the second run
// fetched that were stored already (goal: at most one batch, MapTileDownloader::RequestWindow);
// "ratio" (with "ratio_min", "ratio_max"), the second run's tiles per second / the bare
// baseline's on the same URLs, run after it; "integrity_ok", 1 when
// SQLite finds the database sound after the kill.
void ResumeAfterKill(benchmark::State &state)
{
    FixedPngServer server;
    if (!startPngServer(server)) {
        state.SkipWithError("the fixed-PNG server did not start");
        return;
    }
    const QRegularExpression path(QStringLiteral("^(/.*)$"));
    qint64 read = 0;
    PairedRatio rates;
    qint64 extra = 0;
    bool sound = true;
    for (auto _ : state) {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("tiles.db"));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZORVI_BENCH_RESUME_URL"), server.url().toString());
        environment.insert(QStringLiteral("ZORVI_BENCH_RESUME_DATABASE"), file);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--tiles=%1").arg(routeTiles) });
        if (!child.waitForStarted(-1)) {
            state.SkipWithError("the download process did not start");
            return;
        }
        qint64 asked = 0;
        while (asked < routeTiles / 2 && child.state() == QProcess::Running) {
            QThread::msleep(20);
            asked += newPaths(server.logFile(), &read, path).size();
        }
        child.kill();
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::CrashExit) {
            state.SkipWithError("the download ended before it was killed");
            return;
        }
        sound = sound && sqlite(file, QStringLiteral("PRAGMA integrity_check")) == "ok";
        const qint64 storedAtKill
            = sqlite(file, QStringLiteral("SELECT count(*) FROM tiles")).toLongLong();
        // The server may still be taking up what the killed process asked for.
        do
            QThread::msleep(100);
        while (!newPaths(server.logFile(), &read, path).isEmpty());

        Job job(server.url(), RouteTileWidth);
        job.setRoute(benchRoute());
        if (!job.useDatabase(file)) {
            state.SkipWithError("the database of the killed download does not open");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        if (!job.run({}, {})) {
            state.SkipWithError("the resumed download failed");
            return;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        const qint64 stored
            = sqlite(file, QStringLiteral("SELECT count(*) FROM tiles")).toLongLong();
        extra = std::max(extra, job.fetched() - (stored - storedAtKill));
        const QStringList urls
            = ourUrls(server.url(), server.logFile(), &read, path, job.fetched());
        const double bare = urls.isEmpty() ? -1 : BareDownload::seconds(urls);
        if (bare <= 0) {
            state.SkipWithError("the baseline failed, or the log does not hold our requests");
            return;
        }
        rates.add(job.fetched() / seconds, urls.size() / bare);
        state.counters["stored_at_kill"] = double(storedAtKill);
        state.counters["missing_at_kill"] = double(stored - storedAtKill);
        state.SetIterationTime(seconds);
    }
    rates.report(state, "", "_tiles_per_s", 1.0);
    state.counters["extra"] = double(extra);
    state.counters["integrity_ok"] = sound ? 1 : 0;
}

void registerBenchmarks()
{
    benchmark::RegisterBenchmark("AreaDownload", AreaDownload)
        ->UseManualTime()
        ->Iterations(pairCount)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("RouteDownload", RouteDownload)
        ->UseManualTime()
        ->Iterations(pairCount)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("AbortHugeArea", AbortHugeArea)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ResumeAfterKill", ResumeAfterKill)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kSecond);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--tiles=")))
            routeTiles = std::max<qint64>(100, argument.mid(8).toLongLong());
        if (argument.startsWith(QLatin1String("--pairs=")))
            pairCount = std::max(1, argument.mid(8).toInt());
    }
    if (qEnvironmentVariableIsSet("ZORVI_BENCH_RESUME_DATABASE"))
        return downloadUntilKilled(QUrl(qEnvironmentVariable("ZORVI_BENCH_RESUME_URL")),
                                   qEnvironmentVariable("ZORVI_BENCH_RESUME_DATABASE"));
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
