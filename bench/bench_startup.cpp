// Wall time from process start to the first map tile on screen, for a start whose tiles all
// come from the tile database (online switched off); and the same start with a second server of
// 10 000 layers against one of 10, run in turn so that both meet the same machine. The probe
// program (tests/app/zorviprobe) runs the real start-up offscreen with the software Quick backend
// and quits as soon as a tile's worth of the tile colour is on screen. A first, online start
// against the MapServer fixture fills the database; the benchmark starts and stops that server
// itself.
//
// Run by hand: bench_startup [Google Benchmark options].

#include "tests/app/testhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace {

constexpr int ServerCommandTimeoutMs = 60000;

QString tileColour()
{
    return QColor(wmsTestRaster(3067).colour).name();
}

TestHome *home = nullptr;
TestHome *fewLayers = nullptr;
TestHome *manyLayers = nullptr;

// A second server, never asked for anything, with count layers of the fixture's kind.
QByteArray serverWithLayers(int count)
{
    QByteArray group = "[extra]\nurl=http://127.0.0.1:9/wms\nversion=1.1.1\nlayer\\size="
        + QByteArray::number(count) + "\n";
    for (int i = 1; i <= count; ++i) {
        const QByteArray key = "layer\\" + QByteArray::number(i) + "\\";
        group += key + "name=layer_" + QByteArray::number(i) + "\n" + key + "title=Layer\n" + key
            + "epsg=3067\n" + key + "scaleHintMin=0.5\n" + key + "scaleHintMax=500\n" + key
            + "imageFormat=image/png\n" + key + "minx=350000\n" + key + "miny=6650000\n" + key
            + "maxx=450000\n" + key + "maxy=6750000\n";
    }
    return group;
}

void copyHome(const TestHome &from, TestHome &to, int extraLayers)
{
    for (const char *name : { "map_settings.ini", "settings.ini", "wms.db" })
        to.write(QLatin1String(name), from.content(QLatin1String(name)));
    to.write(QStringLiteral("wms_settings.ini"),
             from.content(QStringLiteral("wms_settings.ini")) + serverWithLayers(extraLayers));
}

// From the start of the program's main to the first tile on screen, as the probe counts it;
// the quit that follows, which writes the settings back, is not part of it.
double secondsToFirstTile(TestHome &start, benchmark::State &state)
{
    const ProbeResult result = start.run({ QStringLiteral("--grab"), QString(), tileColour() });
    const QRegularExpression figure(QStringLiteral("first tile after (\\d+) ms"));
    const QRegularExpressionMatch match = figure.match(result.output);
    if (result.exitCode != 0 || !match.hasMatch()) {
        state.SkipWithError("no tile on screen");
        return 0.0;
    }
    return match.captured(1).toDouble() / 1000.0;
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

// The later starts find the layers recorded in the tile database already.
void startWithManyLayers(benchmark::State &state)
{
    double few = 0.0;
    double many = 0.0;
    for (auto _ : state) {
        few += secondsToFirstTile(*fewLayers, state);
        const double manyRun = secondsToFirstTile(*manyLayers, state);
        many += manyRun;
        state.SetIterationTime(manyRun);
    }
    state.counters["10_layers_ms"] = few * 1000 / state.iterations();
    state.counters["10000_layers_ms"] = many * 1000 / state.iterations();
    state.counters["ratio"] = many / few;
}
BENCHMARK(startWithManyLayers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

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
    TestHome few;
    TestHome many;
    copyHome(testHome, few, 10);
    copyHome(testHome, many, 10000);
    fewLayers = &few;
    manyLayers = &many;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
