// Conversions through GeoCoordinate against a bare proj_trans loop on the same PROJ handles,
// which is the most any wrapper can reach, for every grid the program supports.
//
// Forward/<epsg> (degrees to the grid) and Inverse/<epsg> (back): each round converts the same
// 4096 points of the grid's area of use first through GeoCoordinate, then bare, so that both see
// the same load. The time is ours; counters: ns (ours per point), bare_ns and ratio (ours / bare).

#include "geo/coordinatesystem.h"
#include "geo/geocoordinate.h"
#include "geo/projections.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <chrono>
#include <vector>

namespace {

constexpr size_t PointCount = 4096;

// A grid and the rectangle of degrees it is used for.
struct GridArea
{
    int epsg;
    double south;
    double west;
    double height;
    double width;
};

// UTM zones and the Gauss-Krüger strip reach a few degrees to each side of their meridian.
constexpr GridArea Grids[] = {
    { Epsg::EtrsTm35Fin, 59.5, 19.5, 10.5, 12.0 },
    { Epsg::SphericalMercator, -80.0, -179.0, 160.0, 358.0 },
    { Epsg::Sweref99Tm, 55.0, 10.5, 14.5, 14.0 },
    { Epsg::EtrsTm33, 35.0, 6.0, 36.0, 18.0 },
    { Epsg::Utm32N, 30.0, 3.0, 42.0, 12.0 },
    { Epsg::Utm33N, 30.0, 9.0, 42.0, 12.0 },
    { Epsg::Utm34N, 30.0, 15.0, 42.0, 12.0 },
    { Epsg::Utm35N, 30.0, 21.0, 42.0, 12.0 },
    { Epsg::Dhdn, 47.0, 5.5, 8.5, 8.0 },
};

const GridArea &areaOf(int epsg)
{
    for (const GridArea &area : Grids) {
        if (area.epsg == epsg)
            return area;
    }
    return Grids[0];
}

// Points spread over the grid's area, so that no result can be folded away.
std::vector<GeoCoordinate> degreesFor(int epsg)
{
    const GridArea &area = areaOf(epsg);
    std::vector<GeoCoordinate> points;
    points.reserve(PointCount);
    for (size_t i = 0; i < PointCount; ++i) {
        // Two incommensurate strides fill the rectangle evenly.
        const double u = double((i * 2654435761u) % PointCount) / PointCount;
        const double v = double((i * 40503u) % PointCount) / PointCount;
        points.emplace_back(area.south + u * area.height, area.west + v * area.width);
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

// The seconds a pass over the points takes.
template<typename Convert> double timed(Convert convert)
{
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < PointCount; ++i)
        convert(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours and the bare loop in turn; the iteration time is ours.
template<typename Ours, typename Bare>
void interleaved(benchmark::State &state, Ours ours, Bare bare)
{
    double oursSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        const double oursPass = timed(ours);
        state.SetIterationTime(oursPass);
        oursSeconds += oursPass;
        bareSeconds += timed(bare);
    }
    const double points = double(state.iterations()) * PointCount;
    state.SetItemsProcessed(int64_t(points));
    state.counters["ns"] = oursSeconds / points * 1e9;
    state.counters["bare_ns"] = bareSeconds / points * 1e9;
    state.counters["ratio"] = oursSeconds / bareSeconds;
}

void Forward(benchmark::State &state)
{
    const int epsg = int(state.range(0));
    const std::vector<GeoCoordinate> points = degreesFor(epsg);
    PJ *transformation = Projections::forCurrentThread().transformation(epsg);
    interleaved(
        state,
        [&](size_t i) {
            ProjectedPoint projected = points[i].toProjected(epsg);
            benchmark::DoNotOptimize(projected);
        },
        [&](size_t i) {
            PJ_COORD result
                = proj_trans(transformation, PJ_FWD,
                             proj_coord(points[i].longitude(), points[i].latitude(), 0.0, 0.0));
            benchmark::DoNotOptimize(result);
        });
}

void Inverse(benchmark::State &state)
{
    const int epsg = int(state.range(0));
    const std::vector<ProjectedPoint> points = projectedFor(epsg);
    PJ *transformation = Projections::forCurrentThread().transformation(epsg);
    interleaved(
        state,
        [&](size_t i) {
            GeoCoordinate coordinate(points[i].easting, points[i].northing, epsg);
            benchmark::DoNotOptimize(coordinate);
        },
        [&](size_t i) {
            PJ_COORD result
                = proj_trans(transformation, PJ_INV,
                             proj_coord(points[i].easting, points[i].northing, 0.0, 0.0));
            benchmark::DoNotOptimize(result);
        });
}

void everyGrid(benchmark::internal::Benchmark *benchmark)
{
    for (const GridArea &area : Grids)
        benchmark->Arg(area.epsg);
}

} // namespace

BENCHMARK(Forward)->Apply(everyGrid)->UseManualTime();
BENCHMARK(Inverse)->Apply(everyGrid)->UseManualTime();

BENCHMARK_MAIN();
