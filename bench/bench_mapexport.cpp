// WarmExport: a map image of 1000 tiles (40 x 25, 10240 x 6400 pixels) whose tiles all lie in the
// tile database, from makeMap until both files are saved. Each round also converts a GeoTIFF of
// the same size to PNG with gdal_translate, interleaved with ours. Counters: "ratio" (our time /
// gdal_translate's, goal <= 1.5), "peak_budget" (the growth of the peak resident size over
// 1.25 x W x H x 4 bytes + 100 MB, goal <= 1: no second full-size copy) and "stall_ms" (the
// longest the GUI thread was kept from its events, goal <= 250).

#include "bench/qtbenchmarkmain.h"
#include "export/mapmaker.h"
#include "geo/maptile.h"
#include "tests/app/gridfixture.h"
#include "tests/common/stallprobe.h"
#include "tests/export/faultywmsserver.h"
#include "tracks/routemanager.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

const QString MapName = QStringLiteral("Bench map");
constexpr double TileWidth = 1000.0;
constexpr int Columns = 40;
constexpr int Rows = 25;
constexpr int Width = Columns * 256;
constexpr int Height = Rows * 256;

qint64 statusKb(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpression line(QLatin1String(name) + QStringLiteral(":\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

qint64 resetPeakKb()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1) {
        clearRefs.close();
        return statusKb("VmRSS");
    }
    return statusKb("VmHWM");
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

// The map maker over a loopback WMS server and a tile database holding the area's tiles.
class WarmArea
{
public:
    WarmArea()
        : m_server(wmsTestRaster(3067).minx, wmsTestRaster(3067).miny, TileWidth)
        , m_grid(QUrl(m_server.url(QStringLiteral("/wms"))))
        , m_routes(nullptr, nullptr)
    {
        const Layer layer = m_grid.rasterLayer(3067, TileWidth, TileWidth);
        auto *map = new Map;
        map->setName(MapName);
        map->setType(QStringLiteral("baseMap"));
        map->addLayer(layer, { scale() });
        m_grid.addMap(map);
        m_layerName = layer.name();
        m_maker = std::make_unique<MapMaker>(&m_grid.mapManager, &m_grid.tileManager,
                                             QDir(m_output.path()), &m_routes);
        QObject::connect(m_maker.get(), &MapMaker::info,
                         [this](const QString &message) { m_last = message; });
    }

    static double scale() { return scaleForTileWidth(TileWidth, 256); }

    // One export of the area, its files removed afterwards; false when it failed.
    bool exportArea()
    {
        const WmsTestRaster raster = wmsTestRaster(3067);
        m_last.clear();
        if (!m_maker->setLayer(MapName, m_layerName, scale())
            || !m_maker->setLowerLeft(int(raster.minx + 10 * TileWidth),
                                      int(raster.miny + 10 * TileWidth))
            || !m_maker->setUpperRight(int(raster.minx + (10 + Columns) * TileWidth),
                                       int(raster.miny + (10 + Rows) * TileWidth)))
            return false;
        m_maker->makeMap();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (!m_maker->isInProgress())
                loop.quit();
        });
        check.start(1);
        loop.exec();
        const bool saved = m_last.startsWith(QLatin1String("Map making done"));
        for (const QString &file : QDir(m_output.path()).entryList(QDir::Files))
            QFile::remove(QDir(m_output.path()).filePath(file));
        return saved;
    }

    // Until every tile of the area is in the database.
    bool warmUp()
    {
        if (!exportArea())
            return false;
        for (int round = 0; round < 6000 && missingTiles() > 0; ++round) {
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return missingTiles() == 0;
    }

    void clearCache() { m_grid.tileManager.clearCache(); }

private:
    int missingTiles()
    {
        const Layer *layer = m_grid.mapManager.getMap(MapName)->layers().first();
        const WmsTestRaster raster = wmsTestRaster(3067);
        QList<MapTile *> area;
        for (int column = 10; column < 10 + Columns; ++column) {
            for (int row = 10; row < 10 + Rows; ++row) {
                const double e = raster.minx + column * TileWidth;
                const double n = raster.miny + row * TileWidth;
                area.append(new MapTile(layer, e, n, e + TileWidth, n + TileWidth));
            }
        }
        const int missing = m_grid.tileManager.downloadTiles(area, false).size();
        qDeleteAll(area);
        return missing;
    }

    FaultyWmsServer m_server;
    GridFixture m_grid;
    RouteManager m_routes;
    QTemporaryDir m_output;
    QString m_layerName;
    std::unique_ptr<MapMaker> m_maker;
    QString m_last;
};

void WarmExport(benchmark::State &state)
{
    WarmArea area;
    if (!area.warmUp()) {
        state.SkipWithError("the area's tiles did not reach the database");
        return;
    }
    QTemporaryDir dir;
    const QString tiff = dir.filePath(QStringLiteral("area.tif"));
    const QString png = dir.filePath(QStringLiteral("area.png"));
    if (!runTool(QStringLiteral("gdal_create"),
                 { QStringLiteral("-of"), QStringLiteral("GTiff"), QStringLiteral("-outsize"),
                   QString::number(Width), QString::number(Height), QStringLiteral("-bands"),
                   QStringLiteral("4"), QStringLiteral("-burn"), QStringLiteral("230"), tiff })) {
        state.SkipWithError("gdal_create failed");
        return;
    }
    double oursSeconds = 0;
    double baseSeconds = 0;
    qint64 peakGrowthKb = 0;
    qint64 stallMs = 0;
    for (auto _ : state) {
        area.clearCache();
        const qint64 startKb = resetPeakKb();
        QElapsedTimer clock;
        clock.start();
        bool saved = false;
        {
            const StallProbe probe;
            saved = area.exportArea();
            stallMs = std::max(stallMs, probe.longestStallMs());
        }
        const double ours = clock.nsecsElapsed() / 1e9;
        peakGrowthKb = std::max(peakGrowthKb, statusKb("VmHWM") - startKb);
        clock.restart();
        const bool converted = runTool(
            QStringLiteral("gdal_translate"),
            { QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("PNG"), tiff, png });
        const double base = clock.nsecsElapsed() / 1e9;
        QFile::remove(png);
        if (!saved || !converted) {
            state.SkipWithError("an export failed");
            return;
        }
        oursSeconds += ours;
        baseSeconds += base;
        state.SetIterationTime(ours);
    }
    const double budgetKb = 1.25 * Width * Height * 4 / 1024.0 + 100 * 1024;
    state.counters["ratio"] = oursSeconds / baseSeconds;
    state.counters["peak_budget"] = peakGrowthKb / budgetKb;
    state.counters["stall_ms"] = double(stallMs);
}

} // namespace

BENCHMARK(WarmExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

ZORVI_QT_BENCHMARK_MAIN()
