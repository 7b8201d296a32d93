// A screen of 12 tiles asked for while a bulk download runs, against the same screen asked for
// alone, from a loopback server that answers every tile in 300 ms: the time until every tile of
// the screen has arrived, through the program's tile road (broker, database lookup, client).
// Ours is the screen beside the download, bare the screen alone, in interleaved pairs; `ratio`
// is ours / bare (a download that takes none of the screen's connections keeps it near 1).
//
// After the pairs, one run with a server that never answers the screen's tiles (the client's
// tile deadline shortened to 3 s, each failed tile asked again 100 ms later, as a grid does)
// shows that the download still moves: `stalled_download_tiles` arrived within
// `stalled_window_s`, the first after `stalled_first_s`.

#include "bench/benchtileroad.h"
#include "bench/pairedratio.h"
#include "bench/qtbenchmarkmain.h"
#include "geo/maptile.h"
#include "tests/common/rununtil.h"
#include "tests/tiles/httppeer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr double TileWidth = 100.0;
constexpr double Extent = 1000000.0;
constexpr int AnswerMs = 300;
constexpr int ScreenTiles = 12;
constexpr int DownloadTiles = 400;
constexpr int StalledDeadlineMs = 3000;
constexpr int GridRetryMs = 100;
constexpr int StalledWindowMs = 15000;
constexpr int WaitMs = 60000;

// The tile road against a peer that answers each tile after AnswerMs, or never when stalling
// says so for its key.
struct Road
{
    Road()
        : peer([this](const PeerRequest &request) { return answer(request); })
        , road(QUrl(peer.url(QStringLiteral("/wms"))), 0.0, 0.0, Extent, Extent, TileWidth)
        , png(mapLikePng(7))
    {
        road.start();
        road.services->tileManager()->enableWMS();
    }

    MapTileManager &tiles() { return *road.services->tileManager(); }

    MapTile tile(int column, int row) const
    {
        const double e = column * TileWidth;
        const double n = row * TileWidth;
        return MapTile(road.layer, e, n, e + TileWidth, n + TileWidth);
    }

    uint keyOf(const QByteArray &target) const
    {
        const QStringList box = QUrlQuery(QUrl(QString::fromLatin1(target)).query())
                                    .queryItemValue(QStringLiteral("BBOX"))
                                    .split(QLatin1Char(','));
        return tile(qRound(box.value(0).toDouble() / TileWidth),
                    qRound(box.value(1).toDouble() / TileWidth))
            .hash();
    }

    PeerReply answer(const PeerRequest &request)
    {
        const uint key = keyOf(request.target);
        if (downloadKeys.contains(key))
            ++downloadRequests;
        PeerReply reply = pngReply(png);
        reply.delay = AnswerMs;
        if (stalling.contains(key))
            reply.send = PeerReply::Send::Silent;
        return reply;
    }

    HttpPeer peer;
    BenchTileRoad road;
    QByteArray png;
    QSet<uint> downloadKeys;
    QSet<uint> stalling;
    int downloadRequests = 0;
};

// A screen and a download of tiles no one asked for before: run is the run's own area.
struct Areas
{
    Areas(const Road &road, int run)
    {
        const int row = run * 10;
        for (int i = 0; i < ScreenTiles; ++i)
            screen.append(road.tile(i % 4, row + i / 4));
        for (int i = 0; i < DownloadTiles; ++i)
            download.append(road.tile(1000 + i % 20, row * 5 + i / 20));
    }

    QList<MapTile> screen;
    QList<MapTile> download;
};

QSet<uint> keysOf(const QList<MapTile> &tiles)
{
    QSet<uint> keys;
    for (const MapTile &tile : tiles)
        keys.insert(tile.hash());
    return keys;
}

// Starts the download and lets it fill the client's window; false when it did not start.
bool startDownload(Road &road, const Areas &areas, int phaseMs)
{
    road.downloadKeys = keysOf(areas.download);
    road.downloadRequests = 0;
    if (road.tiles().storeMissingTiles(areas.download).size() != areas.download.size())
        return false;
    if (!runUntil([&road] { return road.downloadRequests >= WMSClient::MaxMapRequests; }, WaitMs))
        return false;
    // The screen comes at some point of the download's answers.
    bool waited = false;
    QTimer::singleShot(phaseMs, [&waited] { waited = true; });
    return runUntil([&waited] { return waited; }, WaitMs);
}

