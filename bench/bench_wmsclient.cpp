// Downloads of the WMS client, by hand, in two ways.
//
// bench_wmsclient [Google Benchmark flags]: a side-by-side pair on a loopback server that
// answers every request with the same map-like PNG, from a thread of its own.
//   BrokerBurst: an 11 × 11 grid that neither the cache nor the database holds, through the tile
//   broker (which asks its database on its thread first, as the program does), from
//   requestTiles to the last tileArrived.
//   BareBurst: the same number of plain QNetworkAccessManager GETs, six at a time, each reply
//   decoded as it comes. The goal is BrokerBurst <= 1.2 × BareBurst; run the two interleaved:
//   --benchmark_filter=BrokerBurst, then BareBurst, and again.
//
// bench_wmsclient --mapserver [rounds]: tiles per second fetched from the MapServer test server
// through WMSClient::getMap, against curl fetching exactly the same GetMap URLs over as many
// parallel connections as QNetworkAccessManager opens to one HTTP/1.1 host. The server is the
// limit, so the client should come close to curl: the goal is a ratio of at least 0.9. It
// starts and stops its own server; it exits non-zero when the server does not start or any tile
// fails, on either side.
//
// bench_wmsclient --thousand: a thousand distinct tiles handed to WMSClient::getMap at once,
// fetched from the MapServer test server: how long the server takes over them and the rate.
// Every tile waits in the client until its request goes out, so none may fail, least of all
// time out, however long the last one waits. It starts and stops its own server; it exits
// non-zero when the server does not start or any tile fails.
//
// bench_wmsclient --moves [pairs]: far jumps of the map online, as the user makes them. The
// program's grid model of 11 × 11 tiles (MapAreaModel with the real tile broker, database and WMS
// client) on the MapServer demo map (tests/wmsserver/wmsserver.py --demo, its finest zoom step)
// shows a fresh area; after 1 s it jumps to another fresh area, once (FarJumps/1) or four times
// 1 s apart (FarJumps/4). Measured from the last jump until every cell of a 1024 × 768 screen
// around the centre shows its tile, against curl fetching just those cells' tiles from the idle
// server over as many connections as ours opens to one host. Pairs interleaved; each run waits
// for the server to finish every render, also those of requests given up. It prints the median
// per-pair ratio with min and max, the load, the GetMap requests sent twice within a run of ours
// (twice) and the cells on screen left empty, by ours or curl (empty). The goals: ratio <= 1.2
// after one jump and <= 1.3 after four on an idle machine, <= 2 after four on a loaded one, no
// tile requested twice, none empty. It starts and stops its own server; it exits non-zero when
// the server does not start.

#include "app/mapareamodel.h"
#include "bench/benchtileroad.h"
#include "bench/mapserverfixture.h"
#include "bench/pairedratio.h"
#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "tests/common/wmstestserver.h"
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
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// 400 distinct tiles 1 km wide: MapServer draws the rasters for tiles wider than about 90 m.
constexpr int Rows = 20;
constexpr int Cols = 20;
constexpr double TileWidth = 1000.0;
constexpr int DefaultRounds = 5;
// QNetworkAccessManager's connections per host for HTTP/1.1.
constexpr int Connections = 6;
constexpr int RunTimeoutMs = 120000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

struct Run
{
    int tiles = 0;
    int failures = 0;
    int connections = 0;
    double seconds = 0.0;
    QString error;

    double rate() const { return tiles / seconds; }
};

