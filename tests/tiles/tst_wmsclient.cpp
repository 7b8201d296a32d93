#include "geo/layer.h"
#include "geo/maptile.h"
#include "tests/common/wmstestserver.h"
#include "tests/tiles/pngtile.h"
#include "tiles/wmsclient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the peer received it.
struct PeerRequest
{
    QByteArray target; // path and query, as on the request line
    HeaderList headers;

    bool hasHeader(const QByteArray &name) const { return indexOf(name) >= 0; }
    QByteArray header(const QByteArray &name) const
    {
        const int index = indexOf(name);
        return index < 0 ? QByteArray() : headers.at(index).second;
    }
    int indexOf(const QByteArray &name) const
    {
        for (int i = 0; i < headers.size(); ++i) {
            if (headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
};

struct PeerReply
{
    int status = 200;
    HeaderList headers;
    QByteArray body;
    bool silent = false; // keeps the connection open and never answers
};

PeerReply pngReply(const QByteArray &png)
{
    return { 200, { { "Content-Type", "image/png" } }, png, false };
}

PeerReply redirectReply(const QByteArray &location)
{
    return { 302, { { "Location", location } }, {}, false };
}

PeerReply silentReply()
{
    PeerReply reply;
    reply.silent = true;
    return reply;
}

// A minimal HTTP/1.1 server on the loopback interface that records every request and answers
// it as the test's script says, one request per connection.
class HttpPeer : public QObject
{
    Q_OBJECT

public:
    using Script = std::function<PeerReply(const PeerRequest &)>;

    explicit HttpPeer(Script script)
        : m_script(std::move(script))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &HttpPeer::acceptConnections);
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_server.isListening(); }
    QString url(const QString &pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery);
    }
    const QList<PeerRequest> &requests() const { return m_requests; }
    QList<QByteArray> targets() const
    {
        QList<QByteArray> result;
        for (const PeerRequest &request : m_requests)
            result.append(request.target);
        return result;
    }

private:
    void acceptConnections()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        m_buffers.remove(socket);
        PeerRequest request;
        request.target = lines.value(0).split(' ').value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.append(
                    { lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed() });
        }
        m_requests.append(request);
        const PeerReply reply = m_script(request);
        if (reply.silent)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        for (const auto &header : reply.headers)
            out += header.first + ": " + header.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size())
            + "\r\nConnection: close\r\n\r\n" + reply.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    Script m_script;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<PeerRequest> m_requests;
};

const QColor TileColour(20, 160, 90);

QByteArray textOf(int size)
{
    QByteArray text;
    for (int i = 0; i < size; ++i)
        text.append(char('a' + i % 26));
    return text;
}

constexpr double MinX = 500000.5;
constexpr double MinY = 6700000.25;
constexpr double MaxX = 501000.5;
constexpr double MaxY = 6701000.25;

// A layer as the capabilities give it, with tiles of 256 pixels.
std::unique_ptr<Layer> makeLayer(const QString &name, int epsg = 3067, bool transparent = false)
{
    auto layer = std::make_unique<Layer>(256);
    layer->setName(name);
    layer->setEpsg(epsg);
    layer->setBounds(MinX, MinY, MaxX + 100000.0, MaxY + 100000.0);
    layer->setImageFormat(QStringLiteral("image/png"));
    layer->setTransparent(transparent);
    return layer;
}

MapTile *tileAt(const QSignalSpy &spy, int index)
{
    return qvariant_cast<MapTile *>(spy.at(index).at(0));
}

QSet<MapTile *> tilesOf(const QSignalSpy &spy)
{
    QSet<MapTile *> tiles;
    for (int i = 0; i < spy.size(); ++i)
        tiles.insert(tileAt(spy, i));
    return tiles;
}

// A peer, the shared network manager, and a client of the peer's "/wms" with one layer; the
// test owns the tiles throughout.
struct Session
{
    explicit Session(HttpPeer::Script script, const QString &version = QStringLiteral("1.1.1"))
        : peer(std::move(script))
        , client(std::make_unique<WMSClient>(&network, version))
        , downloaded(client.get(), &WMSClient::tileDownloaded)
        , failed(client.get(), &WMSClient::tileDownloadFailed)
    {
        client->setUrl(peer.url(QStringLiteral("/wms")));
        client->setHeaderWait(10000);
        client->setTransferTimeout(10000);
    }

    MapTile *newTile(const Layer *tileLayer = nullptr)
    {
        tiles.emplace_back(
            new MapTile(tileLayer ? tileLayer : layer.get(), MinX, MinY, MaxX, MaxY));
        return tiles.back().get();
    }
    int answers() const { return downloaded.size() + failed.size(); }
    QString error(int index = 0) const { return failed.at(index).at(1).toString(); }

    HttpPeer peer;
    QNetworkAccessManager network;
    std::unique_ptr<Layer> layer = makeLayer(QStringLiteral("roads"));
    std::vector<std::unique_ptr<MapTile>> tiles;
    std::unique_ptr<WMSClient> client;
    QSignalSpy downloaded;
    QSignalSpy failed;
};

// Qt adds this user agent when a request names none.
const QByteArray QtUserAgent = "Mozilla/5.0";

