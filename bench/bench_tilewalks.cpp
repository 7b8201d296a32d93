// The tile walks as the map grids and the bulk download use them, ours against a bare baseline
// in interleaved pairs (the median of the per-pair ratios with their min and max, and the
// machine's load). The bare walks are plain nested loops over the same tile indices into a
// plain vector of corners: for a view they project its centre once (as ours must) and take the
// 11 × 11 cells around it; for a batch they go on from a row and column cursor.
//
// Run by hand: bench_tilewalks [Google Benchmark options].

#include "bench/pairedratio.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/maptilearea.h"
#include "geo/projections.h"

#include <benchmark/benchmark.h>

#include <QHash>
#include <QtGlobal>

#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int ViewSize = 11;
// Views or batches a side walks in one timed run, so that a run lasts well above the clock's
// resolution.
constexpr int RunLength = 200;
constexpr int BatchSize = 200;
constexpr int AreaSize = 500;

// A TM35FIN layer over Finland at scale 1 (tiles about 181 m wide).
void makeLayer(Layer &layer)
{
    layer.setEpsg(3067);
    layer.setBounds(50000.0, 6600000.0, 760000.0, 7800000.0);
    layer.setScaleHintRange(0.001, 100000.0);
    layer.setScale(1.0);
}

// Centres that wander over the layer, so that the view lands on other cells each time.
GeoCoordinate centreNumber(const Layer &layer, int i)
{
    const double w = layer.tileWidth();
    return GeoCoordinate(100000.0 + (i * 37 % 1000) * w * 0.7,
                         6700000.0 + (i * 91 % 1000) * w * 1.3, layer.epsg());
}

// A cell's lower-left and upper-right corners: easting, northing, easting, northing.
using Corners = std::array<double, 4>;

// The view's cells around the tile under the centre, by plain loops.
std::vector<Corners> bareView(const Layer &layer, const GeoCoordinate &centre)
{
    ProjectedPoint point;
    if (!Projections::forCurrentThread().toProjected(layer.epsg(), centre.latitude(),
                                                     centre.longitude(), &point))
        return {};
    const double w = layer.tileWidth();
    const double column = std::floor((point.easting - layer.minx()) / w);
    const double row = std::floor((point.northing - layer.miny()) / w);
    std::vector<Corners> cells;
    cells.reserve(ViewSize * ViewSize);
    for (int r = ViewSize / 2; r >= -ViewSize / 2; --r) {
        for (int c = -ViewSize / 2; c <= ViewSize / 2; ++c) {
            const double east = layer.minx() + (column + c) * w;
            const double north = layer.miny() + (row + r) * w;
            cells.push_back({ east, north, east + w, north + w });
        }
    }
    return cells;
}

// A cell's key from its grid indices, as a plain hash.
uint bareKey(const Layer &layer, const Corners &cell)
{
    const double w = layer.tileWidth();
    return qHash(qMakePair(qint64(std::lround((cell[0] - layer.minx()) / w)),
                           qint64(std::lround((cell[1] - layer.miny()) / w))));
}

// Walks a run of 11 × 11 views over wandering centres each side; visit sees each view's tiles.
template<typename Ours, typename Bare>
void walkViews(benchmark::State &state, Ours oursVisit, Bare bareVisit)
{
    Layer layer(256);
    makeLayer(layer);
    int oursNext = 0;
    int bareNext = 0;
    runPairs(
        state,
        [&] {
            return secondsOf([&] {
                for (int run = 0; run < RunLength; ++run)
                    oursVisit(MapTile::tilesForView(&layer, centreNumber(layer, oursNext++),
                                                    ViewSize, ViewSize));
            });
        },
        [&] {
            return secondsOf([&] {
                for (int run = 0; run < RunLength; ++run)
                    bareVisit(layer, bareView(layer, centreNumber(layer, bareNext++)));
            });
        })
        .report(state, std::string(), "_us", 1e6);
    state.SetItemsProcessed(state.iterations() * RunLength * ViewSize * ViewSize);
}

void tilesForView(benchmark::State &state)
{
    walkViews(
        state, [](const QList<MapTile> &tiles) { benchmark::DoNotOptimize(tiles); },
        [](const Layer &, const std::vector<Corners> &cells) { benchmark::DoNotOptimize(cells); });
}

// The map grid asks for the key of every cell it fills.
void tilesForViewWithKeys(benchmark::State &state)
{
    walkViews(
        state,
        [](const QList<MapTile> &tiles) {
            uint keys = 0;
            for (const MapTile &tile : tiles)
                keys ^= tile.hash();
            benchmark::DoNotOptimize(keys);
        },
        [](const Layer &layer, const std::vector<Corners> &cells) {
            uint keys = 0;
            for (const Corners &cell : cells)
                keys ^= bareKey(layer, cell);
            benchmark::DoNotOptimize(keys);
        });
}

// The bare walk over an area of cols × rows cells from its north-west cell, by batches.
struct BareAreaWalk
{
    double west = 0.0;
    double north = 0.0;
    double width = 0.0;
    int nextRow = 0;
    int nextColumn = 0;

    std::vector<Corners> next(int max)
    {
        std::vector<Corners> cells;
        cells.reserve(max);
        for (; nextRow < AreaSize; ++nextRow, nextColumn = 0) {
            for (; nextColumn < AreaSize; ++nextColumn) {
                if (int(cells.size()) == max)
                    return cells;
                const double east = west + nextColumn * width;
                const double south = north - nextRow * width;
                cells.push_back({ east, south, east + width, south + width });
            }
        }
        nextRow = 0;
        return cells;
    }
};

// Batches of 200, as the tile export and the bulk download take them, over an area of about
// 500 × 500 tiles; a new walk starts when one ends.
void nextTilesBatches(benchmark::State &state)
{
    Layer layer(256);
    makeLayer(layer);
    const double w = layer.tileWidth();
    const GeoCoordinate a(200000.0 + 0.5 * w, 6900000.0 + 0.5 * w, layer.epsg());
    const GeoCoordinate b(200000.0 + (AreaSize - 0.5) * w, 6900000.0 + (AreaSize - 0.5) * w,
                          layer.epsg());
    MapTileArea area(&layer, a, b);
    const ProjectedPoint first = area.firstTile.lowerLeft().toProjected(layer.epsg());
    BareAreaWalk bare { first.easting, first.northing, w };
    runPairs(
        state,
        [&] {
            return secondsOf([&] {
                for (int run = 0; run < RunLength; ++run) {
                    if (area.nextRow < 0)
                        area = MapTileArea(&layer, a, b);
                    benchmark::DoNotOptimize(MapTile::nextTiles(&layer, area, BatchSize));
                }
            });
        },
        [&] {
            return secondsOf([&] {
                for (int run = 0; run < RunLength; ++run)
                    benchmark::DoNotOptimize(bare.next(BatchSize));
            });
        })
        .report(state, std::string(), "_us", 1e6);
    state.SetItemsProcessed(state.iterations() * RunLength * BatchSize);
}

} // namespace

BENCHMARK(tilesForView)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(tilesForViewWithKeys)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(nextTilesBatches)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
