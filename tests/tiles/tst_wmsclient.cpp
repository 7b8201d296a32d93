/*
 * Drives a WMSClient against scripted HTTP peers, a MapServer fixture and a fast PNG server, and
 * checks what goes over the wire as well as what the client reports. A typical test builds a
 * Session with a script that answers requests, configures the client, calls prepareHeaders and
 * getMap, then runs the event loop until the spies have recorded the outcome. The recurring rule
 * is that a tile handed to getMap is answered once, by tileDownloaded or tileDownloadFailed, even
 * on abort or destruction. Scripts run while a test waits and capture its locals by reference, so
 * those locals must be declared before the session. Configuration comes before prepareHeaders
 * unless a test is about changing it later.
 */
#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "tests/common/fixedpngserver.h"
#include "tests/common/wmstestserver.h"
#include "tests/tiles/httppeer.h"
#include "tests/tiles/pngtile.h"
#include "tiles/wmsclient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// The client's signals carry the tile by pointer on one thread; only the spies here need the
// pointer as a QVariant.
Q_DECLARE_METATYPE(MapTile *)

namespace {

// Counts the replies it has made that have not finished, which are the requests on the wire,
// and records every URL it was asked for.
class CountingNetworkManager : public QNetworkAccessManager
{
public:
    int inFlight = 0;
    // The highest value inFlight has reached since construction. It is not reset, so it also
    // catches a short overshoot that a look at inFlight between events would miss.
    int peakInFlight = 0;
    QList<QUrl> urls;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, request, data);
        // Recorded on the client's side at the moment of sending, so a test can check at once that
        // nothing was sent, without waiting for the peer to see a request.
        urls.append(request.url());
        peakInFlight = std::max(peakInFlight, ++inFlight);
        // Connected before the caller gets the reply, so this slot runs ahead of any the client
        // adds. When the client sends a follow-up from its own finished slot, the ended request is
        // already off the count and the peak does not rise falsely. An aborted reply emits
        // finished too and is counted off the same way.
        connect(reply, &QNetworkReply::finished, this, [this] { --inFlight; });
        return reply;
    }
};

// PNG is lossless, so tests compare decoded pixels with this colour exactly, without a tolerance.
const QColor TileColour(20, 160, 90);
// A deadline no test waits out.
constexpr int LongWait = 60000;

// Repeats the alphabet up to the given size: with 300 bytes the last index is 299, and 299 % 26 is
// 13, which gives 'n'. The text holds no NUL, so where an error message quotes it, only the length
// limit can cut it.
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
    // The layer starts at the test tile's lower corner and reaches 100 km beyond its upper one, so
    // the tile lies within the layer.
    layer->setBounds(MinX, MinY, MaxX + 100000.0, MaxY + 100000.0);
    layer->setImageFormat(QStringLiteral("image/png"));
    layer->setTransparent(transparent);
    return layer;
}

// Both tile signals carry the tile as their first argument, so this serves either spy. The index
// must be below the spy's size; check the count first.
MapTile *tileAt(const QSignalSpy &spy, int index)
{
    return qvariant_cast<MapTile *>(spy.at(index).at(0));
}

// A set compares tiles without regard to the order of the answers, but it hides a tile answered
// twice. Callers therefore compare the number of signals as well.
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
        // The constructor stops short of prepareHeaders, because tests first set cookies, headers
        // and time limits that the preparation depends on.
        client->setUrl(peer.url(QStringLiteral("/wms")));
        // Both limits are longer than the five seconds that a plain spy wait or QTRY_COMPARE
        // allows. A request that hangs unexpectedly thus fails the test's wait instead of turning
        // into one of the client's own timeout errors.
        client->setHeaderWait(10000);
        client->setTransferTimeout(10000);
    }

    // Every tile made here covers the same square, so tests tell them apart by address. The
    // addresses stay valid while the vector grows, since it moves only the owning pointers. A null
    // argument means the session's layer, so a tile without a layer has to be built by hand.
    MapTile *newTile(const Layer *tileLayer = nullptr)
    {
        tiles.emplace_back(
            new MapTile(tileLayer ? tileLayer : layer.get(), MinX, MinY, MaxX, MaxY));
        return tiles.back().get();
    }
    // Counts signals rather than tiles, so a tile reported twice, or as both downloaded and
    // failed, pushes the sum above the number asked for.
    int answers() const { return downloaded.size() + failed.size(); }
    QString error(int index = 0) const { return failed.at(index).at(1).toString(); }

    // The order of the members matters. The client is built from the network manager and the spies
    // from the client; in reverse, the spies go first, then the client, and only then the tiles,
    // the layer and the network. The client's destructor still reports pending tiles, so these
    // must outlive it.
    HttpPeer peer;
    CountingNetworkManager network;
    std::unique_ptr<Layer> layer = makeLayer(QStringLiteral("roads"));
    std::vector<std::unique_ptr<MapTile>> tiles;
    // Held by pointer so that a test can destroy the client early with reset(). The spies keep
    // what they recorded and can be read afterwards.
    std::unique_ptr<WMSClient> client;
    QSignalSpy downloaded;
    QSignalSpy failed;
};

// Keeps every thread of the global pool busy until released, so that nothing else runs there.
class BlockedPool
{
public:
    // Starts as many tasks as the pool has threads. Each one reports on m_started and then sleeps
    // on m_gate. The constructor returns once all have reported, so from then on a task given to
    // the pool has to queue.
    BlockedPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.acquire();
            });
        }
        m_started.acquire(m_threads);
    }
    ~BlockedPool() { release(); }

    // May be called more than once. With 8 threads the first call releases 8 - 0 permits and notes
    // 8 in m_released; the destructor's later call releases 8 - 8, which is none.
    void release()
    {
        m_gate.release(m_threads - std::exchange(m_released, m_threads));
        // The sleeping tasks use this object's semaphores, so they must end before it does. The
        // wait also covers work that queued up behind them, such as a tile's decoding; its result
        // still needs the event loop to reach the client's thread.
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    // Fixed at construction, so the number of permits released matches the number of tasks started
    // even if the pool's limit changes in between.
    const int m_threads;
    int m_released = 0;
    QSemaphore m_started;
    QSemaphore m_gate;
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
        // No cookie address is set here, so the headers are ready when the constructor returns and
        // tests can call getMap straight away.
        client.prepareHeaders();
    }

    MapTile *newTile(const Layer *layer, double minX, double minY, double maxX, double maxY)
    {
        tiles.emplace_back(new MapTile(layer, minX, minY, maxX, maxY));
        return tiles.back().get();
    }

    // Declared in the same dependency order as in Session: the client is destroyed before the
    // tiles it may still have to answer and the network manager it uses.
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

// Lists one layer for each raster in that raster's own grid, then five more that share the extent
// of the EPSG:3067 raster and differ in name, title and scale limits. The order carries no
// meaning; the test sorts the names before it compares them.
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
    // Both denominators 0 mark a layer without limits, which sends serverCapabilities into its
    // separate branch for the default scale range.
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
    // A scale hint is the diagonal of a pixel on the ground. For a denominator of 10000 the pixel
    // is 10000 × 0.00028 = 2.8 m wide, and times √2 the hint is about 3.96.
    if (version == QLatin1String("1.3.0"))
        return denominator * 0.00028 * std::sqrt(2.0);
    return wmsTestScaleHint(denominator);
}

// The tolerance is absolute and inclusive. A caller that needs a relative one scales it itself, as
// with min * 1e-6 for the scale hints.
bool closeTo(double actual, double expected, double tolerance)
{
    return std::abs(actual - expected) <= tolerance;
}

