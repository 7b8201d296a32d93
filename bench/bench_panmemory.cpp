// The program, the real Zorvi object with Base.qml as it loads it, on a grid of 5 x 7 (its
// default) and of 11 x 11, panned by one tile 1500 times over stored tiles offline in a
// serpentine (legs of 60 tiles east and west, a tile south between them), so that the walk sees
// some 2000 (5 x 7) to 2500 (11 x 11) tiles; every pan waits until its grid is filled. Reported:
// the process's resident memory after the walk (VmRSS; and at the start, VmHWM, and at the end its
// private part RssAnon apart from the mapped libraries RssFile), and the pan step time on the GUI
// thread (the pan call with the QML reactions, then the next frame's polish), as the mean of the
// last 100 pans.
//
// Against a bare baseline doing the same walk: a window of the same size with the same rows x
// cols QML Image cells (bench/baretilegrid.h), moved by a tile through their bindings, the
// column or row that leaves taking the new sources, whose asynchronous image provider reads
// each tile from the same tile database with one bare prepared SELECT by row id and decodes it;
// no cache beyond Qt's own. The pairs run interleaved (ours then bare, bare then ours), each walk
// in a fresh process so that neither inherits the other's heap. Quoted: the medians of the per-pair
// ratios of the RSS after the walk (rss_) and of the step time (step_), with their min and max, and
// the load.
//
// The Quick scene is drawn by the software backend unless QT_QUICK_BACKEND says otherwise: under
// Xvfb the OpenGL one runs on Mesa's llvmpipe, whose libraries alone map some 60 MB more.
//
// Run by hand on a display, headless under Xvfb:  xvfb-run -a -s "-screen 0 1024x768x24"
// bench_panmemory. The tile database is filled once with generated tiles before the runs.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "bench/barestatement.h"
#include "bench/baretilegrid.h"
#include "bench/benchtileroad.h"
#include "bench/pairedratio.h"
#include "bench/shellbench.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "shellobjects.h"
#include "tiles/queuedtile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQuickView>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

constexpr int Pans = 1500;
constexpr int LegLength = 60;
constexpr int TimedPans = 100;
constexpr int TilePixels = 256;
constexpr int LargestGrid = 11;
// The stored block around the start: the walk goes LegLength tiles east and Pans / LegLength
// tiles south of it, with the largest grid's half and a tile of margin.
constexpr int StoredCols = 2 * (LegLength + LargestGrid / 2 + 1) + 1;
constexpr int StoredRows = 2 * (Pans / LegLength + LargestGrid / 2 + 1) + 1;
constexpr int DistinctPngs = 64;
constexpr int WaitTimeoutMs = 30000;
constexpr int RunTimeoutMs = 15 * 60 * 1000;
constexpr double Latitude = 61.3;
constexpr double Longitude = 25.1;
// Tiles of about 1.1 km, so that the stored block lies within the layer's 200 km.
constexpr double Scale = 4.4194173824;
const QString MapName = QStringLiteral("Pan map");
const char *const RunOption = "--pan-run";
const char *const BareProvider = "barestored";

const char MapSettings[] = "[Pan map]\ntype=baseMap\nepsg=3067\nbaseCoordLat=0\nbaseCoordLon=0\n"
                           "layer\\size=1\nlayer\\1\\name=demo\nlayer\\1\\wms=Demo 3067\n"
                           "layer\\1\\scales=4.4194173824\n";

// The home folder of the runs: the settings folder MyDocs/.zorvi with the tile database.
QString *home = nullptr;
QString *runtime = nullptr;

QString settingsFolder(const QString &homePath)
{
    return QDir(homePath).filePath(QStringLiteral("MyDocs/.zorvi"));
}

// The program's start on the pan map, offline, with the grid of rows x cols.
bool writeStartSettings(const QString &homePath, int rows, int cols)
{
    const QByteArray settings = "[General]\nlatitude=" + QByteArray::number(Latitude, 'f', 7)
        + "\nlongitude=" + QByteArray::number(Longitude, 'f', 7)
        + "\nbaseMap=Pan map\nlayer=demo\nscale=" + QByteArray::number(Scale, 'f', 10)
        + "\nuseWms=false\nrows=" + QByteArray::number(rows) + "\ncols=" + QByteArray::number(cols)
        + "\n";
    return writeFile(QDir(settingsFolder(homePath)).filePath(QStringLiteral("settings.ini")),
                     settings);
}

bool writeSettings(const QString &homePath)
{
    const QDir dir(settingsFolder(homePath));
    return QDir().mkpath(dir.path()) && writeServersAndMaps(dir, MapSettings);
}

