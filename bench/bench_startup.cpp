// Wall time from process start to the first map tile on screen, for a start whose tiles all
// come from the tile database (online switched off). The probe program (tests/app/zorviprobe)
// runs the real start-up offscreen with the software Quick backend and quits as soon as a
// tile's worth of the tile colour is on screen. A first, online start against the MapServer
// fixture fills the database; the benchmark starts and stops that server itself.
//
// Run by hand: bench_startup [Google Benchmark options].

#include "tests/app/testhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int ServerCommandTimeoutMs = 60000;

TestHome *home = nullptr;

QString tileColour()
{
    return QColor(wmsTestRaster(3067).colour).name();
}

bool runServer(const QString &command, const QString &workDir)
{
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("python3"),
                 { QStringLiteral(ZORVI_SOURCE_DIR "/tests/wmsserver/wmsserver.py"), command,
                   QStringLiteral("--work-dir"), workDir });
    return server.waitForFinished(ServerCommandTimeoutMs) && server.exitCode() == 0;
}

void startToFirstTileFromDatabase(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ProbeResult result = home->run({ QStringLiteral("--grab"), QString(), tileColour() });
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (result.exitCode != 0) {
            state.SkipWithError("no tile on screen");
            break;
        }
    }
}
BENCHMARK(startToFirstTileFromDatabase)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!runServer(QStringLiteral("start"), work.path()))
        return 1;
    qputenv("ZORVI_WMS_SERVER_URL_FILE", work.filePath(QStringLiteral("url.txt")).toLocal8Bit());
    TestHome testHome;
    testHome.writeGoodSettings(true);
    const bool filled
        = testHome.run({ QStringLiteral("--grab"), QString(), tileColour() }).exitCode == 0;
    runServer(QStringLiteral("stop"), work.path());
    if (!filled)
        return 1;
    testHome.writeGoodSettings(false);
    home = &testHome;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