// Hands a copy of every tile to the client and waits for all of them to come back, aborting
// those left after timeoutMs; with bodies, keeps the PNG bytes of the tiles.
Run fetchWithClient(WMSClient &client, const QList<MapTile> &tiles, QList<QByteArray> *bodies,
                    int timeoutMs = RunTimeoutMs)
{
    Run run;
    int pending = tiles.size();
    QEventLoop loop;
    const auto answered = [&](MapTile *tile) {
        delete tile;
        if (--pending == 0)
            loop.quit();
    };
    QObject receiver;
    QObject::connect(&client, &WMSClient::tileDownloaded, &receiver, [&](MapTile *tile) {
        ++run.tiles;
        if (bodies)
            bodies->append(tile->takePngData());
        answered(tile);
    });
    QObject::connect(&client, &WMSClient::tileDownloadFailed, &receiver,
                     [&](MapTile *tile, const QString &error) {
                         ++run.failures;
                         run.error = error;
                         answered(tile);
                     });
    QTimer::singleShot(timeoutMs, &loop, [&client] { client.abortRequests(); });

    QElapsedTimer timer;
    timer.start();
    for (const MapTile &tile : tiles)
        client.getMap(new MapTile(tile));
    if (pending > 0)
        loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    return run;
}

// One curl process fetching every URL of the config file, bodies to /dev/null. Its start-up
// (a few milliseconds) counts against it.
Run fetchWithCurl(const QString &config)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"),
               { QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                 QString::number(Connections), QStringLiteral("--silent"),
                 QStringLiteral("--no-progress-meter"), QStringLiteral("--show-error"),
                 QStringLiteral("--config"), config, QStringLiteral("--write-out"),
                 QStringLiteral("%{http_code} %{num_connects} %{content_type}\\n") });
    const bool finished = curl.waitForFinished(RunTimeoutMs);
    Run run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    if (!finished || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        curl.kill();
        curl.waitForFinished();
        run.failures = 1;
        run.error = QStringLiteral("curl failed: %1").arg(curl.errorString());
    }
    // One line per transfer; num_connects counts the connections a transfer had to open.
    const QList<QByteArray> lines = curl.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue;
        if (fields.at(0) == "200" && fields.at(2).startsWith("image/png")) {
            ++run.tiles;
        } else {
            ++run.failures;
            run.error = QString::fromLatin1(line);
        }
        run.connections += fields.at(1).toInt();
    }
    return run;
}

bool writeCurlConfig(const QString &path, const QStringList &urls)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream config(&file);
    for (const QString &url : urls)
        config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    return true;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

void report(const QString &who, const Run &run)
{
    out() << who << ": " << run.tiles << " tiles in " << QString::number(run.seconds, 'f', 3)
          << " s = " << QString::number(run.rate(), 'f', 1) << " tiles/s";
    if (run.connections > 0)
        out() << " over " << run.connections << " connections";
    if (run.failures > 0)
        out() << ", " << run.failures << " FAILED (" << run.error.trimmed() << ")";
    out() << Qt::endl;
}

// The client decodes on the thread pool; this is the cost of decoding alone, over the bodies of
// one round.
double decodeSeconds(const Layer &layer, const QList<QByteArray> &bodies)
{
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &body : bodies) {
        MapTile tile(&layer, 0, 0, 1, 1);
        tile.loadPng(body, true);
    }
    return timer.nsecsElapsed() / 1e9;
}

bool drawsRaster(const QList<QByteArray> &bodies, QRgb colour)
{
    if (bodies.isEmpty())
        return false;
    const QImage image = QImage::fromData(bodies.first(), "PNG");
    return !image.isNull() && image.pixel(image.width() / 2, image.height() / 2) == colour;
}

// The fixture's raster layer of the grid, at any scale.
Layer rasterLayer(const WmsTestRaster &raster)
{
    Layer layer(256);
    layer.setEpsg(raster.epsg);
    layer.setBounds(raster.minx, raster.miny, raster.maxx, raster.maxy);
    layer.setScaleHintRange(0.001, 100000.0);
    layer.setImageFormat(QStringLiteral("image/png"));
    layer.setName(raster.layerName);
    return layer;
}

