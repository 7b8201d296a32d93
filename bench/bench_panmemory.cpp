// The QML shell with the program's default 5 x 7 grid, panned by one tile 1500 times over stored
// tiles in a serpentine (legs of 60 tiles east and west, a tile south between them), so that the
// walk sees some 2000 tiles; every pan waits until its grid is filled. Reported: the process's
// resident memory after the start and after the walk (VmRSS, VmHWM, and at the end its private
// part RssAnon apart from the mapped libraries RssFile), and the pan step time on the
// GUI thread (the models' rebuild with the QML reactions, then the next frame's polish), as the
// mean of the first and of the last 100 pans.
//
// Side by side, interleaved, in fresh processes so that neither inherits the other's heap: the
// program as it is, and a bare baseline whose tile cache keeps the settings' maximum of whole
// tiles (no budget from the cells on screen), as it did before the budget.
//
// The Quick scene is drawn by the software backend unless QT_QUICK_BACKEND says otherwise: under
// Xvfb the OpenGL one runs on Mesa's llvmpipe, whose libraries alone map some 60 MB more.
//
// Run by hand on a display, headless under Xvfb:  xvfb-run -a -s "-screen 0 1024x768x24"
// bench_panmemory. The tile database is filled once with generated tiles before the runs.

#include "app/mapareamodel.h"
#include "bench/benchtileroad.h"
#include "bench/shellbench.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "shellobjects.h"
#include "tiles/queuedtile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int GridRows = 5;
constexpr int GridCols = 7;
constexpr int Pans = 1500;
constexpr int LegLength = 60;
constexpr int TimedPans = 100;
constexpr int TilePixels = 256;
// The stored block around the start: the walk goes LegLength tiles east and Pans / LegLength
// tiles south of it, with the grid's half and a tile of margin.
constexpr int StoredCols = 2 * (LegLength + GridCols / 2 + 1) + 1;
constexpr int StoredRows = 2 * (Pans / LegLength + GridRows / 2 + 1) + 1;
constexpr int DistinctPngs = 64;
constexpr int WaitTimeoutMs = 30000;
constexpr int RunTimeoutMs = 15 * 60 * 1000;
constexpr double Latitude = 61.3;
constexpr double Longitude = 25.1;
// Tiles of about 1.1 km, so that the stored block lies within the layer's 200 km.
constexpr double Scale = 4.4194173824;
const QString MapName = QStringLiteral("Pan map");
const char *const RunOption = "--pan-run";

const char MapSettings[] = "[Pan map]\ntype=baseMap\nepsg=3067\nbaseCoordLat=0\nbaseCoordLon=0\n"
                           "layer\\size=1\nlayer\\1\\name=demo\nlayer\\1\\wms=Demo 3067\n"
                           "layer\\1\\scales=4.4194173824\n";

QString *folder = nullptr;

bool writeSettings(const QDir &dir)
{
    QFile map(dir.filePath(QStringLiteral("map_settings.ini")));
    return QFile::copy(QStringLiteral(ZORVI_QML_TEST_DATA "/wms_settings.ini"),
                       dir.filePath(QStringLiteral("wms_settings.ini")))
        && map.open(QIODevice::WriteOnly) && map.write(MapSettings) == qint64(strlen(MapSettings));
}

bool fillDatabase(const QString &path)
{
    ShellObjects objects(path, GridRows, GridCols);
    objects.showMap(MapName, Latitude, Longitude, Scale);
    const Layer *layer = objects.objects().mapManager()->getMap(MapName)->currentLayer();
    const QList<MapTile> tiles
        = MapTile::tilesForView(layer, GeoCoordinate(Latitude, Longitude), StoredRows, StoredCols);
    std::vector<QByteArray> pngs;
    for (int seed = 0; seed < DistinctPngs; ++seed)
        pngs.push_back(mapLikePng(seed));
    QList<QueuedTile> rows;
    for (int i = 0; i < tiles.size(); ++i) {
        rows.append({ pngs[i % DistinctPngs], layer->wmsClient()->name(), layer->name(),
                      tiles[i].lowerLeft(), tiles[i].scale() });
    }
    return objects.objects().databaseManager()->writeTiles(rows) == rows.size();
}

