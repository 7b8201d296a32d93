// The tile broker on the road of stored tiles.
//
// StoredGrid: an 11 × 11 grid of tiles that the database holds, from requestTiles to the last
// gotTile, with the database on its own thread. Each round also reads the same blobs with one
// prepared statement and decodes them, which is the limit; the counter "ratio" (broker / bare)
// has the goal <= 1.5.
//
// CacheHit: a grid whose tiles are all in the memory cache, from requestTiles to the indices,
// and the image provider's cachedTile plus the copy of its image; per tile.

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

#include <memory>

namespace {

constexpr int GridSide = 11;
constexpr int GridTiles = GridSide * GridSide;
constexpr double TileWidth = 2560.0;

// A layer of one server, a database holding its 11 × 11 grid, and the broker, built as the
// program builds them.
struct Fixture
{
    Fixture()
    {
        QList<QueuedTile> rows;
        for (const MapTile *tile : grid()) {
            rows.append({ mapLikePng(rows.size()), road.client->name(), road.layer->name(),
                          tile->lowerLeft(), road.layer->scale() });
            delete tile;
        }
        database().writeTiles(rows);
        road.start();
    }

    QList<MapTile *> grid() const
    {
        return MapTile::tilesForView(road.layer, road.layer->center(), GridSide, GridSide);
    }
    MapTileManager &tiles() const { return *road.services->tileManager(); }
    MapTileDatabaseManager &database() const { return *road.services->databaseManager(); }

    BenchTileRoad road { QUrl(), 300000, 6600000, 500000, 6800000, TileWidth };
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

// One prepared statement, bound, stepped and decoded tile after tile on this thread.
qint64 bareReadNs(const Fixture &f)
{
    const QList<MapTile *> grid = f.grid();
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(f.database().fileName().toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT tile FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                       "lower_left_y=? AND scale=? LIMIT 1;",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, "bench", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "base", -1, SQLITE_STATIC);
    int decoded = 0;
    for (const MapTile *tile : grid) {
        sqlite3_bind_double(statement, 3, double(float(tile->lowerLeft().easting)));
        sqlite3_bind_double(statement, 4, double(float(tile->lowerLeft().northing)));
        sqlite3_bind_double(statement, 5, double(float(tile->scale())));
        if (sqlite3_step(statement) == SQLITE_ROW) {
            QImage image;
            image.loadFromData(static_cast<const uchar *>(sqlite3_column_blob(statement, 0)),
                               sqlite3_column_bytes(statement, 0), "PNG");
            decoded += image.isNull() ? 0 : 1;
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    const qint64 elapsed = timer.nsecsElapsed();
    qDeleteAll(grid);
    return decoded == GridTiles ? elapsed : -1;
}

void StoredGrid(benchmark::State &state)
{
    Fixture &f = fixture();
    int announced = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &f.tiles(), &MapTileManager::gotTile, [&announced](MapTile *) { ++announced; });
    double ratios = 0.0;
    double bareMs = 0.0;
    for (auto _ : state) {
        f.tiles().clearCache();
        QList<MapTile *> grid = f.grid();
        announced = 0;
        QElapsedTimer timer;
        timer.start();
        f.tiles().requestTiles(grid, true);
        while (announced < GridTiles)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 brokerNs = timer.nsecsElapsed();
        state.SetIterationTime(brokerNs / 1e9);
        const qint64 bareNs = bareReadNs(f);
        if (bareNs <= 0) {
            state.SkipWithError("the bare read did not find every tile");
            break;
        }
        ratios += double(brokerNs) / double(bareNs);
        bareMs += bareNs / 1e6;
    }
    QObject::disconnect(counting);
    state.counters["ratio"] = benchmark::Counter(ratios, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(StoredGrid)->UseManualTime()->Unit(benchmark::kMillisecond);

void CacheHit(benchmark::State &state)
{
    Fixture &f = fixture();
    QList<MapTile *> warm = f.grid();
    QList<uint> keys;
    for (const MapTile *tile : warm)
        keys.append(tile->hash());
    f.tiles().requestTiles(warm, true);
    while (!f.tiles().isCached(keys.last()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        QList<MapTile *> grid = f.grid();
        const QList<int> served = f.tiles().requestTiles(grid, true);
        for (const uint key : qAsConst(keys)) {
            const QImage image = *f.tiles().cachedTile(key);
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
