// Positions: one RMC sentence read and written against a bare split and number formatting of
// the same line; one update of a followed source among 100 running ones against a bare
// recentring of the map; the resident memory that a source's message log grows by.

#include "app/mapareamodel.h"
#include "bench/qtbenchmarkmain.h"
#include "geo/coordinatesystem.h"
#include "geo/scales.h"
#include "positioning/geopositions.h"
#include "positioning/rmcsentence.h"
#include "tests/app/gridfixture.h"
#include "tests/positioning/linesource.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QVector>

#include <memory>
#include <unistd.h>

namespace {

// Each comparison is a pair of benchmarks that run separately and are read side by side.
// FollowedMap gives both map benchmarks the same setup and the same two places to alternate
// between: one feeds sentences to the followed source, the other moves the model's centre
// directly. The memory benchmark stands alone and reads the process's size before and after
// filling a log.
const QString Line
    = QStringLiteral("$GPRMC,120030.00,A,6030.0000,N,02515.0000,E,2.92,90.00,010524,,,A*6A");

void sentenceReadAndWritten(benchmark::State &state)
{
    for (auto _ : state) {
        // The line must be one that fromText accepts, as the result is used without a test.
        const std::optional<RmcSentence> sentence = RmcSentence::fromText(Line);
        QString text = sentence->toText();
        benchmark::DoNotOptimize(text);
    }
}

// The same fields split off and formatted again, without checks or conversions.
void bareSplitAndFormat(benchmark::State &state)
{
    for (auto _ : state) {
        // The fields are views into Line, so splitting copies no text. Field 1 is the time, 3 and
        // 5 the coordinates, and 12 is A*6A, whose last two characters are carried over instead of
        // being computed.
        const QVector<QStringRef> fields = Line.splitRef(QLatin1Char(','));
        QString text
            = QStringLiteral("$GPRMC,%1,A,%2,N,%3,E,%4,%5,%6,,,A*%7")
                  .arg(fields.at(1).toString(), QString::number(fields.at(3).toDouble(), 'f', 4),
                       QString::number(fields.at(5).toDouble(), 'f', 4),
                       QString::number(fields.at(7).toDouble(), 'f', 2),
                       QString::number(fields.at(8).toDouble(), 'f', 2), fields.at(9).toString(),
                       fields.at(12).right(2).toString());
        benchmark::DoNotOptimize(text);
    }
}

constexpr double TileWidth = 1000.0;
constexpr int Sources = 100;

// A map around Helsinki and 100 running sources, the last followed.
struct FollowedMap
{
    FollowedMap()
        : model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1)
        , positions(model.view(), QString(), nullptr)
    {
        fixture.addMap(QStringLiteral("base"), Epsg::EtrsTm35Fin, { { TileWidth } });
        const GeoCoordinate centre = GridFixture::viewCentre(Epsg::EtrsTm35Fin);
        model.applyMap(centre.latitude(), centre.longitude(), QStringLiteral("base"), QString(),
                       0.0);
        // Needs the layer that applyMap has just chosen. The cached 9 by 9 tiles leave a margin of
        // two on each side of the model's 5 by 5.
        fixture.cacheTiles(model.getCurrentLayer(), centre, 9, 9);
        for (int i = 0; i < Sources; ++i) {
            auto *source = new LineSource(QString::number(i));
            positions.addGeoPosition(source, i == 0);
            positions.enableGeoPosition(i);
            // Overwritten each round, so it ends as the last source added, the one that follow is
            // given below.
            followed = source;
        }
        positions.follow(Sources - 1);
        const RmcSentence start(centre.latitude(), centre.longitude(), 1.0f, 90.0f, QDateTime());
        // About 280 m east at this latitude, so each update is a real move.
        const RmcSentence east(centre.latitude(), centre.longitude() + 0.005, 1.0f, 90.0f,
                               QDateTime());
        lines = QStringList { start.toText(), east.toText() };
        // Taken from the sentences themselves, so that both benchmarks head for the same places.
        points = { GeoCoordinate(start.latitude(), start.longitude()),
                   GeoCoordinate(east.latitude(), east.longitude()) };
    }

    // The order matters: the model is built from the fixture's managers and the positions from the
    // model's view, and destruction runs the other way.
    GridFixture fixture;
    MapAreaModel model;
    GeoPositions positions;
    LineSource *followed = nullptr;
    QStringList lines;
    QList<GeoCoordinate> points;
};

void followedUpdate(benchmark::State &state)
{
    // Built outside the loop, so the setup is not timed.
    FollowedMap map;
    // Raised before use, so the first step goes to index 1, away from the starting place, then 0,
    // 1 and so on.
    int step = 0;
    for (auto _ : state)
        map.followed->parseNmea(map.lines.at(++step % 2));
}

void bareRecentre(benchmark::State &state)
{
    // The 100 sources exist here as well but receive nothing, so only the recentring is measured.
    FollowedMap map;
    int step = 0;
    for (auto _ : state)
        map.model.setCenterToGeoCoordinate(map.points.at(++step % 2), 200, 90);
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    // Without the file both readings are 0 and the growth comes out as 0.
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages: 1200 pages of 4096 bytes give
    // 4915200.
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The resident memory a source grows by while it logs state.range(0) messages.
void messagesLogged(benchmark::State &state)
{
    for (auto _ : state) {
        // Created before the first reading, so that only the messages count, and still alive at
        // the second.
        auto source = std::make_unique<LineSource>(QStringLiteral("messages"));
        const qint64 before = residentBytes();
        for (int i = 0; i < state.range(0); ++i)
            source->addMessage(QStringLiteral("message number %1").arg(i));
        state.counters["grown_kB"] = double(residentBytes() - before) / 1024;
    }
}

BENCHMARK(sentenceReadAndWritten);
BENCHMARK(bareSplitAndFormat);
BENCHMARK(followedUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareRecentre)->Unit(benchmark::kMicrosecond);
// A single iteration, because memory freed by an earlier source could be reused and hide the
// growth of the next. The two sizes show how the growth follows the number of messages.
BENCHMARK(messagesLogged)->Arg(1000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
