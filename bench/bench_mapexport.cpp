// Map images, from makeMap until both files (the PNG and its OziExplorer calibration file) are
// saved, each beside a bare GDAL baseline doing the same work, in pairs whose order alternates
// (bench/pairedratio.h). Each prints the median of the per-pair ratios (our time / GDAL's) with
// their min and max, both sides' median times and the machine's load.
//
// bench_mapexport [Google Benchmark flags], e.g. --benchmark_filter=ColdExport:
//   ColdExport: 20 x 20 tiles (5120 x 5120 pixels), the tile database empty in every round (a new
//   one each time), so every tile comes from the MapServer test server, which the benchmark
//   starts and stops itself. The baseline is gdal_translate to PNG from the same server through
//   a GDAL WMS service description of the same area, pixel size, 256-pixel blocks and as many
//   connections as the broker opens to one host, without GDAL's tile cache. Each side must send
//   one GetMap for each of the area's 400 boxes and no other, checked in the server's log.
//   Goal: ratio <= 1.25.
//   WarmExport: 40 x 25 tiles (10240 x 6400 pixels, the most an export takes), every tile in the
//   tile database (from a loopback server). The baseline converts a GeoTIFF of the same size to
//   PNG with gdal_translate. Goal: ratio <= 1.5; besides, "peak_budget" (the growth of the peak
//   resident size over 1.25 x W x H x 4 bytes + 100 MB, goal <= 1: no second full-size copy) and
//   "stall_ms" (the longest the GUI thread was kept from its events, goal <= 250).
//
// A side that fails says why on the standard error and ends the benchmark with an error.

#include "bench/mapserverfixture.h"
#include "bench/pairedratio.h"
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
#include <cstdio>
#include <memory>

namespace {

const QString MapName = QStringLiteral("Bench map");
constexpr double TileWidth = 1000.0;
// The area's tiles from the raster's south-west corner, well inside it.
constexpr int FirstTile = 10;
// Longer than any export takes on a loaded machine: past it a side has failed, not hung.
constexpr int ExportTimeoutMs = 600000;

// An area of whole tiles of the raster of EPSG:3067.
struct Area
{
    int columns = 0;
    int rows = 0;

    int width() const { return columns * 256; }
    int height() const { return rows * 256; }
    double west() const { return wmsTestRaster(3067).minx + FirstTile * TileWidth; }
    double south() const { return wmsTestRaster(3067).miny + FirstTile * TileWidth; }
    double east() const { return west() + columns * TileWidth; }
    double north() const { return south() + rows * TileWidth; }

