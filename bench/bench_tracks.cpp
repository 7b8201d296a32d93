// Tracks in the running program: the program's objects with its QML (Base.qml) in a window, a
// route of a 1M-point walk handed to its route list, its tiles shown through the image provider
// QML asks. Side by side with a bare baseline, in interleaved pairs (ours then bare, bare then
// ours, ...), quoting the median of the per-pair ratios with min and max and the machine's load:
// - FirstDraw: from the route's points handed over to every shown tile's Image holding its
//   image, against proj_trans_generic of the points and QPainter::drawLines of the line into an
//   image of the grid's size.
// - PanOneTile: after a one-tile pan east, from the redraw (its timer's delay left out) to the
//   exposed tiles' Images holding their images, against painting the exposed column's tiles with
//   QPainter from segments bucketed by tile beforehand.
// - Memory: the growth of the resident memory per point from before the points are made to the
//   route shown, each side in a fresh process, against the bare baseline's growth (the points,
//   their projection, the lines and the image).
// - Record: recording points one by one against a bare append with time and step.
// Also, without a baseline: the tile images kept while the map pans along a long route.
//
// Run by hand, headless: xvfb-run -a -s "-screen 0 1024x768x24" bench_tracks

#include "app/mapareamodel.h"
#include "bench/pairedratio.h"
#include "bench/shellbench.h"
#include "geo/projections.h"
#include "shellobjects.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/routemanager.h"
#include "tracks/trackmaptile.h"

#include <benchmark/benchmark.h>

#include <proj.h>

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

constexpr int GridRows = 5;
constexpr int GridCols = 7;
constexpr int TilePixels = 256;
constexpr int BigTrack = 1000000;
constexpr int WaitMs = 60000;
constexpr int SettleMs = 300;
constexpr double Latitude = 61.3;
constexpr double Longitude = 25.1;
// Tiles of some 2.3 km: the walk crosses some ten tiles each way.
constexpr double Scale = 8.8388347648;
constexpr int Epsg = 3067;
const QString MapName = QStringLiteral("Track map");
const char *const MemoryRunOption = "--memory-run";

const char MapSettings[] = "[Track map]\ntype=baseMap\nepsg=3067\nbaseCoordLat=0\nbaseCoordLon=0\n"
                           "layer\\size=1\nlayer\\1\\name=demo\nlayer\\1\\wms=Demo 3067\n"
                           "layer\\1\\scales=8.8388347648\n";

// A walk of steps of 5 to 10 m in random directions: every step passes the recording filters.
const QVector<GeoCoordinate> &walk()
{
    static const QVector<GeoCoordinate> points = []() {
        QVector<GeoCoordinate> list;
        list.reserve(BigTrack);
        QRandomGenerator random(11);
        double latitude = Latitude;
        double longitude = Longitude;
        double heading = 0.0;
        for (int i = 0; i < BigTrack; ++i) {
            list << GeoCoordinate(latitude, longitude);
            heading += (random.generateDouble() - 0.5) * 1.5;
            const double metres = 5.0 + 5.0 * random.generateDouble();
            latitude += std::cos(heading) * metres / 111320.0;
            longitude += std::sin(heading) * metres / (111320.0 * std::cos(latitude * M_PI / 180));
        }
        return list;
    }();
    return points;
}

qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// The program's objects in a folder of its own, its QML shown around the walk's start.
class Program
{
public:
    Program()
    {
        if (!m_folder.isValid() || !writeServersAndMaps(QDir(m_folder.path()), MapSettings))
            return;
        m_objects = std::make_unique<ShellObjects>(m_folder.path(), GridRows, GridCols);
        m_objects->showMap(MapName, Latitude, Longitude, Scale);
        m_objects->publish(m_view.engine(), 1024, 768);
        m_view.setSource(QUrl(QStringLiteral("qrc:/qml/Base.qml")));
        m_view.show();
        m_ready = m_view.status() == QQuickView::Ready && QTest::qWaitForWindowExposed(&m_view);
    }

