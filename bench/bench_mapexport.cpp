// Map images of 1000 tiles (40 x 25, 10240 x 6400 pixels), from makeMap until both files are
// saved, each beside a bare GDAL baseline, the rounds interleaved (ours, GDAL, ours, GDAL ...).
//
// bench_mapexport [Google Benchmark flags], e.g. --benchmark_filter=ColdExport:
//   ColdExport: the tile database empty in every round (a new one each time), so every tile
//   comes from the MapServer test server, which the benchmark starts and stops itself. The
//   baseline is gdal_translate to PNG from the same server through a GDAL WMS service
//   description of the same area, pixel size, 256-pixel blocks and as many connections as the
//   broker opens to one host, without GDAL's tile cache. Both sides must send a GetMap for the
//   same 1000 boxes, checked in the server's log. Counter: "ratio" (our time / gdal_translate's,
//   goal <= 1.25).
//   WarmExport: every tile in the tile database (from a loopback server). The baseline converts
//   a GeoTIFF of the same size to PNG with gdal_translate. Counters: "ratio" (goal <= 1.5),
//   "peak_budget" (the growth of the peak resident size over 1.25 x W x H x 4 bytes + 100 MB,
//   goal <= 1: no second full-size copy) and "stall_ms" (the longest the GUI thread was kept
//   from its events, goal <= 250).

#include "bench/mapserverfixture.h"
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
#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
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
// The area's tiles from the raster's south-west corner, well inside it.
constexpr int FirstTile = 10;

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

// The map maker over a WMS server and a tile database of its own, empty at first.
class ExportArea
{
public:
    explicit ExportArea(const QUrl &serverUrl)
        : m_grid(serverUrl)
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
            || !m_maker->setLowerLeft(int(raster.minx + FirstTile * TileWidth),
                                      int(raster.miny + FirstTile * TileWidth))
            || !m_maker->setUpperRight(int(raster.minx + (FirstTile + Columns) * TileWidth),
                                       int(raster.miny + (FirstTile + Rows) * TileWidth)))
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
        for (const QString &file : QDir(m_output.path()).entryList(QDir::Files)) {
            const QString path = QDir(m_output.path()).filePath(file);
            if (file.endsWith(QLatin1String(".png")))
                m_savedSize = QImageReader(path).size();
            QFile::remove(path);
        }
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

    QSize savedSize() const { return m_savedSize; }

private:
    int missingTiles()
    {
        const Layer *layer = m_grid.mapManager.getMap(MapName)->layers().first();
        const WmsTestRaster raster = wmsTestRaster(3067);
        QList<MapTile> area;
        for (int column = FirstTile; column < FirstTile + Columns; ++column) {
            for (int row = FirstTile; row < FirstTile + Rows; ++row) {
                const double e = raster.minx + column * TileWidth;
                const double n = raster.miny + row * TileWidth;
                area.append(MapTile(layer, e, n, e + TileWidth, n + TileWidth));
            }
        }
        return m_grid.tileManager.missingTiles(area, false).size();
    }

    GridFixture m_grid;
    RouteManager m_routes;
    QTemporaryDir m_output;
    QString m_layerName;
    std::unique_ptr<MapMaker> m_maker;
    QString m_last;
    QSize m_savedSize;
};