    // The GetMap boxes of its tiles as MapServerFixture::newGetMapBoxes gives them.
    QStringList boxes() const
    {
        QStringList boxes;
        for (int column = 0; column < columns; ++column) {
            for (int row = 0; row < rows; ++row) {
                const double e = west() + column * TileWidth;
                const double n = south() + row * TileWidth;
                QStringList corners;
                for (double value : { e, n, e + TileWidth, n + TileWidth })
                    corners.append(QString::number(value, 'f', 2));
                boxes.append(corners.join(QLatin1Char(',')));
            }
        }
        boxes.sort();
        return boxes;
    }
};

constexpr Area ColdArea { 20, 20 };
constexpr Area WarmArea { 40, 25 };

double failed(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return -1.0;
}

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

// Seconds that the tool took, or the reason it failed.
double runTool(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(ExportTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return failed(program + QStringLiteral(" failed: ")
                      + QString::fromLocal8Bit(process.readAllStandardError()));
    return clock.nsecsElapsed() / 1e9;
}

// The map maker over a WMS server and a tile database of its own, empty at first.
class ExportArea
{
public:
    ExportArea(const QUrl &serverUrl, const Area &area)
        : m_grid(serverUrl)
        , m_routes(nullptr, nullptr)
        , m_area(area)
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
        QObject::connect(m_maker.get(), &MapMaker::error,
                         [this](const QString &message) { m_last = message; });
    }

    static double scale() { return scaleForTileWidth(TileWidth, 256); }

    // Seconds of one export of the area, from makeMap until both files are saved, or the reason
    // it failed; its files are checked and removed afterwards.
    double exportArea()
    {
        m_last.clear();
        if (!m_maker->setLayer(MapName, m_layerName, scale())
            || !m_maker->setLowerLeft(int(m_area.west()), int(m_area.south()))
            || !m_maker->setUpperRight(int(m_area.east()), int(m_area.north())))
            return failed(QStringLiteral("the map maker refused the area"));
        QElapsedTimer clock;
        clock.start();
        m_maker->makeMap();
        if (m_maker->isInProgress()) {
            // The job ends with a message; it is looked at once the message's sender returned, and
            // not polled, which would take the thread from the job.
            QEventLoop loop;
            const auto quitWhenEnded = [&] {
                if (!m_maker->isInProgress())
                    loop.quit();
            };
            QObject::connect(m_maker.get(), &MapMaker::info, &loop, quitWhenEnded,
                             Qt::QueuedConnection);
            QObject::connect(m_maker.get(), &MapMaker::error, &loop, quitWhenEnded,
                             Qt::QueuedConnection);
            QTimer::singleShot(ExportTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (m_maker->isInProgress()) {
            m_maker->abort();
            return failed(QStringLiteral("our export did not finish; last said: ") + m_last);
        }
        if (!m_last.startsWith(QLatin1String("Map making done")))
            return failed(QStringLiteral("our export failed: ") + m_last);
        return takeFiles() ? seconds : -1.0;
    }

    // Until every tile of the area is in the database.
    bool warmUp()
    {
        if (exportArea() < 0)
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
    // Both files there, the image of the area's size; then gone.
    bool takeFiles()
    {
        const QDir output(m_output.path());
        const QStringList images = output.entryList({ QStringLiteral("*.png") }, QDir::Files);
        const QStringList calibrations = output.entryList({ QStringLiteral("*.map") }, QDir::Files);
        const QSize size
            = images.size() == 1 ? QImageReader(output.filePath(images.first())).size() : QSize();
        for (const QString &file : output.entryList(QDir::Files))
            QFile::remove(output.filePath(file));
        if (calibrations.size() != 1 || size != QSize(m_area.width(), m_area.height()))
            return failed(QStringLiteral("our export saved %1 images (%2 x %3) and %4 calibrations")
                              .arg(images.size())
                              .arg(size.width())
                              .arg(size.height())
                              .arg(calibrations.size()))
                >= 0;
        return true;
    }

    int missingTiles()
    {
        const Layer *layer = m_grid.mapManager.getMap(MapName)->layers().first();
        QList<MapTile> tiles;
        for (int column = 0; column < m_area.columns; ++column) {
            for (int row = 0; row < m_area.rows; ++row) {
                const double e = m_area.west() + column * TileWidth;
                const double n = m_area.south() + row * TileWidth;
                tiles.append(MapTile(layer, e, n, e + TileWidth, n + TileWidth));
            }
        }
        return m_grid.tileManager.missingTiles(tiles, false).size();
    }

    GridFixture m_grid;
    RouteManager m_routes;
    QTemporaryDir m_output;
    Area m_area;
    QString m_layerName;
    std::unique_ptr<MapMaker> m_maker;
    QString m_last;
};

// GDAL's WMS description of the area: the same layer, pixels and 256-pixel tiles, as many
// connections as the broker opens to one host (QNetworkAccessManager's six for HTTP/1.1), and no
// <Cache>, so that every block is fetched.
QByteArray gdalWmsDescription(const QUrl &serverUrl, const Area &area)
{
    const auto number = [](double value) { return QByteArray::number(value, 'f', 0); };
    return "<GDAL_WMS>\n<Service name=\"WMS\"><Version>1.1.1</Version><ServerUrl>"
        + serverUrl.toEncoded() + "</ServerUrl><SRS>EPSG:3067</SRS>"
        + "<ImageFormat>image/png</ImageFormat><Layers>" + wmsTestRaster(3067).layerName.toUtf8()
        + "</Layers></Service>\n<DataWindow><UpperLeftX>" + number(area.west())
        + "</UpperLeftX><UpperLeftY>" + number(area.north()) + "</UpperLeftY><LowerRightX>"
        + number(area.east()) + "</LowerRightX><LowerRightY>" + number(area.south())
        + "</LowerRightY><SizeX>" + QByteArray::number(area.width()) + "</SizeX><SizeY>"
        + QByteArray::number(area.height())
        + "</SizeY></DataWindow>\n<BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY>"
        + "<BandsCount>3</BandsCount><MaxConnections>6</MaxConnections>\n</GDAL_WMS>\n";
}

// The boxes that the server was asked for since the last look are exactly the area's.
bool sentEachBoxOnce(MapServerFixture *server, const QStringList &expected, const char *side)
{
    const QStringList boxes = server->newGetMapBoxes();
    if (boxes == expected)
        return true;
    return failed(QStringLiteral("%1 sent %2 GetMaps for the %3 boxes, first %4 / %5")
                      .arg(QLatin1String(side))
                      .arg(boxes.size())
                      .arg(expected.size())
                      .arg(boxes.value(0), expected.value(0)))
        >= 0;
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
    if (!xml.open(QIODevice::WriteOnly) || xml.write(gdalWmsDescription(server.url(), ColdArea)) < 0
        || !xml.flush()) {
        state.SkipWithError("cannot write the GDAL WMS description");
        return;
    }
    xml.close();
    const QStringList boxes = ColdArea.boxes();
    const auto ours = [&] {
        ExportArea area(server.url(), ColdArea);
        server.newGetMapBoxes();
        const double seconds = area.exportArea();
        return seconds >= 0 && sentEachBoxOnce(&server, boxes, "ours") ? seconds : -1.0;
    };
    const auto gdal = [&] {
        // GDAL's WMS cache pointed at an empty folder in case anything enables it.
        const QTemporaryDir cache;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDAL_DEFAULT_WMS_CACHE_PATH"), cache.path());
        server.newGetMapBoxes();
        const double seconds = runTool(QStringLiteral("gdal_translate"),
                                       { QStringLiteral("-q"), QStringLiteral("-of"),
                                         QStringLiteral("PNG"), description, png },
                                       environment);
        const QSize size = QImageReader(png).size();
        QFile::remove(png);
        if (seconds >= 0 && size != QSize(ColdArea.width(), ColdArea.height()))
            return failed(QStringLiteral("gdal_translate's image is not of the area's size"));
        return seconds >= 0 && sentEachBoxOnce(&server, boxes, "gdal_translate") ? seconds : -1.0;
    };
    runPairs(state, ours, gdal).report(state);
}

void WarmExport(benchmark::State &state)
{
    FaultyWmsServer server(wmsTestRaster(3067).minx, wmsTestRaster(3067).miny, TileWidth);
    ExportArea area(QUrl(server.url(QStringLiteral("/wms"))), WarmArea);
    if (!area.warmUp()) {
        state.SkipWithError("the area's tiles did not reach the database");
        return;
    }
    QTemporaryDir dir;
    const QString tiff = dir.filePath(QStringLiteral("area.tif"));
    const QString png = dir.filePath(QStringLiteral("area.png"));
    if (runTool(QStringLiteral("gdal_create"),
                { QStringLiteral("-of"), QStringLiteral("GTiff"), QStringLiteral("-outsize"),
                  QString::number(WarmArea.width()), QString::number(WarmArea.height()),
                  QStringLiteral("-bands"), QStringLiteral("4"), QStringLiteral("-burn"),
                  QStringLiteral("230"), tiff })
        < 0) {
        state.SkipWithError("gdal_create failed");
        return;
    }
    qint64 peakGrowthKb = 0;
    qint64 stallMs = 0;
    const auto ours = [&] {
        area.clearCache();
        const qint64 startKb = resetPeakKb();
        const StallProbe probe;
        const double seconds = area.exportArea();
        stallMs = std::max(stallMs, probe.longestStallMs());
        peakGrowthKb = std::max(peakGrowthKb, statusKb("VmHWM") - startKb);
        return seconds;
    };
    const auto gdal = [&] {
        const double seconds = runTool(
            QStringLiteral("gdal_translate"),
            { QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("PNG"), tiff, png });
        QFile::remove(png);
        return seconds;
    };
    runPairs(state, ours, gdal).report(state);
    const double budgetKb = 1.25 * WarmArea.width() * WarmArea.height() * 4 / 1024.0 + 100 * 1024;
    state.counters["peak_budget"] = peakGrowthKb / budgetKb;
    state.counters["stall_ms"] = double(stallMs);
}

} // namespace

BENCHMARK(ColdExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(WarmExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

ZORVI_QT_BENCHMARK_MAIN()