    bool isReady() const { return m_ready; }
    void showStart() { m_objects->showMap(MapName, Latitude, Longitude, Scale); }
    MapAreaModel *model() { return m_objects->objects().mapAreaModel(); }
    RouteManager *routes() { return m_objects->objects().routeManager(); }

    // A route of the points, shown: its redraw run at once rather than after its timer.
    Track *showRoute(const QVector<GeoCoordinate> &points)
    {
        auto *route = new Track(model()->view(), QStringLiteral("routes"));
        route->setCoordinateVector(points, 0.0);
        routes()->addRoute(route);
        redraw(route);
        return route;
    }

    static void redraw(Track *route)
    {
        route->findChild<QTimer *>(QStringLiteral("redrawTimer"))->stop();
        route->redraw();
    }

    // Whether every row of the route has an Image in the window that holds its tile.
    bool shows(const Track *route)
    {
        if (!route->isCaughtUp() || route->rowCount() == 0)
            return false;
        QSet<QString> shown;
        collectRouteImages(m_view.contentItem(), &shown);
        for (quint64 key : route->rowKeys()) {
            if (!shown.contains(QString::number(key)))
                return false;
        }
        return true;
    }

    bool waitShown(const Track *route)
    {
        return waitFor([&] { return shows(route); }, WaitMs);
    }

    // Centres the map tiles east (west when negative) of the walk's start, and lets the
    // map's notices settle.
    void centreEastOfStart(int tiles)
    {
        const ProjectedPoint start = GeoCoordinate(Latitude, Longitude).toProjected(Epsg);
        model()->setCenterToGeoCoordinate(
            GeoCoordinate(start.easting + tiles * tileWidth(), start.northing, Epsg));
        waitFor([] { return false; }, SettleMs);
    }

    double tileWidth() { return layer()->tileWidth(); }
    const Layer *layer() { return model()->view()->getCurrentLayer(); }
    // The cells shown, as the track finds them.
    QList<quint64> shownCells()
    {
        return tileKeysAround(layer(), model()->view()->center(), GridRows, GridCols);
    }

    // The projected north-west corner of the grid.
    QPointF gridNorthWest()
    {
        const TrackGrid grid(*layer());
        const quint64 northWest = shownCells().value(0);
        return QPointF(grid.cellWest(TrackGrid::columnOfKey(northWest)),
                       grid.cellSouth(TrackGrid::rowOfKey(northWest)) + grid.tileWidth());
    }

private:
    // The keys of the route tiles the Images hold: the last part of their URLs starts with it.
    static void collectRouteImages(QQuickItem *item, QSet<QString> *keys)
    {
        const QUrl source = item->property("source").toUrl();
        if (source.scheme() == QLatin1String("image") && source.host() == QLatin1String("routes")
            && item->property("status").toInt() == 1) {
            const QString last = source.path().section(QLatin1Char('/'), -1);
            // The key is followed by random digits: every prefix is offered.
            for (int length = 1; length <= last.size(); ++length)
                keys->insert(last.left(length));
        }
        for (QQuickItem *child : item->childItems())
            collectRouteImages(child, keys);
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ShellObjects> m_objects;
    QQuickView m_view;
    bool m_ready = false;
};

Program *program = nullptr;

// The bare way: every point projected at once.
struct BareProjection
{
    QVector<double> x, y;

