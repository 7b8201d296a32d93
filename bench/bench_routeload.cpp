// Route loading: a 100 MB GPX file of 1M points through RouteManager::loadRoute (read aside,
// routes added on the GUI thread) against a bare QXmlStreamReader loop that only extracts lat
// and lon, in interleaved rounds; and the worst lateness of a 10 ms timer on the GUI thread,
// from the start of each load until its routes are announced, and then until the routes'
// first drawing has caught up with the map (the tracks' own slicing, as bench_tracks's
// first drawing).

#include "bench/latenessprobe.h"
#include "bench/qtbenchmarkmain.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/routemanager.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

namespace {

// Writes one large track file, then loads it by turns through the route manager and through a
// plain XML loop. loadRoutes() builds the file once and keeps one view and one manager for the
// whole run. Each round calls loadOurs() and then loadBare() on the same path; both return
// milliseconds, or a negative number on failure, which ends the run. The times are reduced to
// medians, while a single Lateness carries the worst delays across the rounds.
const GeoCoordinate Start(60.2, 24.9);
constexpr int Points = 1000000;
constexpr int Segments = 4;
constexpr int Rounds = 5;

// 1M points of about 100 bytes each, in four segments.
QString bigFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("big.gpx"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" creator=\"bench\" "
               "xmlns=\"http://www.topografix.com/GPX/1/0\">\n<trk>\n");
    for (int segment = 0; segment < Segments; ++segment) {
        file.write("<trkseg>\n");
        QByteArray chunk;
        for (int i = 0; i < Points / Segments; ++i) {
            // n runs on across the segments: segment 1 starts at n = 250000, latitude 60.45.
            // Longitude starts again every 1000 points, so it stays between 24.9 and 24.90999.
            // Points must divide evenly by Segments, or the file comes out short.
            const int n = segment * (Points / Segments) + i;
            chunk += "<trkpt lat=\"" + QByteArray::number(Start.latitude() + n * 1e-6, 'f', 9)
                + "\" lon=\"" + QByteArray::number(Start.longitude() + (n % 1000) * 1e-5, 'f', 9)
                + "\"><ele>12.5</ele><time>2024-05-01T10:00:00Z</time><sat>8</sat></trkpt>\n";
            // Text goes out in pieces of just over 1 MiB, so the whole file is never held in
            // memory; the remainder of a segment is written after the loop.
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        file.write(chunk);
        file.write("</trkseg>\n");
    }
    file.write("</trk>\n</gpx>\n");
    return path;
}

// Both values are in milliseconds and can only grow, as loadOurs() folds each round in with
// std::max.
struct Lateness
{
    double loading = 0.0;
    double drawing = 0.0;
};

// Milliseconds from the call to routeLoaded.
double loadOurs(RouteManager &routes, const QString &path, Lateness *lateness)
{
    QEventLoop loop;
    bool loaded = false;
    // Connected before the load starts, and with a flag, because quit() does nothing to a loop
    // that is not yet running: a signal that came during loadRoute() would otherwise leave exec()
    // waiting.
    const auto connection = QObject::connect(&routes, &RouteManager::routeLoaded, [&]() {
        loaded = true;
        loop.quit();
    });
    auto probe = std::make_unique<LatenessProbe>();
    QElapsedTimer clock;
    clock.start();
    if (!routes.loadRoute(path))
        return -1.0;
    if (!loaded)
        loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    lateness->loading = std::max(lateness->loading, probe->worstMs());
    // A fresh probe, so that a delay during loading is not counted against the drawing as well.
    probe = std::make_unique<LatenessProbe>();
    const auto caughtUp = [&routes]() {
        for (int i = 0; i < routes.routeCount(); ++i) {
            if (!qobject_cast<Track *>(routes.routeObject(i))->isCaughtUp())
                return false;
        }
        return true;
    };
    // Sleeps until events arrive instead of spinning, then tests every route again.
    while (!caughtUp())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    lateness->drawing = std::max(lateness->drawing, probe->worstMs());
    routes.clearRoutes();
    return ms;
}

double loadBare(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    QXmlStreamReader xml(&file);
    QVector<double> values;
    // atEnd() also turns true after a parse error, so broken input ends the loop and is told apart
    // by hasError() below.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name() == QLatin1String("trkpt")) {
            values << xml.attributes().value(QLatin1String("lat")).toDouble()
                   << xml.attributes().value(QLatin1String("lon")).toDouble();
        }
    }
    benchmark::DoNotOptimize(values.size());
    return xml.hasError() ? -1.0 : clock.nsecsElapsed() / 1e6;
}

double median(QVector<double> values)
{
    // The vector is a copy, so sorting leaves the caller's order alone. Five rounds give index 2,
    // the middle value; an empty vector is not allowed.
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void loadRoutes(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = bigFile(dir);
    GridView view(3067, 300000, 6600000, 500000, 6800000, 12800.0);
    view.show(Start);
    RouteManager routes(view.view(), nullptr);
    QVector<double> ours;
    QVector<double> bare;
    Lateness lateness;
    for (auto _ : state) {
        for (int round = 0; round < Rounds; ++round) {
            ours << loadOurs(routes, path, &lateness);
            bare << loadBare(path);
            if (ours.last() < 0 || bare.last() < 0) {
                state.SkipWithError("a load failed");
                return;
            }
        }
    }
    state.counters["file_MB"] = QFileInfo(path).size() / 1e6;
    state.counters["ours_ms"] = median(ours);
    state.counters["bare_ms"] = median(bare);
    state.counters["ratio"] = median(ours) / median(bare);
    state.counters["loading_lateness_ms"] = lateness.loading;
    state.counters["drawing_lateness_ms"] = lateness.drawing;
}

} // namespace

// One iteration, since the function repeats the work itself; the figures to compare are the
// counters, as the benchmark's own time spans both loaders and the drawing.
BENCHMARK(loadRoutes)->Iterations(1)->Unit(benchmark::kMillisecond);

ZORVI_QT_BENCHMARK_MAIN()
