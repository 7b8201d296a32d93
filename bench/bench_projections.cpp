// Conversions per second through GeoCoordinate against a bare proj_trans loop on the same PROJ
// handles, which is the most any wrapper can reach.

#include "geo/coordinatesystem.h"
#include "geo/geocoordinate.h"
#include "geo/projections.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <vector>

namespace {

constexpr size_t PointCount = 4096;

// Points spread over the area each grid is used for, so that no result can be folded away.
std::vector<GeoCoordinate> degreesFor(int epsg)
{
    const bool finland = epsg == Epsg::EtrsTm35Fin;
    const double south = finland ? 59.5 : -80.0;
    const double west = finland ? 19.5 : -179.0;
    const double height = finland ? 10.5 : 160.0;
    const double width = finland ? 12.0 : 358.0;
    std::vector<GeoCoordinate> points;
    points.reserve(PointCount);
    for (size_t i = 0; i < PointCount; ++i) {
        // Two incommensurate strides fill the rectangle evenly.
        const double u = double((i * 2654435761u) % PointCount) / PointCount;
        const double v = double((i * 40503u) % PointCount) / PointCount;
        points.emplace_back(south + u * height, west + v * width);
    }
    return points;
}

std::vector<ProjectedPoint> projectedFor(int epsg)
{
    std::vector<ProjectedPoint> points;
    points.reserve(PointCount);
    for (const GeoCoordinate &point : degreesFor(epsg))
        points.push_back(point.toProjected(epsg));
    return points;
}

void toProjected(benchmark::State &state)
{
    const int epsg = int(state.range(0));
    const std::vector<GeoCoordinate> points = degreesFor(epsg);
    size_t i = 0;
    for (auto _ : state) {
        ProjectedPoint projected = points[i].toProjected(epsg);
        benchmark::DoNotOptimize(projected);
        i = (i + 1) % PointCount;
    }
    state.SetItemsProcessed(state.iterations());
}

void bareForward(benchmark::State &state)
{
    const int epsg = int(state.range(0));
    const std::vector<GeoCoordinate> points = degreesFor(epsg);
    PJ *transformation = Projections::forCurrentThread().transformation(epsg);
    size_t i = 0;
    for (auto _ : state) {
        PJ_COORD result
            = proj_trans(transformation, PJ_FWD,
                         proj_coord(points[i].longitude(), points[i].latitude(), 0.0, 0.0));
        benchmark::DoNotOptimize(result);
        i = (i + 1) % PointCount;
    }
    state.SetItemsProcessed(state.iterations());
}

void fromProjected(benchmark::State &state)
{
    const int epsg = int(state.range(0));
    const std::vector<ProjectedPoint> points = projectedFor(epsg);
    size_t i = 0;
    for (auto _ : state) {
        GeoCoordinate coordinate(points[i].easting, points[i].northing, epsg);
        benchmark::DoNotOptimize(coordinate);
        i = (i + 1) % PointCount;
    }
    state.SetItemsProcessed(state.iterations());
}

void bareInverse(benchmark::State &state)
{
    const int epsg = int(state.range(0));
    const std::vector<ProjectedPoint> points = projectedFor(epsg);
    PJ *transformation = Projections::forCurrentThread().transformation(epsg);
    size_t i = 0;
    for (auto _ : state) {
        PJ_COORD result = proj_trans(transformation, PJ_INV,
                                     proj_coord(points[i].easting, points[i].northing, 0.0, 0.0));
        benchmark::DoNotOptimize(result);
        i = (i + 1) % PointCount;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(toProjected)->Arg(Epsg::EtrsTm35Fin)->Arg(Epsg::SphericalMercator);
BENCHMARK(bareForward)->Arg(Epsg::EtrsTm35Fin)->Arg(Epsg::SphericalMercator);
BENCHMARK(fromProjected)->Arg(Epsg::EtrsTm35Fin)->Arg(Epsg::SphericalMercator);
BENCHMARK(bareInverse)->Arg(Epsg::EtrsTm35Fin)->Arg(Epsg::SphericalMercator);

BENCHMARK_MAIN();