    void project(const QVector<GeoCoordinate> &points)
    {
        const int n = points.size();
        x.resize(n);
        y.resize(n);
        for (int i = 0; i < n; ++i) {
            x[i] = points.at(i).longitude();
            y[i] = points.at(i).latitude();
        }
        proj_trans_generic(Projections::forCurrentThread().transformation(Epsg), PJ_FWD, x.data(),
                           sizeof(double), size_t(n), y.data(), sizeof(double), size_t(n), nullptr,
                           0, 0, nullptr, 0, 0);
    }
};

// The line drawn whole into an image of the grid's size, which clips it.
QImage drawWhole(Program &shown, const QVector<GeoCoordinate> &points)
{
    BareProjection projected;
    projected.project(points);
    // Grid pixels: x east, y south from the grid's north-west corner.
    const QPointF northWest = shown.gridNorthWest();
    const double perPixel = shown.tileWidth() / TilePixels;
    const auto pixel = [&](int i) {
        return QPointF((projected.x[i] - northWest.x()) / perPixel,
                       (northWest.y() - projected.y[i]) / perPixel);
    };
    QVector<QLineF> lines(points.size() - 1);
    for (int i = 1; i < points.size(); ++i)
        lines[i - 1] = QLineF(pixel(i - 1), pixel(i));
    QImage image(GridCols * TilePixels, GridRows * TilePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter painter(&image);
    painter.setPen(TrackMapTile::pen());
    painter.drawLines(lines);
    return image;
}

void BM_FirstDraw(benchmark::State &state)
{
    if (!program->isReady()) {
        state.SkipWithError("the program did not start");
        return;
    }
    const QVector<GeoCoordinate> &points = walk();
    const auto ours = [&]() {
        QElapsedTimer timer;
        timer.start();
        Track *route = program->showRoute(points);
        const bool shown = program->waitShown(route);
        const double seconds = timer.nsecsElapsed() / 1e9;
        program->routes()->clearRoutes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown ? seconds : -1.0;
    };
    const auto bare = [&]() {
        return secondsOf([&] {
            QImage image = drawWhole(*program, points);
            benchmark::DoNotOptimize(image);
        });
    };
    runPairs(state, ours, bare).report(state);
}

// The segments of the walk by the cell of their start, in pixels from the cell's north-west
// corner.
struct BareTiles
{
    QHash<quint64, QVector<QLineF>> lines;

    void file(const Layer &layer, const QVector<GeoCoordinate> &points)
    {
        BareProjection projected;
        projected.project(points);
        const TrackGrid grid(layer);
        for (int i = 1; i < points.size(); ++i) {
            const qint64 column = grid.columnOf(projected.x[i - 1]);
            const qint64 row = grid.rowOf(projected.y[i - 1]);
            const double west = grid.cellWest(column);
            const double north = grid.cellSouth(row) + grid.tileWidth();
            const double perPixel = grid.resolution();
            lines[TrackGrid::key(column, row)].append(QLineF(
                (projected.x[i - 1] - west) / perPixel, (north - projected.y[i - 1]) / perPixel,
                (projected.x[i] - west) / perPixel, (north - projected.y[i]) / perPixel));
        }
    }

    // The tiles of the grid's east column.
    void paintEastColumn(const QList<quint64> &shownCells) const
    {
        for (int row = 0; row < GridRows; ++row) {
            QImage image(TilePixels, TilePixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(0);
            QPainter painter(&image);
            painter.setPen(TrackMapTile::pen());
            painter.drawLines(lines.value(shownCells.at(row * GridCols + GridCols - 1)));
            painter.end();
            benchmark::DoNotOptimize(image);
        }
    }
};

void BM_PanOneTile(benchmark::State &state)
{
    if (!program->isReady()) {
        state.SkipWithError("the program did not start");
        return;
    }
    // From the walk's west end eastwards, so that each pan shows tiles not drawn before.
    const int startColumns = int(state.range(0));
    int column = -startColumns;
    program->centreEastOfStart(column);
    Track *route = program->showRoute(walk());
    if (!program->waitShown(route)) {
        state.SkipWithError("the route was not shown");
        return;
    }
    BareTiles bare;
    bare.file(*program->layer(), walk());
    // The first side of each pair pans; both then show the same exposed column.
    int sides = 0;
    const auto panOnce = [&]() {
        if (sides++ % 2 == 0)
            program->centreEastOfStart(++column);
    };
    const auto ours = [&]() {
        panOnce();
        QElapsedTimer timer;
        timer.start();
        Program::redraw(route);
        return program->waitShown(route) ? timer.nsecsElapsed() / 1e9 : -1.0;
    };
    const auto bareColumn = [&]() {
        panOnce();
        const QList<quint64> shownCells = program->shownCells();
        return secondsOf([&] { bare.paintEastColumn(shownCells); });
    };
    runPairs(state, ours, bareColumn).report(state);
    program->routes()->clearRoutes();
    program->showStart();
}

// One process's resident memory growth per point, printed, from before the points are made to
// the route shown (ours) or the line drawn (bare).
int memoryRun(bool bare)
{
    Program shown;
    if (!shown.isReady())
        return 1;
    waitFor([] { return false; }, 500);
    const qint64 before = rssKb();
    const QVector<GeoCoordinate> &points = walk();
    QImage image;
    if (bare) {
        image = drawWhole(shown, points);
    } else if (!shown.waitShown(shown.showRoute(points))) {
        return 1;
    }
    printf("bytes_per_point=%.2f\n", (rssKb() - before) * 1024.0 / points.size());
    return 0;
}

double memoryInChild(bool bare)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                { QLatin1String(MemoryRunOption), bare ? QStringLiteral("bare") : QString() });
    if (!child.waitForFinished(WaitMs) || child.exitCode() != 0)
        return -1.0;
    const QRegularExpression figure(QStringLiteral("bytes_per_point=([\\d.]+)"));
    const QRegularExpressionMatch match
        = figure.match(QString::fromLatin1(child.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

// The ratio is of bytes, not times; the iteration's time is meaningless.
void BM_MemoryPerPoint(benchmark::State &state)
{
    runPairs(
        state, [] { return memoryInChild(false); }, [] { return memoryInChild(true); })
        .report(state, "bytes_", "_per_point", 1.0);
}

void BM_Record(benchmark::State &state)
{
    const int count = int(state.range(0));
    // Made before the first pair, which would pay for it otherwise.
    walk();
    const auto ours = [count]() {
        return secondsOf([count] {
            Track track(nullptr, nullptr);
            for (int i = 0; i < count; ++i)
                track.addCoordinate(walk().at(i));
            benchmark::DoNotOptimize(track.length());
        });
    };
    const auto bare = [count]() {
        return secondsOf([count] {
            QVector<GeoCoordinate> points;
            QVector<QDateTime> times;
            double length = 0.0;
            for (int i = 0; i < count; ++i) {
                if (!points.isEmpty())
                    length += points.last().distanceTo(walk().at(i));
                points.append(walk().at(i));
                times.append(QDateTime::currentDateTimeUtc());
            }
            benchmark::DoNotOptimize(length);
        });
    };
    runPairs(state, ours, bare).report(state);
}

// Tile images kept while the map pans along a 400 km line, one tile at a time.
void BM_ImagesAlongALongTrack(benchmark::State &state)
{
    auto view = std::make_unique<GridView>(Epsg, 0, 6000000, 1000000, 8000000, 12800.0);
    QList<GeoCoordinate> line;
    for (int i = 0; i <= 4000; ++i)
        line << GeoCoordinate(300000.0 + i * 100.0, 6700000.0, Epsg);
    int maxKept = 0;
    for (auto _ : state) {
        Track track(view->view(), QStringLiteral("routes"));
        track.setCoordinates(line, -1);
        track.enable();
        for (double east = 300000.0; east <= 700000.0; east += 12800.0) {
            view->show(GeoCoordinate(east, 6700000.0, Epsg));
            track.redraw();
            maxKept = std::max(maxKept, track.keptTileCount());
        }
    }
    state.counters["max_tiles_kept"] = maxKept;
    state.counters["max_image_MB"] = maxKept * 256.0 * 256.0 * 4.0 / 1048576.0;
}

} // namespace

BENCHMARK(BM_FirstDraw)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanOneTile)->Arg(13)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerPoint)->Iterations(4)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Record)->Arg(1000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Record)->Arg(BigTrack)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagesAlongALongTrack)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Frames are paced by the clock rather than by a display's vsync.
    qputenv("QSG_RENDER_LOOP", "basic");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], MemoryRunOption) == 0)
        return memoryRun(argc == 3 && qstrcmp(argv[2], "bare") == 0);
    Program shown;
    program = &shown;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