// A client of the MapServer fixture; the test owns the tiles throughout.
struct ServerSession
{
    ServerSession(const QUrl &url, const QString &version)
        : client(&network, version)
        , downloaded(&client, &WMSClient::tileDownloaded)
        , failed(&client, &WMSClient::tileDownloadFailed)
    {
        client.setUrl(url.toString());
        client.prepareHeaders();
    }

    MapTile *newTile(const Layer *layer, double minX, double minY, double maxX, double maxY)
    {
        tiles.emplace_back(new MapTile(layer, minX, minY, maxX, maxY));
        return tiles.back().get();
    }

    QNetworkAccessManager network;
    std::vector<std::unique_ptr<MapTile>> tiles;
    WMSClient client;
    QSignalSpy downloaded;
    QSignalSpy failed;
};

// A leaf layer of the fixture as its capabilities describe it. The titles are those of the
// fixture's mapfile.
struct ServerLayer
{
    QString name;
    QString title;
    int epsg;
    double minx, miny, maxx, maxy;
    double minScaleDenominator; // both 0: the layer has no scale limits
    double maxScaleDenominator;
};

QList<ServerLayer> serverLayers()
{
    QList<ServerLayer> layers;
    for (const WmsTestRaster &raster : wmsTestRasters())
        layers.append({ raster.layerName, QStringLiteral("Raster EPSG:%1").arg(raster.epsg),
                        raster.epsg, raster.minx, raster.miny, raster.maxx, raster.maxy,
                        WmsTestMinScaleDenominator, WmsTestMaxScaleDenominator });
    const WmsTestRaster tm35 = wmsTestRaster(3067);
    const auto extra = [&tm35](const QString &name, const char *title, double minDenominator,
                               double maxDenominator) {
        ServerLayer layer { name,          QString::fromLatin1(title),
                            3067,          tm35.minx,
                            tm35.miny,     tm35.maxx,
                            tm35.maxy,     minDenominator,
                            maxDenominator };
        return layer;
    };
    layers.append(extra(WmsTestOverlayLayer, "Overlay", WmsTestMinScaleDenominator,
                        WmsTestMaxScaleDenominator));
    layers.append(extra(WmsTestNoScaleHintLayer, "No scale hint", 0.0, 0.0));
    layers.append(extra(WmsTestGroupLayerA, "Group A", WmsTestMinScaleDenominator,
                        WmsTestMaxScaleDenominator));
    layers.append(extra(WmsTestGroupLayerB, "Group B", WmsTestMinScaleDenominator,
                        WmsTestMaxScaleDenominator));
    layers.append(extra(WmsTestClassedLayer, "Roads", WmsTestRoadsMinScaleDenominator,
                        WmsTestRoadsMaxScaleDenominator));
    return layers;
}

// The hint a layer gets from a scale denominator: MapServer writes 1.1.1 ScaleHints for its
// 72 dpi pixel, while 1.3.0 denominators count the standard 0.28 mm pixel.
double expectedHint(const QString &version, double denominator)
{
    if (version == QLatin1String("1.3.0"))
        return denominator * 0.00028 * std::sqrt(2.0);
    return wmsTestScaleHint(denominator);
}

bool closeTo(double actual, double expected, double tolerance)
{
    return std::abs(actual - expected) <= tolerance;
}

} // namespace

// Run directly, without the fixture, the server cases are skipped; under ctest an unreadable
// URL file is a failure.
#define REQUIRE_WMS_SERVER(url)                                                                    \
    const QUrl url = wmsTestServerUrl();                                                           \
    if (url.isEmpty()) {                                                                           \
        QVERIFY2(!qEnvironmentVariableIsSet("ZORVI_WMS_SERVER_URL_FILE"),                          \
                 "the WMS test server's URL file is unreadable");                                  \
        QSKIP("needs the MapServer fixture: run through ctest");                                   \
    }

class TestWMSClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void getMapQuery_data();
    void getMapQuery();
    void headers_data();
    void headers();
    void cookieRequest_data();
    void cookieRequest();
    void failedCookieRequestFailsTilesAtOnce();
    void headerWaitTimesOut_data();
    void headerWaitTimesOut();
    void redirects_data();
    void redirects();
    void transferTimeout();
    void abortRequests_data();
    void abortRequests();
    void destructorAnswersPendingTiles_data();
    void destructorAnswersPendingTiles();
    void contentTypes_data();
    void contentTypes();

    void capabilities_data();
    void capabilities();
    void newCapabilitiesRequestReplacesRunningOne();

    void layerList();
    void addLayerMergesScaleHints();

    void serverCapabilities_data();
    void serverCapabilities();
    void serverGetMap_data();
    void serverGetMap();
    void serverTransparentOverlay();
    void serverUnknownLayer_data();
    void serverUnknownLayer();
};

void TestWMSClient::initTestCase()
{
    qRegisterMetaType<MapTile *>();
}