// Asks for the capabilities or for one tile, and checks that the request fails once, with error.
void expectOneFailure(Session &s, bool capabilities, const QString &error)
{
    // The caller sets its limits and deadlines before calling this, so they are in place when the
    // headers are prepared and the request goes out. A failed check inside returns from this
    // helper alone, which is why the tests call it as their last statement.
    s.client->prepareHeaders();
    QSignalSpy capabilitiesFailed(s.client.get(), &WMSClient::getCapabilitiesError);
    if (capabilities) {
        s.client->getCapabilities();
        // wait() counts only signals emitted while it runs, so this also requires the failure to
        // come through the event loop, not from inside the call above.
        QVERIFY(capabilitiesFailed.wait());
        QCOMPARE(capabilitiesFailed.first().first().toString(), error);
    } else {
        s.client->getMap(s.newTile());
        QVERIFY(s.failed.wait());
        QCOMPARE(s.error(), error);
        QCOMPARE(s.answers(), 1);
    }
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

// Qt Test runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the test of the same name. The columns are fetched by name and type, so both must agree
// between the two functions. The server cases come last but for the load test, and skip themselves
// when the fixture is absent.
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
    void tileWithoutLayerFails();
    void decodeOnThePool_data();
    void decodeOnThePool();
    void requestWindow_data();
    void requestWindow();
    void sizeLimits_data();
    void sizeLimits();
    void deadlines_data();
    void deadlines();
    void timedOutTileAskedAgain_data();
    void timedOutTileAskedAgain();
    void newAddressTakesOverRequests_data();
    void newAddressTakesOverRequests();
    void redirectSchemes_data();
    void redirectSchemes();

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
    void thousandTilesAtOnce();
};

// Runs once before the first test. A spy looks up the types of a signal's arguments at run time,
// and declaring the metatype is not enough for that: without this registration the tile pointers
// would not be recorded.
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

    // The same corners in both axis orders: minx,miny,maxx,maxy against miny,minx,maxy,maxx.
    const QByteArray eastFirst = "500000.500000,6700000.250000,501000.500000,6701000.250000";
    const QByteArray northFirst = "6700000.250000,500000.500000,6701000.250000,501000.500000";
    // Builds the expected query as raw bytes. The test compares the whole request target, so the
    // order of the parameters, their escaping and the empty STYLES at the end are all part of what
    // is checked.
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
    // Many servers read a bare plus in a query as a space, which would turn the name "a+b c" into
    // "a b c". The plus must therefore be escaped, and the real space goes out as %20.
    QTest::newRow("plus in a layer name goes out as %2B")
        << "1.1.1" << 3067 << "a+b c" << false
        << query("1.1.1", "a%2Bb%20c", "SRS=EPSG:3067", eastFirst);
    // Left as it is, "a%41" would be decoded to "aA" by the server. Escaping the percent sign
    // gives a%2541, which decodes back to the layer's real name.
    QTest::newRow("percent sign in a layer name is escaped")
        << "1.1.1" << 3067 << "a%41" << false
        << query("1.1.1", "a%2541", "SRS=EPSG:3067", eastFirst);
    // EPSG:3006 defines northing first, but WMS 1.1.1 sends x before y whatever the grid says. The
    // 1.3.0 row for the same grid expects the reverse.
    QTest::newRow("1.1.1 keeps easting first in a north-first grid")
        << "1.1.1" << 3006 << "roads" << false
        << query("1.1.1", "roads", "SRS=EPSG:3006", eastFirst);
    QTest::newRow("1.3.0 sends CRS, easting first in 3067")
        << "1.3.0" << 3067 << "roads" << false
        << query("1.3.0", "roads", "CRS=EPSG:3067", eastFirst);
    QTest::newRow("1.3.0 sends northing first in 3006")
        << "1.3.0" << 3006 << "roads" << false
        << query("1.3.0", "roads", "CRS=EPSG:3006", northFirst);
    // The version goes out exactly as it was configured, while the choice of CRS and of the axis
    // order treats it as 1.3.0.
    QTest::newRow("a version written 1.3 reads as 1.3.0")
        << "1.3" << 3006 << "roads" << false << query("1.3", "roads", "CRS=EPSG:3006", northFirst);
    QTest::newRow("1.1.1 spherical Mercator asked as the server named it")
        << "1.1.1" << 3857 << "roads" << false
        << query("1.1.1", "roads", "SRS=EPSG:3857", eastFirst);
    QTest::newRow("1.3.0 spherical Mercator asked as the server named it")
        << "1.3.0" << 3857 << "roads" << false
        << query("1.3.0", "roads", "CRS=EPSG:3857", eastFirst);
}

void TestWMSClient::getMapQuery()
{
    QFETCH(QString, version);
    QFETCH(int, epsg);
    QFETCH(QString, layerName);
    QFETCH(bool, transparent);
    QFETCH(QByteArray, query);

    const QByteArray png = pngTile(TileColour.rgb());
    // The script refers to png, so png has to be declared before the session and outlive it. The
    // same holds in the other tests that serve a tile.
    Session s([&png](const PeerRequest &) { return pngReply(png); }, version);
    // A query part in the configured URL is dropped.
    s.client->setUrl(s.peer.url(QStringLiteral("/wms?MAP=/srv/old.map&REQUEST=GetMap")));
    // The code as the server names it; the layer is in the grid it stands for.
    const auto layer = makeLayer(layerName, gridOfCode(epsg), transparent);
    QVERIFY(layer->setRequestEpsg(epsg));
    s.client->prepareHeaders();
    s.client->getMap(s.newTile(layer.get()));
    QVERIFY(s.downloaded.wait());

    // Comparing the complete list also shows that a single request was made and that nothing of
    // the configured MAP parameter survived.
    QCOMPARE(s.peer.targets(), QList<QByteArray> { "/wms?" + query });
}

void TestWMSClient::headers_data()
{
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("cookieValue");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<bool>("withCookieUrl");
    // The headers are edited after a tile went out with others.
    QTest::addColumn<bool>("edited");

    QTest::newRow("none") << QString() << QString() << QString() << false << false;
    QTest::newRow("only user agent") << QString() << QString() << "Zorvi/1.0" << false << false;
    QTest::newRow("all three") << "http://example.org/map"
                               << "session=abc"
                               << "Zorvi/1.0" << false << false;
    // A cookie address is set here, but a value is already stored, so the preparation must finish
    // without fetching one. The request count in the test would show an extra request.
    QTest::newRow("stored cookie value, no cookie request") << "http://example.org/map"
                                                            << "session=abc"
                                                            << "Zorvi/1.0" << true << false;
    QTest::newRow("edited: the next tile carries the new ones") << "http://example.org/map"
                                                                << "session=abc"
                                                                << "Zorvi/1.0" << false << true;
    QTest::newRow("edited away: the next tile carries none")
        << QString() << QString() << QString() << false << true;
}

