// The QML shell on an 11 x 11 grid with every tile in the tile database (offline):
//   BM_FlickFramesPerSecond: frames per second while a finger flicks the map across the view;
//   BM_ZoomTapToGrid: time from a tap on the zoom-in button to the first frame that shows the
//   grid of the new step (the 300 ms zoom animation included);
//   BM_PanOneTile: a pan by one tile over cached tiles with both overlays shown, as the GUI
//   thread spends it: the models' rebuild with every QML reaction to it (bindings, images from
//   the providers), then the next frame up to the end of its polish (the layout of the cells).
//   Against a bare baseline in interleaved pairs (the median of the per-pair ratios with their
//   min and max, and the machine's load): three grids of 11 x 11 Image cells in a window of the
//   same size, shifted by a tile through their bindings (the column that leaves takes the new
//   sources) and served from image providers of cached QImages (bench/baretilegrid.h), timed
//   the same way.
//
// Run by hand on a display, headless under Xvfb:  xvfb-run -a -s "-screen 0 1024x768x24"
// bench_qmlshell. The tile database is filled with generated tiles before the runs.

#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "bench/baretilegrid.h"
#include "bench/pairedratio.h"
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
#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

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

// The cells of the bare grids: the stored tiles' images, decoded once and kept.
class CachedTileProvider : public QQuickImageProvider
{
public:
    explicit CachedTileProvider(int firstIndex)
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
        // The columns of both positions of the pan.
        for (int row = 0; row < GridSize; ++row) {
            for (int column = 0; column <= GridSize; ++column) {
                m_images.insert(BareTileGrid::cellId(column, row),
                                QImage::fromData(tilePng(firstIndex++), "PNG"));
            }
        }
    }

    QImage requestImage(const QString &id, QSize *size, const QSize &) override
    {
        const QImage image = m_images.value(id);
        if (size)
            *size = image.size();
        return image;
    }

private:
    QHash<QString, QImage> m_images;
};

// The bare baseline in a window of its own of the shell's size: the three grids of 11 × 11 cells
// served from the cached images of three providers.
struct BareShell
{
    BareShell()
    {
        const QStringList providers { QStringLiteral("barebase"), QStringLiteral("barelayer"),
                                      QStringLiteral("barelayer2") };
        for (int i = 0; i < providers.size(); ++i)
            view.engine()->addImageProvider(providers.at(i),
                                            new CachedTileProvider(i * GridSize * (GridSize + 1)));
        view.resize(shell->view->size());
        grid = std::make_unique<BareTileGrid>(&view, GridSize, GridSize, providers);
        QObject::connect(&view, &QQuickWindow::frameSwapped, [this] { ++frames; });
    }

    bool show()
    {
        view.show();
        return grid->isReady() && QTest::qWaitForWindowExposed(&view)
            && waitFor([this] { return grid->cellsFilled(); }, WaitTimeoutMs);
    }

    QQuickView view;
    std::unique_ptr<BareTileGrid> grid;
    int frames = 0;
};

// One bare pan of a tile east or west; the GUI thread's time for it in ms, or -1.
double barePanOneTile(BareShell &bare, FramePolishTimer &polishTimer, int step, double *modelsMs,
                      double *polishMs)
{
    const int framesBefore = bare.frames;
    polishTimer.polishMs = -1.0;
    QElapsedTimer timer;
    timer.start();
    bare.grid->pan(step, 0);
    *modelsMs = timer.nsecsElapsed() / 1e6;
    if (!waitFor([&] { return bare.frames > framesBefore && polishTimer.polishMs >= 0; },
                 WaitTimeoutMs)
        || !bare.grid->cellsFilled())
        return -1.0;
    *polishMs = polishTimer.polishMs;
    return *modelsMs + *polishMs;
}

// Ours against the bare grids in interleaved pairs. Also the means of ours' two parts, the
// models' rebuild with the QML reactions (models_ms) and the frame's polish (polish_ms), and
// the same of the bare pan.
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
    BareShell bare;
    FramePolishTimer barePolishTimer(&bare.view);
    if (!bare.show()) {
        state.SkipWithError("the bare grids did not load");
        return;
    }
    double modelsTotal = 0;
    double polishTotal = 0;
    double bareModelsTotal = 0;
    double barePolishTotal = 0;
    int step = 256;
    int bareStep = 1;
    const PairedRatio pairs = runPairs(
        state,
        [&] {
            const double ms = panOneTile(polishTimer, step, &models, &polish);
            step = -step;
            modelsTotal += models;
            polishTotal += polish;
            return ms < 0 || !gridFilled() ? -1.0 : ms / 1000.0;
        },
        [&] {
            const double ms = barePanOneTile(bare, barePolishTimer, bareStep, &models, &polish);
            bareStep = -bareStep;
            bareModelsTotal += models;
            barePolishTotal += polish;
            return ms < 0 ? -1.0 : ms / 1000.0;
        });
    pairs.report(state);
    const double pans = std::max(pairs.pairs(), 1);
    state.counters["models_ms"] = modelsTotal / pans;
    state.counters["polish_ms"] = polishTotal / pans;
    state.counters["bare_models_ms"] = bareModelsTotal / pans;
    state.counters["bare_polish_ms"] = barePolishTotal / pans;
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