void TestWMSClient::getMapQuery_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("epsg");
    QTest::addColumn<QString>("layerName");
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<QByteArray>("query");

    const QByteArray eastFirst = "500000.500000,6700000.250000,501000.500000,6701000.250000";
    const QByteArray northFirst = "6700000.250000,500000.500000,6701000.250000,501000.500000";
    const auto query = [](const QByteArray &version, const QByteArray &layers,
                          const QByteArray &crs, const QByteArray &bbox) {
        return "SERVICE=WMS&VERSION=" + version + "&REQUEST=GetMap&FORMAT=image/png&LAYERS="
            + layers + "&" + crs + "&BBOX=" + bbox + "&WIDTH=256&HEIGHT=256&STYLES=";
    };

    QTest::newRow("1.1.1, opaque layer") << "1.1.1" << 3067 << "roads" << false
                                         << query("1.1.1", "roads", "SRS=EPSG:3067", eastFirst);
    QTest::newRow("transparent layer ends with TRANSPARENT")
        << "1.1.1" << 3067 << "roads" << true
        << query("1.1.1", "roads", "SRS=EPSG:3067", eastFirst) + "&TRANSPARENT=true";
    QTest::newRow("plus in a layer name goes out as %2B")
        << "1.1.1" << 3067 << "a+b c" << false
        << query("1.1.1", "a%2Bb%20c", "SRS=EPSG:3067", eastFirst);
    QTest::newRow("percent sign in a layer name is escaped")
        << "1.1.1" << 3067 << "a%41" << false
        << query("1.1.1", "a%2541", "SRS=EPSG:3067", eastFirst);
    QTest::newRow("1.1.1 keeps easting first in a north-first grid")
        << "1.1.1" << 3006 << "roads" << false
        << query("1.1.1", "roads", "SRS=EPSG:3006", eastFirst);
    QTest::newRow("1.3.0 sends CRS, easting first in 3067")
        << "1.3.0" << 3067 << "roads" << false
        << query("1.3.0", "roads", "CRS=EPSG:3067", eastFirst);
    QTest::newRow("1.3.0 sends northing first in 3006")
        << "1.3.0" << 3006 << "roads" << false
        << query("1.3.0", "roads", "CRS=EPSG:3006", northFirst);
    QTest::newRow("a version written 1.3 reads as 1.3.0")
        << "1.3" << 3006 << "roads" << false << query("1.3", "roads", "CRS=EPSG:3006", northFirst);
}

void TestWMSClient::getMapQuery()
{
    QFETCH(QString, version);
    QFETCH(int, epsg);
    QFETCH(QString, layerName);
    QFETCH(bool, transparent);
    QFETCH(QByteArray, query);

    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&png](const PeerRequest &) { return pngReply(png); }, version);
    // A query part in the configured URL is dropped.
    s.client->setUrl(s.peer.url(QStringLiteral("/wms?MAP=/srv/old.map&REQUEST=GetMap")));
    const auto layer = makeLayer(layerName, epsg, transparent);
    s.client->prepareHeaders();
    s.client->getMap(s.newTile(layer.get()));
    QVERIFY(s.downloaded.wait());

    QCOMPARE(s.peer.targets(), QList<QByteArray> { "/wms?" + query });
}

void TestWMSClient::headers_data()
{
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("cookieValue");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<bool>("withCookieUrl");

    QTest::newRow("none") << QString() << QString() << QString() << false;
    QTest::newRow("only user agent") << QString() << QString() << "Zorvi/1.0" << false;
    QTest::newRow("all three") << "http://example.org/map"
                               << "session=abc"
                               << "Zorvi/1.0" << false;
    QTest::newRow("stored cookie value, no cookie request") << "http://example.org/map"
                                                            << "session=abc"
                                                            << "Zorvi/1.0" << true;
}

void TestWMSClient::headers()
{
    QFETCH(QString, referer);
    QFETCH(QString, cookieValue);
    QFETCH(QString, userAgent);
    QFETCH(bool, withCookieUrl);

    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&png](const PeerRequest &) { return pngReply(png); });
    s.client->setReferer(referer);
    s.client->setCookieValue(cookieValue);
    s.client->setUserAgent(userAgent);
    if (withCookieUrl) {
        s.client->setCookieName(QStringLiteral("session"));
        s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    }
    QSignalSpy ready(s.client.get(), &WMSClient::headersReady);
    s.client->prepareHeaders();
    QCOMPARE(ready.size(), 1);
    s.client->getMap(s.newTile());
    QVERIFY(s.downloaded.wait());

    QCOMPARE(s.peer.requests().size(), 1);
    const PeerRequest &request = s.peer.requests().first();
    QVERIFY(request.target.startsWith("/wms?"));
    QCOMPARE(request.header("Referer"), referer.toLatin1());
    QCOMPARE(request.hasHeader("Referer"), !referer.isEmpty());
    QCOMPARE(request.header("Cookie"), cookieValue.toLatin1());
    QCOMPARE(request.hasHeader("Cookie"), !cookieValue.isEmpty());
    QCOMPARE(request.header("User-Agent"),
             userAgent.isEmpty() ? QtUserAgent : userAgent.toLatin1());
    if (!referer.isEmpty() && !cookieValue.isEmpty()) {
        QVERIFY(request.indexOf("Referer") < request.indexOf("Cookie"));
        QVERIFY(request.indexOf("Cookie") < request.indexOf("User-Agent"));
    }
}

void TestWMSClient::cookieRequest_data()
{
    QTest::addColumn<QList<QByteArray>>("setCookies");
    QTest::addColumn<QString>("cookie");

    QTest::newRow("named cookie among others")
        << QList<QByteArray> { "other=1; Path=/", "session=abc123; Path=/; HttpOnly" }
        << "session=abc123";
    QTest::newRow("first of two named cookies")
        << QList<QByteArray> { "session=first", "session=second" } << "session=first";
    QTest::newRow("name differs in case") << QList<QByteArray> { "Session=abc" } << QString();
    QTest::newRow("named cookie missing") << QList<QByteArray> { "other=1" } << QString();
    QTest::newRow("no Set-Cookie") << QList<QByteArray>() << QString();
}