void TestWMSClient::headers()
{
    QFETCH(QString, referer);
    QFETCH(QString, cookieValue);
    QFETCH(QString, userAgent);
    QFETCH(bool, withCookieUrl);
    QFETCH(bool, edited);

    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&png](const PeerRequest &) { return pngReply(png); });
    // Sends one tile with the old headers and waits for it, so that the later checks look at the
    // second request and not at one prepared before the edit.
    if (edited) {
        s.client->setReferer(QStringLiteral("http://old.example.org/"));
        s.client->setCookieValue(QStringLiteral("session=old"));
        s.client->setUserAgent(QStringLiteral("Zorvi/0.9"));
        s.client->prepareHeaders();
        s.client->getMap(s.newTile());
        QVERIFY(s.downloaded.wait());
        QCOMPARE(s.peer.requests().first().header("User-Agent"), QByteArray("Zorvi/0.9"));
    }
    s.client->setReferer(referer);
    s.client->setCookieValue(cookieValue);
    s.client->setUserAgent(userAgent);
    if (withCookieUrl) {
        s.client->setCookieName(QStringLiteral("session"));
        s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    }
    // Created after the first round, so it sees only the preparation below. In the edited rows the
    // headers are ready already and the signal must not come again; in the others it comes before
    // prepareHeaders returns, which is why no wait is needed.
    QSignalSpy ready(s.client.get(), &WMSClient::headersReady);
    s.client->prepareHeaders();
    QCOMPARE(ready.size(), edited ? 0 : 1);
    s.client->getMap(s.newTile());
    // Both totals include the tile that went out with the old headers.
    QTRY_COMPARE(s.downloaded.size(), edited ? 2 : 1);

    QCOMPARE(s.peer.requests().size(), edited ? 2 : 1);
    const PeerRequest &request = s.peer.requests().last();
    QVERIFY(request.target.startsWith("/wms?"));
    QCOMPARE(request.header("Referer"), referer.toLatin1());
    // A missing header and an empty one both compare equal to an empty value, so presence is
    // checked separately: an unset Referer must be left out, not sent blank.
    QCOMPARE(request.hasHeader("Referer"), !referer.isEmpty());
    QCOMPARE(request.header("Cookie"), cookieValue.toLatin1());
    QCOMPARE(request.hasHeader("Cookie"), !cookieValue.isEmpty());
    QCOMPARE(request.header("User-Agent"),
             userAgent.isEmpty() ? QtUserAgent : userAgent.toLatin1());
    // A compressed tile would be inflated before the size limit sees it.
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    if (!referer.isEmpty() && !cookieValue.isEmpty()) {
        // The order in which the headers appear on the wire is checked too, not just their values:
        // Referer, then Cookie, then User-Agent.
        QVERIFY(request.indexOf("Referer") < request.indexOf("Cookie"));
        QVERIFY(request.indexOf("Cookie") < request.indexOf("User-Agent"));
    }
}

void TestWMSClient::cookieRequest_data()
{
    QTest::addColumn<QList<QByteArray>>("setCookies");
    QTest::addColumn<QString>("cookie");

    // Only the name=value pair is kept: "session=abc123; Path=/; HttpOnly" becomes
    // "session=abc123". The attributes are meant for the client and are not sent back.
    QTest::newRow("named cookie among others")
        << QList<QByteArray> { "other=1; Path=/", "session=abc123; Path=/; HttpOnly" }
        << "session=abc123";
    QTest::newRow("first of two named cookies")
        << QList<QByteArray> { "session=first", "session=second" } << "session=first";
    // Cookie names are compared with case. In this row and the two after it the cookie request
    // succeeds without yielding the cookie, and the tile is still fetched, just without a Cookie
    // header.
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
        // One peer plays both parts: paths starting with /cookie get the Set-Cookie headers,
        // anything else gets the tile.
        if (!request.target.startsWith("/cookie"))
            return pngReply(png);
        PeerReply reply { 200, {}, "welcome" };
        for (const QByteArray &setCookie : setCookies)
            reply.headers.append({ "Set-Cookie", setCookie });
        return reply;
    });
    s.client->setReferer(QStringLiteral("http://example.org/map"));
    s.client->setUserAgent(QStringLiteral("Zorvi/1.0"));
    s.client->setCookieName(QStringLiteral("session"));
    // Unlike the map address, the cookie address keeps its query part, as the first request's
    // target shows.
    s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie?start=1")));
    QSignalSpy ready(s.client.get(), &WMSClient::headersReady);
    // The preparation only sends the cookie request. The headers become ready when its reply has
    // been read, so the tile asked for next has to be held back.
    s.client->prepareHeaders();
    QVERIFY(!s.client->headersPrepared());
    // Asked for before the headers are ready: it waits and goes out with them.
    s.client->getMap(s.newTile());
    QCOMPARE(s.answers(), 0);
    QVERIFY(s.downloaded.wait());
    QCOMPARE(ready.size(), 1);
    QCOMPARE(s.answers(), 1);
    // The client stores the whole pair, such as session=abc123, ready to be sent as the Cookie
    // header.
    QCOMPARE(s.client->cookieValue(), cookie);

    const QList<PeerRequest> &requests = s.peer.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).target, QByteArray("/cookie?start=1"));
    // The cookie request goes out bare: the configured Referer and user agent belong to the map
    // requests that follow, and Qt's default agent stands in here.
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
    Session s([](const PeerRequest &) { return PeerReply { 404, {}, "gone" }; });
    // Far longer than the wait below, so the failure seen there can only come from the 404 reply
    // and not from the header wait running out.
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
    const QString error = s.error(0);
    // The client puts its own words in front of Qt's error text. The rest contains an address with
    // the peer's port, so only a stable part of it is looked for.
    QVERIFY2(error.startsWith(QLatin1String("The server's cookie could not be fetched: "))
                 && error.contains(QLatin1String("server replied")),
             qPrintable(error));

    // Later tiles fail before getMap returns, and a new preparation sends nothing.
    s.client->prepareHeaders();
    MapTile *later = s.newTile();
    s.client->getMap(later);
    // Compared without running the event loop, so the second failure must have been reported from
    // inside getMap. It repeats the first error.
    QCOMPARE(s.failed.size(), 2);
    QCOMPARE(tileAt(s.failed, 1), later);
    QCOMPARE(s.error(1), error);

    QVERIFY(!s.client->headersPrepared());
    QCOMPARE(ready.size(), 0);
    QCOMPARE(s.client->pendingTiles(), 0);
    QCOMPARE(s.peer.targets(), QList<QByteArray> { "/cookie" });
}

void TestWMSClient::headerWaitTimesOut_data()
{
    QTest::addColumn<bool>("prepare");

    // The two rows start the wait differently: with a cookie request that gets no reply, and with
    // no preparation at all. Both must end by the same limit and with the same message.
    QTest::newRow("cookie request unanswered") << true;
    QTest::newRow("headers never prepared") << false;
}

