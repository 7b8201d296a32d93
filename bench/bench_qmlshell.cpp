// The QML shell on an 11 x 11 grid with every tile in the tile database (offline):
//   BM_FlickFramesPerSecond: frames per second while a finger flicks the map across the view;
//   BM_ZoomTapToGrid: time from a tap on the zoom-in button to the first frame that shows the
//   grid of the new step (the 300 ms zoom animation included);
//   BM_PanOneTile: a pan by one tile over cached tiles with both overlays shown, as the GUI
//   thread spends it: the models' rebuild with every QML reaction to it (bindings, images from
//   the providers), then the next frame up to the end of its polish (the layout of the cells).
//
// Run by hand on a display, headless under Xvfb:  xvfb-run -a -s "-screen 0 1024x768x24"
// bench_qmlshell. The tile database is filled with generated tiles before the runs.

#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "bench/shellbench.h"
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "shellobjects.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/queuedtile.h"
#include "tiles/wmsclient.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <benchmark/benchmark.h>

namespace {

constexpr int GridSize = 11;
// Rows and columns of tiles stored around the centre at every scale: the grid and a margin
// for the flicks.
constexpr int StoredSize = 21;
constexpr double Latitude = 61.3;
constexpr double Longitude = 25.1;
constexpr double MiddleScale = 70.7106781187;
constexpr int FlickSteps = 40;
constexpr int FlickStepMs = 16;
constexpr int WaitTimeoutMs = 10000;
constexpr int ReRequestSettleMs = 800;
const QString MapName = QStringLiteral("Demo ETRS-TM35FIN");
const QString OverlayName = QStringLiteral("Demo overlay");

struct Shell
{
    QTemporaryDir folder;
    ShellObjects *objects = nullptr;
    QQuickView *view = nullptr;
    int frames = 0;
};

Shell *shell = nullptr;

QByteArray tilePng(int index)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 60, 230));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::darkGray, 2));
    painter.drawRect(0, 0, 255, 255);
    painter.drawLine(0, 128, 255, 128);
    painter.drawText(QRect(0, 0, 256, 120), Qt::AlignCenter, QString::number(index));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void fillDatabase(ShellObjects *objects)
{
    Map *map = objects->objects().mapManager()->getMap(MapName);
    int index = 0;
    for (const Layer *layer : map->layers()) {
        for (double scale : layer->scales()) {
            map->setScale(scale);
            const Layer *current = map->currentLayer();
            QList<QueuedTile> rows;
            for (const MapTile &tile : MapTile::tilesForView(
                     current, GeoCoordinate(Latitude, Longitude), StoredSize, StoredSize)) {
                rows.append({ tilePng(index++), current->wmsClient()->name(), current->name(),
                              tile.lowerLeft(), tile.scale() });
            }
            objects->objects().databaseManager()->writeTiles(rows);
        }
    }
}

QQuickItem *shellItem(const char *name)
{
    return shell->view->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
}

bool buildShell()
{
    shell = new Shell;
    const QDir data(QStringLiteral(ZORVI_QML_TEST_DATA));
    for (const QString &name :
         { QStringLiteral("wms_settings.ini"), QStringLiteral("map_settings.ini") })
        QFile::copy(data.filePath(name), shell->folder.filePath(name));
    shell->objects = new ShellObjects(shell->folder.path(), GridSize, GridSize);
    fillDatabase(shell->objects);
    shell->objects->showMap(MapName, Latitude, Longitude, MiddleScale);
    for (LayerAreaModel *overlay :
         { shell->objects->objects().layerModel(), shell->objects->objects().layerModel2() }) {
        overlay->setMap(OverlayName);
        overlay->enable();
    }
    shell->view = new QQuickView;
    shell->objects->publish(shell->view->engine(), 800, 480);
    QObject::connect(shell->view, &QQuickWindow::frameSwapped, [] { ++shell->frames; });
    shell->view->setSource(QUrl(QStringLiteral("qrc:/qml/Base.qml")));
    if (shell->view->status() != QQuickView::Ready)
        return false;
    shell->view->show();
    return QTest::qWaitForWindowExposed(shell->view);
}

void flick(int fromX, int toX)
{
    const int y = 240;
    QTest::mousePress(shell->view, Qt::LeftButton, {}, QPoint(fromX, y));
    for (int step = 1; step <= FlickSteps; ++step) {
        const int x = fromX + (toX - fromX) * step / FlickSteps;
        QTest::mouseMove(shell->view, QPoint(x, y), FlickStepMs);
    }
    QTest::mouseRelease(shell->view, Qt::LeftButton, {}, QPoint(toX, y));
}