void TestWMSClient::cookieRequest()
{
    QFETCH(QList<QByteArray>, setCookies);
    QFETCH(QString, cookie);

    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&](const PeerRequest &request) {
        if (!request.target.startsWith("/cookie"))
            return pngReply(png);
        PeerReply reply { 200, {}, "welcome", false };
        for (const QByteArray &setCookie : setCookies)
            reply.headers.append({ "Set-Cookie", setCookie });
        return reply;
    });
    s.client->setReferer(QStringLiteral("http://example.org/map"));
    s.client->setUserAgent(QStringLiteral("Zorvi/1.0"));
    s.client->setCookieName(QStringLiteral("session"));
    s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie?start=1")));
    QSignalSpy ready(s.client.get(), &WMSClient::headersReady);
    s.client->prepareHeaders();
    QVERIFY(!s.client->headersPrepared());
    // Asked for before the headers are ready: it waits and goes out with them.
    s.client->getMap(s.newTile());
    QCOMPARE(s.answers(), 0);
    QVERIFY(s.downloaded.wait());
    QCOMPARE(ready.size(), 1);
    QCOMPARE(s.answers(), 1);
    QCOMPARE(s.client->cookieValue(), cookie);

    const QList<PeerRequest> &requests = s.peer.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).target, QByteArray("/cookie?start=1"));
    QVERIFY(!requests.at(0).hasHeader("Referer"));
    QVERIFY(!requests.at(0).hasHeader("Cookie"));
    QCOMPARE(requests.at(0).header("User-Agent"), QtUserAgent);
    QVERIFY(requests.at(1).target.startsWith("/wms?"));
    QCOMPARE(requests.at(1).header("Cookie"), cookie.toLatin1());
    QCOMPARE(requests.at(1).hasHeader("Cookie"), !cookie.isEmpty());
    QCOMPARE(requests.at(1).header("Referer"), QByteArray("http://example.org/map"));
    QCOMPARE(requests.at(1).header("User-Agent"), QByteArray("Zorvi/1.0"));
}

void TestWMSClient::failedCookieRequestFailsTilesAtOnce()
{
    Session s([](const PeerRequest &) { return PeerReply { 404, {}, "gone", false }; });
    s.client->setHeaderWait(60000);
    s.client->setCookieName(QStringLiteral("session"));
    s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    QSignalSpy ready(s.client.get(), &WMSClient::headersReady);
    s.client->prepareHeaders();
    MapTile *waiting = s.newTile();
    s.client->getMap(waiting);

    // The waiting tile fails when the cookie request does, long before the header wait ends.
    QVERIFY(s.failed.wait());
    QCOMPARE(tileAt(s.failed, 0), waiting);
    QCOMPARE(s.error(0), QStringLiteral("Unknown error."));

    // Later tiles fail before getMap returns, and a new preparation sends nothing.
    s.client->prepareHeaders();
    MapTile *later = s.newTile();
    s.client->getMap(later);
    QCOMPARE(s.failed.size(), 2);
    QCOMPARE(tileAt(s.failed, 1), later);
    QCOMPARE(s.error(1), QStringLiteral("Unknown error."));

    QVERIFY(!s.client->headersPrepared());
    QCOMPARE(ready.size(), 0);
    QCOMPARE(s.client->pendingTiles(), 0);
    QCOMPARE(s.peer.targets(), QList<QByteArray> { "/cookie" });
}

void TestWMSClient::headerWaitTimesOut_data()
{
    QTest::addColumn<bool>("prepare");

    QTest::newRow("cookie request unanswered") << true;
    QTest::newRow("headers never prepared") << false;
}