void TestWMSClient::headerWaitTimesOut()
{
    QFETCH(bool, prepare);

    constexpr int Wait = 100;
    Session s([](const PeerRequest &) { return silentReply(); });
    s.client->setHeaderWait(Wait);
    // Raised so that the unanswered cookie request does not fail by its own timeout first, which
    // would give a different error.
    s.client->setTransferTimeout(60000);
    s.client->setCookieName(QStringLiteral("session"));
    s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    if (prepare)
        s.client->prepareHeaders();

    QElapsedTimer clock;
    // Started before the tiles are asked for, so the elapsed time covers the whole header wait and
    // can be compared with it directly.
    clock.start();
    MapTile *first = s.newTile();
    MapTile *second = s.newTile();
    s.client->getMap(first);
    s.client->getMap(second);
    QCOMPARE(s.answers(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(s.failed.size(), 2, 5000);
    QVERIFY(clock.elapsed() >= Wait);
    QCOMPARE(tilesOf(s.failed), (QSet<MapTile *> { first, second }));
    QCOMPARE(s.error(0), QStringLiteral("The request headers were not ready in time."));
    QCOMPARE(s.error(1), QStringLiteral("The request headers were not ready in time."));
    QCOMPARE(s.client->pendingTiles(), 0);
    // The cookie request may or may not have reached the peer, depending on the row. What matters
    // is that no tile request was sent without headers.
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
    // Five redirects are followed and the sixth is refused. The rows on both sides of this limit
    // would catch a count that is off by one.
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
    // The script refers to this string, which is still empty when the session is built. It is
    // filled in below, once the peer exists and knows its port, and before the first request is
    // made.
    QString base;
    // "/wms?..." redirects to "/hop/1", and "/hop/n" to "/hop/n+1" until n reaches hops.
    Session s([&](const PeerRequest &request) {
        // Reads the number from the path: "/hop/3" gives 3, while "/wms?..." counts as hop 0. With
        // hops = 1 the first request is redirected to /hop/1, which answers with the tile.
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
    // With 6 hops this is 1 + 5 = 6 requests: /wms and /hop/1 to /hop/5. The reply from /hop/5 is
    // the sixth redirect, and its target is not asked for.
    QCOMPARE(requests.size(), 1 + qMin(hops, 5));
    QCOMPARE(requests.at(0).header("Cookie"), QByteArray("session=abc"));
    for (int i = 1; i < requests.size(); ++i) {
        QCOMPARE(requests.at(i).target, "/hop/" + QByteArray::number(i));
        // The user's headers go to the configured address only. A redirected request carries
        // neither Referer nor Cookie and uses Qt's user agent, even though the target here is the
        // same host.
        QVERIFY(!requests.at(i).hasHeader("Referer"));
        QVERIFY(!requests.at(i).hasHeader("Cookie"));
        QCOMPARE(requests.at(i).header("User-Agent"), QtUserAgent);
    }
}

void TestWMSClient::transferTimeout()
{
    Session s([](const PeerRequest &) { return silentReply(); });
    // Short enough to end the silent request quickly. The error text differs from that of the tile
    // deadline, so the test also shows which of the two limits ended it.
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
    QTest::addColumn<int>("count");

    QTest::newRow("in flight") << false << false << 3;
    QTest::newRow("in flight, receiver aborts again") << false << true << 3;
    QTest::newRow("waiting for headers") << true << false << 3;
    // Ten tiles reach the queue only while MaxMapRequests is below ten. If the window grows, this
    // count has to grow with it, here and in the other tests that queue ten.
    QTest::newRow("queued behind the window") << false << false << 10;
    QTest::newRow("queued, receiver aborts again") << false << true << 10;
}

void TestWMSClient::abortRequests()
{
    QFETCH(bool, waitingForHeaders);
    QFETCH(bool, receiverAbortsAgain);
    QFETCH(int, count);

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
    for (int i = 0; i < count; ++i) {
        tiles.insert(s.newTile());
        s.client->getMap(s.tiles.back().get());
    }
    // While the headers are awaited only the cookie request is out. Otherwise the window is filled
    // and the remaining tiles stay in the client.
    const int sent = waitingForHeaders ? 1 : qMin(count, WMSClient::MaxMapRequests);
    QTRY_COMPARE(s.peer.requests().size(), sent);
    // Pending covers tiles waiting for headers, queued and on the wire alike.
    QCOMPARE(s.client->pendingTiles(), count);

    s.client->abortRequests();
    // No event loop runs between the abort and this check, so the failures must have been reported
    // before abortRequests returned.
    QCOMPARE(s.failed.size(), count);
    QCOMPARE(tilesOf(s.failed), tiles);
    // The tiles that were never sent get the same text as Qt's cancelled replies, so a receiver
    // need not tell the two apart.
    for (int i = 0; i < count; ++i)
        QCOMPARE(s.error(i), QStringLiteral("Operation canceled"));
    QCOMPARE(s.downloaded.size(), 0);
    QCOMPARE(s.client->pendingTiles(), 0);
    // No queued tile went out while the others were answered.
    QCOMPARE(s.network.urls.size(), sent);
}

void TestWMSClient::destructorAnswersPendingTiles_data()
{
    QTest::addColumn<bool>("waitingForHeaders");
    QTest::addColumn<int>("count");

    QTest::newRow("in flight") << false << 3;
    QTest::newRow("waiting for headers") << true << 3;
    QTest::newRow("queued behind the window") << false << 10;
}

void TestWMSClient::destructorAnswersPendingTiles()
{
    QFETCH(bool, waitingForHeaders);
    QFETCH(int, count);

    Session s([](const PeerRequest &) { return silentReply(); });
    if (waitingForHeaders) {
        s.client->setCookieName(QStringLiteral("session"));
        s.client->setCookieUrl(s.peer.url(QStringLiteral("/cookie")));
    }
    s.client->prepareHeaders();
    // Adds a running capabilities request, so that the destructor has to deal with that as well as
    // with the tiles.
    s.client->getCapabilities();
    QSet<MapTile *> tiles;
    for (int i = 0; i < count; ++i) {
        tiles.insert(s.newTile());
        s.client->getMap(s.tiles.back().get());
    }
    // The capabilities request and the cookie request or the window; Qt itself opens six
    // connections at most.
    const int sent = 1 + (waitingForHeaders ? 1 : qMin(count, WMSClient::MaxMapRequests));
    // The network manager counts a request when it is made, so this holds at once. The peer's view
    // follows later, once the connections are open.
    QCOMPARE(s.network.inFlight, sent);
    QTRY_COMPARE(s.peer.requests().size(), qMin(sent, 6));

    // The spies are connected to the client being destroyed, so its destructor must emit the
    // failures while it can still send signals. The tiles, the network and the peer stay alive in
    // the session.
    s.client.reset();
    QCOMPARE(s.failed.size(), count);
    QCOMPARE(tilesOf(s.failed), tiles);
    QCOMPARE(s.downloaded.size(), 0);
    // Ending the running requests frees places in the window. The count shows that no queued tile
    // used one on the way out.
    QCOMPARE(s.network.urls.size(), sent);
}

void TestWMSClient::contentTypes_data()
{
    QTest::addColumn<QByteArray>("contentType"); // null: no Content-Type header
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // null: the tile is delivered
    // Whether the tile's image is wanted: a tile only stored gets its PNG's frame checked
    // instead, and comes without pixels.
    QTest::addColumn<bool>("decoded");

    // Each body is tried with and without decoding, and the errors must be the same in both. The
    // suffix keeps the row names distinct.
    for (const bool decoded : { true, false }) {
        const auto row = [decoded](const char *name) -> QTestData & {
            return QTest::newRow(
                decoded ? name
                        : qPrintable(QString::fromUtf8(name) + QStringLiteral(", undecoded")));
        };
        const QByteArray png = pngTile(TileColour.rgb());
        const QByteArray text = textOf(300);
        // The PNG signature holds its first NUL at the ninth byte.
        const QString pngStart = QString::fromLatin1(png.left(8));

        row("image/png") << QByteArray("image/png") << png << QString() << decoded;
        row("image/png with a parameter")
            << QByteArray("image/png; mode=8bit") << png << QString() << decoded;
        row("upper case is not PNG") << QByteArray("IMAGE/PNG") << png << pngStart << decoded;
        row("space before the parameter is not PNG")
            << QByteArray("image/png ; mode=8bit") << png << pngStart << decoded;
        // The body is longer than the quoted part: of 300 bytes the error shows the first 128.
        row("JPEG, 300 bytes of text")
            << QByteArray("image/jpeg") << text << QString::fromLatin1(text.left(128)) << decoded;
        row("no Content-Type, 300 bytes of text")
            << QByteArray() << text << QString::fromLatin1(text.left(128)) << decoded;
        // The length 14 is given because the text contains a NUL, at which the array would
        // otherwise end: 4 bytes, the NUL and 9 more. The error stops before the NUL, at "<?xm".
        row("NUL at the fifth byte") << QByteArray("text/xml") << QByteArray("<?xm\0l version", 14)
                                     << QStringLiteral("<?xm") << decoded;
        const QString notPng = QStringLiteral("The tile is not a PNG image.");
        // The first half still has a whole header with the right size, so this gets past the size
        // check and fails as broken. The 40-byte piece in the next row is not accepted as a PNG at
        // all.
        row("truncated PNG body") << QByteArray("image/png") << png.left(png.size() / 2)
                                  << QStringLiteral("Broken image.") << decoded;
        row("PNG cut inside its header")
            << QByteArray("image/png") << png.left(40) << notPng << decoded;
        row("empty PNG body") << QByteArray("image/png") << QByteArray() << notPng << decoded;
        row("text sent as PNG") << QByteArray("image/png") << text << notPng << decoded;
        // Only the layer's tile size is taken, and the header says it before any pixel is decoded.
        const QString wrongSize = QStringLiteral("The tile has %1 pixels, not 256×256.");
        row("512 × 512 PNG") << QByteArray("image/png") << pngOfSize(512)
                             << wrongSize.arg(QStringLiteral("512×512")) << decoded;
        row("1 × 1 PNG") << QByteArray("image/png") << pngOfSize(1)
                         << wrongSize.arg(QStringLiteral("1×1")) << decoded;
        // At four bytes a pixel such an image would take 16000 × 16000 × 4 bytes, about 1 GB. The
        // size in the header has to be refused before memory is set aside for it.
        row("PNG claiming 16000 × 16000")
            << QByteArray("image/png") << pngClaiming(16000, 16000)
            << wrongSize.arg(QStringLiteral("16000×16000")) << decoded;
        QByteArray bent = png;
        // A byte of the pixel data, whose chunk's CRC no longer matches.
        const int pixels = png.indexOf("IDAT") + 8;
        bent[pixels] = char(bent.at(pixels) ^ 0x40);
        row("PNG with a bent pixel byte")
            << QByteArray("image/png") << bent << QStringLiteral("Broken image.") << decoded;
    }
}

void TestWMSClient::contentTypes()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(bool, decoded);

    Session s([&](const PeerRequest &) {
        PeerReply reply { 200, {}, body };
        // Null and empty differ here: a null type means the peer sends no Content-Type header at
        // all.
        if (!contentType.isNull())
            reply.headers.append({ "Content-Type", contentType });
        return reply;
    });
    s.client->prepareHeaders();
    MapTile *tile = s.newTile();
    // Tells the client whether the picture itself is needed. It is asked about a tile by reference
    // and compares hashes, so a question about some other tile would answer no and show up as
    // missing pixels.
    s.client->setImageWanted(
        [&](const MapTile &wanted) { return wanted.hash() == tile->hash() && decoded; });
    s.client->getMap(tile);

    if (error.isNull()) {
        QVERIFY(s.downloaded.wait());
        QCOMPARE(tileAt(s.downloaded, 0), tile);
        QCOMPARE(tile->isNull(), !decoded);
        if (decoded)
            QCOMPARE(tile->pixelColor(0, 0), TileColour);
        // The stored bytes are the server's body unchanged, whether or not the tile was decoded,
        // and not a picture encoded anew.
        QCOMPARE(tile->takePngData(), body);
    } else {
        QVERIFY(s.failed.wait());
        QCOMPARE(tileAt(s.failed, 0), tile);
        QCOMPARE(s.error(), error);
    }
    QCOMPARE(s.answers(), 1);
}

void TestWMSClient::tileWithoutLayerFails()
{
    Session s([](const PeerRequest &) { return silentReply(); });
    s.client->prepareHeaders();
    // Built by hand, because newTile replaces a null layer with the session's own.
    MapTile tile(nullptr, MinX, MinY, MaxX, MaxY);
    s.client->getMap(&tile);
    // The failure is reported inside getMap, before any event is processed, and no request is made
    // for the tile.
    QCOMPARE(s.failed.size(), 1);
    QCOMPARE(tileAt(s.failed, 0), &tile);
    QCOMPARE(s.error(), QStringLiteral("The tile has no layer."));
    QVERIFY(s.network.urls.isEmpty());
}

void TestWMSClient::decodeOnThePool_data()
{
    QTest::addColumn<QString>("then");

    QTest::newRow("the pool frees up") << QStringLiteral("pool");
    QTest::newRow("abortRequests while decoding") << QStringLiteral("abort");
    QTest::newRow("destructor while decoding") << QStringLiteral("destructor");
}

// With every thread of the pool busy, a downloaded tile waits for one: the GUI thread does not
// decode it. Meanwhile it is the client's and can be aborted; its late result goes nowhere.
void TestWMSClient::decodeOnThePool()
{
    QFETCH(QString, then);

    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&png](const PeerRequest &) { return pngReply(png); });
    s.client->prepareHeaders();
    // Created after the session, so if a check below fails it is destroyed first and frees the
    // threads before the client goes.
    BlockedPool pool;
    MapTile *tile = s.newTile();
    s.client->getMap(tile);
    // The reply has finished, so the body is in the client's hands. With the pool blocked the tile
    // stays pending and unanswered, which shows that decoding was not done on this thread.
    QTRY_COMPARE(s.network.inFlight, 0);
    QCOMPARE(s.client->pendingTiles(), 1);
    QCOMPARE(s.answers(), 0);

    if (then == QLatin1String("pool")) {
        // When this returns the decoding has run, but its result still has to be delivered by the
        // event loop, hence the retrying check that follows.
        pool.release();
        QTRY_COMPARE(s.answers(), 1);
        QCOMPARE(tileAt(s.downloaded, 0), tile);
        QCOMPARE(tile->pixelColor(0, 0), TileColour);
        QCOMPARE(tile->takePngData(), png);
        return;
    }
    if (then == QLatin1String("abort"))
        s.client->abortRequests();
    else
        s.client.reset();
    // The abort or the destructor answers the tile at once and does not wait for the pool, which
    // is still blocked here.
    QCOMPARE(s.failed.size(), 1);
    QCOMPARE(tileAt(s.failed, 0), tile);
    QCOMPARE(s.error(), QStringLiteral("Operation canceled"));
    if (s.client)
        QCOMPARE(s.client->pendingTiles(), 0);
    // Lets the decoding finish after its tile has been answered. Handling the posted events then
    // gives a late result the chance to arrive, so the checks below would catch a second answer or
    // pixels written into the tile.
    pool.release();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(s.answers(), 1);
    QVERIFY(tile->isNull());
}

void TestWMSClient::requestWindow_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("downloaded");

    QTest::newRow("tiles") << QStringLiteral("png") << 20;
    QTest::newRow("each tile redirected once") << QStringLiteral("redirect") << 20;
    QTest::newRow("server errors") << QStringLiteral("error") << 0;
}

