// The tile broker on the road of stored tiles.
//
// StoredGrid: an 11 × 11 grid of tiles that the database holds, asked for as the grid models
// ask, the 5 × 4 cells on screen first from the centre out, with the database on its own
// thread; from requestTiles to the first tileArrived, to the last of the cells on screen and to the
// last of the grid. Each round also reads the same blobs in the same order with one prepared
// statement on an open connection and decodes them, timed to the same three points, which is
// the limit. Counters, averaged over the rounds: first_ms, visible_ms, last_ms and their bare_*,
// and the ratios first_ratio and visible_ratio (goal <= 1.3) and ratio for the whole grid. The
// argument picks the tiles: 0 plain (cheap to decode), 1 with the texture of a real map.
// Each round clears the cache first, as a move to a new area does; the decodes then take their
// pixels from the buffers the tile image pool kept, as the bare loop decodes into memory it has
// just freed.
//
// CacheHit: a grid whose tiles are all in the memory cache, from requestTiles to the indices,
// and the image provider's cachedImage; per tile.

#include "bench/benchtileroad.h"
#include "bench/qtbenchmarkmain.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int GridSide = 11;
constexpr int GridTiles = GridSide * GridSide;
constexpr int VisibleCols = 5;
constexpr int VisibleRows = 4;
constexpr int VisibleTiles = VisibleCols * VisibleRows;
constexpr int FirstVisibleCol = (GridSide - VisibleCols) / 2;
constexpr int FirstVisibleRow = (GridSide - VisibleRows) / 2;
constexpr double TileWidth = 2560.0;

QByteArray plainPng(int seed)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(qRgb(seed % 256, 200, 120));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A layer of one server, a database holding its 11 × 11 grid, and the broker, built as the
// program builds them.
struct Fixture
{
    explicit Fixture(bool mapLike)
    {
        QList<QueuedTile> rows;
        for (const MapTile &tile : grid()) {
            const int seed = rows.size();
            rows.append({ mapLike ? mapLikePng(seed) : plainPng(seed), road.client->name(),
                          road.layer->name(), tile.lowerLeft(), road.layer->scale() });
        }
        database().writeTiles(rows);
        road.start();
    }

    // The cells on screen first, from the centre out, then the others row by row.
    QList<MapTile> grid() const
    {
        const QList<MapTile> tiles
            = MapTile::tilesForView(road.layer, road.layer->center(), GridSide, GridSide);
        QList<int> order;
        for (int i = 0; i < tiles.size(); ++i)
            order.append(i);
        const auto distance = [](int i) {
            const int column = i % GridSide;
            const int row = i / GridSide;
            const bool visible = column >= FirstVisibleCol && column < FirstVisibleCol + VisibleCols
                && row >= FirstVisibleRow && row < FirstVisibleRow + VisibleRows;
            const int dx = column - GridSide / 2;
            const int dy = row - GridSide / 2;
            return visible ? dx * dx + dy * dy : GridTiles * GridTiles;
        };
        std::stable_sort(order.begin(), order.end(),
                         [&distance](int a, int b) { return distance(a) < distance(b); });
        QList<MapTile> sorted;
        for (const int i : qAsConst(order))
            sorted.append(tiles.at(i));
        return sorted;
    }
    MapTileManager &tiles() const { return *road.services->tileManager(); }
    MapTileDatabaseManager &database() const { return *road.services->databaseManager(); }

    BenchTileRoad road { QUrl(), 300000, 6600000, 500000, 6800000, TileWidth };
};

Fixture &fixture(bool mapLike)
{
    static Fixture plain(false);
    static Fixture textured(true);
    return mapLike ? textured : plain;
}

// When the first tile, the last of the cells on screen and the last of the grid were done.
struct Milestones
{
    qint64 firstNs = 0;
    qint64 visibleNs = 0;
    qint64 lastNs = 0;

    void reached(int done, qint64 ns)
    {
        if (done == 1)
            firstNs = ns;
        if (done == VisibleTiles)
            visibleNs = ns;
        if (done == GridTiles)
            lastNs = ns;
    }
};

// One prepared statement on an open connection, bound, stepped and decoded tile after tile on
// this thread.
Milestones bareRead(const Fixture &f)
{
    const QList<MapTile> grid = f.grid();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(f.database().fileName().toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    Milestones milestones;
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT tile FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                       "lower_left_y=? AND scale=? LIMIT 1;",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, "bench", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "base", -1, SQLITE_STATIC);
    int decoded = 0;
    for (const MapTile &tile : grid) {
        sqlite3_bind_double(statement, 3, double(float(tile.lowerLeft().easting)));
        sqlite3_bind_double(statement, 4, double(float(tile.lowerLeft().northing)));
        sqlite3_bind_double(statement, 5, double(float(tile.scale())));
        if (sqlite3_step(statement) == SQLITE_ROW) {
            QImage image;
            image.loadFromData(static_cast<const uchar *>(sqlite3_column_blob(statement, 0)),
                               sqlite3_column_bytes(statement, 0), "PNG");
            decoded += image.isNull() ? 0 : 1;
            milestones.reached(decoded, timer.nsecsElapsed());
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return decoded == GridTiles ? milestones : Milestones();
}

void StoredGrid(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0) == 1);
    int announced = 0;
    Milestones broker;
    QElapsedTimer timer;
    const QMetaObject::Connection counting
        = QObject::connect(&f.tiles(), &MapTileManager::tileArrived, [&](const MapTile &) {
              broker.reached(++announced, timer.nsecsElapsed());
          });
    std::map<std::string, double> sums;
    const auto add = [&sums](const char *name, double value) { sums[name] += value; };
    for (auto _ : state) {
        f.tiles().clearCache();
        const QList<MapTile> grid = f.grid();
        announced = 0;
        timer.start();
        f.tiles().requestTiles(grid);
        while (announced < GridTiles)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(broker.lastNs / 1e9);
        const Milestones bare = bareRead(f);
        if (bare.lastNs <= 0) {
            state.SkipWithError("the bare read did not find every tile");
            break;
        }
        add("first_ms", broker.firstNs / 1e6);
        add("visible_ms", broker.visibleNs / 1e6);
        add("last_ms", broker.lastNs / 1e6);
        add("bare_first_ms", bare.firstNs / 1e6);
        add("bare_visible_ms", bare.visibleNs / 1e6);
        add("bare_ms", bare.lastNs / 1e6);
        add("first_ratio", double(broker.firstNs) / double(bare.firstNs));
        add("visible_ratio", double(broker.visibleNs) / double(bare.visibleNs));
        add("ratio", double(broker.lastNs) / double(bare.lastNs));
    }
    QObject::disconnect(counting);
    for (const auto &sum : sums)
        state.counters[sum.first]
            = benchmark::Counter(sum.second, benchmark::Counter::kAvgIterations);
}
BENCHMARK(StoredGrid)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void CacheHit(benchmark::State &state)
{
    Fixture &f = fixture(true);
    const QList<MapTile> grid = f.grid();
    QList<uint> keys;
    for (const MapTile &tile : grid)
        keys.append(tile.hash());
    f.tiles().requestTiles(grid);
    while (!f.tiles().isCached(keys.last()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        const QList<int> served = f.tiles().requestTiles(grid);
        for (const uint key : qAsConst(keys)) {
            const QImage image = f.tiles().cachedImage(key);
            benchmark::DoNotOptimize(image.constBits());
        }
        if (served.size() != GridTiles) {
            state.SkipWithError("a tile was not cached");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * GridTiles);
}
BENCHMARK(CacheHit)->Unit(benchmark::kMicrosecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