void TestWMSClient::headerWaitTimesOut()
{
    QFETCH(bool, prepare);

    constexpr int Wait = 100;
    Session s([](const PeerRequest &) { return silentReply(); });
    s.client->setHeaderWait(Wait);
    s.client->setTransferTimeout(60000);
    s.client->setCookieName(QStringLiteral("session"));
    s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    if (prepare)
        s.client->prepareHeaders();

    QElapsedTimer clock;
    clock.start();
    MapTile *first = s.newTile();
    MapTile *second = s.newTile();
    s.client->getMap(first);
    s.client->getMap(second);
    QCOMPARE(s.answers(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(s.failed.size(), 2, 5000);
    QVERIFY(clock.elapsed() >= Wait);
    QCOMPARE(tilesOf(s.failed), (QSet<MapTile *> { first, second }));
    QCOMPARE(s.error(0), QStringLiteral("Unknown error."));
    QCOMPARE(s.error(1), QStringLiteral("Unknown error."));
    QCOMPARE(s.client->pendingTiles(), 0);
    for (const QByteArray &target : s.peer.targets())
        QVERIFY2(!target.startsWith("/wms"), target.constData());
}

void TestWMSClient::redirects_data()
{
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("relative target, one hop") << false << 1 << true;
    QTest::newRow("absolute target, one hop") << true << 1 << true;
    QTest::newRow("five relative hops are followed") << false << 5 << true;
    QTest::newRow("six hops are too many") << false << 6 << false;
    QTest::newRow("six absolute hops are too many") << true << 6 << false;
}

void TestWMSClient::redirects()
{
    QFETCH(bool, absolute);
    QFETCH(int, hops);
    QFETCH(bool, delivered);

    const QByteArray png = pngTile(TileColour.rgb());
    QString base;
    // "/wms?..." redirects to "/hop/1", and "/hop/n" to "/hop/n+1" until n reaches hops.
    Session s([&](const PeerRequest &request) {
        const int hop = request.target.startsWith("/hop/") ? request.target.mid(5).toInt() : 0;
        if (hop >= hops)
            return pngReply(png);
        const QByteArray next = QByteArray::number(hop + 1);
        if (absolute)
            return redirectReply(base.toLatin1() + "/hop/" + next);
        // Relative to "/wms" and to "/hop/n".
        return redirectReply(hop == 0 ? "hop/" + next : next);
    });
    base = s.peer.url(QString());
    s.client->setReferer(QStringLiteral("http://example.org/map"));
    s.client->setCookieValue(QStringLiteral("session=abc"));
    s.client->setUserAgent(QStringLiteral("Zorvi/1.0"));
    s.client->prepareHeaders();
    s.client->getMap(s.newTile());

    QVERIFY2((delivered ? s.downloaded : s.failed).wait(), s.peer.targets().join(' ').constData());
    QCOMPARE(s.answers(), 1);
    QCOMPARE(s.client->pendingTiles(), 0);
    if (delivered)
        QCOMPARE(s.tiles.front()->pixelColor(0, 0), TileColour);
    else
        QCOMPARE(s.error(), QStringLiteral("Too many redirects."));

    // The first request and at most five redirected ones.
    const QList<PeerRequest> &requests = s.peer.requests();
    QCOMPARE(requests.size(), 1 + qMin(hops, 5));
    QCOMPARE(requests.at(0).header("Cookie"), QByteArray("session=abc"));
    for (int i = 1; i < requests.size(); ++i) {
        QCOMPARE(requests.at(i).target, "/hop/" + QByteArray::number(i));
        QVERIFY(!requests.at(i).hasHeader("Referer"));
        QVERIFY(!requests.at(i).hasHeader("Cookie"));
        QCOMPARE(requests.at(i).header("User-Agent"), QtUserAgent);
    }
}

void TestWMSClient::transferTimeout()
{
    Session s([](const PeerRequest &) { return silentReply(); });
    s.client->setTransferTimeout(200);
    s.client->prepareHeaders();
    MapTile *tile = s.newTile();
    s.client->getMap(tile);
    QVERIFY(s.failed.wait(10000));
    QCOMPARE(tileAt(s.failed, 0), tile);
    QCOMPARE(s.error(), QStringLiteral("The server did not answer in time."));
    QCOMPARE(s.client->pendingTiles(), 0);
}

void TestWMSClient::abortRequests_data()
{
    QTest::addColumn<bool>("waitingForHeaders");
    QTest::addColumn<bool>("receiverAbortsAgain");

    QTest::newRow("in flight") << false << false;
    QTest::newRow("in flight, receiver aborts again") << false << true;
    QTest::newRow("waiting for headers") << true << false;
}

void TestWMSClient::abortRequests()
{
    QFETCH(bool, waitingForHeaders);
    QFETCH(bool, receiverAbortsAgain);

    Session s([](const PeerRequest &) { return silentReply(); });
    if (waitingForHeaders) {
        s.client->setCookieName(QStringLiteral("session"));
        s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    }
    s.client->prepareHeaders();
    if (receiverAbortsAgain)
        connect(s.client.get(), &WMSClient::tileDownloadFailed, s.client.get(),
                &WMSClient::abortRequests);
    QSet<MapTile *> tiles;
    for (int i = 0; i < 3; ++i) {
        tiles.insert(s.newTile());
        s.client->getMap(s.tiles.back().get());
    }
    QTRY_COMPARE(s.peer.requests().size(), waitingForHeaders ? 1 : 3);
    QCOMPARE(s.client->pendingTiles(), 3);

    s.client->abortRequests();
    QCOMPARE(s.failed.size(), 3);
    QCOMPARE(tilesOf(s.failed), tiles);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.error(i), QStringLiteral("Operation canceled"));
    QCOMPARE(s.downloaded.size(), 0);
    QCOMPARE(s.client->pendingTiles(), 0);
}

void TestWMSClient::destructorAnswersPendingTiles_data()
{
    QTest::addColumn<bool>("waitingForHeaders");

    QTest::newRow("in flight") << false;
    QTest::newRow("waiting for headers") << true;
}

void TestWMSClient::destructorAnswersPendingTiles()
{
    QFETCH(bool, waitingForHeaders);

    Session s([](const PeerRequest &) { return silentReply(); });
    if (waitingForHeaders) {
        s.client->setCookieName(QStringLiteral("session"));
        s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    }
    s.client->prepareHeaders();
    s.client->getCapabilities();
    QSet<MapTile *> tiles;
    for (int i = 0; i < 3; ++i) {
        tiles.insert(s.newTile());
        s.client->getMap(s.tiles.back().get());
    }
    QTRY_COMPARE(s.peer.requests().size(), waitingForHeaders ? 2 : 4);

    s.client.reset();
    QCOMPARE(s.failed.size(), 3);
    QCOMPARE(tilesOf(s.failed), tiles);
    QCOMPARE(s.downloaded.size(), 0);
}

void TestWMSClient::contentTypes_data()
{
    QTest::addColumn<QByteArray>("contentType"); // null: no Content-Type header
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // null: the tile is delivered

    const QByteArray png = pngTile(TileColour.rgb());
    const QByteArray text = textOf(300);
    // The PNG signature holds its first NUL at the ninth byte.
    const QString pngStart = QString::fromLatin1(png.left(8));

    QTest::newRow("image/png") << QByteArray("image/png") << png << QString();
    QTest::newRow("image/png with a parameter")
        << QByteArray("image/png; mode=8bit") << png << QString();
    QTest::newRow("upper case is not PNG") << QByteArray("IMAGE/PNG") << png << pngStart;
    QTest::newRow("space before the parameter is not PNG")
        << QByteArray("image/png ; mode=8bit") << png << pngStart;
    QTest::newRow("JPEG, 300 bytes of text")
        << QByteArray("image/jpeg") << text << QString::fromLatin1(text.left(128));
    QTest::newRow("no Content-Type, 300 bytes of text")
        << QByteArray() << text << QString::fromLatin1(text.left(128));
    QTest::newRow("NUL at the fifth byte")
        << QByteArray("text/xml") << QByteArray("<?xm\0l version", 14) << QStringLiteral("<?xm");
    QTest::newRow("broken PNG body")
        << QByteArray("image/png") << png.left(40) << QStringLiteral("Broken image.");
    QTest::newRow("empty PNG body")
        << QByteArray("image/png") << QByteArray() << QStringLiteral("Broken image.");
}

void TestWMSClient::contentTypes()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    Session s([&](const PeerRequest &) {
        PeerReply reply { 200, {}, body, false };
        if (!contentType.isNull())
            reply.headers.append({ "Content-Type", contentType });
        return reply;
    });
    s.client->prepareHeaders();
    MapTile *tile = s.newTile();
    s.client->getMap(tile);

    if (error.isNull()) {
        QVERIFY(s.downloaded.wait());
        QCOMPARE(tileAt(s.downloaded, 0), tile);
        QCOMPARE(tile->pixelColor(0, 0), TileColour);
        QCOMPARE(tile->takePngData(), body);
    } else {
        QVERIFY(s.failed.wait());
        QCOMPARE(tileAt(s.failed, 0), tile);
        QCOMPARE(s.error(), error);
    }
    QCOMPARE(s.answers(), 1);
}