// Never more than the window on the wire, however many tiles wait; a redirect keeps its slot.
void TestWMSClient::requestWindow()
{
    QFETCH(QString, answer);
    QFETCH(int, downloaded);

    constexpr int Count = 20;
    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&](const PeerRequest &request) {
        // The redirect goes to /tile, which does not start with /wms and so gets the PNG. In that
        // row each tile takes two requests.
        PeerReply reply = pngReply(png);
        if (answer == QLatin1String("redirect") && request.target.startsWith("/wms"))
            reply = redirectReply("/tile");
        else if (answer == QLatin1String("error"))
            reply = PeerReply { 500, {}, "broken" };
        // Answers come a little later, so that the requests pile up.
        reply.delay = 20;
        return reply;
    });
    s.client->prepareHeaders();
    QSet<MapTile *> tiles;
    for (int i = 0; i < Count; ++i) {
        tiles.insert(s.newTile());
        s.client->getMap(s.tiles.back().get());
    }
    // No events have run since the loop began, so no request has finished: exactly one window is
    // out and the rest are waiting.
    QCOMPARE(s.network.inFlight, WMSClient::MaxMapRequests);
    QCOMPARE(s.client->pendingTiles(), Count);

    QTRY_COMPARE(s.answers(), Count);
    // Equality checks both sides of the limit: the window was filled, and it was not exceeded
    // while finished tiles and redirects were replaced by new requests.
    QCOMPARE(s.network.peakInFlight, WMSClient::MaxMapRequests);
    QCOMPARE(s.downloaded.size(), downloaded);
    // There were as many answers as tiles, and together they cover every tile, so each was
    // answered exactly once.
    QCOMPARE(tilesOf(s.downloaded) + tilesOf(s.failed), tiles);
    QCOMPARE(s.client->pendingTiles(), 0);
    // The redirect row makes 2 × 20 = 40 requests. The error row makes 20, which shows that a
    // failed tile is not tried again.
    QCOMPARE(s.network.urls.size(), answer == QLatin1String("redirect") ? 2 * Count : Count);
}

