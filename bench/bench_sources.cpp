// Network and serial sources and the source settings file, each beside a bare baseline and
// interleaved with it:
// - a 10 Hz NMEA stream through a pty: the CPU of a serial source against a bare QSerialPort
//   reader; and what a stopped source grows by against a bare port left open;
// - a black-hole server at a 2 s interval: the polls out at once and the polls that follow the
//   recovery, against a bare timer that gets at every tick;
// - a 64 MB answer: the memory a network source takes against a bare reply read at its end;
// - loading gps_settings.ini with count=2147483647 against the same file with count=3.
// ZORVI_BENCH_SECONDS shortens or lengthens the stream (30 s) and the black hole (60 s).

#include "bench/qtbenchmarkmain.h"
#include "positioning/geopositions.h"
#include "positioning/networkgeoposition.h"
#include "positioning/serialgeoposition.h"
#include "tests/positioning/httppositionserver.h"
#include "tests/positioning/socatpty.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>
#include <unistd.h>

namespace {

const QByteArray Line = "$GPRMC,120030.00,A,6030.0000,N,02515.0000,E,2.92,90.00,010524,,,A*6A\r\n";

int seconds(int byDefault)
{
    const int given = qEnvironmentVariableIntValue("ZORVI_BENCH_SECONDS");
    return given > 0 ? given : byDefault;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop for the time given, or until done() holds (checked every 50 ms).
template<typename Done> void runFor(int milliseconds, Done done)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(milliseconds);
    check.start(50);
    if (!done())
        loop.exec();
}

void runFor(int milliseconds)
{
    runFor(milliseconds, [] { return false; });
}

// A pty and a writer process sending one sentence every 100 ms into it, so that the writer's
// CPU is not this process's.
struct TenHertzReceiver
{
    TenHertzReceiver()
    {
        runFor(30000, [this] { return pty.isReady(); });
        writer.start(QStringLiteral("/usr/bin/python3"),
                     { QStringLiteral("-c"),
                       QStringLiteral("import sys, time\n"
                                      "out = open(sys.argv[1], 'wb', buffering=0)\n"
                                      "while True:\n"
                                      "    out.write(sys.argv[2].encode() + b'\\r\\n')\n"
                                      "    time.sleep(0.1)\n"),
                       pty.feed(), QString::fromLatin1(Line.trimmed()) });
    }
    ~TenHertzReceiver()
    {
        writer.kill();
        writer.waitForFinished();
    }

    SocatPty pty;
    QProcess writer;
};

void serialStream(benchmark::State &state)
{
    const bool ours = state.range(0) == 1;
    TenHertzReceiver receiver;
    SerialGeoPosition source(QStringLiteral("GPS"), receiver.pty.device(), QString());
    QSerialPort bare(receiver.pty.device());
    int positions = 0;
    QObject::connect(&source, &AbstractGeoPosition::positionChanged, [&] { ++positions; });
    QObject::connect(&bare, &QSerialPort::readyRead,
                     [&] { positions += bare.readAll().count('\n'); });
    const bool opened = ours ? source.start() : bare.open(QIODevice::ReadWrite);
    if (!opened) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        runFor(seconds(30) * 1000);
        cpu = processCpuSeconds() - before;
    }
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["lines"] = positions;
}

// A source stopped after a start, and a bare port left open without reading, while the
// receiver streams.
void stoppedGrowth(benchmark::State &state)
{
    const bool ours = state.range(0) == 1;
    TenHertzReceiver receiver;
    SerialGeoPosition source(QStringLiteral("GPS"), receiver.pty.device(), QString());
    QSerialPort bare(receiver.pty.device());
    if (ours) {
        source.start();
        source.stop();
    } else {
        bare.open(QIODevice::ReadWrite);
    }
    qint64 grown = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        runFor(seconds(30) * 1000);
        grown = residentBytes() - before;
    }
    state.counters["rss_growth_bytes"] = double(grown);
    state.counters["buffered_bytes"] = double(ours ? 0 : bare.bytesAvailable());
}

