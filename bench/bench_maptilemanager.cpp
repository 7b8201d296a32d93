// The tile broker on the road of stored tiles.
//
// JumpToStored: what the user sees after a jump offline, in the program's objects with Base.qml
// on an 11 × 11 grid: from the jump (a new centre far away, set as the pages set it) to the
// first frame that shows a stored tile of the new place, against a bare baseline in the same
// window: one prepared SELECT of a stored tile, its PNG decoded by the image provider of one
// QML Image whose source is set, up to the frame that shows it. Pairs interleaved; reported:
// the median ratio with min and max, both medians (ours_ms, bare_ms), the machine's load, and
// jump_ms, the median of the jump call itself on the GUI thread (goal: ratio <= 2, jump_ms <= 1).
// Each jump goes to the next of four places whose tiles the memory cache no longer holds.
//
// StoredGrid: an 11 × 11 grid of tiles that the database holds, asked for as the grid models
// ask, the 5 × 4 cells on screen first from the centre out, with the database on its own
// thread; from requestTiles to the first tileArrived, to the last of the cells on screen and to the
// last of the grid. Each round also reads the same blobs in the same order with one prepared
// statement on an open connection and decodes them, timed to the same three points, which is
// the limit. Counters, averaged over the rounds: first_ms, visible_ms, last_ms and their bare_*,
// and the ratios first_ratio and visible_ratio (goal <= 1.3) and ratio for the whole grid. The
// argument picks the tiles: 0 plain (cheap to decode), 1 with the texture of a real map.
// Each round clears the cache first, as a move to a new area does; the decodes then take their
// pixels from the buffers the tile image pool kept, as the bare loop decodes into memory it has
// just freed.
//
// CacheHit: a grid whose tiles are all in the memory cache, from requestTiles to the indices,
// and the image provider's cachedImage; per tile.
//
// Run by hand on a display, headless under Xvfb:  xvfb-run -a -s "-screen 0 1024x768x24"
// bench_maptilemanager --benchmark_filter=JumpToStored

#include "app/mapareamodel.h"
#include "bench/benchtileroad.h"
#include "bench/pairedratio.h"
#include "bench/shellbench.h"
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "shellobjects.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int GridSide = 11;
constexpr int GridTiles = GridSide * GridSide;
constexpr int VisibleCols = 5;
constexpr int VisibleRows = 4;
constexpr int VisibleTiles = VisibleCols * VisibleRows;
constexpr int FirstVisibleCol = (GridSide - VisibleCols) / 2;
constexpr int FirstVisibleRow = (GridSide - VisibleRows) / 2;
constexpr double TileWidth = 2560.0;

QByteArray plainPng(int seed)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(qRgb(seed % 256, 200, 120));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A layer of one server, a database holding its 11 × 11 grid, and the broker, built as the
// program builds them.
struct Fixture
{
    explicit Fixture(bool mapLike)
    {
        QList<QueuedTile> rows;
        for (const MapTile &tile : grid()) {
            const int seed = rows.size();
            rows.append({ mapLike ? mapLikePng(seed) : plainPng(seed), road.client->name(),
                          road.layer->name(), tile.lowerLeft(), road.layer->scale() });
        }
        database().writeTiles(rows);
        road.start();
    }

    // The cells on screen first, from the centre out, then the others row by row.
    QList<MapTile> grid() const
    {
        const QList<MapTile> tiles
            = MapTile::tilesForView(road.layer, road.layer->center(), GridSide, GridSide);
        QList<int> order;
        for (int i = 0; i < tiles.size(); ++i)
            order.append(i);
        const auto distance = [](int i) {
            const int column = i % GridSide;
            const int row = i / GridSide;
            const bool visible = column >= FirstVisibleCol && column < FirstVisibleCol + VisibleCols
                && row >= FirstVisibleRow && row < FirstVisibleRow + VisibleRows;
            const int dx = column - GridSide / 2;
            const int dy = row - GridSide / 2;
            return visible ? dx * dx + dy * dy : GridTiles * GridTiles;
        };
        std::stable_sort(order.begin(), order.end(),
                         [&distance](int a, int b) { return distance(a) < distance(b); });
        QList<MapTile> sorted;
        for (const int i : qAsConst(order))
            sorted.append(tiles.at(i));
        return sorted;
    }
    MapTileManager &tiles() const { return *road.services->tileManager(); }
    MapTileDatabaseManager &database() const { return *road.services->databaseManager(); }