void TestWMSClient::sizeLimits_data()
{
    QTest::addColumn<bool>("capabilities");
    QTest::addColumn<QByteArray>("contentLength"); // null: the length of the body
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<QString>("error");

    const QString tile = QStringLiteral("The server sent more than 64 KiB for one tile.");
    const QString document = QStringLiteral("The server sent more than 64 KiB of capabilities.");
    for (const bool capabilities : { false, true }) {
        const char *what = capabilities ? "capabilities" : "tile";
        const QString tooLarge = capabilities ? document : tile;
        // The announced length alone must end the request: the body has just 100 bytes, so
        // counting what arrives would not reach the limit.
        QTest::addRow("%s: 1 GiB announced", what)
            << capabilities << QByteArray("1073741824") << 100 << false << tooLarge;
        // The limit in the test is 64 × 1024 = 65536 bytes. This row is one byte above it and the
        // last row exactly on it, which is still accepted.
        QTest::addRow("%s: one byte over", what)
            << capabilities << QByteArray() << 65537 << false << tooLarge;
        // Without a length there is nothing to refuse in advance and the body does not end, so the
        // client has to stop by counting the bytes as they come.
        QTest::addRow("%s: endless body without a length", what)
            << capabilities << QByteArray() << 0 << true << tooLarge;
        // Not refused for its size: a tile's body is shown, the document has no layers.
        QTest::addRow("%s: exactly the limit", what)
            << capabilities << QByteArray() << 65536 << false
            << (capabilities ? QStringLiteral("No layers.") : QString(128, QLatin1Char('x')));
    }
}

void TestWMSClient::sizeLimits()
{
    QFETCH(bool, capabilities);
    QFETCH(QByteArray, contentLength);
    QFETCH(int, bodyBytes);
    QFETCH(bool, endless);
    QFETCH(QString, error);

    Session s([&](const PeerRequest &) {
        // Sent as plain text, so a tile that passes the size check fails next on its content type
        // and its error quotes 128 of the x characters.
        PeerReply reply { 200, { { "Content-Type", "text/plain" } }, QByteArray(bodyBytes, 'x') };
        if (!contentLength.isNull())
            reply.headers.append({ "Content-Length", contentLength });
        if (endless)
            reply.send = PeerReply::Send::Endless;
        return reply;
    });
    s.client->setMaxTileBytes(64 * 1024);
    s.client->setMaxCapabilitiesBytes(64 * 1024);
    expectOneFailure(s, capabilities, error);
}

void TestWMSClient::deadlines_data()
{
    QTest::addColumn<bool>("capabilities");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("error");

    const QString tile = QStringLiteral("The server did not send the tile within 1 s.");
    const QString document = QStringLiteral("The server did not send its capabilities within 1 s.");
    QTest::newRow("tile trickled") << false << QStringLiteral("trickle") << tile;
    QTest::newRow("tile never answered") << false << QStringLiteral("silent") << tile;
    // Checks that a redirect does not start the deadline afresh. Restarted at each hop, it would
    // not run out here.
    QTest::newRow("redirects share the deadline") << false << QStringLiteral("slow hops") << tile;
    QTest::newRow("capabilities trickled") << true << QStringLiteral("trickle") << document;
    QTest::newRow("capabilities never answered") << true << QStringLiteral("silent") << document;
}

// The deadline counts from when the request is sent, whatever the transfer timeout sees.
void TestWMSClient::deadlines()
{
    QFETCH(bool, capabilities);
    QFETCH(QString, server);
    QFETCH(QString, error);

    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&](const PeerRequest &request) {
        if (server == QLatin1String("silent"))
            return silentReply();
        PeerReply reply = pngReply(png);
        if (server == QLatin1String("trickle")) {
            reply.send = PeerReply::Send::Trickle;
            reply.delay = 100;
        } else {
            // Each hop alone fits in the deadline, both together do not.
            if (request.target.startsWith("/wms"))
                reply = redirectReply("/next");
            // The tile needs at least 700 + 700 = 1400 ms over its two requests, against a
            // deadline of 1000 ms.
            reply.delay = 700;
        }
        return reply;
    });
    // Long enough not to interfere, so whatever ends the request within the helper's wait is the
    // deadline under test.
    s.client->setTransferTimeout(60000);
    s.client->setTileDeadline(1000);
    s.client->setCapabilitiesDeadline(1000);
    expectOneFailure(s, capabilities, error);
}

void TestWMSClient::timedOutTileAskedAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sentAgain");

    QTest::newRow("a new address forgets the timeout") << QStringLiteral("address") << true;
    QTest::newRow("a new user agent forgets the timeout") << QStringLiteral("user agent") << true;
    QTest::newRow("a new referer forgets the timeout") << QStringLiteral("referer") << true;
    // The deadline is read when the request is sent. Raising it to a minute afterwards changes
    // neither the moment of this failure nor the refusal that follows it.
    QTest::newRow("a deadline changed on the wire still counts")
        << QStringLiteral("deadline") << false;
}

// A tile whose request ran out of time fails at once when asked again soon after, without a
// request, unless the server's address or headers changed meanwhile: the user may have mended
// what made it fail.
void TestWMSClient::timedOutTileAskedAgain()
{
    QFETCH(QString, change);
    QFETCH(bool, sentAgain);

    Session s([](const PeerRequest &) { return silentReply(); });
    s.client->setTransferTimeout(60000);
    s.client->setTileDeadline(500);
    s.client->prepareHeaders();
    MapTile *tile = s.newTile();
    s.client->getMap(tile);
    if (change == QLatin1String("deadline"))
        s.client->setTileDeadline(60000);
    QVERIFY(s.failed.wait());
    QCOMPARE(s.error(), QStringLiteral("The server did not send the tile within 0.5 s."));
    if (change == QLatin1String("address"))
        s.client->setUrl(s.peer.url(QStringLiteral("/mended")));
    else if (change == QLatin1String("user agent"))
        s.client->setUserAgent(QStringLiteral("Zorvi/2.0"));
    else if (change == QLatin1String("referer"))
        s.client->setReferer(QStringLiteral("http://example.org/map"));

    // The same tile may be asked for again once it has been answered. No new prepareHeaders call
    // is needed after a header was edited.
    s.client->getMap(tile);
    // The peer is silent, so a tile that was sent again is still out at this point and the number
    // of failures stays at one. A tile that was held back has failed already, with the same text
    // and without a second request.
    if (sentAgain) {
        QTRY_COMPARE(s.network.urls.size(), 2);
        QCOMPARE(s.failed.size(), 1);
    } else {
        QCOMPARE(s.failed.size(), 2);
        QCOMPARE(s.error(1), s.error(0));
        QCOMPARE(s.network.urls.size(), 1);
    }
    // Ends the second request, which the silent peer would leave open until the raised deadline of
    // a minute.
    s.client->abortRequests();
}

