// Geocaches on a generated file of 100 000 caches without an index, as the other program leaves
// it, ours against a bare baseline in interleaved pairs (the median of the per-pair ratios with
// their min and max, and the machine's load): the area query of the reader against the bare
// prepared statement of the same nearest rows; the GUI thread's longest stall during a pan and
// its query against the same pan without geocaches; the sort of 500 rows against a bare distance
// loop and sort.
//
// Run by hand: bench_geocaches [Google Benchmark options].

#include "app/mapareamodel.h"
#include "bench/barestatement.h"
#include "bench/pairedratio.h"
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
#include <cmath>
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

// The area's statement at its barest: prepared once; bound, stepped, each column read as the
// type it is stored as. It keeps the reader's order of the nearest first, on the plain plane.
struct BareAreaStatement
{
    BareStatement area { files().spread(),
                         "SELECT name, title, lat, lon, type, found, terrain, size, status, "
                         "difficulty FROM geocaches WHERE lat > ?1 AND lat < ?2 AND lon > ?3 "
                         "AND lon < ?4 AND found != 1 AND status != 1 "
                         "ORDER BY (lat - ?6) * (lat - ?6) + ?7 * (lon - ?8) * (lon - ?8) "
                         "LIMIT ?5;" };

    int run(const BoundingBox &box)
    {
        sqlite3_stmt *statement = area.get();
        const double centreLatitude
            = (box.lowerLeft().latitude() + box.upperRight().latitude()) / 2;
        const double lonScale = std::cos(centreLatitude * M_PI / 180.0);
        sqlite3_bind_double(statement, 1, box.lowerLeft().latitude());
        sqlite3_bind_double(statement, 2, box.upperRight().latitude());
        sqlite3_bind_double(statement, 3, box.lowerLeft().longitude());
        sqlite3_bind_double(statement, 4, box.upperRight().longitude());
        sqlite3_bind_int(statement, 5, Geocaches::DefaultLimit);
        sqlite3_bind_double(statement, 6, centreLatitude);
        sqlite3_bind_double(statement, 7, lonScale * lonScale);
        sqlite3_bind_double(statement, 8,
                            (box.lowerLeft().longitude() + box.upperRight().longitude()) / 2);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column : { 0, 1, 4 })
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
            for (int column : { 2, 3 })
                benchmark::DoNotOptimize(sqlite3_column_double(statement, column));
            for (int column : { 5, 6, 7, 8, 9 })
                benchmark::DoNotOptimize(sqlite3_column_int(statement, column));
            ++rows;
        }
        sqlite3_reset(statement);
        return rows;
    }
};

// The reader's area query against the bare prepared statement.
void areaQuery(benchmark::State &state)
{
    GeocacheDatabaseManager database(files().spread(), 0);
    database.openDatabase();
    BareAreaStatement bare;
    const BoundingBox box = viewArea();
    QList<Geocache> geocaches;
    int bareRows = 0;
    runPairs(
        state,
        [&] {
            return secondsOf([&] {
                database.getGeocaches(box, false, false, Geocaches::DefaultLimit, &geocaches);
            });
        },
        [&] { return secondsOf([&] { bareRows = bare.run(box); }); })
        .report(state, std::string(), "_us", 1e6);
    state.counters["rows"] = geocaches.size();
    if (geocaches.size() != bareRows)
        state.SkipWithError("the reader and the bare statement found other rows");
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

// A pan of 20 steps, then the quiet period and the query (without geocaches the same wait: the
// quiet period's timer alone); the longest stall of the GUI thread in ms.
double panAndQuery(GeocacheMapOf &map, int *direction)
{
    const int middle = 5 * GridFixture::TileSize / 2;
    const StallProbe probe;
    for (int step = 0; step < 20; ++step)
        map.model.setCenterToPixelPos(middle + 10 * *direction, middle);
    *direction = -*direction;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.start(Geocaches::QuietPeriodMs);
    QSignalSpy done(&quiet, &QTimer::timeout);
    done.wait(10000);
    if (!map.settle())
        return -1.0;
    // A stall below the probe's millisecond counts as one, so that the ratio stays finite.
    return std::max<qint64>(probe.longestStallMs(), 1) / 1e3;
}

// The GUI thread's longest stall during a pan and its query against the same pan without
// geocaches; the pairs' "times" are the stalls.
void panStall(benchmark::State &state)
{
    GeocacheMapOf with(files().spread());
    GeocacheMapOf without(files().spread());
    with.geocaches.enable();
    with.settle();
    without.settle();
    int withDirection = 1;
    int withoutDirection = 1;
    runPairs(
        state, [&] { return panAndQuery(with, &withDirection); },
        [&] { return panAndQuery(without, &withoutDirection); })
        .report(state, "stall_");
}

// Loaded and sorted once: the 500 rows nearest the centre of the dense file.
struct SortedMap
{
    SortedMap()
        : map(files().dense())
    {
        map.geocaches.enable();
        map.geocaches.setLimit(SortedRows);
        map.settle();
        for (int row = 0; row < map.geocaches.count(); ++row) {
            const QPointF lonLat
                = map.geocaches.index(row).data(Geocaches::CoordinateRole).toPointF();
            points.append(GeoCoordinate(lonLat.y(), lonLat.x()));
        }
    }

    GeocacheMapOf map;
    QVector<GeoCoordinate> points;
};

// The same distances and order over the coordinates alone.
void bareDistanceSort(const QVector<GeoCoordinate> &points, const GeoCoordinate &centre)
{
    QVector<std::pair<double, int>> order;
    order.reserve(points.size());
    for (int i = 0; i < points.size(); ++i)
        order.append({ centre.distanceTo(points.at(i)), i });
    std::stable_sort(order.begin(), order.end());
    benchmark::DoNotOptimize(order);
}

// The model's sort of 500 rows by distance against a bare distance loop and sort.
void sortOfRows(benchmark::State &state)
{
    SortedMap sorted;
    const GeoCoordinate centre = sorted.map.model.center();
    runPairs(
        state, [&] { return secondsOf([&] { sorted.map.geocaches.sortByDistance(); }); },
        [&] { return secondsOf([&] { bareDistanceSort(sorted.points, centre); }); })
        .report(state, std::string(), "_us", 1e6);
    state.counters["rows"] = sorted.points.size();
}

BENCHMARK(areaQuery)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(panStall)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(sortOfRows)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