bool fillDatabase(const QString &folder)
{
    ShellObjects objects(folder, LargestGrid, LargestGrid);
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

// The pan's step in tiles: east or west along a leg, south between legs.
QPoint panStep(int pan)
{
    const int leg = pan / (LegLength + 1);
    if (pan % (LegLength + 1) == LegLength)
        return { 0, 1 };
    return { leg % 2 == 0 ? 1 : -1, 0 };
}

// What a side of the pairs does: a pan by a tile, and whether its grid is filled.
struct Walker
{
    QQuickWindow *window = nullptr;
    std::function<void(const QPoint &)> pan;
    std::function<bool()> filled;
};

// The walk; prints its figures on one line, or returns 1.
int walk(const Walker &walker)
{
    if (!QTest::qWaitForWindowExposed(walker.window) || !waitFor(walker.filled, WaitTimeoutMs))
        return 1;
    const qint64 startRss = statusKb("VmRSS");
    FramePolishTimer polish(walker.window);
    double lastMs = 0;
    for (int pan = 0; pan < Pans; ++pan) {
        polish.polishMs = -1.0;
        QElapsedTimer timer;
        timer.start();
        walker.pan(panStep(pan));
        const double panMs = timer.nsecsElapsed() / 1e6;
        if (!waitFor([&polish] { return polish.polishMs >= 0; }, WaitTimeoutMs)
            || !waitFor(walker.filled, WaitTimeoutMs))
            return 1;
        if (pan >= Pans - TimedPans)
            lastMs += panMs + polish.polishMs;
    }
    printf("start_rss_kb=%lld rss_kb=%lld hwm_kb=%lld anon_kb=%lld file_kb=%lld step_ms=%.3f\n",
           startRss, statusKb("VmRSS"), statusKb("VmHWM"), statusKb("RssAnon"), statusKb("RssFile"),
           lastMs / TimedPans);
    fflush(stdout);
    return 0;
}

QQuickView *applicationView()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            return view;
    }
    return nullptr;
}

// Ours: the program as it starts from the home folder given in HOME, on its grid of the cells.
int walkOurs(int argc, char **argv, int cells)
{
    Zorvi app(argc, argv);
    app.setup();
    QQuickView *view = applicationView();
    if (!view || view->status() != QQuickView::Ready)
        return 1;
    auto *model = qobject_cast<MapAreaModel *>(
        view->rootContext()->contextProperty(QStringLiteral("mapAreaModel")).value<QObject *>());
    if (!model || model->rowsCount() * model->colsCount() != cells)
        return 1;
    Walker walker;
    walker.window = view;
    walker.pan = [model](const QPoint &step) {
        const QPoint centre = model->centerPos() + step * TilePixels;
        model->setCenterToPixelPos(centre.x(), centre.y());
    };
    walker.filled = [model] { return cellsFilled(model); };
    const int result = walk(walker);
    // Ends through the program's own quit road.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return result;
}

// The stored tiles by their column and row in the stored block (rows counted southwards),
// read one at a time by a bare SELECT and decoded.
class StoredTileProvider : public QQuickImageProvider
{
public:
    explicit StoredTileProvider(const QString &database)
        : QQuickImageProvider(QQuickImageProvider::Image)
        , m_select(database, "SELECT tile FROM tiles WHERE rowid = ?")
    {
        readRowIds(database);
    }

    bool isReady() const { return m_select.get() && m_rowIds.size() == StoredCols * StoredRows; }

    QImage requestImage(const QString &id, QSize *size, const QSize &) override
    {
        QImage image;
        sqlite3_stmt *select = m_select.get();
        sqlite3_bind_int64(select, 1, m_rowIds.value(id, -1));
        if (sqlite3_step(select) == SQLITE_ROW) {
            image = QImage::fromData(static_cast<const uchar *>(sqlite3_column_blob(select, 0)),
                                     sqlite3_column_bytes(select, 0), "PNG");
        }
        sqlite3_reset(select);
        if (size)
            *size = image.size();
        return image;
    }

private:
    // The block's corners give the cells' width; each tile's corner its column and row.
    void readRowIds(const QString &database)
    {
        const BareStatement query(database, "SELECT rowid, lower_left_x, lower_left_y FROM tiles");
        sqlite3_stmt *corners = query.get();
        struct Corner
        {
            qint64 rowId;
            double x, y;
        };
        std::vector<Corner> tiles;
        double west = HUGE_VAL;
        double east = -HUGE_VAL;
        double north = -HUGE_VAL;
        while (sqlite3_step(corners) == SQLITE_ROW) {
            tiles.push_back({ sqlite3_column_int64(corners, 0), sqlite3_column_double(corners, 1),
                              sqlite3_column_double(corners, 2) });
            west = std::min(west, tiles.back().x);
            east = std::max(east, tiles.back().x);
            north = std::max(north, tiles.back().y);
        }
        const double width = (east - west) / (StoredCols - 1);
        for (const Corner &tile : tiles) {
            m_rowIds.insert(BareTileGrid::cellId(int(std::lround((tile.x - west) / width)),
                                                 int(std::lround((north - tile.y) / width))),
                            tile.rowId);
        }
    }

