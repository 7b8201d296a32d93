// Tracks: recording a point into a track of 1k and of 1M points against a bare append of the
// same point; the first drawing at a scale of a 1M-point track against a bare projection,
// bucketing by cell and painting of the shown tiles, with the longest stall of the event loop;
// a one-tile pan against painting the newly shown tiles; the tile images kept while the map
// pans along a long track.

#include "bench/qtbenchmarkmain.h"
#include "bench/shellbench.h"
#include "geo/projections.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/trackmaptile.h"

#include <benchmark/benchmark.h>

#include <proj.h>

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>

#include <cmath>

namespace {

const GeoCoordinate Centre(60.2, 24.9);
constexpr int BigTrack = 1000000;
constexpr int WaitMs = 600000;

// A walk of steps of 5 to 10 m in random directions: every step passes the recording filters.
const QVector<GeoCoordinate> &walk()
{
    static const QVector<GeoCoordinate> points = []() {
        QVector<GeoCoordinate> list;
        list.reserve(BigTrack);
        QRandomGenerator random(11);
        double latitude = Centre.latitude();
        double longitude = Centre.longitude();
        double heading = 0.0;
        for (int i = 0; i < BigTrack; ++i) {
            list << GeoCoordinate(latitude, longitude);
            heading += (random.generateDouble() - 0.5) * 1.5;
            const double metres = 5.0 + 5.0 * random.generateDouble();
            latitude += std::cos(heading) * metres / 111320.0;
            longitude += std::sin(heading) * metres / (111320.0 * std::cos(latitude * M_PI / 180));
        }
        return list;
    }();
    return points;
}

void recordOurs(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Track track(nullptr, nullptr);
        for (int i = 0; i < count; ++i)
            track.addCoordinate(walk().at(i));
        benchmark::DoNotOptimize(track.length());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The same points appended with their time and step, without filters.
void recordBare(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        QVector<GeoCoordinate> points;
        QVector<QDateTime> times;
        double length = 0.0;
        for (int i = 0; i < count; ++i) {
            if (!points.isEmpty())
                length += points.last().distanceTo(walk().at(i));
            points.append(walk().at(i));
            times.append(QDateTime::currentDateTime());
        }
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// 12.5 m a pixel: the walk crosses some ten tiles each way.
constexpr double TileWidth = 3200.0;

std::unique_ptr<GridView> viewAt(const GeoCoordinate &centre)
{
    auto view = std::make_unique<GridView>(3067, 300000, 6600000, 500000, 6800000, TileWidth);
    view->show(centre);
    return view;
}

// Redraws and runs the events until the track shows its rows; the longest turn of the loop
// (the redraw's first call included) in stall.
bool redrawAndWait(Track &track, qint64 *stall)
{
    QElapsedTimer turn;
    turn.start();
    track.redraw();
    *stall = turn.elapsed();
    turn.invalidate();
    return waitFor(
        [&]() {
            if (turn.isValid())
                *stall = std::max(*stall, turn.elapsed());
            turn.start();
            return track.isCaughtUp() && track.rowCount() > 0;
        },
        WaitMs);
}

void firstDrawingOurs(benchmark::State &state)
{
    const QList<GeoCoordinate> points(walk().cbegin(), walk().cend());
    qint64 longestStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = viewAt(Centre);
        auto track = std::make_unique<Track>(view->view(), QStringLiteral("routes"));
        track->setCoordinates(points, 0.0);
        state.ResumeTiming();
        track->enable();
        qint64 stall = 0;
        if (!redrawAndWait(*track, &stall))
            state.SkipWithError("no rows");
        longestStall = std::max(longestStall, stall);
        state.PauseTiming();
        track.reset();
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = double(longestStall);
}

// The bare way: every point projected, its segment filed under the cell of its start, the
// shown cells' segments painted.
struct BareCells
{
    TrackGrid grid;
    QVector<double> x, y;
    QHash<quint64, QVector<int>> cells;

    void build(const Layer &layer)
    {
        grid = TrackGrid(layer);
        const int n = walk().size();
        x.resize(n);
        y.resize(n);
        for (int i = 0; i < n; ++i) {
            x[i] = walk().at(i).longitude();
            y[i] = walk().at(i).latitude();
        }
        proj_trans_generic(Projections::forCurrentThread().transformation(3067), PJ_FWD, x.data(),
                           sizeof(double), size_t(n), y.data(), sizeof(double), size_t(n), nullptr,
                           0, 0, nullptr, 0, 0);
        cells.clear();
        for (int i = 0; i + 1 < n; ++i)
            cells[TrackGrid::key(grid.columnOf(x[i]), grid.rowOf(y[i]))].append(i);
    }

    QImage paint(quint64 key) const
    {
        QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        QPainter painter(&image);
        painter.setPen(TrackMapTile::pen());
        const double west = grid.cellWest(TrackGrid::columnOfKey(key));
        const double north = grid.cellSouth(TrackGrid::rowOfKey(key)) + grid.tileWidth();
        const double perPixel = grid.resolution();
        for (int i : cells.value(key)) {
            painter.drawLine(QPointF((x[i] - west) / perPixel, (north - y[i]) / perPixel),
                             QPointF((x[i + 1] - west) / perPixel, (north - y[i + 1]) / perPixel));
        }
        return image;
    }
};

void firstDrawingBare(benchmark::State &state)
{
    BareCells bare;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = viewAt(Centre);
        state.ResumeTiming();
        bare.build(view->layer());
        for (quint64 key : tileKeysAround(&view->layer(), Centre, 5, 7)) {
            QImage image = bare.paint(key);
            benchmark::DoNotOptimize(image);
        }
    }
}

// The centres of a pan east across the walk, one tile a step.
GeoCoordinate panCentre(int step)
{
    const ProjectedPoint centre = Centre.toProjected(3067);
    return GeoCoordinate(centre.easting + (step - 4) * TileWidth, centre.northing, 3067);
}

void panOurs(benchmark::State &state)
{
    auto view = viewAt(panCentre(0));
    Track track(view->view(), QStringLiteral("routes"));
    track.setCoordinates(QList<GeoCoordinate>(walk().cbegin(), walk().cend()), 0.0);
    track.enable();
    qint64 stall = 0;
    redrawAndWait(track, &stall);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        view->show(panCentre(++step));
        state.ResumeTiming();
        if (!redrawAndWait(track, &stall))
            state.SkipWithError("no rows");
    }
}

// Painting the column of tiles each step of the pan shows.
void panBare(benchmark::State &state)
{
    auto view = viewAt(panCentre(0));
    BareCells bare;
    bare.build(view->layer());
    int step = 0;
    for (auto _ : state) {
        const QList<quint64> keys = tileKeysAround(&view->layer(), panCentre(++step), 5, 7);
        for (int row = 0; row < 5; ++row) {
            QImage image = bare.paint(keys.at(row * 7 + 6));
            benchmark::DoNotOptimize(image);
        }
    }
}

// Tile images kept while the map pans along a 400 km line, one tile at a time.
void imagesAlongALongTrack(benchmark::State &state)
{
    auto view = std::make_unique<GridView>(3067, 0, 6000000, 1000000, 8000000, 12800.0);
    QList<GeoCoordinate> line;
    for (int i = 0; i <= 4000; ++i)
        line << GeoCoordinate(300000.0 + i * 100.0, 6700000.0, 3067);
    int maxKept = 0;
    for (auto _ : state) {
        Track track(view->view(), QStringLiteral("routes"));
        track.setCoordinates(line, -1);
        track.enable();
        for (double east = 300000.0; east <= 700000.0; east += 12800.0) {
            view->show(GeoCoordinate(east, 6700000.0, 3067));
            track.redraw();
            maxKept = std::max(maxKept, track.keptTileCount());
        }
    }
    state.counters["max_tiles_kept"] = maxKept;
    state.counters["max_image_MB"] = maxKept * 256.0 * 256.0 * 4.0 / 1048576.0;
}

} // namespace

// Ours and the bare way in turns.
BENCHMARK(recordOurs)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(recordBare)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(recordOurs)->Arg(BigTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(recordBare)->Arg(BigTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(firstDrawingOurs)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(firstDrawingBare)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(panOurs)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(panBare)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(imagesAlongALongTrack)->Iterations(1)->Unit(benchmark::kMillisecond);

ZORVI_QT_BENCHMARK_MAIN()