void TestWMSClient::newAddressTakesOverRequests_data()
{
    QTest::addColumn<QString>("out"); // what is out at the old address when it changes
    QTest::addColumn<int>("count");

    QTest::newRow("tiles on the wire") << QStringLiteral("tiles") << 3;
    QTest::newRow("tiles on the wire and queued behind them") << QStringLiteral("tiles") << 10;
    QTest::newRow("a tile redirected from the old address") << QStringLiteral("redirected") << 1;
    // No tiles here: the single expected answer is the one to the capabilities request, which is
    // why the checks use qMax(count, 1).
    QTest::newRow("a capabilities request") << QStringLiteral("capabilities") << 0;
}

// The old address never answers: after the user mends it, what was out there is asked from the
// new one at once, its tiles come once each and nothing fails, where they would otherwise hold
// their connections until they ran out of time and then fail with a timeout that held them back.
void TestWMSClient::newAddressTakesOverRequests()
{
    QFETCH(QString, out);
    QFETCH(int, count);

    const QByteArray png = pngTile(TileColour.rgb());
    Session s([&](const PeerRequest &request) {
        if (request.target.startsWith("/mended"))
            return out == QLatin1String("capabilities")
                ? PeerReply { 200, {}, "<WMT_MS_Capabilities/>" }
                : pngReply(png);
        if (out == QLatin1String("redirected") && request.target.startsWith("/wms"))
            return redirectReply("/elsewhere");
        return silentReply();
    });
    s.client->setTransferTimeout(LongWait);
    s.client->setTileDeadline(LongWait);
    s.client->setCapabilitiesDeadline(LongWait);
    s.client->prepareHeaders();
    QSignalSpy capabilitiesFinished(s.client.get(), &WMSClient::getCapabilitiesFinished);
    QSignalSpy capabilitiesFailed(s.client.get(), &WMSClient::getCapabilitiesError);
    if (out == QLatin1String("capabilities"))
        s.client->getCapabilities();
    QSet<MapTile *> tiles;
    for (int i = 0; i < count; ++i) {
        tiles.insert(s.newTile());
        s.client->getMap(s.tiles.back().get());
    }
    const int onTheWire
        = out == QLatin1String("tiles") ? qMin(count, WMSClient::MaxMapRequests) : 1;
    // Makes sure the requests have reached the old address before it changes. In the redirected
    // row that means both the first request and the one to /elsewhere, so the tile is caught in
    // the middle of its redirect.
    QTRY_COMPARE(s.peer.requests().size(), out == QLatin1String("redirected") ? 2 : onTheWire);

    // From here on the test makes no further calls: moving the running and queued requests to the
    // new address is up to setUrl. The answers must come within a third of the old deadlines, 20 s
    // of 60 s, so a timeout cannot be mistaken for one.
    s.client->setUrl(s.peer.url(QStringLiteral("/mended")));
    // Far below the old address's deadlines.
    QTRY_COMPARE_WITH_TIMEOUT(s.answers() + capabilitiesFinished.size() + capabilitiesFailed.size(),
                              qMax(count, 1), LongWait / 3);
    QCOMPARE(s.failed.size(), 0);
    QCOMPARE(tilesOf(s.downloaded), tiles);
    QCOMPARE(s.client->pendingTiles(), 0);
    if (out == QLatin1String("capabilities")) {
        QCOMPARE(capabilitiesFailed.size(), 1);
        QCOMPARE(capabilitiesFailed.first().first().toString(), QStringLiteral("No layers."));
    }
    // Counts the requests at the new address, to show that each tile was asked for there once,
    // however far it had come at the old one.
    int askedAtNewAddress = 0;
    for (const QByteArray &target : s.peer.targets())
        askedAtNewAddress += target.startsWith("/mended") ? 1 : 0;
    QCOMPARE(askedAtNewAddress, qMax(count, 1));
}

void TestWMSClient::redirectSchemes_data()
{
    QTest::addColumn<QString>("location"); // %1: the peer's host and port
    QTest::addColumn<QString>("error"); // null: the tile is delivered

    const QString refused
        = QStringLiteral("The server redirected the tile to \"%1:\"; only http and https "
                         "addresses are followed.");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname")
                          << refused.arg(QStringLiteral("file"));
    QTest::newRow("ftp") << QStringLiteral("ftp://%1/tile") << refused.arg(QStringLiteral("ftp"));
    QTest::newRow("data") << QStringLiteral("data:image/png;base64,iVBORw0KGgo=")
                          << refused.arg(QStringLiteral("data"));
    // URL schemes do not depend on case, so this must be followed like any other http address.
    QTest::newRow("upper-case HTTP is http") << QStringLiteral("HTTP://%1/tile") << QString();
}

void TestWMSClient::redirectSchemes()
{
    QFETCH(QString, location);
    QFETCH(QString, error);

    const QByteArray png = pngTile(TileColour.rgb());
    // Filled in after the session is built, because the location contains the port that the peer
    // was given. The script reads it when the first request arrives.
    QByteArray target;
    Session s([&](const PeerRequest &request) {
        return request.target.startsWith("/wms") ? redirectReply(target) : pngReply(png);
    });
    // Uses replace and not arg(), since the file and data rows have no place marker and arg()
    // would warn about that.
    target = QString(location)
                 .replace(QLatin1String("%1"), QUrl(s.peer.url(QString())).authority())
                 .toLatin1();
    s.client->prepareHeaders();
    s.client->getMap(s.newTile());
    QTRY_COMPARE(s.answers(), 1);

    if (error.isNull()) {
        QCOMPARE(s.downloaded.size(), 1);
        QCOMPARE(s.peer.targets().last(), QByteArray("/tile"));
        return;
    }
    QCOMPARE(s.error(), error);
    // Nothing but the first request was made.
    QCOMPARE(s.network.urls.size(), 1);
    QCOMPARE(s.peer.requests().size(), 1);
}