// A field of the process's status in kB: VmRSS, VmHWM, RssAnon (the heap and other private
// memory), RssFile (the mapped libraries).
qint64 statusKb(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpression line(QLatin1String(name) + QStringLiteral(":\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// The pan's step: east or west along a leg, south between legs.
QPoint panStep(int pan)
{
    const int leg = pan / (LegLength + 1);
    if (pan % (LegLength + 1) == LegLength)
        return { 0, TilePixels };
    return { leg % 2 == 0 ? TilePixels : -TilePixels, 0 };
}

// One run of the walk in this process; prints its figures on one line, or returns 1.
int runWalk(const QString &path, bool bare)
{
    ShellObjects objects(path, GridRows, GridCols);
    objects.showMap(MapName, Latitude, Longitude, Scale);
    QQuickView view;
    objects.publish(view.engine(), 800, 480);
    view.setSource(QUrl(QStringLiteral("qrc:/qml/Base.qml")));
    view.show();
    MapAreaModel *model = objects.objects().mapAreaModel();
    if (view.status() != QQuickView::Ready || !QTest::qWaitForWindowExposed(&view)
        || !waitFor([model] { return cellsFilled(model); }, WaitTimeoutMs))
        return 1;
    MapTileManager *tileManager = objects.objects().tileManager();
    // With no cells counted on screen the cache keeps the settings' maximum, as before the budget.
    if (bare)
        tileManager->addShownCells(-tileManager->maxTilesInMem() * 16);
    const qint64 startRss = statusKb("VmRSS");
    FramePolishTimer polish(&view);
    double firstMs = 0;
    double lastMs = 0;
    for (int pan = 0; pan < Pans; ++pan) {
        polish.polishMs = -1.0;
        const QPoint centre = model->centerPos() + panStep(pan);
        QElapsedTimer timer;
        timer.start();
        model->setCenterToPixelPos(centre.x(), centre.y());
        const double modelsMs = timer.nsecsElapsed() / 1e6;
        if (!waitFor([&polish] { return polish.polishMs >= 0; }, WaitTimeoutMs)
            || !waitFor([model] { return cellsFilled(model); }, WaitTimeoutMs))
            return 1;
        const double stepMs = modelsMs + polish.polishMs;
        if (pan < TimedPans)
            firstMs += stepMs;
        if (pan >= Pans - TimedPans)
            lastMs += stepMs;
    }
    printf("start_rss_kb=%lld rss_kb=%lld hwm_kb=%lld anon_kb=%lld file_kb=%lld budget_kb=%lld "
           "first_ms=%.3f last_ms=%.3f\n",
           startRss, statusKb("VmRSS"), statusKb("VmHWM"), statusKb("RssAnon"), statusKb("RssFile"),
           tileManager->memoryBudget() / 1024, firstMs / TimedPans, lastMs / TimedPans);
    return 0;
}

struct WalkFigures
{
    bool ok = false;
    QHash<QString, double> values;
};

WalkFigures walkInChild(bool bare)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                { QLatin1String(RunOption), *folder,
                  bare ? QStringLiteral("bare") : QStringLiteral("ours") });
    WalkFigures figures;
    if (!child.waitForFinished(RunTimeoutMs) || child.exitCode() != 0)
        return figures;
    const QRegularExpression pair(QStringLiteral("(\\w+)=([\\d.]+)"));
    auto matches = pair.globalMatch(QString::fromLatin1(child.readAllStandardOutput()));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        figures.values[match.captured(1)] = match.captured(2).toDouble();
    }
    figures.ok = figures.values.contains(QStringLiteral("rss_kb"));
    return figures;
}

// Each iteration runs both walks, the order alternating; the iteration's time is our walk's.
void BM_PanMemory(benchmark::State &state)
{
    QHash<QString, double> sums;
    bool bareFirst = false;
    for (auto _ : state) {
        WalkFigures runs[2];
        for (bool bare : { bareFirst, !bareFirst }) {
            QElapsedTimer timer;
            timer.start();
            runs[bare] = walkInChild(bare);
            if (!bare)
                state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        }
        if (!runs[0].ok || !runs[1].ok) {
            state.SkipWithError("a walk did not finish");
            return;
        }
        for (bool bare : { false, true }) {
            const QString side = bare ? QStringLiteral("bare_") : QStringLiteral("ours_");
            for (auto value = runs[bare].values.cbegin(); value != runs[bare].values.cend();
                 ++value)
                sums[side + value.key()] += value.value();
        }
        bareFirst = !bareFirst;
    }
    for (auto sum = sums.cbegin(); sum != sums.cend(); ++sum) {
        QString name = sum.key();
        double value = sum.value() / state.iterations();
        if (name.endsWith(QLatin1String("_kb"))) {
            name.replace(QLatin1String("_kb"), QLatin1String("_MB"));
            value /= 1024;
        }
        state.counters[name.toStdString()] = value;
    }
}
BENCHMARK(BM_PanMemory)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Frames are paced by the clock rather than by a display's vsync.
    qputenv("QSG_RENDER_LOOP", "basic");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], RunOption) == 0)
        return runWalk(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "bare") == 0);
    QTemporaryDir work;
    QString path = work.path();
    folder = &path;
    if (!writeSettings(QDir(path)) || !fillDatabase(path)) {
        fprintf(stderr, "bench_panmemory: the tile database could not be filled\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
