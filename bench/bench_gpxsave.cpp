// Saving a track of 1M points as GPX: our writer (the points formatted and streamed through a
// QSaveFile in a temporary folder) against writing the same bytes, already in memory, to a
// QSaveFile there, interleaved round by round (each going first every other round). Counters,
// averaged over the rounds: ours_ms, bare_ms and ratio (goal <= 4). The times are in UTC, as a
// recorded track stores them.

#include "bench/qtbenchmarkmain.h"
#include "tracks/gpxtrackwriter.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cmath>
#include <map>

namespace {

constexpr int Points = 1000000;

GpxTrackWriter walkWriter()
{
    QVector<GeoCoordinate> coordinates;
    QVector<QDateTime> times;
    coordinates.reserve(Points);
    times.reserve(Points);
    QRandomGenerator random(7);
    double latitude = 60.2;
    double longitude = 24.9;
    QDateTime time = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < Points; ++i) {
        coordinates.append(GeoCoordinate(latitude, longitude));
        times.append(time);
        latitude += (random.generateDouble() - 0.5) * 1e-4;
        longitude += (random.generateDouble() - 0.5) * 2e-4;
        time = time.addMSecs(1000 + random.bounded(1000));
    }
    return GpxTrackWriter(coordinates, times);
}

bool writeBare(const QString &filename, const QByteArray &bytes)
{
    QSaveFile file(filename);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray contents(const QString &filename)
{
    QFile file(filename);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void SaveMillionPoints(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.gpx"));
    const QString bare = dir.filePath(QStringLiteral("bare.gpx"));
    const GpxTrackWriter writer = walkWriter();
    if (!writer.write(ours)) {
        state.SkipWithError("the writer failed");
        return;
    }
    const QByteArray bytes = contents(ours);
    std::map<std::string, double> sums;
    bool oursFirst = true;
    for (auto _ : state) {
        qint64 oursNs = 0;
        qint64 bareNs = 0;
        bool written = true;
        bool bareWritten = true;
        for (int turn = 0; turn < 2; ++turn) {
            QElapsedTimer timer;
            timer.start();
            if ((turn == 0) == oursFirst) {
                written = writer.write(ours);
                oursNs = timer.nsecsElapsed();
            } else {
                bareWritten = writeBare(bare, bytes);
                bareNs = timer.nsecsElapsed();
            }
        }
        oursFirst = !oursFirst;
        if (!written || !bareWritten) {
            state.SkipWithError("a write failed");
            break;
        }
        state.SetIterationTime(oursNs / 1e9);
        sums["ours_ms"] += oursNs / 1e6;
        sums["bare_ms"] += bareNs / 1e6;
        sums["ratio"] += double(oursNs) / double(bareNs);
    }
    for (const auto &sum : sums)
        state.counters[sum.first]
            = benchmark::Counter(sum.second, benchmark::Counter::kAvgIterations);
    state.counters["megabytes"] = bytes.size() / 1e6;
}
BENCHMARK(SaveMillionPoints)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