    BenchTileRoad road { QUrl(), 300000, 6600000, 500000, 6800000, TileWidth };
};

Fixture &fixture(bool mapLike)
{
    static Fixture plain(false);
    static Fixture textured(true);
    return mapLike ? textured : plain;
}

// When the first tile, the last of the cells on screen and the last of the grid were done.
struct Milestones
{
    qint64 firstNs = 0;
    qint64 visibleNs = 0;
    qint64 lastNs = 0;

    void reached(int done, qint64 ns)
    {
        if (done == 1)
            firstNs = ns;
        if (done == VisibleTiles)
            visibleNs = ns;
        if (done == GridTiles)
            lastNs = ns;
    }
};

// One prepared statement on an open connection, bound, stepped and decoded tile after tile on
// this thread.
Milestones bareRead(const Fixture &f)
{
    const QList<MapTile> grid = f.grid();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(f.database().fileName().toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    Milestones milestones;
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT tile FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                       "lower_left_y=? AND scale=? LIMIT 1;",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, "bench", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "base", -1, SQLITE_STATIC);
    int decoded = 0;
    for (const MapTile &tile : grid) {
        sqlite3_bind_double(statement, 3, double(float(tile.lowerLeft().easting)));
        sqlite3_bind_double(statement, 4, double(float(tile.lowerLeft().northing)));
        sqlite3_bind_double(statement, 5, double(float(tile.scale())));
        if (sqlite3_step(statement) == SQLITE_ROW) {
            QImage image;
            image.loadFromData(static_cast<const uchar *>(sqlite3_column_blob(statement, 0)),
                               sqlite3_column_bytes(statement, 0), "PNG");
            decoded += image.isNull() ? 0 : 1;
            milestones.reached(decoded, timer.nsecsElapsed());
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return decoded == GridTiles ? milestones : Milestones();
}

void StoredGrid(benchmark::State &state)
{
    Fixture &f = fixture(state.range(0) == 1);
    int announced = 0;
    Milestones broker;
    QElapsedTimer timer;
    const QMetaObject::Connection counting
        = QObject::connect(&f.tiles(), &MapTileManager::tileArrived, [&](const MapTile &) {
              broker.reached(++announced, timer.nsecsElapsed());
          });
    std::map<std::string, double> sums;
    const auto add = [&sums](const char *name, double value) { sums[name] += value; };
    for (auto _ : state) {
        f.tiles().clearCache();
        const QList<MapTile> grid = f.grid();
        announced = 0;
        timer.start();
        f.tiles().requestTiles(grid);
        while (announced < GridTiles)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(broker.lastNs / 1e9);
        const Milestones bare = bareRead(f);
        if (bare.lastNs <= 0) {
            state.SkipWithError("the bare read did not find every tile");
            break;
        }
        add("first_ms", broker.firstNs / 1e6);
        add("visible_ms", broker.visibleNs / 1e6);
        add("last_ms", broker.lastNs / 1e6);
        add("bare_first_ms", bare.firstNs / 1e6);
        add("bare_visible_ms", bare.visibleNs / 1e6);
        add("bare_ms", bare.lastNs / 1e6);
        add("first_ratio", double(broker.firstNs) / double(bare.firstNs));
        add("visible_ratio", double(broker.visibleNs) / double(bare.visibleNs));
        add("ratio", double(broker.lastNs) / double(bare.lastNs));
    }
    QObject::disconnect(counting);
    for (const auto &sum : sums)
        state.counters[sum.first]
            = benchmark::Counter(sum.second, benchmark::Counter::kAvgIterations);
}
BENCHMARK(StoredGrid)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void CacheHit(benchmark::State &state)
{
    Fixture &f = fixture(true);
    const QList<MapTile> grid = f.grid();
    QList<uint> keys;
    for (const MapTile &tile : grid)
        keys.append(tile.hash());
    f.tiles().requestTiles(grid);
    while (!f.tiles().isCached(keys.last()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        const QList<int> served = f.tiles().requestTiles(grid);
        for (const uint key : qAsConst(keys)) {
            const QImage image = f.tiles().cachedImage(key);
            benchmark::DoNotOptimize(image.constBits());
        }
        if (served.size() != GridTiles) {
            state.SkipWithError("a tile was not cached");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * GridTiles);
}
BENCHMARK(CacheHit)->Unit(benchmark::kMicrosecond);

constexpr int JumpPlaces = 4;
// Tiles stored around each place: the grid and a tile of margin.
constexpr int StoredSide = GridSide + 2;
// Tiles of 800 m, so that four places a grid and more apart lie within the layer's 200 km.
constexpr double JumpScale = 4.4194173824;
constexpr int JumpTimeoutMs = 10000;
const QString JumpMap = QStringLiteral("Jump map");
const char JumpMapSettings[]
    = "[Jump map]\ntype=baseMap\nepsg=3067\nbaseCoordLat=0\nbaseCoordLon=0\n"
      "layer\\size=1\nlayer\\1\\name=demo\nlayer\\1\\wms=Demo 3067\n"
      "layer\\1\\scales=4.4194173824\n";

// The stored tile at the centre of a place, read and decoded as a bare program would: one
// statement prepared once on its own connection, bound and stepped per image.
class BareTileProvider : public QQuickImageProvider
{
public:
    BareTileProvider(const QString &file, const QList<MapTile> &centres)
        : QQuickImageProvider(QQuickImageProvider::Image)
        , m_centres(centres)
    {
        sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(m_db,
                           "SELECT tile FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                           "lower_left_y=? AND scale=? LIMIT 1;",
                           -1, &m_statement, nullptr);
    }
    ~BareTileProvider() override
    {
        sqlite3_finalize(m_statement);
        sqlite3_close(m_db);
    }

    // The id is "<count>/<place>": a new URL each time, so that QML's own cache never answers.
    QImage requestImage(const QString &id, QSize *size, const QSize &) override
    {
        const MapTile &tile = m_centres.at(id.section(QLatin1Char('/'), 1).toInt());
        const QByteArray server = tile.layer()->wmsClient()->name().toUtf8();
        const QByteArray layer = tile.layer()->name().toUtf8();
        sqlite3_bind_text(m_statement, 1, server.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(m_statement, 2, layer.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_double(m_statement, 3, double(float(tile.lowerLeft().easting)));
        sqlite3_bind_double(m_statement, 4, double(float(tile.lowerLeft().northing)));
        sqlite3_bind_double(m_statement, 5, double(float(tile.scale())));
        QImage image;
        if (sqlite3_step(m_statement) == SQLITE_ROW)
            image.loadFromData(static_cast<const uchar *>(sqlite3_column_blob(m_statement, 0)),
                               sqlite3_column_bytes(m_statement, 0), "PNG");
        sqlite3_reset(m_statement);
        if (size)
            *size = image.size();
        return image;
    }

private:
    QList<MapTile> m_centres;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

// The program's objects and Base.qml in a window over a database that holds the tiles around
// four places far apart, and a bare Image above the map.
struct JumpShell
{
    bool build()
    {
        QFile map(folder.filePath(QStringLiteral("map_settings.ini")));
        if (!QFile::copy(QStringLiteral(ZORVI_QML_TEST_DATA "/wms_settings.ini"),
                         folder.filePath(QStringLiteral("wms_settings.ini")))
            || !map.open(QIODevice::WriteOnly) || map.write(JumpMapSettings) < 0)
            return false;
        map.close();
        objects = std::make_unique<ShellObjects>(folder.path(), GridSide, GridSide);
        objects->showMap(JumpMap, 61.3, 25.1, JumpScale);
        if (!fillDatabase())
            return false;
        model()->setCenterToLatLon(places.first().x(), places.first().y());
        view = std::make_unique<QQuickView>();
        objects->publish(view->engine(), 800, 480);
        view->engine()->addImageProvider(
            QStringLiteral("bare"),
            new BareTileProvider(objects->objects().databaseManager()->fileName(), centres));
        QObject::connect(view.get(), &QQuickWindow::frameSwapped, [this] { ++frames; });
        view->setSource(QUrl(QStringLiteral("qrc:/qml/Base.qml")));
        if (view->status() != QQuickView::Ready)
            return false;
        QQmlComponent component(view->engine());
        component.setData("import QtQuick 2.0\nImage { z: 1000; width: 256; height: 256; "
                          "smooth: false }",
                          QUrl());
        bare.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!bare)
            return false;
        bare->setParentItem(view->contentItem());
        view->show();
        return QTest::qWaitForWindowExposed(view.get())
            && !objects->objects().tileManager()->wmsInUse()
            && waitFor([this] { return cellsFilled(model()); }, JumpTimeoutMs);
    }

    // Four places a grid and more apart inside the demo layer, each with its tiles stored.
    bool fillDatabase()
    {
        const Layer *layer = model()->getCurrentLayer();
        const double step = 2 * StoredSide * layer->tileWidth();
        const QPointF middle(400000, 6800000);
        const QPointF offsets[JumpPlaces] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, 1 } };
        QList<QueuedTile> rows;
        for (const QPointF &offset : offsets) {
            const QPointF point = middle + offset * step / 2;
            places.append(model()->northEastToLatLon(int(point.x()), int(point.y())));
            const GeoCoordinate centre(places.last().x(), places.last().y());
            centres.append(MapTile::tilesForView(layer, centre, 1, 1).first());
            for (const MapTile &tile : MapTile::tilesForView(layer, centre, StoredSide, StoredSide))
                rows.append({ mapLikePng(rows.size()), layer->wmsClient()->name(), layer->name(),
                              tile.lowerLeft(), tile.scale() });
        }
        return objects->objects().databaseManager()->writeTiles(rows) == rows.size();
    }

    MapAreaModel *model() { return objects->objects().mapAreaModel(); }

    // Seconds from the call to the first frame swapped after shown() holds, -1 on a timeout.
    double untilFrameAfter(const std::function<void()> &call, const std::function<bool()> &shown)
    {
        QElapsedTimer timer;
        timer.start();
        call();
        if (!waitFor(shown, JumpTimeoutMs))
            return -1.0;
        const int before = frames;
        if (!waitFor([this, before] { return frames > before; }, JumpTimeoutMs))
            return -1.0;
        return timer.nsecsElapsed() / 1e9;
    }

    QTemporaryDir folder;
    std::unique_ptr<ShellObjects> objects;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<QQuickItem> bare;
    // (latitude, longitude) of the places, and the tile at the centre of each.
    QList<QPointF> places;
    QList<MapTile> centres;
    int frames = 0;
};

// A cell of the grid shows a tile: QML's delegate has taken its URL, and with it the image.
bool cellShown(const QAbstractItemModel *model, const QModelIndex &first, const QModelIndex &last)
{
    for (int cell = first.row(); cell <= last.row(); ++cell) {
        if (!model->data(model->index(cell, 0), MapAreaModel::ImageUrlRole).toString().isEmpty())
            return true;
    }
    return false;
}

void JumpToStored(benchmark::State &state)
{
    JumpShell shell;
    if (!shell.build()) {
        state.SkipWithError("the shell did not show its first place");
        return;
    }
    MapAreaModel *model = shell.model();
    MapTileManager *tiles = shell.objects->objects().tileManager();
    int place = 0;
    int bareCount = 0;
    QVector<double> jumpSeconds;
    const auto ours = [&]() {
        place = (place + 1) % JumpPlaces;
        tiles->clearCache();
        bool shown = false;
        const QMetaObject::Connection watching
            = QObject::connect(model, &QAbstractItemModel::dataChanged,
                               [&](const QModelIndex &first, const QModelIndex &last) {
                                   shown = shown || cellShown(model, first, last);
                               });
        const QPointF to = shell.places.at(place);
        double jump = 0.0;
        const double seconds = shell.untilFrameAfter(
            [&] { jump = secondsOf([&] { model->setCenterToLatLon(to.x(), to.y()); }); },
            [&] { return shown; });
        QObject::disconnect(watching);
        jumpSeconds.append(jump);
        const bool filled = waitFor([model] { return cellsFilled(model); }, JumpTimeoutMs);
        return filled ? seconds : -1.0;
    };
    const auto bare = [&]() {
        const QString source = QStringLiteral("image://bare/%1/%2").arg(++bareCount).arg(place);
        return shell.untilFrameAfter([&] { shell.bare->setProperty("source", QUrl(source)); },
                                     [&] { return shell.bare->property("status").toInt() == 1; });
    };
    const PairedRatio pairs = runPairs(state, ours, bare);
    pairs.report(state);
    state.counters["jump_ms"] = PairedRatio::median(jumpSeconds) * 1e3;
}
BENCHMARK(JumpToStored)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    // Frames are paced by the clock rather than by a display's vsync, and drawn by the software
    // backend unless QT_QUICK_BACKEND says otherwise.
    qputenv("QSG_RENDER_LOOP", "basic");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