// GDAL's WMS description of the export's area: the same layer, pixels and 256-pixel tiles, as
// many connections as the broker opens to one host (QNetworkAccessManager's six for HTTP/1.1),
// and no <Cache>, so that every block is fetched.
QByteArray gdalWmsDescription(const QUrl &serverUrl)
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    const auto number = [](double value) { return QByteArray::number(value, 'f', 0); };
    return "<GDAL_WMS>\n<Service name=\"WMS\"><Version>1.1.1</Version><ServerUrl>"
        + serverUrl.toEncoded() + "</ServerUrl><SRS>EPSG:3067</SRS>"
        + "<ImageFormat>image/png</ImageFormat><Layers>" + raster.layerName.toUtf8()
        + "</Layers></Service>\n<DataWindow><UpperLeftX>"
        + number(raster.minx + FirstTile * TileWidth) + "</UpperLeftX><UpperLeftY>"
        + number(raster.miny + (FirstTile + Rows) * TileWidth) + "</UpperLeftY><LowerRightX>"
        + number(raster.minx + (FirstTile + Columns) * TileWidth) + "</LowerRightX><LowerRightY>"
        + number(raster.miny + FirstTile * TileWidth) + "</LowerRightY><SizeX>"
        + QByteArray::number(Width) + "</SizeX><SizeY>" + QByteArray::number(Height)
        + "</SizeY></DataWindow>\n<BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY>"
        + "<BandsCount>3</BandsCount><MaxConnections>6</MaxConnections>\n</GDAL_WMS>\n";
}

// gdal_translate of the description to PNG, GDAL's WMS cache pointed at an empty folder in
// case anything enables it.
bool gdalFromWms(const QString &description, const QString &png, const QString &cacheFolder)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GDAL_DEFAULT_WMS_CACHE_PATH"), cacheFolder);
    process.setProcessEnvironment(environment);
    process.start(
        QStringLiteral("gdal_translate"),
        { QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("PNG"), description, png });
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

void ColdExport(benchmark::State &state)
{
    MapServerFixture server;
    if (!server.start()) {
        state.SkipWithError("the MapServer test server did not start");
        return;
    }
    QTemporaryDir dir;
    const QString description = dir.filePath(QStringLiteral("area.xml"));
    const QString png = dir.filePath(QStringLiteral("area.png"));
    QFile xml(description);
    if (!xml.open(QIODevice::WriteOnly) || xml.write(gdalWmsDescription(server.url())) < 0
        || !xml.flush()) {
        state.SkipWithError("cannot write the GDAL WMS description");
        return;
    }
    xml.close();
    const QSize size(Width, Height);
    double oursSeconds = 0;
    double baseSeconds = 0;
    for (auto _ : state) {
        auto area = std::make_unique<ExportArea>(server.url());
        server.newGetMapBoxes();
        QElapsedTimer clock;
        clock.start();
        const bool saved = area->exportArea();
        const double ours = clock.nsecsElapsed() / 1e9;
        const QSize oursSize = area->savedSize();
        area.reset();
        const QStringList oursBoxes = server.newGetMapBoxes();

        const QTemporaryDir cache;
        clock.restart();
        const bool translated = gdalFromWms(description, png, cache.path());
        const double base = clock.nsecsElapsed() / 1e9;
        const QSize baseSize = QImageReader(png).size();
        QFile::remove(png);
        const QStringList baseBoxes = server.newGetMapBoxes();
        if (!saved || !translated) {
            state.SkipWithError(saved ? "gdal_translate failed" : "our export failed");
            return;
        }
        if (oursSize != size || baseSize != size) {
            state.SkipWithError("an image is not of the area's pixel size");
            return;
        }
        if (oursBoxes.size() != Columns * Rows || oursBoxes != baseBoxes) {
            state.SkipWithError(qPrintable(
                QStringLiteral("the GetMaps differ: %1 of ours, %2 of GDAL's, first %3 / %4")
                    .arg(oursBoxes.size())
                    .arg(baseBoxes.size())
                    .arg(oursBoxes.value(0), baseBoxes.value(0))));
            return;
        }
        oursSeconds += ours;
        baseSeconds += base;
        state.SetIterationTime(ours);
    }
    state.counters["gdal_ms"] = baseSeconds * 1000 / double(state.iterations());
    state.counters["ratio"] = oursSeconds / baseSeconds;
}

void WarmExport(benchmark::State &state)
{
    FaultyWmsServer server(wmsTestRaster(3067).minx, wmsTestRaster(3067).miny, TileWidth);
    ExportArea area(QUrl(server.url(QStringLiteral("/wms"))));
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

BENCHMARK(ColdExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WarmExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

ZORVI_QT_BENCHMARK_MAIN()
