// Tiles per second fetched from the MapServer test server through WMSClient::getMap, against
// curl fetching exactly the same GetMap URLs over as many parallel connections as
// QNetworkAccessManager opens to one HTTP/1.1 host. The server is the limit, so the client
// should come close to curl: the goal is a ratio of at least 0.9.
//
// Run by hand: bench_wmsclient [rounds]. It starts and stops its own server; it exits non-zero
// when the server does not start or any tile fails, on either side.

#include "geo/geocoordinate.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "tests/common/wmstestserver.h"
#include "tiles/wmsclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

// 400 distinct tiles 1 km wide: MapServer draws the rasters for tiles wider than about 90 m.
constexpr int Rows = 20;
constexpr int Cols = 20;
constexpr double TileWidth = 1000.0;
constexpr int DefaultRounds = 5;
// QNetworkAccessManager's connections per host for HTTP/1.1.
constexpr int Connections = 6;
constexpr int RunTimeoutMs = 120000;
constexpr int ServerCommandTimeoutMs = 60000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Records every URL asked for, so that curl gets exactly what the client sent.
class RecordingNetworkManager : public QNetworkAccessManager
{
public:
    QStringList urls;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *data) override
    {
        urls.append(request.url().toString(QUrl::FullyEncoded));
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// The MapServer fixture in a temporary work folder, stopped when this goes out of scope.
class TestServer
{
public:
    ~TestServer()
    {
        if (m_started)
            run(QStringLiteral("stop"));
    }

    bool start()
    {
        m_started = m_workDir.isValid() && run(QStringLiteral("start"));
        return m_started;
    }

    QUrl url() const
    {
        QFile file(m_workDir.filePath(QStringLiteral("url.txt")));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QUrl();
        return QUrl(QString::fromUtf8(file.readLine()).trimmed(), QUrl::StrictMode);
    }

private:
    bool run(const QString &command)
    {
        QProcess process;
        // Its messages say what is missing when the server does not start.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"),
                      { QStringLiteral(ZORVI_SOURCE_DIR "/tests/wmsserver/wmsserver.py"), command,
                        QStringLiteral("--work-dir"), m_workDir.path() });
        return process.waitForFinished(ServerCommandTimeoutMs)
            && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_workDir;
    bool m_started = false;
};

struct Run
{
    int tiles = 0;
    int failures = 0;
    int connections = 0;
    double seconds = 0.0;
    QString error;

    double rate() const { return tiles / seconds; }
};

// Hands every tile to the client and waits for all of them to come back; with bodies, keeps
// the PNG bytes of the tiles.
Run fetchWithClient(WMSClient &client, const QList<MapTile *> &tiles, QList<QByteArray> *bodies)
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
    QTimer::singleShot(RunTimeoutMs, &loop, [&client] { client.abortRequests(); });

    QElapsedTimer timer;
    timer.start();
    for (MapTile *tile : tiles)
        client.getMap(tile);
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
                 QStringLiteral("--show-error"), QStringLiteral("--config"), config,
                 QStringLiteral("--write-out"),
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

// Decoding happens in the client, on the thread that handles the replies; this is its cost
// alone, over the bodies of one round.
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds
        = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : DefaultRounds;

    TestServer server;
    if (!server.start() || !server.url().isValid()) {
        out() << "error: the WMS test server did not start" << Qt::endl;
        return 2;
    }

    const WmsTestRaster raster = wmsTestRaster(3067);
    Layer layer(256);
    layer.setEpsg(raster.epsg);
    layer.setBounds(raster.minx, raster.miny, raster.maxx, raster.maxy);
    layer.setScaleHintRange(0.001, 100000.0);
    layer.setImageFormat(QStringLiteral("image/png"));
    layer.setName(raster.layerName);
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
