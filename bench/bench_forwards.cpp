// Forwards to a black-hole server, beside a bare forward (a timer that sends at every tick,
// whatever is still out) and beside nothing at all, interleaved: the most requests out at once
// on the client's side, the requests reaching the server in the second after it restarts and
// answers again, and how late a 10 ms GUI timer fires meanwhile (per tick, against its
// interval). ZORVI_BENCH_SECONDS sets the black hole's length (60 s).

#include "bench/qtbenchmarkmain.h"
#include "positioning/geopositionforward.h"
#include "positioning/networkgeoposition.h"
#include "tests/positioning/httppositionserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// The value travels as the benchmark's argument and is cast back from state.range(0), so it also
// ends the reported name, as in blackHole/ours/2.
enum Variant { Idle, Bare, Ours };

constexpr int Forwards = 10;
constexpr int TimerMs = 10;

const QByteArray Line = "$GPRMC,120030.00,A,6030.0000,N,02515.0000,E,2.92,90.00,010524,,,A*6A\r\n";

// An unset or non-numeric variable reads as 0, so it falls back to byDefault, as do zero and
// negative values.
int seconds(int byDefault)
{
    const int given = qEnvironmentVariableIntValue("ZORVI_BENCH_SECONDS");
    return given > 0 ? given : byDefault;
}

// Waits in a nested event loop, not a sleep: the timers, both servers and the network replies
// share this thread and need its events.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// How late a repeating GUI timer fires, on average and at worst, tick against tick.
struct Lateness
{
    Lateness()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            // Measured from the previous tick: ticks at 20 ms and 33 ms are 13 ms apart, so 3 ms
            // late. A gap of 8 ms counts as 0, so early ticks don't offset late ones.
            const qint64 late = std::max<qint64>(0, now - last - qint64(TimerMs) * 1000000);
            last = now;
            total += late;
            worst = std::max(worst, late);
            ++ticks;
        });
        clock.start();
        timer.start(TimerMs);
    }
    double meanMs() const { return ticks ? double(total) / ticks / 1e6 : 0.0; }

    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 total = 0;
    qint64 worst = 0;
    int ticks = 0;
};

// The caller owns the counter behind `out`, shared by the bare forwards; it must outlive their
// timers and replies.
struct BareForward
{
    BareForward(QNetworkAccessManager *manager, const QUrl &url, int *out)
    {
        const QUrl address(url.toString() + QString::fromLatin1(Line.trimmed()));
        QObject::connect(&timer, &QTimer::timeout, [manager, address, out] {
            QNetworkReply *reply = manager->get(QNetworkRequest(address));
            // Counted from get() on, so requests that Qt queues behind its per-host connection
            // limit count too. The count falls on finished, which also comes after an error.
            ++*out;
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, out] {
                --*out;
                reply->deleteLater();
            });
        });
        // With nothing answered for 60 s, ten forwards at one request per 2 s reach about 300
        // requests out.
        timer.start(2000);
    }
    QTimer timer;
};

void blackHole(benchmark::State &state)
{
    const Variant variant = Variant(state.range(0));
    // Declared before the source and the forwards that hold its pointer, so it is destroyed after
    // them.
    QNetworkAccessManager manager;
    HttpPositionServer positionServer;
    positionServer.setAnswer({ 200, Line });
    NetworkGeoPosition source(QStringLiteral("Net"), QStringLiteral("2"),
                              positionServer.url().toString(), &manager, QString());
    source.start();
    HttpPositionServer hole;
    hole.setAnswer({ 200, QByteArray(), 0, true });
    std::vector<std::unique_ptr<GeoPositionForward>> ours;
    std::vector<std::unique_ptr<BareForward>> bare;
    int bareOut = 0;
    // The variant is part of the loop condition, so Idle leaves both vectors empty and measures
    // the timer's lateness without forwards.
    for (int i = 0; i < Forwards && variant == Ours; ++i) {
        ours.push_back(std::make_unique<GeoPositionForward>(QStringLiteral("F%1").arg(i), &source,
                                                            QStringLiteral("2"),
                                                            hole.url().toString(), &manager));
        ours.back()->enableForwarding();
    }
    for (int i = 0; i < Forwards && variant == Bare; ++i)
        bare.push_back(std::make_unique<BareForward>(&manager, hole.url(), &bareOut));
    int maxOut = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        int out = bareOut;
        // A forward of ours adds at most 1, so this variant's count can't exceed 10. Peaks between
        // two 100 ms samples go unseen.
        for (const auto &forward : ours)
            out += forward->isSending() ? 1 : 0;
        maxOut = std::max(maxOut, out);
    });
    sampler.start(100);
    int afterRecovery = 0;
    Lateness lateness;
    for (auto _ : state) {
        runFor(seconds(60) * 1000);
        // The new answer is set before the held connections close, so that requests sent again at
        // once already meet it. The count is read after the closing, which leaves the black hole's
        // requests out of the difference.
        hole.setAnswer({ 200, QByteArray("ok") });
        hole.closeOpen();
        const int before = hole.requests();
        runFor(1000);
        afterRecovery = hole.requests() - before;
    }
    state.counters["forwards"] = variant == Idle ? 0 : Forwards;
    state.counters["max_requests_out"] = maxOut;
    state.counters["requests_in_1s_after_recovery"] = afterRecovery;
    state.counters["timer_late_mean_ms"] = lateness.meanMs();
    state.counters["timer_late_worst_ms"] = double(lateness.worst) / 1e6;
}

// Registers six runs in the order ours, bare, idle, twice over, so a slow drift of the machine
// doesn't fall on one variant alone. At the default length each takes about 61 s, some six minutes
// in all.
void registerAll()
{
    for (int round = 0; round < 2; ++round) {
        for (const Variant variant : { Ours, Bare, Idle }) {
            const char *name = variant == Ours ? "blackHole/ours"
                : variant == Bare              ? "blackHole/bareTimer"
                                               : "blackHole/idle";
            benchmark::RegisterBenchmark(name, blackHole)
                ->Arg(variant)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

ZORVI_QT_BENCHMARK_MAIN_REGISTERING(registerAll)
