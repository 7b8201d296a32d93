// Geocaches on a generated file of 100 000 caches without an index, as the other program leaves
// it: the area query of the reader against the bare prepared statement; the GUI thread's longest
// stall during a pan and its query against the same pan without geocaches; the sort of 500 rows
// against a bare distance loop and sort.

#include "app/mapareamodel.h"
#include "bench/qtbenchmarkmain.h"
#include "geo/boundingbox.h"
#include "geo/coordinatesystem.h"
#include "poi/geocachedatabasemanager.h"
#include "poi/geocaches.h"
#include "positioning/geopositions.h"
#include "tests/app/gridfixture.h"
#include "tests/common/stallprobe.h"
#include "tests/poi/cachesfixture.h"

#include <benchmark/benchmark.h>

#include <QSignalSpy>

#include <algorithm>
#include <sqlite3.h>

namespace {

constexpr double TileWidth = 1000.0;
constexpr int Caches = 100000;
constexpr int SortedRows = 500;

GeoCoordinate mapCentre()
{
    return GridFixture::viewCentre(Epsg::EtrsTm35Fin);
}

// The generated files, made once: the 100 000 caches over a degree around the map centre, and
// 2000 within a kilometre, for 500 rows in view.
struct Files
{
    Files()
    {
        const GeoCoordinate centre = mapCentre();
        CachesDb::run({ QStringLiteral("generate"), spread(),
                        QString::number(centre.latitude(), 'g', 17),
                        QString::number(centre.longitude(), 'g', 17), QString::number(Caches) });
        CachesDb::run({ QStringLiteral("generate"), dense(),
                        QString::number(centre.latitude(), 'g', 17),
                        QString::number(centre.longitude(), 'g', 17), QStringLiteral("2000"),
                        QStringLiteral("0.008") });
    }
    QString spread() const { return dir.filePath(QStringLiteral("spread.db")); }
    QString dense() const { return dir.filePath(QStringLiteral("dense.db")); }

    QTemporaryDir dir;
};

const Files &files()
{
    static const Files generated;
    return generated;
}

BoundingBox viewArea()
{
    return BoundingBox::fromCenter(mapCentre(), 5 * TileWidth / 3);
}

void readerAreaQuery(benchmark::State &state)
{
    GeocacheDatabaseManager database(files().spread(), 0);
    database.openDatabase();
    const BoundingBox box = viewArea();
    QList<Geocache> geocaches;
    for (auto _ : state) {
        database.getGeocaches(box, false, false, Geocaches::DefaultLimit, &geocaches);
        benchmark::DoNotOptimize(geocaches);
    }
    state.counters["rows"] = geocaches.size();
}

// The area's statement at its barest: prepared once, bound, stepped, each column read.
void bareAreaStatement(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(files().spread()).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT name, title, lat, lon, type, found, terrain, size, status, "
        "difficulty FROM geocaches WHERE lat > ? AND lat < ? AND lon > ? AND lon < ? "
        "AND found != 1 AND status != 1 LIMIT ?;",
        -1, &statement, nullptr);
    const BoundingBox box = viewArea();
    int rows = 0;
    for (auto _ : state) {
        sqlite3_bind_double(statement, 1, box.lowerLeft().latitude());
        sqlite3_bind_double(statement, 2, box.upperRight().latitude());
        sqlite3_bind_double(statement, 3, box.lowerLeft().longitude());
        sqlite3_bind_double(statement, 4, box.upperRight().longitude());
        sqlite3_bind_int(statement, 5, Geocaches::DefaultLimit);
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 10; ++column)
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
            ++rows;
        }
        sqlite3_reset(statement);
    }
    state.counters["rows"] = rows;
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// The demo-like map: 1 km tiles in ETRS-TM35FIN, a 5 × 5 grid, with or without geocaches.
struct GeocacheMapOf
{
    explicit GeocacheMapOf(const QString &database)
        : model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1)
        , sources(model.view(), QString(), nullptr)
        , geocaches(model.view(), &sources, database)
    {
        fixture.addMap(QStringLiteral("base"), Epsg::EtrsTm35Fin, { { TileWidth } });
        model.applyMap(mapCentre().latitude(), mapCentre().longitude(), QStringLiteral("base"),
                       QString(), 0.0);
        fixture.cacheTiles(model.getCurrentLayer(), mapCentre(), 9, 9);
    }

    bool settle()
    {
        const QDeadlineTimer deadline(60000);
        QTimer tick;
        tick.start(20);
        while (geocaches.isFetching() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return !geocaches.isFetching();
    }

    GridFixture fixture;
    MapAreaModel model;
    GeoPositions sources;
    Geocaches geocaches;
};

// A pan of 20 steps, then the quiet period and the query; the longest stall of the GUI thread.
void panAndQuery(benchmark::State &state, bool withGeocaches)
{
    GeocacheMapOf map(files().spread());
    if (withGeocaches)
        map.geocaches.enable();
    map.settle();
    const int middle = 5 * GridFixture::TileSize / 2;
    int direction = 1;
    for (auto _ : state) {
        const StallProbe probe;
        for (int step = 0; step < 20; ++step)
            map.model.setCenterToPixelPos(middle + 10 * direction, middle);
        direction = -direction;
        // Without geocaches the same wait: the quiet period's timer alone.
        QTimer quiet;
        quiet.setSingleShot(true);
        quiet.start(Geocaches::QuietPeriodMs);
        QSignalSpy done(&quiet, &QTimer::timeout);
        done.wait(10000);
        map.settle();
        state.counters["stall_ms"]
            = std::max(state.counters["stall_ms"].value, double(probe.longestStallMs()));
    }
}

void panWithGeocaches(benchmark::State &state)
{
    panAndQuery(state, true);
}

void panWithout(benchmark::State &state)
{
    panAndQuery(state, false);
}

void sortOfRows(benchmark::State &state)
{
    GeocacheMapOf map(files().dense());
    map.geocaches.enable();
    map.geocaches.setLimit(SortedRows);
    map.settle();
    for (auto _ : state)
        map.geocaches.sortByDistance();
    state.counters["rows"] = map.geocaches.count();
}

// The same distances and order over the coordinates alone.
void bareDistanceSort(benchmark::State &state)
{
    GeocacheMapOf map(files().dense());
    map.geocaches.enable();
    map.geocaches.setLimit(SortedRows);
    map.settle();
    QVector<GeoCoordinate> points;
    for (int row = 0; row < map.geocaches.count(); ++row) {
        const QPointF lonLat = map.geocaches.index(row).data(Geocaches::CoordinateRole).toPointF();
        points.append(GeoCoordinate(lonLat.y(), lonLat.x()));
    }
    const GeoCoordinate centre = map.model.center();
    for (auto _ : state) {
        QVector<std::pair<double, int>> order;
        order.reserve(points.size());
        for (int i = 0; i < points.size(); ++i)
            order.append({ centre.distanceTo(points.at(i)), i });
        std::stable_sort(order.begin(), order.end());
        benchmark::DoNotOptimize(order);
    }
    state.counters["rows"] = points.size();
}

BENCHMARK(readerAreaQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(bareAreaStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(readerAreaQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(bareAreaStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(panWithGeocaches)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(panWithout)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(sortOfRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareDistanceSort)->Unit(benchmark::kMicrosecond);
BENCHMARK(sortOfRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareDistanceSort)->Unit(benchmark::kMicrosecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
