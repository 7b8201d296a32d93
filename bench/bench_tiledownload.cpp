// Bulk downloads into an empty tile database, each beside curl fetching the same GetMap URLs
// with as many connections as the broker opens to one host (WMSClient::MaxMapRequests), the
// rounds interleaved (ours, curl, ours, curl ...).
//
// bench_tiledownload [Google Benchmark flags] [--tiles=N], e.g. --benchmark_filter=Route:
//   AreaDownload: about 2000 tiles (50 x 40) of the MapServer test server, which the benchmark
//   starts and stops itself. Counter "ratio": our tiles per second / curl's (goal >= 0.9).
//   RouteDownload: the tiles within a kilometre of a straight route of tiles 100 m wide, as long
//   as it takes for N tiles (default 100000, about 500 km), from a loopback server answering one
//   fixed PNG. Counters "ratio" (goal >= 0.5), "rss_growth_mb" (the resident size once all
//   tiles are in minus that once a tenth of them are, goal <= 24) and "stall_ms" (the longest
//   the GUI thread was kept from its events in a second run over the stored tiles, goal <= 250).

#include "bench/benchtileroad.h"
#include "bench/mapserverfixture.h"
#include "export/downloadwalk.h"
#include "export/maptiledownloader.h"
#include "tests/app/gridfixture.h"
#include "tests/common/stallprobe.h"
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

qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    static const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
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
        QObject::connect(&m_grid.tileManager, &MapTileManager::gotTile, [this] {
            if (++m_fetched == m_rssAt)
                m_rssEarlyKb = rssKb();
        });
    }

    void setRoute(const QList<GeoCoordinate> &points)
    {
        auto *route = new Track(nullptr, QStringLiteral("routes"));
        route->setCoordinates(points, -1);
        m_routes.addRoute(route);
    }
    // The resident size is taken when this many tiles have come.
    void measureRssAt(qint64 fetched) { m_rssAt = fetched; }

    // Runs the download of the route, or of the area between the corners; true when done.
    bool run(const GeoCoordinate &lowerLeft, const GeoCoordinate &upperRight)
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

GeoCoordinate rasterPoint(double east, double north)
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    return GeoCoordinate(raster.minx + east, raster.miny + north, 3067);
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
        const qint64 tiles = job.fetched();
        const QStringList paths = newPaths(server.logFile(), &read, getMap);
        const double curl = curlSeconds(url.toString(QUrl::RemovePath), paths);
        if (curl <= 0 || paths.size() != tiles) {
            state.SkipWithError("curl failed, or the log does not hold our requests");
            return;
        }
        ours += tiles / seconds;
        theirs += paths.size() / curl;
        state.SetIterationTime(seconds);
    }
    state.counters["tiles_per_s"] = ours / state.iterations();
    state.counters["curl_tiles_per_s"] = theirs / state.iterations();
    state.counters["ratio"] = ours / theirs;
}

// The fixed-PNG server in a process of its own.
class FixedPngServer
{
public:
    bool start()
    {
        QFile png(m_dir.filePath(QStringLiteral("tile.png")));
        if (!png.open(QIODevice::WriteOnly) || png.write(mapLikePng(7)) <= 0)
            return false;
        png.close();
        const QString portFile = m_dir.filePath(QStringLiteral("port"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        { QStringLiteral(ZORVI_SOURCE_DIR "/bench/fixedpngserver.py"),
                          png.fileName(), logFile(), portFile });
        for (int i = 0; i < 1000 && !QFile::exists(portFile); ++i)
            QThread::msleep(10);
        QFile port(portFile);
        if (!port.open(QIODevice::ReadOnly))
            return false;
        m_url = QUrl(
            QStringLiteral("http://127.0.0.1:%1/wms").arg(QString::fromLatin1(port.readAll())));
        return true;
    }
    ~FixedPngServer()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    QUrl url() const { return m_url; }
    QString logFile() const { return m_dir.filePath(QStringLiteral("requests.log")); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_url;
};

void RouteDownload(benchmark::State &state)
{
    FixedPngServer server;
    if (!server.start()) {
        state.SkipWithError("the fixed-PNG server did not start");
        return;
    }
    constexpr double Width = 100.0;
    // About 21 tiles across a 2 km wide corridor, one row for each 100 m of route.
    const double length = double(routeTiles) / 21.0 * Width;
    const QList<GeoCoordinate> route { rasterPoint(500, 500),
                                       rasterPoint(500 + length * 0.6, 500 + length * 0.8) };
    const QRegularExpression path(QStringLiteral("^(/.*)$"));
    qint64 read = 0;
    double ours = 0;
    double theirs = 0;
    qint64 growthKb = 0;
    qint64 stallMs = 0;
    for (auto _ : state) {
        Job job(server.url(), Width);
        job.setRoute(route);
        job.measureRssAt(routeTiles / 10);
        QElapsedTimer clock;
        clock.start();
        if (!job.run({}, {})) {
            state.SkipWithError("the download failed");
            return;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        growthKb = std::max(growthKb, rssKb() - job.rssEarlyKb());
        {
            const StallProbe probe;
            if (!job.run({}, {})) {
                state.SkipWithError("the second run failed");
                return;
            }
            stallMs = std::max(stallMs, probe.longestStallMs());
        }
        const QStringList paths = newPaths(server.logFile(), &read, path);
        const double curl = curlSeconds(server.url().toString(QUrl::RemovePath), paths);
        if (curl <= 0 || paths.size() != job.fetched()) {
            state.SkipWithError("curl failed, or the log does not hold our requests");
            return;
        }
        newPaths(server.logFile(), &read, path);
        ours += job.fetched() / seconds;
        theirs += paths.size() / curl;
        state.counters["tiles"] = double(job.fetched());
        state.SetIterationTime(seconds);
    }
    state.counters["tiles_per_s"] = ours / state.iterations();
    state.counters["curl_tiles_per_s"] = theirs / state.iterations();
    state.counters["ratio"] = ours / theirs;
    state.counters["rss_growth_mb"] = growthKb / 1024.0;
    state.counters["stall_ms"] = double(stallMs);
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
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