void TestWMSClient::capabilities_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // null: the layers are read
    QTest::addColumn<QStringList>("names");

    const QByteArray document = R"(<?xml version="1.0"?>
<WMT_MS_Capabilities version="1.1.1">
<Capability>
<Request><GetMap><Format>image/png</Format></GetMap></Request>
<Layer><Title>Root</Title>
<Layer><Name>water</Name><Title>Water</Title>
<BoundingBox SRS="EPSG:3067" minx="1" miny="2" maxx="3" maxy="4"/></Layer>
<Layer><Name>fields</Name><Title>Fields</Title>
<BoundingBox SRS="EPSG:3067" minx="1" miny="2" maxx="3" maxy="4"/></Layer>
</Layer>
</Capability>
</WMT_MS_Capabilities>
)";

    QTest::newRow("layers in name order")
        << 200 << document << QString()
        << QStringList { QStringLiteral("fields"), QStringLiteral("water") };
    QTest::newRow("document without layers")
        << 200 << QByteArray("<WMT_MS_Capabilities/>") << QStringLiteral("No layers.")
        << QStringList { QStringLiteral("old") };
    QTest::newRow("server error") << 500 << document << QStringLiteral("server replied")
                                  << QStringList { QStringLiteral("old") };
}

void TestWMSClient::capabilities()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QStringList, names);

    Session s([&](const PeerRequest &) {
        return PeerReply { status, { { "Content-Type", "text/xml" } }, body, false };
    });
    const auto old = makeLayer(QStringLiteral("old"));
    s.client->setLayers({ old.get() });
    s.client->setReferer(QStringLiteral("http://example.org/map"));
    s.client->prepareHeaders();
    QSignalSpy finished(s.client.get(), &WMSClient::getCapabilitiesFinished);
    QSignalSpy failed(s.client.get(), &WMSClient::getCapabilitiesError);
    s.client->getCapabilities();
    QTRY_COMPARE(finished.size() + failed.size(), 1);

    const QList<Layer *> layers = s.client->layers();
    // The client never deletes layers; the parsed ones are the test's now.
    std::vector<std::unique_ptr<Layer>> parsed;
    for (Layer *layer : layers) {
        if (layer != old.get())
            parsed.emplace_back(layer);
    }

    QCOMPARE(s.peer.targets(),
             QList<QByteArray> { "/wms?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetCapabilities" });
    QCOMPARE(s.peer.requests().first().header("Referer"), QByteArray("http://example.org/map"));
    if (error.isNull()) {
        QCOMPARE(finished.size(), 1);
    } else {
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().first().toString().contains(error),
                 qPrintable(failed.first().first().toString()));
    }
    QStringList layerNames;
    for (const Layer *layer : layers) {
        layerNames.append(layer->name());
        if (layer != old.get())
            QCOMPARE(layer->wmsClient(), s.client.get());
    }
    QCOMPARE(layerNames, names);
}