int compareWithCurl(int rounds)
{
    MapServerFixture server;
    if (!server.start() || !server.url().isValid()) {
        out() << "error: the WMS test server did not start" << Qt::endl;
        return 2;
    }

    const WmsTestRaster raster = wmsTestRaster(3067);
    Layer layer = rasterLayer(raster);
    layer.setTileWidth(TileWidth);
    const auto newTiles
        = [&layer] { return MapTile::tilesForView(&layer, layer.center(), Rows, Cols); };

    RecordingNetworkManager network;
    WMSClient client(&network, QStringLiteral("1.1.1"));
    client.setUrl(server.url().toString());
    client.prepareHeaders();

    // The first mapserv runs are slower; this round also gives curl its URLs.
    QList<QByteArray> bodies;
    const Run warmUp = fetchWithClient(client, newTiles(), &bodies);
    report(QStringLiteral("warm-up WMSClient"), warmUp);
    const QStringList urls = network.urls;
    if (warmUp.failures > 0 || urls.size() != Rows * Cols
        || urls.size() != QSet<QString>(urls.cbegin(), urls.cend()).size()) {
        out() << "error: the warm-up did not fetch " << Rows * Cols << " distinct tiles"
              << Qt::endl;
        return 1;
    }
    if (!drawsRaster(bodies, raster.colour)) {
        out() << "error: the tiles come back without the raster; check the scale" << Qt::endl;
        return 1;
    }
    QTemporaryDir curlDir;
    const QString config = curlDir.filePath(QStringLiteral("urls.curl"));
    if (!curlDir.isValid() || !writeCurlConfig(config, urls)) {
        out() << "error: cannot write the curl config" << Qt::endl;
        return 1;
    }
    report(QStringLiteral("warm-up curl"), fetchWithCurl(config));

    // Alternating rounds, so that a drift of the machine's load hits both sides alike.
    QList<double> curlRates;
    QList<double> clientRates;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        const Run byCurl = fetchWithCurl(config);
        report(QStringLiteral("curl"), byCurl);
        bodies.clear();
        const Run byClient = fetchWithClient(client, newTiles(), &bodies);
        report(QStringLiteral("WMSClient"), byClient);
        curlRates.append(byCurl.rate());
        clientRates.append(byClient.rate());
        failures += byCurl.failures + byClient.failures;
        if (round == rounds - 1) {
            const double decode = decodeSeconds(layer, bodies);
            out() << "decode: " << QString::number(decode * 1000, 'f', 1) << " ms for "
                  << bodies.size()
                  << " tiles = " << QString::number(100 * decode / byClient.seconds, 'f', 1)
                  << " % of the WMSClient round" << Qt::endl;
        }
    }

    const double curlRate = median(curlRates);
    const double clientRate = median(clientRates);
    out() << "median curl: " << QString::number(curlRate, 'f', 1) << " tiles/s" << Qt::endl;
    out() << "median WMSClient: " << QString::number(clientRate, 'f', 1) << " tiles/s" << Qt::endl;
    out() << "ratio: " << QString::number(clientRate / curlRate, 'f', 3) << " (goal >= 0.9)"
          << Qt::endl;
    if (failures > 0) {
        out() << "error: " << failures << " tiles failed" << Qt::endl;
        return 1;
    }
    return 0;
}

constexpr int JumpGridSide = 11;
constexpr int JumpPauseMs = 1000;
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;
constexpr int FillTimeoutMs = 60000;
constexpr int DefaultJumpPairs = 5;
const QString JumpMapName = QStringLiteral("bench");
// The demo map's finest zoom step, 6.25 m a pixel, in its 200 km square of EPSG:3067.
constexpr double DemoTileWidth = 1600.0;
constexpr double DemoMinX = 300000.0;
constexpr double DemoMinY = 6700000.0;
constexpr double DemoMaxX = 500000.0;
constexpr double DemoMaxY = 6900000.0;
// Areas of the square a grid apart (11 × 1.6 km = 17.6 km), ten to a row: each jump lands on
// tiles nobody has asked for yet.
constexpr double AreaStep = 18000.0;
constexpr int AreasPerRow = 10;
constexpr int AreaCount = AreasPerRow * AreasPerRow;