void BM_FlickFramesPerSecond(benchmark::State &state)
{
    bool leftwards = true;
    double frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const int before = shell->frames;
        QElapsedTimer timer;
        timer.start();
        flick(leftwards ? 700 : 100, leftwards ? 100 : 700);
        frames += shell->frames - before;
        seconds += timer.nsecsElapsed() / 1e9;
        leftwards = !leftwards;
        waitFor([] { return !shellItem("mapArea")->property("moving").toBool(); }, WaitTimeoutMs);
    }
    state.counters["fps"] = frames / seconds;
}

// Taps a zoom button and waits until the first frame after the grid of the new step came.
double zoomTap(int button)
{
    QQuickItem *buttons = shellItem("zoomButtons");
    QQuickItem *image = buttons->childItems().at(button);
    const QPoint centre
        = image->mapToScene(QPointF(image->width() / 2, image->height() / 2)).toPoint();
    bool gridShown = false;
    const QMetaObject::Connection connection
        = QObject::connect(shell->objects->objects().mapAreaModel(), &MapAreaModel::gotFirstTile,
                           [&gridShown] { gridShown = true; });
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(shell->view, Qt::LeftButton, {}, centre);
    waitFor([&gridShown] { return gridShown; }, WaitTimeoutMs);
    const int framesBefore = shell->frames;
    waitFor([framesBefore] { return shell->frames > framesBefore; }, WaitTimeoutMs);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    waitFor([] { return shellItem("mapArea")->property("interactive").toBool(); }, WaitTimeoutMs);
    // The re-request 400 ms after the animation announces the grid once more.
    QTest::qWait(ReRequestSettleMs);
    return seconds;
}

void BM_ZoomTapToGrid(benchmark::State &state)
{
    for (auto _ : state) {
        state.SetIterationTime(zoomTap(0));
        zoomTap(1);
    }
}

// Times a frame's start (the window's update request) to its end of animating, which comes after
// the polish of the items.
bool gridFilled()
{
    ZorviObjects &objects = shell->objects->objects();
    return cellsFilled(objects.mapAreaModel()) && cellsFilled(objects.layerModel())
        && cellsFilled(objects.layerModel2());
}

// One pan of a tile east or west; the GUI thread's time for it in ms, or -1.
double panOneTile(FramePolishTimer &polishTimer, int step, double *modelsMs, double *polishMs)
{
    MapAreaModel *model = shell->objects->objects().mapAreaModel();
    const QPoint centre = model->centerPos();
    const int framesBefore = shell->frames;
    polishTimer.polishMs = -1.0;
    QElapsedTimer timer;
    timer.start();
    model->setCenterToPixelPos(centre.x() + step, centre.y());
    *modelsMs = timer.nsecsElapsed() / 1e6;
    if (!waitFor([&] { return shell->frames > framesBefore && polishTimer.polishMs >= 0; },
                 WaitTimeoutMs))
        return -1.0;
    *polishMs = polishTimer.polishMs;
    return *modelsMs + *polishMs;
}

void BM_PanOneTile(benchmark::State &state)
{
    FramePolishTimer polishTimer(shell->view);
    // The tiles of both positions come from the database once, then stay in memory.
    double models = 0;
    double polish = 0;
    for (int step : { 256, -256 }) {
        panOneTile(polishTimer, step, &models, &polish);
        waitFor(gridFilled, WaitTimeoutMs);
    }
    double modelsTotal = 0;
    double polishTotal = 0;
    int step = 256;
    for (auto _ : state) {
        const double ms = panOneTile(polishTimer, step, &models, &polish);
        if (ms < 0 || !gridFilled()) {
            state.SkipWithError("a pan did not show its whole grid at once");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        modelsTotal += models;
        polishTotal += polish;
        step = -step;
    }
    state.counters["models_ms"] = benchmark::Counter(modelsTotal / state.iterations());
    state.counters["polish_ms"] = benchmark::Counter(polishTotal / state.iterations());
}

BENCHMARK(BM_FlickFramesPerSecond)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomTapToGrid)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanOneTile)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Without a display's vsync the threaded render loop steps animations by a whole refresh
    // interval per frame, so the zoom animation would run faster than the clock.
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!buildShell()) {
        fprintf(stderr, "bench_qmlshell: the shell did not load\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    delete shell->view;
    return 0;
}