void TestWMSClient::newCapabilitiesRequestReplacesRunningOne()
{
    Session s([](const PeerRequest &request) {
        if (request.target.startsWith("/first"))
            return silentReply();
        return PeerReply { 200, {}, "<WMT_MS_Capabilities/>", false };
    });
    QSignalSpy finished(s.client.get(), &WMSClient::getCapabilitiesFinished);
    QSignalSpy failed(s.client.get(), &WMSClient::getCapabilitiesError);
    s.client->setUrl(s.peer.url(QStringLiteral("/first")));
    s.client->getCapabilities();
    s.client->setUrl(s.peer.url(QStringLiteral("/second")));
    // The running request is dropped without an answer.
    s.client->getCapabilities();
    QCOMPARE(finished.size() + failed.size(), 0);
    QVERIFY(failed.wait());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("No layers."));
    QCOMPARE(finished.size(), 0);
}

void TestWMSClient::layerList()
{
    QNetworkAccessManager network;
    WMSClient client(&network, QStringLiteral("1.1.1"));
    const auto roads = makeLayer(QStringLiteral("roads"), 3067);
    const auto aerial = makeLayer(QStringLiteral("aerial"), 3006);
    const auto base = makeLayer(QStringLiteral("base"), 3067);
    client.setLayers({ roads.get(), aerial.get(), base.get() });

    QCOMPARE(client.layers(), (QList<Layer *> { aerial.get(), base.get(), roads.get() }));
    QCOMPARE(client.layers(3067), (QList<Layer *> { base.get(), roads.get() }));
    QCOMPARE(client.layers(32633), QList<Layer *>());
    QCOMPARE(client.layer(QStringLiteral("base")), base.get());
    QCOMPARE(client.layer(QStringLiteral("Base")), nullptr);
}

void TestWMSClient::addLayerMergesScaleHints()
{
    QNetworkAccessManager network;
    WMSClient client(&network, QStringLiteral("1.1.1"));
    const auto roads = makeLayer(QStringLiteral("roads"));
    roads->setScaleHintRange(5.0, 15.0);
    client.setLayers({ roads.get() });

    const auto sameName = makeLayer(QStringLiteral("roads"));
    sameName->setScaleHintRange(10.0, 20.0);
    client.addLayer(sameName.get());
    QCOMPARE(client.layers(), QList<Layer *> { roads.get() });
    QCOMPARE(roads->scaleHintMin(), 5.0);
    QCOMPARE(roads->scaleHintMax(), 20.0);

    const auto aerial = makeLayer(QStringLiteral("aerial"));
    client.addLayer(aerial.get());
    QCOMPARE(client.layers(), (QList<Layer *> { aerial.get(), roads.get() }));
}

void TestWMSClient::serverCapabilities_data()
{
    QTest::addColumn<QString>("version");

    QTest::newRow("1.1.1") << "1.1.1";
    QTest::newRow("1.3.0") << "1.3.0";
}

void TestWMSClient::serverCapabilities()
{
    QFETCH(QString, version);
    REQUIRE_WMS_SERVER(url);

    ServerSession s(url, version);
    QSignalSpy finished(&s.client, &WMSClient::getCapabilitiesFinished);
    QSignalSpy failed(&s.client, &WMSClient::getCapabilitiesError);
    s.client.getCapabilities();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, 60000);
    const QList<Layer *> layers = s.client.layers();
    std::vector<std::unique_ptr<Layer>> owned(layers.cbegin(), layers.cend());
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));

    // Only the leaves: not the root layer, not "group"; the classed layer keeps its name.
    QList<ServerLayer> expected = serverLayers();
    std::sort(expected.begin(), expected.end(),
              [](const ServerLayer &a, const ServerLayer &b) { return a.name < b.name; });
    QStringList names;
    for (const Layer *layer : layers)
        names.append(layer->name());
    QStringList expectedNames;
    for (const ServerLayer &layer : expected)
        expectedNames.append(layer.name);
    QCOMPARE(names, expectedNames);

    for (int i = 0; i < expected.size(); ++i) {
        const ServerLayer &want = expected.at(i);
        const Layer *layer = layers.at(i);
        const QByteArray context = want.name.toUtf8();
        QCOMPARE(layer->title(), want.title);
        QCOMPARE(layer->epsg(), want.epsg);
        QCOMPARE(layer->wmsClient(), &s.client);
        QCOMPARE(layer->imageFormat(), QStringLiteral("image/png"));
        QVERIFY2(closeTo(layer->minx(), want.minx, 1.0), context);
        QVERIFY2(closeTo(layer->miny(), want.miny, 1.0), context);
        QVERIFY2(closeTo(layer->maxx(), want.maxx, 1.0), context);
        QVERIFY2(closeTo(layer->maxy(), want.maxy, 1.0), context);
        if (want.maxScaleDenominator == 0.0) {
            // Without hints the layer starts at a quarter of its width, which bounds the range.
            QCOMPARE(layer->scaleHintMin(), 0.0);
            QCOMPARE(layer->scaleHintMax(), layer->scale());
            QVERIFY2(closeTo(layer->tileWidth(), (want.maxx - want.minx) / 4.0, 1.0), context);
            continue;
        }
        const double min = expectedHint(version, want.minScaleDenominator);
        const double max = expectedHint(version, want.maxScaleDenominator);
        QVERIFY2(closeTo(layer->scaleHintMin(), min, min * 1e-6),
                 qPrintable(QStringLiteral("%1: %2").arg(want.name).arg(layer->scaleHintMin())));
        QVERIFY2(closeTo(layer->scaleHintMax(), max, max * 1e-6),
                 qPrintable(QStringLiteral("%1: %2").arg(want.name).arg(layer->scaleHintMax())));
    }
}