    BareStatement m_select;
    QHash<QString, qint64> m_rowIds;
};

// The bare baseline: the grid of the same cells in a window of the program's size, its middle
// cell on the stored block's middle, where the program starts.
int walkBare(int argc, char **argv, int rows, int cols)
{
    QGuiApplication application(argc, argv);
    QQuickView view;
    auto *provider = new StoredTileProvider(
        QDir(settingsFolder(qEnvironmentVariable("HOME"))).filePath(QStringLiteral("wms.db")));
    view.engine()->addImageProvider(QLatin1String(BareProvider), provider);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    view.resize(screen.size().boundedTo(QSize(1024, 768)));
    BareTileGrid grid(&view, rows, cols, { QLatin1String(BareProvider) }, true);
    if (!provider->isReady() || !grid.isReady())
        return 1;
    grid.pan(StoredCols / 2 - cols / 2, StoredRows / 2 - rows / 2);
    view.show();
    Walker walker;
    walker.window = &view;
    walker.pan = [&grid](const QPoint &step) { grid.pan(step.x(), step.y()); };
    walker.filled = [&grid] { return grid.cellsFilled(); };
    return walk(walker);
}

struct WalkFigures
{
    bool ok = false;
    QHash<QString, double> values;
};

WalkFigures walkInChild(bool bare, int rows, int cols)
{
    WalkFigures figures;
    if (!writeStartSettings(*home, rows, cols))
        return figures;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), *home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), *runtime);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                { QLatin1String(RunOption), bare ? QStringLiteral("bare") : QStringLiteral("ours"),
                  QString::number(rows), QString::number(cols) });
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
    const int rows = int(state.range(0));
    const int cols = int(state.range(1));
    PairedRatio rss;
    PairedRatio step;
    QHash<QString, QVector<double>> figures;
    bool oursFirst = true;
    for (auto _ : state) {
        WalkFigures ours;
        WalkFigures bare;
        for (bool bareSide : { !oursFirst, oursFirst }) {
            QElapsedTimer timer;
            timer.start();
            (bareSide ? bare : ours) = walkInChild(bareSide, rows, cols);
            if (!bareSide)
                state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        }
        oursFirst = !oursFirst;
        if (!ours.ok || !bare.ok) {
            state.SkipWithError("a walk did not finish");
            return;
        }
        const QString rssKey = QStringLiteral("rss_kb");
        const QString stepKey = QStringLiteral("step_ms");
        rss.add(ours.values.value(rssKey), bare.values.value(rssKey));
        step.add(ours.values.value(stepKey), bare.values.value(stepKey));
        for (const QString &key : { QStringLiteral("start_rss_kb"), QStringLiteral("hwm_kb"),
                                    QStringLiteral("anon_kb"), QStringLiteral("file_kb") }) {
            figures[QStringLiteral("ours_") + key] << ours.values.value(key);
            figures[QStringLiteral("bare_") + key] << bare.values.value(key);
        }
    }
    rss.report(state, "rss_", "_MB", 1.0 / 1024);
    step.report(state, "step_", "_ms", 1.0);
    for (auto figure = figures.cbegin(); figure != figures.cend(); ++figure) {
        QString name = figure.key();
        name.replace(QLatin1String("_kb"), QLatin1String("_MB"));
        state.counters[name.toStdString()] = PairedRatio::median(figure.value()) / 1024;
    }
}
BENCHMARK(BM_PanMemory)
    ->Args({ 5, 7 })
    ->Args({ 11, 11 })
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Frames are paced by the clock rather than by a display's vsync.
    qputenv("QSG_RENDER_LOOP", "basic");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (argc == 5 && qstrcmp(argv[1], RunOption) == 0) {
        if (qstrcmp(argv[2], "bare") == 0)
            return walkBare(argc, argv, atoi(argv[3]), atoi(argv[4]));
        return walkOurs(argc, argv, atoi(argv[3]) * atoi(argv[4]));
    }
    QGuiApplication application(argc, argv);
    QTemporaryDir work;
    QString path = work.path();
    home = &path;
    QTemporaryDir runtimeDir;
    QString runtimePath = runtimeDir.path();
    runtime = &runtimePath;
    if (!writeSettings(path) || !fillDatabase(settingsFolder(path))) {
        fprintf(stderr, "bench_panmemory: the tile database could not be filled\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
