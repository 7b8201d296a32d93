// The tile walks as the map grids and the bulk download use them.

#include "geo/geocoordinate.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/maptilearea.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

namespace {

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

// Walks 11 × 11 views over wandering centres; visit sees each view's tiles before they go.
template<typename Visit> void walkViews(benchmark::State &state, Visit visit)
{
    Layer layer(256);
    makeLayer(layer);
    int i = 0;
    for (auto _ : state) {
        visit(MapTile::tilesForView(&layer, centreNumber(layer, i++), 11, 11));
    }
    state.SetItemsProcessed(state.iterations() * 121);
}

void tilesForView(benchmark::State &state)
{
    walkViews(state, [](const QList<MapTile> &tiles) { benchmark::DoNotOptimize(tiles); });
}

// The map grid asks for the key of every cell it fills.
void tilesForViewWithKeys(benchmark::State &state)
{
    walkViews(state, [](const QList<MapTile> &tiles) {
        uint keys = 0;
        for (const MapTile &tile : tiles)
            keys ^= tile.hash();
        benchmark::DoNotOptimize(keys);
    });
}

// Batches of 200, as the tile export and the bulk download take them, over an area of about
// 500 × 500 tiles; a new walk starts when one ends.
void nextTilesBatches(benchmark::State &state)
{
    Layer layer(256);
    makeLayer(layer);
    const double w = layer.tileWidth();
    const GeoCoordinate a(200000.0 + 0.5 * w, 6900000.0 + 0.5 * w, layer.epsg());
    const GeoCoordinate b(200000.0 + 499.5 * w, 6900000.0 + 499.5 * w, layer.epsg());
    MapTileArea area(&layer, a, b);
    qint64 made = 0;
    for (auto _ : state) {
        if (area.nextRow < 0) {
            state.PauseTiming();
            area = MapTileArea(&layer, a, b);
            state.ResumeTiming();
        }
        const QList<MapTile> tiles = MapTile::nextTiles(&layer, area, 200);
        benchmark::DoNotOptimize(tiles);
        made += tiles.size();
    }
    state.SetItemsProcessed(made);
}

} // namespace

BENCHMARK(tilesForView);
BENCHMARK(tilesForViewWithKeys);
BENCHMARK(nextTilesBatches);

BENCHMARK_MAIN();