void TestWMSClient::serverGetMap_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("epsg");

    for (const char *version : { "1.1.1", "1.3.0" }) {
        for (const WmsTestRaster &raster : wmsTestRasters())
            QTest::addRow("%s, EPSG:%d", version, raster.epsg)
                << QString::fromLatin1(version) << raster.epsg;
    }
}

void TestWMSClient::serverGetMap()
{
    QFETCH(QString, version);
    QFETCH(int, epsg);
    REQUIRE_WMS_SERVER(url);

    const WmsTestRaster raster = wmsTestRaster(epsg);
    const auto layer = makeLayer(raster.layerName, epsg);
    layer->setBounds(raster.minx, raster.miny, raster.maxx, raster.maxy);
    ServerSession s(url, version);
    // A 20 km square inside the raster: with the axes swapped or the wrong code, the server
    // draws its white background instead.
    const double west = raster.minx + 40000.0;
    const double south = raster.miny + 30000.0;
    MapTile *tile = s.newTile(layer.get(), west, south, west + 20000.0, south + 20000.0);
    s.client.getMap(tile);
    QTRY_COMPARE_WITH_TIMEOUT(s.downloaded.size() + s.failed.size(), 1, 60000);
    QVERIFY2(s.failed.isEmpty(), qPrintable(s.failed.value(0).value(1).toString()));

    QCOMPARE(tile->size(), QSize(256, 256));
    for (const QPoint &pixel : { QPoint(0, 0), QPoint(128, 128), QPoint(255, 255) })
        QCOMPARE(QColor(tile->pixel(pixel)), QColor(raster.colour));
}

void TestWMSClient::serverTransparentOverlay()
{
    REQUIRE_WMS_SERVER(url);

    const WmsTestRaster tm35 = wmsTestRaster(3067);
    const auto layer = makeLayer(WmsTestOverlayLayer, 3067, true);
    layer->setBounds(tm35.minx, tm35.miny, tm35.maxx, tm35.maxy);
    ServerSession s(url, QStringLiteral("1.1.1"));
    MapTile *tile = s.newTile(layer.get(), tm35.minx, tm35.miny, tm35.maxx, tm35.maxy);
    s.client.getMap(tile);
    QTRY_COMPARE_WITH_TIMEOUT(s.downloaded.size() + s.failed.size(), 1, 60000);
    QVERIFY2(s.failed.isEmpty(), qPrintable(s.failed.value(0).value(1).toString()));

    QCOMPARE(QColor(tile->pixel(32, 128)), QColor(WmsTestOverlayColour));
    QCOMPARE(qAlpha(tile->pixel(224, 128)), 0);
}

void TestWMSClient::serverUnknownLayer_data()
{
    QTest::addColumn<QString>("version");

    QTest::newRow("1.1.1") << "1.1.1";
    QTest::newRow("1.3.0") << "1.3.0";
}

void TestWMSClient::serverUnknownLayer()
{
    QFETCH(QString, version);
    REQUIRE_WMS_SERVER(url);

    const WmsTestRaster tm35 = wmsTestRaster(3067);
    const auto layer = makeLayer(QStringLiteral("no_such_layer"), 3067);
    ServerSession s(url, version);
    const double west = tm35.minx + 40000.0;
    const double south = tm35.miny + 40000.0;
    s.client.getMap(s.newTile(layer.get(), west, south, west + 20000.0, south + 20000.0));

    // The same request, fetched plainly, gives the exception document to compare with.
    QUrl plain = url;
    plain.setQuery(
        QStringLiteral("SERVICE=WMS&VERSION=%1&REQUEST=GetMap&FORMAT=image/png"
                       "&LAYERS=no_such_layer&%2=EPSG:3067&BBOX=%3,%4,%5,%6"
                       "&WIDTH=256&HEIGHT=256&STYLES=")
            .arg(version)
            .arg(version == QLatin1String("1.3.0") ? QStringLiteral("CRS") : QStringLiteral("SRS"))
            .arg(west, 0, 'f', 6)
            .arg(south, 0, 'f', 6)
            .arg(west + 20000.0, 0, 'f', 6)
            .arg(south + 20000.0, 0, 'f', 6));
    QNetworkReply *reply = s.network.get(QNetworkRequest(plain));
    QSignalSpy plainFinished(reply, &QNetworkReply::finished);
    QVERIFY(plainFinished.wait(60000));
    const QByteArray exception = reply->readAll();
    reply->deleteLater();
    QVERIFY2(exception.contains("ServiceException"), exception.constData());
    QVERIFY(exception.size() > 128);

    QTRY_COMPARE_WITH_TIMEOUT(s.downloaded.size() + s.failed.size(), 1, 60000);
    QCOMPARE(s.failed.size(), 1);
    QCOMPARE(s.failed.first().at(1).toString(), QString::fromLatin1(exception.left(128)));
}

QTEST_GUILESS_MAIN(TestWMSClient)
#include "tst_wmsclient.moc"