// The screen's tiles held by `grid`, as a map grid holds those it shows.
void showScreen(Road &road, const Areas &areas, QObject *grid)
{
    QVector<uint> shown;
    for (const MapTile &tile : areas.screen)
        shown.append(tile.hash());
    road.tiles().setShownTiles(grid, shown, false);
}

// Seconds until every tile of the screen has arrived, negative when they did not.
double fillScreen(Road &road, const Areas &areas)
{
    QObject grid;
    const QSet<uint> keys = keysOf(areas.screen);
    QSet<uint> arrived;
    QObject::connect(&road.tiles(), &MapTileManager::tileArrived, &grid, [&](const MapTile &tile) {
        if (keys.contains(tile.hash()))
            arrived.insert(tile.hash());
    });
    showScreen(road, areas, &grid);
    QElapsedTimer timer;
    timer.start();
    road.tiles().requestTiles(areas.screen);
    const bool filled = runUntil([&] { return arrived.size() == keys.size(); }, WaitMs);
    const double seconds = timer.nsecsElapsed() / 1e9;
    road.tiles().setShownTiles(&grid, {}, false);
    return filled ? seconds : -1.0;
}

void stopAll(Road &road, const Areas &areas)
{
    road.tiles().abortRequestsOf(keysOf(areas.download));
    runUntil([&road] { return road.tiles().requestCount() == 0; }, WaitMs);
    road.downloadKeys.clear();
}

double screenBesideDownload(Road &road, int run)
{
    const Areas areas(road, run);
    if (!startDownload(road, areas, (run * 70) % AnswerMs))
        return -1.0;
    const double seconds = fillScreen(road, areas);
    stopAll(road, areas);
    return seconds;
}

double screenAlone(Road &road, int run)
{
    const Areas areas(road, run);
    const double seconds = fillScreen(road, areas);
    stopAll(road, areas);
    return seconds;
}

// The download's tiles that arrive within the window while the server leaves the screen's
// tiles hanging, and when the first came (-1: none).
std::pair<int, double> downloadBesideStalledScreen(Road &road, int run)
{
    const Areas areas(road, run);
    road.road.client->setTileDeadline(StalledDeadlineMs);
    road.stalling = keysOf(areas.screen);
    road.downloadKeys = keysOf(areas.download);
    QObject grid;
    showScreen(road, areas, &grid);
    QElapsedTimer timer;
    timer.start();
    int arrived = 0;
    double first = -1.0;
    QObject::connect(&road.tiles(), &MapTileManager::tileArrived, &grid, [&](const MapTile &tile) {
        if (!road.downloadKeys.contains(tile.hash()))
            return;
        if (arrived++ == 0)
            first = timer.nsecsElapsed() / 1e9;
    });
    QObject::connect(&road.tiles(), &MapTileManager::tileFailed, &grid, [&](uint key) {
        for (const MapTile &tile : areas.screen) {
            if (tile.hash() == key)
                QTimer::singleShot(GridRetryMs, &grid,
                                   [&road, tile] { road.tiles().requestTiles({ tile }); });
        }
    });
    road.tiles().requestTiles(areas.screen);
    runUntil([&road] { return road.road.client->pendingTiles() >= ScreenTiles; }, WaitMs);
    road.tiles().storeMissingTiles(areas.download);
    bool over = false;
    QTimer::singleShot(StalledWindowMs, &grid, [&over] { over = true; });
    runUntil([&over] { return over; }, 2 * StalledWindowMs);
    road.tiles().setShownTiles(&grid, {}, false);
    road.tiles().abortRequests();
    return { arrived, first };
}

void DownloadBesideScreen(benchmark::State &state)
{
    Road road;
    int run = 0;
    PairedRatio pairs = runPairs(
        state, [&] { return screenBesideDownload(road, ++run); },
        [&] { return screenAlone(road, ++run); });
    pairs.report(state);
    const auto stalled = downloadBesideStalledScreen(road, ++run);
    state.counters["stalled_window_s"] = StalledWindowMs / 1000.0;
    state.counters["stalled_download_tiles"] = stalled.first;
    state.counters["stalled_first_s"] = stalled.second;
}

} // namespace

BENCHMARK(DownloadBesideScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

ZORVI_QT_BENCHMARK_MAIN()
