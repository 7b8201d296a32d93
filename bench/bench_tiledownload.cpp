// Bulk downloads into an empty tile database, each beside curl fetching the same GetMap URLs
// with as many connections as the broker opens to one host (WMSClient::MaxMapRequests), the
// rounds interleaved (ours, curl, ours, curl ...).
//
// bench_tiledownload [Google Benchmark flags] [--tiles=N], e.g. --benchmark_filter=Route:
//   AreaDownload: about 2000 tiles (50 x 40) of the MapServer test server, which the benchmark
//   starts and stops itself. Counter "ratio": our tiles per second / curl's (goal >= 0.9).
//   RouteDownload: the tiles within a kilometre of a straight route of tiles 100 m wide, as long
//   as it takes for N tiles (default 100000, about 500 km), from a loopback server answering one
//   fixed PNG. Counters "ratio" (goal >= 0.5), "rss_growth_mb" (the peak resident size once all
//   tiles are in minus that once a tenth of them are, goal <= 24) and "stall_ms" (the longest
//   the GUI thread was kept from its events in a second run over the stored tiles, goal <= 250).
//   AbortHugeArea: the abort of a download of 10000 tiles from a server that never answers, in
//   the GUI thread (goal < 1 s).
//   ResumeAfterKill: that route download killed half-way and run again; counters below.

#include "bench/benchtileroad.h"
#include "bench/mapserverfixture.h"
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
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString MapName = QStringLiteral("Bench map");
qint64 routeTiles = 100000;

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

// curl over the URLs with the broker's parallelism; the seconds it took, or -1.
double curlSeconds(const QString &base, const QStringList &paths)
{
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("urls")));
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    for (const QString &path : paths)
        config.write("url = \"" + (base + path).toUtf8() + "\"\noutput = \"/dev/null\"\n");
    config.close();
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               { QStringLiteral("-sf"), QStringLiteral("--parallel"),
                 QStringLiteral("--parallel-max"), QString::number(WMSClient::MaxMapRequests),
                 QStringLiteral("-K"), config.fileName() });
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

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

// Our requests since the last read of the log, fetched again by curl: the tiles per second curl
// reached, or -1 when curl failed or the log does not hold exactly the tiles we fetched.
double curlRate(const QString &base, const QString &logFile, qint64 *read,
                const QRegularExpression &path, qint64 fetched)
{
    const QStringList paths = newPaths(logFile, read, path);
    if (paths.size() != fetched)
        return -1;
    const double seconds = curlSeconds(base, paths);
    newPaths(logFile, read, path); // curl's own
    return seconds > 0 ? paths.size() / seconds : -1;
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
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        Job job(url, Width);
        newPaths(server.logFile(), &read, getMap);
        QElapsedTimer clock;
        clock.start();
        if (!job.run(rasterPoint(10500, 10500), rasterPoint(59500, 49500))) {
            state.SkipWithError("the download failed");
            return;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double curl = curlRate(url.toString(QUrl::RemovePath), server.logFile(), &read,
                                     getMap, job.fetched());
        if (curl < 0) {
            state.SkipWithError("curl failed, or the log does not hold our requests");
            return;
        }
        ours += job.fetched() / seconds;
        theirs += curl;
        state.SetIterationTime(seconds);
    }
    state.counters["tiles_per_s"] = ours / state.iterations();
    state.counters["curl_tiles_per_s"] = theirs / state.iterations();
    state.counters["ratio"] = ours / theirs;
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
    double ours = 0;
    double theirs = 0;
    qint64 growthKb = 0;
    qint64 stallMs = 0;
    for (auto _ : state) {
        Job job(server.url(), RouteTileWidth);
        job.setRoute(route);
        job.measureRssAt(routeTiles / 10);
        resetPeakRss();
        QElapsedTimer clock;
        clock.start();
        if (!job.run({}, {})) {
            state.SkipWithError("the download failed");
            return;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        growthKb = std::max(growthKb, peakRssKb() - job.rssEarlyKb());
        {
            const StallProbe probe;
            if (!job.run({}, {})) {
                state.SkipWithError("the second run failed");
                return;
            }
            stallMs = std::max(stallMs, probe.longestStallMs());
        }
        const double curl = curlRate(server.url().toString(QUrl::RemovePath), server.logFile(),
                                     &read, path, job.fetched());
        if (curl < 0) {
            state.SkipWithError("curl failed, or the log does not hold our requests");
            return;
        }
        ours += job.fetched() / seconds;
        theirs += curl;
        state.counters["tiles"] = double(job.fetched());
        state.SetIterationTime(seconds);
    }
    state.counters["tiles_per_s"] = ours / state.iterations();
    state.counters["curl_tiles_per_s"] = theirs / state.iterations();
    state.counters["ratio"] = ours / theirs;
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
// "ratio", the second run's tiles per second / curl's on the same URLs; "integrity_ok", 1 when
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
    double ours = 0;
    double theirs = 0;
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
        const double curl = curlRate(server.url().toString(QUrl::RemovePath), server.logFile(),
                                     &read, path, job.fetched());
        if (curl < 0) {
            state.SkipWithError("curl failed, or the log does not hold our requests");
            return;
        }
        ours += job.fetched() / seconds;
        theirs += curl;
        state.counters["stored_at_kill"] = double(storedAtKill);
        state.counters["missing_at_kill"] = double(stored - storedAtKill);
        state.SetIterationTime(seconds);
    }
    state.counters["extra"] = double(extra);
    state.counters["ratio"] = ours / theirs;
    state.counters["integrity_ok"] = sound ? 1 : 0;
}

void registerBenchmarks()
{
    // MapServer draws about ten tiles a second here: one pair of rounds takes minutes.
    benchmark::RegisterBenchmark("AreaDownload", AreaDownload)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("RouteDownload", RouteDownload)
        ->UseManualTime()
        ->Iterations(2)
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