// The bare poll as a timer that gets at every tick, whatever is still out.
struct BarePoll
{
    BarePoll(QNetworkAccessManager *manager, const QUrl &url)
    {
        QObject::connect(&timer, &QTimer::timeout, [manager, url] {
            QNetworkReply *reply = manager->get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        });
        timer.start(2000);
    }
    QTimer timer;
};

void blackHole(benchmark::State &state)
{
    const bool ours = state.range(0) == 1;
    QNetworkAccessManager manager;
    HttpPositionServer server;
    server.setAnswer({ 200, QByteArray(), 0, true });
    NetworkGeoPosition source(QStringLiteral("Net"), QStringLiteral("2"), server.url().toString(),
                              &manager, QString());
    std::unique_ptr<BarePoll> bare;
    int afterRecovery = 0;
    for (auto _ : state) {
        if (ours)
            source.start();
        else
            bare = std::make_unique<BarePoll>(&manager, server.url());
        runFor(seconds(60) * 1000);
        server.setAnswer({ 200, Line, 0, false });
        const int before = server.requests();
        // Within a second of the recovery: what was held back comes at once.
        runFor(1000);
        afterRecovery = server.requests() - before;
    }
    state.counters["max_open"] = server.maxOpen();
    state.counters["requests_in_1s_after_recovery"] = afterRecovery;
    state.counters["requests"] = server.requests();
}

void hugeBody(benchmark::State &state)
{
    const bool ours = state.range(0) == 1;
    QNetworkAccessManager manager;
    HttpPositionServer server;
    server.setAnswer({ 200, Line, 64 * 1024 * 1024, false });
    qint64 peak = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { peak = std::max(peak, residentBytes() - before); });
        sampler.start(5);
        if (ours) {
            NetworkGeoPosition source(QStringLiteral("Net"), QStringLiteral("60"),
                                      server.url().toString(), &manager, QString());
            source.start();
            runFor(120000, [&] { return source.hasFix() && server.open() == 0; });
        } else {
            QNetworkReply *reply = manager.get(QNetworkRequest(server.url()));
            runFor(120000, [&] { return reply->isFinished(); });
            benchmark::DoNotOptimize(reply->readAll());
            delete reply;
        }
        peak = std::max(peak, residentBytes() - before);
    }
    state.counters["peak_rss_growth_bytes"] = double(peak);
}

void loadSettings(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gps_settings.ini"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("[General]\ncount=" + QByteArray::number(qint64(state.range(0))) + "\n");
    for (int i = 1; i <= 3; ++i) {
        const QByteArray n = QByteArray::number(i);
        file.write("name_" + n + "=GPS " + n + "\ntype_" + n + "=Serial data\nport_" + n
                   + "=/dev/ttyS" + n + "\ncolor_" + n + "=blue\n");
    }
    file.close();
    for (auto _ : state) {
        GeoPositions positions(nullptr, path, nullptr);
        benchmark::DoNotOptimize(positions.getGeoPositions().size());
    }
}

void registerAll()
{
    // Ours (1) and the baseline (0) in turns.
    for (const int ours : { 1, 0, 1, 0 }) {
        benchmark::RegisterBenchmark(ours ? "serialStream/ours" : "serialStream/bare", serialStream)
            ->Arg(ours)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (const int ours : { 1, 0 }) {
        benchmark::RegisterBenchmark(ours ? "stoppedGrowth/ours" : "stoppedGrowth/bareOpenPort",
                                     stoppedGrowth)
            ->Arg(ours)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(ours ? "blackHole/ours" : "blackHole/bareTimer", blackHole)
            ->Arg(ours)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(ours ? "hugeBody/ours" : "hugeBody/bareReadAll", hugeBody)
            ->Arg(ours)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (const int count : { 2147483647, 3, 2147483647, 3 }) {
        benchmark::RegisterBenchmark("loadSettings/count", loadSettings)
            ->Arg(count)
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

ZORVI_QT_BENCHMARK_MAIN_REGISTERING(registerAll)