// Runs the event loop for a while.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or the time is up; whether it holds.
bool runUntilOr(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

GeoCoordinate areaCentre(int area)
{
    return GeoCoordinate(DemoMinX + 10000.0 + (area % AreasPerRow) * AreaStep,
                         DemoMinY + 10000.0 + (area / AreasPerRow) * AreaStep, 3067);
}

// The cells of an 11 × 11 grid whose pixel rectangles meet a screen centred on the grid pixel
// centre.
QList<int> cellsOnScreen(const QPoint &centre)
{
    const QRect screen(centre.x() - ScreenWidth / 2, centre.y() - ScreenHeight / 2, ScreenWidth,
                       ScreenHeight);
    QList<int> cells;
    for (int cell = 0; cell < JumpGridSide * JumpGridSide; ++cell) {
        const QRect rect((cell % JumpGridSide) * 256, (cell / JumpGridSide) * 256, 256, 256);
        if (rect.intersects(screen))
            cells.append(cell);
    }
    return cells;
}

// The tiles a 1024 × 768 screen shows around centre, as the grid model lays them out.
QList<MapTile> screenTiles(const Layer *layer, const GeoCoordinate &centre)
{
    BoundingBox box;
    const QList<MapTile> grid
        = MapTile::tilesForView(layer, centre, JumpGridSide, JumpGridSide, &box);
    const ProjectedPoint lowerLeft = box.projectedLowerLeft(layer->epsg());
    const ProjectedPoint point = centre.toProjected(layer->epsg());
    const double pixel = layer->tileWidth() / layer->tileSize();
    const QPoint centrePixel(
        int((point.easting - lowerLeft.easting) / pixel),
        int(JumpGridSide * layer->tileSize() - (point.northing - lowerLeft.northing) / pixel));
    QList<MapTile> tiles;
    for (int cell : cellsOnScreen(centrePixel))
        tiles.append(grid.at(cell));
    return tiles;
}

// Whether the cell shows the tile it holds; until the new grid has its first tile the model
// still shows the old one.
bool cellFilled(const MapAreaModel &model, int cell)
{
    const QString key = model.data(model.index(cell), MapAreaModel::TextRole).toString();
    return key == QLatin1String("0")
        || model.data(model.index(cell), MapAreaModel::ImageUrlRole).toString()
        == QStringLiteral("image://map/") + key;
}

bool gridFilled(const MapAreaModel &model)
{
    for (int cell = 0; cell < model.rowCount(); ++cell) {
        if (!cellFilled(model, cell))
            return false;
    }
    return true;
}

// The GetMap URL of a tile, with the items the client sends for WMS 1.1.1.
QString getMapUrl(const QUrl &server, const MapTile &tile)
{
    const auto number = [](double value) { return QString::number(value, 'f', 6); };
    const QString box = number(tile.lowerLeft().easting) + QLatin1Char(',')
        + number(tile.lowerLeft().northing) + QLatin1Char(',') + number(tile.upperRight().easting)
        + QLatin1Char(',') + number(tile.upperRight().northing);
    return server.toString()
        + QStringLiteral("?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&FORMAT=image/png&LAYERS=")
        + tile.layer()->name() + QStringLiteral("&SRS=EPSG:")
        + QString::number(tile.layer()->epsg()) + QStringLiteral("&BBOX=") + box
        + QStringLiteral("&WIDTH=256&HEIGHT=256&STYLES=");
}

// The mapserv processes the server runs: those it still renders for a client that has gone
// count too.
int rendersUnderWay(const QString &pidFile)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray server = file.readAll().trimmed();
    int renders = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.at(0).isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        renders += fields.size() > 1 && fields.at(1) == server ? 1 : 0;
    }
    return renders;
}

