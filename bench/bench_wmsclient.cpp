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
// bench_wmsclient --moves [rounds]: the map as the user moves it, against the MapServer test
// server. A grid model of 11 × 11 tiles 1 km wide shows a fresh area; after 1 s it moves 3 tiles
// east and 2 north, once or four times 1 s apart, so that requests of the earlier views go
// stale. Measured from the last move until every cell of a 1024 × 768 screen around the centre
// shows its tile. The bare baseline makes the same moves: curl asks for what our client asked
// for in each earlier view, in the same order and as many at once, and is killed at the move;
// then, timed, it fetches the cells on screen it has not got. MapServer renders a request to its
// end even when the client has gone, so both meet the same stale work on the server. The goal is
// at most 1.2 × that time, and no cell on screen left empty; curl fetching just the screen's
// tiles from an idle server is printed beside it. It exits non-zero when the server does not
// start or a cell stays empty.

#include "app/mapareamodel.h"
#include "bench/benchtileroad.h"
#include "bench/mapserverfixture.h"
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

constexpr int MoveGridSide = 11;
constexpr double MoveTileWidth = 1000.0;
constexpr int MovePauseMs = 1000;
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;
constexpr int FillTimeoutMs = 60000;
const QString MoveMapName = QStringLiteral("bench");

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

// The cells of the model that a screen centred on the map's centre shows.
QList<int> screenCells(const MapAreaModel &model)
{
    const QPoint centre = model.centerPos();
    const QRect screen(centre.x() - ScreenWidth / 2, centre.y() - ScreenHeight / 2, ScreenWidth,
                       ScreenHeight);
    QList<int> cells;
    for (int cell = 0; cell < model.rowCount(); ++cell) {
        const QRect rect((cell % model.colsCount()) * 256, (cell / model.colsCount()) * 256, 256,
                         256);
        if (rect.intersects(screen))
            cells.append(cell);
    }
    return cells;
}

bool cellShown(const MapAreaModel &model, int cell)
{
    return !model.data(model.index(cell), MapAreaModel::ImageUrlRole).toString().isEmpty();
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

struct MoveRun
{
    double seconds = 0.0;
    int screenTiles = 0;
    int empty = 0;
    // The GetMap URLs of the cells on screen after the last move.
    QStringList urls;
    // What the client asked for in each view before the last move, in its order.
    QList<QStringList> earlierViews;
};

// A fresh area, then the moves; the time from the last move until the screen is filled. sent
// is the client's record of the URLs it asked for.
MoveRun moveAndFill(MapAreaModel &model, MapTileManager &tiles, const QUrl &server,
                    const QStringList &sent, const GeoCoordinate &start, int moves)
{
    const Layer *layer = model.getCurrentLayer();
    MoveRun run;
    int viewStart = sent.size();
    model.applyMap(start.latitude(), start.longitude(), MoveMapName, layer->name(), layer->scale());
    const ProjectedPoint origin = start.toProjected(layer->epsg());
    QElapsedTimer timer;
    for (int move = 1; move <= moves; ++move) {
        runFor(MovePauseMs);
        run.earlierViews.append(sent.mid(viewStart));
        viewStart = sent.size();
        timer.start();
        model.setCenterToGeoCoordinate(GeoCoordinate(origin.easting + move * 3 * MoveTileWidth,
                                                     origin.northing + move * 2 * MoveTileWidth,
                                                     layer->epsg()));
    }
    const QList<int> cells = screenCells(model);
    runUntilOr(
        [&] {
            return std::all_of(cells.cbegin(), cells.cend(),
                               [&](int cell) { return cellShown(model, cell); });
        },
        FillTimeoutMs);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.screenTiles = cells.size();
    run.empty = int(std::count_if(cells.cbegin(), cells.cend(),
                                  [&](int cell) { return !cellShown(model, cell); }));
    const QList<MapTile> grid
        = MapTile::tilesForView(layer, model.center(), MoveGridSide, MoveGridSide);
    for (int cell : cells)
        run.urls.append(getMapUrl(server, grid.at(cell)));
    // The rest of the grid comes before the next round, so that the server is idle again.
    runUntilOr([&] { return tiles.requestCount() == 0; }, FillTimeoutMs);
    return run;
}

// The URLs of one view that curl fetched before it was stopped after a pause, as ours aborts
// at a move; the server goes on rendering what both gave up.
QSet<QString> fetchViewUntilTheMove(const QString &config)
{
    QProcess curl;
    // One line per finished transfer, on the unbuffered standard error, so that a kill loses
    // none.
    curl.start(QStringLiteral("curl"),
               { QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                 QString::number(Connections), QStringLiteral("--silent"),
                 QStringLiteral("--no-progress-meter"), QStringLiteral("--config"), config,
                 QStringLiteral("--write-out"),
                 QStringLiteral("%{stderr}%{http_code} %{url}\\n") });
    runFor(MovePauseMs);
    curl.kill();
    curl.waitForFinished();
    QSet<QString> fetched;
    const QList<QByteArray> lines = curl.readAllStandardError().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("200 "))
            fetched.insert(QString::fromLatin1(line.mid(4)));
    }
    return fetched;
}