void TestWMSClient::capabilities_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // null: the layers are read
    QTest::addColumn<QStringList>("names");

    // The layers are out of name order, and the root has a title but no name, so the client's list
    // is expected to hold two layers, sorted: fields, then water.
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
    // A document that yields no layers counts as an error and leaves the previous list in place.
    // The row below expects the same for an HTTP error, even though its body is a valid document.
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
        return PeerReply { status, { { "Content-Type", "text/xml" } }, body };
    });
    // Put into the list beforehand to show what becomes of it: a successful answer replaces it, a
    // failed one keeps it.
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
        // The old layer already has an owner in this function. Taking it over here as well would
        // delete it twice.
        if (layer != old.get())
            parsed.emplace_back(layer);
    }

    QCOMPARE(s.peer.targets(),
             QList<QByteArray> { "/wms?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetCapabilities" });
    // The configured headers go out with the capabilities request just as with the tiles.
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
        // The first address stays silent, so an answer can only come from the request to the
        // second one.
        if (request.target.startsWith("/first"))
            return silentReply();
        return PeerReply { 200, {}, "<WMT_MS_Capabilities/>" };
    });
    QSignalSpy finished(s.client.get(), &WMSClient::getCapabilitiesFinished);
    QSignalSpy failed(s.client.get(), &WMSClient::getCapabilitiesError);
    s.client->setUrl(s.peer.url(QStringLiteral("/first")));
    // Sent without prepareHeaders: the capabilities request does not wait for the headers as a
    // tile does.
    s.client->getCapabilities();
    s.client->setUrl(s.peer.url(QStringLiteral("/second")));
    // The running request is dropped without an answer.
    s.client->getCapabilities();
    // Dropping the running request is not reported, neither as finished nor as an error. The
    // single failure that follows belongs to the new request.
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
    // Given in a different order than the one checked below: the client sorts its layers by name.
    client.setLayers({ roads.get(), aerial.get(), base.get() });

    QCOMPARE(client.layers(), (QList<Layer *> { aerial.get(), base.get(), roads.get() }));
    QCOMPARE(client.layers(3067), (QList<Layer *> { base.get(), roads.get() }));
    // A grid with no layers gives an empty list, and an unknown name gives null. Names are
    // compared with case.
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
    // The name is already listed, so the existing layer stays and only its scale range is widened:
    // 5 to 15 joined with 10 to 20 gives 5 to 20. The added object is not taken into the list and
    // remains the caller's.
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
    // Takes ownership before the first check that can leave the function, since the client does
    // not delete its layers.
    std::vector<std::unique_ptr<Layer>> owned(layers.cbegin(), layers.cend());
    // The message is evaluated even when the check passes, and then the spy is empty. value()
    // yields an empty entry in that case, where at() would go out of range.
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));

    // Every named layer, the root and "group" too, in every grid the root lists, its own first;
    // the classed layer keeps its name.
    QList<ServerLayer> expected = serverLayers();
    // The root and the group have names and can be asked for as layers, but serverLayers lists
    // only the leaves, so the two are added here.
    QStringList expectedNames { QStringLiteral("zorvi_test"), WmsTestGroupLayer };
    for (const ServerLayer &layer : expected)
        expectedNames.append(layer.name);
    std::sort(expectedNames.begin(), expectedNames.end());
    QStringList names;
    for (const Layer *layer : layers) {
        // A layer appears once for each grid, so repeated names are dropped. The list is sorted by
        // name, so the names come out in the same order as the expected ones.
        if (!names.contains(layer->name()))
            names.append(layer->name());
    }
    QCOMPARE(names, expectedNames);
    for (const WmsTestRaster &grid : wmsTestRasters()) {
        QStringList inGrid;
        for (const Layer *layer : s.client.layers(grid.epsg))
            inGrid.append(layer->name());
        QCOMPARE(inGrid, expectedNames);
    }

    for (const ServerLayer &want : qAsConst(expected)) {
        const Layer *layer = s.client.layer(want.name, want.epsg);
        const QByteArray context = want.name.toUtf8();
        QVERIFY2(layer, context);
        // Asked without a grid, the client must return the layer in its own grid and not one of
        // the others listed for the same name.
        QCOMPARE(s.client.layer(want.name), layer);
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
        // The hints pass through decimal text in the document, so they are compared with a
        // tolerance of a millionth of their value and not exactly.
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
    // Replaces the default bounds of makeLayer, which do not fit the rasters in the other grids.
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
    // Two opposite corners and the middle: a square lying partly outside the raster would show the
    // background in at least one corner.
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
    // The tile covers the whole raster, so pixel 32 lies an eighth of the way across and pixel 224
    // seven eighths. The overlay is expected at the first and nothing at the second.
    MapTile *tile = s.newTile(layer.get(), tm35.minx, tm35.miny, tm35.maxx, tm35.maxy);
    s.client.getMap(tile);
    QTRY_COMPARE_WITH_TIMEOUT(s.downloaded.size() + s.failed.size(), 1, 60000);
    QVERIFY2(s.failed.isEmpty(), qPrintable(s.failed.value(0).value(1).toString()));

    // Building a QColor from a pixel value ignores its alpha, so this compares the colour alone.
    // Transparency is checked separately below.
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
    // Sent first and left running: waiting for the plain request below also runs the event loop
    // for this one.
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
    // The document must be longer than the quoted part, otherwise the comparison below would not
    // show that the client cuts it at 128 bytes.
    QVERIFY(exception.size() > 128);

    QTRY_COMPARE_WITH_TIMEOUT(s.downloaded.size() + s.failed.size(), 1, 60000);
    QCOMPARE(s.failed.size(), 1);
    QCOMPARE(s.failed.first().at(1).toString(), QString::fromLatin1(exception.left(128)));
}

// Far more tiles than the window at once from a server that answers as fast as it can, in a
// process of its own: every one waits in the client, never in Qt's queue, where its transfer
// timeout would run, and every one arrives. How long MapServer takes over such a load is
// bench_wmsclient's figure.
void TestWMSClient::thousandTilesAtOnce()
{
    // At 50 tiles a row the thousand make 20 rows, an area of 100 km by 40 km with tiles 2 km
    // wide. Tile 73 is in column 23 of row 1, so it starts 46 km east and 2 km north of the
    // corner.
    constexpr int Count = 1000;
    constexpr double Width = 2000.0;
    FixedPngServer server;
    QVERIFY(server.start(QStringLiteral(ZORVI_FIXED_PNG_SERVER), pngTile(TileColour.rgb())));
    const WmsTestRaster raster = wmsTestRaster(3067);
    const auto layer = makeLayer(raster.layerName, 3067);
    layer->setBounds(raster.minx, raster.miny, raster.maxx, raster.maxy);
    CountingNetworkManager network;
    WMSClient client(&network, QStringLiteral("1.1.1"));
    client.setUrl(server.url().toString());
    client.prepareHeaders();
    QSignalSpy downloaded(&client, &WMSClient::tileDownloaded);
    QSignalSpy failed(&client, &WMSClient::tileDownloadFailed);
    std::vector<std::unique_ptr<MapTile>> tiles;
    // Distinct tiles, 50 to a row of the raster.
    for (int i = 0; i < Count; ++i) {
        const double west = raster.minx + (i % 50) * Width;
        const double south = raster.miny + (i / 50) * Width;
        // The extents differ, so each tile has a query of its own. That lets the number of
        // distinct paths below show that none was left out.
        tiles.emplace_back(new MapTile(layer.get(), west, south, west + Width, south + Width));
        client.getMap(tiles.back().get());
    }
    QTRY_COMPARE_WITH_TIMEOUT(downloaded.size() + failed.size(), Count, 240000);

    // Gathers the different error texts once each, so a thousand equal failures give one readable
    // line.
    QStringList failures;
    for (int i = 0; i < failed.size(); ++i)
        failures.append(failed.at(i).at(1).toString());
    failures.removeDuplicates();
    QVERIFY2(failed.isEmpty(), qPrintable(failures.join(QLatin1String("; "))));
    // The whole load was handed over before the first reply, yet the number of requests out at one
    // time stayed at the window.
    QCOMPARE(network.peakInFlight, WMSClient::MaxMapRequests);
    const QList<QByteArray> paths = server.newPaths();
    // Distinct paths prove that the server was asked for every tile, and distinct pointers in the
    // next check that every tile was reported as downloaded.
    QCOMPARE(QSet<QByteArray>(paths.cbegin(), paths.cend()).size(), Count);
    QCOMPARE(tilesOf(downloaded).size(), Count);
    QCOMPARE(QColor(tileAt(downloaded, Count - 1)->pixel(128, 128)), TileColour);
}

// Runs with a QCoreApplication, so no display is needed: the tests work with images in memory and
// open no window. The generated file is included after it because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWMSClient)
#include "tst_wmsclient.moc"