// The program's grid model of 11 × 11 tiles with the real broker and database, on the demo
// map; far jumps between fresh areas, against curl fetching just the screen's tiles.
class FarJumps
{
public:
    bool start()
    {
        if (!m_server.start() || !m_server.url().isValid())
            return false;
        m_pidFile = QFileInfo(m_server.logFile()).dir().filePath(QStringLiteral("server.pid"));
        m_road = std::make_unique<BenchTileRoad>(m_server.url(), DemoMinX, DemoMinY, DemoMaxX,
                                                 DemoMaxY, DemoTileWidth);
        m_road->layer->setName(QStringLiteral("demo"));
        m_road->start();
        tiles().enableWMS();
        auto *map = new Map;
        map->setName(JumpMapName);
        map->setType(QStringLiteral("baseMap"));
        map->addLayer(*m_road->layer, m_road->layer->scale());
        m_road->services->mapManager()->addMap(map);
        m_model = std::make_unique<MapAreaModel>(&tiles(), m_road->services->mapManager(),
                                                 JumpGridSide, JumpGridSide, -1);
        // As the map's view tells it.
        m_model->setViewSize(ScreenWidth, ScreenHeight);
        // The last area, filled once: the first mapserv runs are slower.
        const GeoCoordinate parking = areaCentre(AreaCount - 1);
        m_model->applyMap(parking.latitude(), parking.longitude(), JumpMapName,
                          m_road->layer->name(), m_road->layer->scale());
        return runUntilOr([this] { return tiles().requestCount() == 0; }, FillTimeoutMs);
    }

    // Each pair takes jumps + 1 fresh areas.
    void measure(benchmark::State &state, int jumps)
    {
        m_oursPairs = m_barePairs = 0;
        int twice = 0;
        int empty = 0;
        const PairedRatio pairs = runPairs(
            state, [&] { return jumpAndFill(jumps, &twice, &empty); },
            [&] { return fetchScreen(jumps, &empty); });
        m_nextArea += (jumps + 1) * pairs.pairs();
        pairs.report(state);
        state.counters["twice"] = twice;
        state.counters["empty"] = empty;
    }

    int areasLeft() const { return AreaCount - 1 - m_nextArea; }

private:
    MapTileManager &tiles() { return *m_road->services->tileManager(); }

    // The pair's areas: the one shown first, then one per jump; each side of a pair has its
    // own counter into them, so the order of the sides does not matter.
    GeoCoordinate area(int jumps, int pair, int step) const
    {
        return areaCentre(m_nextArea + pair * (jumps + 1) + step);
    }

    void waitForIdleServer() const
    {
        runUntilOr([this] { return rendersUnderWay(m_pidFile) == 0; }, FillTimeoutMs);
    }

    double jumpAndFill(int jumps, int *twice, int *empty)
    {
        const int pair = m_oursPairs++;
        waitForIdleServer();
        const int firstUrl = m_road->network.urls.size();
        m_model->setCenterToGeoCoordinate(area(jumps, pair, 0));
        QElapsedTimer timer;
        for (int jump = 1; jump <= jumps; ++jump) {
            runFor(JumpPauseMs);
            timer.start();
            m_model->setCenterToGeoCoordinate(area(jumps, pair, jump));
        }
        const QList<int> screen = cellsOnScreen(m_model->centerPos());
        const auto filled = [&](int cell) { return cellFilled(*m_model, cell); };
        runUntilOr([&] { return std::all_of(screen.cbegin(), screen.cend(), filled); },
                   FillTimeoutMs);
        const double seconds = timer.nsecsElapsed() / 1e9;
        *empty += int(screen.size() - std::count_if(screen.cbegin(), screen.cend(), filled));
        // The rest of the grid comes in before the next run, as it would for the user.
        runUntilOr([this] { return gridFilled(*m_model); }, FillTimeoutMs);
        const QStringList urls = m_road->network.urls.mid(firstUrl);
        *twice += urls.size() - QSet<QString>(urls.cbegin(), urls.cend()).size();
        return seconds;
    }