// The same moves made by a bare client: curl fetches what ours asked for in each earlier view,
// in the same order and as many at once, until the move; then, timed, the cells on screen that
// it does not have yet.
Run replayWithCurl(const MoveRun &ours, const QString &folder)
{
    QSet<QString> fetched;
    for (int view = 0; view < ours.earlierViews.size(); ++view) {
        const QString config = folder + QStringLiteral("/view%1.curl").arg(view);
        writeCurlConfig(config, ours.earlierViews.at(view));
        fetched += fetchViewUntilTheMove(config);
    }
    QStringList missing;
    for (const QString &url : ours.urls) {
        if (!fetched.contains(url))
            missing.append(url);
    }
    const QString config = folder + QStringLiteral("/screen.curl");
    writeCurlConfig(config, missing);
    return missing.isEmpty() ? Run() : fetchWithCurl(config);
}

// Each round takes a fresh 30 km square of the raster, which has room for eight.
constexpr int MaxMoveRounds = 4;

int compareMovesWithCurl(int rounds)
{
    rounds = std::min(rounds, MaxMoveRounds);
    MapServerFixture server;
    if (!server.start() || !server.url().isValid()) {
        out() << "error: the WMS test server did not start" << Qt::endl;
        return 2;
    }
    const WmsTestRaster raster = wmsTestRaster(3067);
    BenchTileRoad road(server.url(), raster.minx, raster.miny, raster.maxx, raster.maxy,
                       MoveTileWidth);
    road.layer->setName(raster.layerName);
    road.start();
    MapTileManager &tiles = *road.services->tileManager();
    tiles.enableWMS();
    auto *map = new Map;
    map->setName(MoveMapName);
    map->setType(QStringLiteral("baseMap"));
    map->addLayer(*road.layer, road.layer->scale());
    road.services->mapManager()->addMap(map);
    MapAreaModel model(&tiles, road.services->mapManager(), MoveGridSide, MoveGridSide, -1);
    const GeoCoordinate first(raster.minx + 10000, raster.miny + 10000, raster.epsg);
    model.applyMap(first.latitude(), first.longitude(), MoveMapName, raster.layerName,
                   road.layer->scale());
    QTemporaryDir curlDir;
    int area = 0;
    int empty = 0;
    for (const int moves : { 1, 4 }) {
        QList<double> ratios;
        QList<double> idleRatios;
        for (int round = 0; round < rounds; ++round, ++area) {
            const GeoCoordinate start(raster.minx + 10000 + (area % 3) * 30000,
                                      raster.miny + 10000 + (area / 3) * 30000, raster.epsg);
            const MoveRun ours
                = moveAndFill(model, tiles, server.url(), road.network.urls, start, moves);
            const QString config = curlDir.filePath(QStringLiteral("screen%1.curl").arg(area));
            writeCurlConfig(config, ours.urls);
            const Run idle = fetchWithCurl(config);
            const Run replayed = replayWithCurl(ours, curlDir.path());
            const double ratio = ours.seconds / replayed.seconds;
            ratios.append(ratio);
            idleRatios.append(ours.seconds / idle.seconds);
            empty += ours.empty + idle.failures + replayed.failures;
            out() << moves << " move(s): " << ours.screenTiles << " tiles on screen filled in "
                  << QString::number(ours.seconds, 'f', 3) << " s, " << ours.empty
                  << " empty; curl after the same moves " << replayed.tiles << " tiles in "
                  << QString::number(replayed.seconds, 'f', 3) << " s, ratio "
                  << QString::number(ratio, 'f', 2) << "; curl on an idle server "
                  << QString::number(idle.seconds, 'f', 3) << " s, ratio "
                  << QString::number(idleRatios.constLast(), 'f', 2) << Qt::endl;
        }
        out() << "median ratio after " << moves
              << " move(s): " << QString::number(median(ratios), 'f', 2)
              << " (goal <= 1.2); to curl on an idle server "
              << QString::number(median(idleRatios), 'f', 2) << Qt::endl;
    }
    if (empty > 0) {
        out() << "error: " << empty << " cells on screen stayed empty" << Qt::endl;
        return 1;
    }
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
        return compareMovesWithCurl(argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt())
                                             : 3);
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