    double fetchScreen(int jumps, int *empty)
    {
        const int pair = m_barePairs++;
        QStringList urls;
        for (const MapTile &tile : screenTiles(m_road->layer, area(jumps, pair, jumps)))
            urls.append(getMapUrl(m_server.url(), tile));
        const QString config = m_curlDir.filePath(QStringLiteral("screen.curl"));
        writeCurlConfig(config, urls);
        waitForIdleServer();
        const Run run = fetchWithCurl(config);
        *empty += run.failures;
        return run.seconds;
    }

    MapServerFixture m_server { true };
    QString m_pidFile;
    std::unique_ptr<BenchTileRoad> m_road;
    std::unique_ptr<MapAreaModel> m_model;
    QTemporaryDir m_curlDir;
    int m_nextArea = 0;
    int m_oursPairs = 0;
    int m_barePairs = 0;
};

int compareFarJumps(int pairs)
{
    FarJumps bench;
    if (!bench.start()) {
        out() << "error: the demo map's WMS server did not start or serve" << Qt::endl;
        return 2;
    }
    pairs = std::max(1, std::min(pairs, bench.areasLeft() / 7));
    for (const int jumps : { 1, 4 }) {
        benchmark::RegisterBenchmark(
            QStringLiteral("FarJumps/%1").arg(jumps).toLatin1().constData(),
            [&bench, jumps](benchmark::State &state) { bench.measure(state, jumps); })
            ->Iterations(pairs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    int argc = 2;
    char name[] = "bench_wmsclient";
    char filter[] = "--benchmark_filter=FarJumps";
    char *argv[] = { name, filter, nullptr };
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

constexpr int GridSide = 11;
constexpr int GridTiles = GridSide * GridSide;
constexpr double GridTileWidth = 2560.0;

// Answers every GET on 127.0.0.1 with the same PNG, keeping connections open, on a thread of
// its own: the measured thread only fetches.
class PngServer : public QThread
{
public:
    explicit PngServer(const QByteArray &png)
        : m_reply("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                  + QByteArray::number(png.size()) + "\r\n\r\n" + png)
    {
        start();
        m_ready.acquire();
    }
    ~PngServer() override
    {
        quit();
        wait();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/wms").arg(m_port); }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        m_ready.release();
        exec();
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            for (int end = buffer->indexOf("\r\n\r\n"); end >= 0;
                 end = buffer->indexOf("\r\n\r\n")) {
                buffer->remove(0, end + 4);
                socket->write(m_reply);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    const QByteArray m_reply;
    QSemaphore m_ready;
    int m_port = 0;
};

PngServer &pngServer()
{
    static PngServer server(mapLikePng(1));
    return server;
}

// Runs the event loop until done() holds.
void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The tile road of the program with one server, the loopback PNG server, and a layer wide
// enough for a fresh grid every round.
struct BrokerFixture
{
    BrokerFixture()
    {
        road.start();
        road.services->tileManager()->enableWMS();
    }

    // The next grid of the layer, west to east, then north.
    QList<MapTile> freshGrid()
    {
        const int gridsPerRow = int((layer->maxx() - layer->minx()) / (GridSide * GridTileWidth));
        const double west = layer->minx() + (round % gridsPerRow) * GridSide * GridTileWidth;
        const double south = layer->miny() + (round / gridsPerRow) * GridSide * GridTileWidth;
        ++round;
        QList<MapTile> grid;
        for (int row = 0; row < GridSide; ++row) {
            for (int column = 0; column < GridSide; ++column) {
                const double e = west + column * GridTileWidth;
                const double n = south + row * GridTileWidth;
                grid.append(MapTile(layer, e, n, e + GridTileWidth, n + GridTileWidth));
            }
        }
        return grid;
    }

    BenchTileRoad road { QUrl(pngServer().url()), 0, 6000000, 1000000, 7000000, GridTileWidth };
    Layer *layer = road.layer;
    int round = 0;
};

int thousandTiles()
{
    MapServerFixture server;
    if (!server.start() || !server.url().isValid()) {
        out() << "error: the WMS test server did not start" << Qt::endl;
        return 2;
    }
    constexpr int Count = 1000;
    constexpr double Width = 2000.0;
    const WmsTestRaster raster = wmsTestRaster(3067);
    Layer layer = rasterLayer(raster);
    QList<MapTile> tiles;
    // Distinct tiles, 50 to a row of the raster.
    for (int i = 0; i < Count; ++i) {
        const double west = raster.minx + (i % 50) * Width;
        const double south = raster.miny + (i / 50) * Width;
        tiles.append(MapTile(&layer, west, south, west + Width, south + Width));
    }
    QNetworkAccessManager network;
    WMSClient client(&network, QStringLiteral("1.1.1"));
    client.setUrl(server.url().toString());
    client.prepareHeaders();
    // MapServer draws a few tiles a second on a busy machine: only a hung server meets this.
    const Run run = fetchWithClient(client, tiles, nullptr, 30 * 60 * 1000);
    report(QStringLiteral("WMSClient, %1 tiles at once").arg(Count), run);
    if (run.failures > 0 || run.tiles != Count) {
        out() << "error: " << Count - run.tiles << " tiles failed" << Qt::endl;
        return 1;
    }
    return 0;
}

void BrokerBurst(benchmark::State &state)
{
    static BrokerFixture f;
    MapTileManager &tiles = *f.road.services->tileManager();
    int announced = 0;
    int failed = 0;
    QObject receiver;
    QObject::connect(&tiles, &MapTileManager::tileArrived, &receiver, [&] { ++announced; });
    QObject::connect(&tiles, &MapTileManager::tileFailed, &receiver, [&] { ++failed; });
    for (auto _ : state) {
        const QList<MapTile> grid = f.freshGrid();
        announced = failed = 0;
        QElapsedTimer timer;
        timer.start();
        tiles.requestTiles(grid);
        runUntil([&] { return announced + failed == GridTiles; });
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (failed > 0) {
            state.SkipWithError("a tile failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * GridTiles);
}
BENCHMARK(BrokerBurst)->UseManualTime()->Unit(benchmark::kMillisecond);

void BareBurst(benchmark::State &state)
{
    static QNetworkAccessManager network;
    const QString url = pngServer().url();
    for (auto _ : state) {
        int sent = 0;
        int done = 0;
        int decoded = 0;
        QElapsedTimer timer;
        timer.start();
        std::function<void()> sendNext = [&] {
            QNetworkReply *reply = network.get(
                QNetworkRequest(QUrl(url + QStringLiteral("?tile=") + QString::number(sent++))));
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                decoded += QImage::fromData(reply->readAll(), "PNG").isNull() ? 0 : 1;
                reply->deleteLater();
                ++done;
                if (sent < GridTiles)
                    sendNext();
            });
        };
        for (int i = 0; i < WMSClient::MaxMapRequests; ++i)
            sendNext();
        runUntil([&] { return done == GridTiles; });
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (decoded != GridTiles) {
            state.SkipWithError("a tile did not decode");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * GridTiles);
}
BENCHMARK(BareBurst)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--moves") == 0) {
        return compareFarJumps(argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt())
                                        : DefaultJumpPairs);
    }
    if (argc > 1 && qstrcmp(argv[1], "--thousand") == 0)
        return thousandTiles();
    if (argc > 1 && qstrcmp(argv[1], "--mapserver") == 0) {
        return compareWithCurl(argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt())
                                        : DefaultRounds);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
