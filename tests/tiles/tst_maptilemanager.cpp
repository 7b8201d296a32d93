#include "tests/common/stallprobe.h"
#include "tests/common/wmstestserver.h"
#include "tests/tiles/filesizelimit.h"
#include "tests/tiles/hostilewmsserver.h"
#include "tests/tiles/httppeer.h"
#include "tests/tiles/pngtile.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>

namespace {

// The keys of the tiles the signals of a spy on tileArrived announced.
QSet<uint> arrivedKeys(const QSignalSpy &arrived)
{
    QSet<uint> keys;
    for (const QList<QVariant> &signal : arrived)
        keys.insert(signal.first().value<MapTile>().hash());
    return keys;
}

// Tiles of 2560 m, which the fixture draws.
constexpr double TileWidth = 2560.0;

QSet<uint> keysOf(const QList<MapTile> &tiles)
{
    QSet<uint> keys;
    for (const MapTile &tile : tiles)
        keys.insert(tile.hash());
    return keys;
}

// Counts the requests made through it, when they are made rather than when they reach a peer.
class CountingNetworkManager : public QNetworkAccessManager
{
public:
    int requests = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *data) override
    {
        ++requests;
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// The fixture's raster of EPSG:3067 behind a client, a tile database and the broker, built as
// the program builds them; the database runs on the test's thread until startThread. Without a
// server URL the client asks a server that never answers for its cookie, so it never gets its
// headers and the tiles it is given stay pending until they are aborted.
struct Broker
{
    explicit Broker(const QString &databaseFile, int maxTilesInMem = 100,
                    const QUrl &serverUrl = QUrl())
        : services(buildServices(databaseFile, &network, maxTilesInMem, serverUrl,
                                 serverUrl.isValid() ? QUrl() : silentUrl()))
        , client(*services->wmsManager()->clients().first())
        , layer(client.layers().first())
        , tiles(*services->tileManager())
        , database(*services->databaseManager())
    { }

    void startThread() { services->startDatabaseThread(); }

    // The tile of the grid cell (column, row) from the layer's south-west corner.
    MapTile tile(int column, int row = 0) const
    {
        const double e = layer->minx() + column * TileWidth;
        const double n = layer->miny() + row * TileWidth;
        return MapTile(layer, e, n, e + TileWidth, n + TileWidth);
    }
    uint key(int column, int row = 0) const { return tile(column, row).hash(); }
    void store(int column, QRgb colour)
    {
        database.writeTiles({ { pngTile(colour), client.name(), layer->name(),
                                tile(column).lowerLeft(), layer->scale() } });
    }
    // A tile that arrives as if downloaded.
    void download(int column)
    {
        MapTile t = tile(column);
        t.loadPng(pngTile(qRgb(column, 0, 0)), true);
        tiles.addTile(t);
    }

    static std::unique_ptr<MapTileServices> buildServices(const QString &databaseFile,
                                                          QNetworkAccessManager *network,
                                                          int maxTilesInMem, const QUrl &serverUrl,
                                                          const QUrl &cookieUrl)
    {
        const QFileInfo database(databaseFile);
        auto services = std::make_unique<MapTileServices>(
            database.dir().filePath(QStringLiteral("wms_settings.ini")), databaseFile, network);
        auto *client = new WMSClient(network, QStringLiteral("1.1.1"));
        const WmsTestRaster raster = wmsTestRaster(3067);
        client->setName(QStringLiteral("fixture"));
        client->setHeaderWait(60000);
        client->setUrl(serverUrl.toString());
        client->setCookieUrl(cookieUrl.toString());
        auto *layer = new Layer(256);
        layer->setName(raster.layerName);
        layer->setEpsg(raster.epsg);
        layer->setBounds(raster.minx, raster.miny, raster.maxx, raster.maxy);
        layer->setImageFormat(QStringLiteral("image/png"));
        layer->setScaleHintRange(0.5, 1000.0);
        layer->setScale(scaleForTileWidth(TileWidth, 256));
        layer->setWmsClient(client);
        client->setLayers({ layer });
        services->wmsManager()->addWms(client);
        services->databaseManager()->init();
        services->buildTileRoad(database.dir().filePath(QStringLiteral("map_settings.ini")),
                                maxTilesInMem);
        return services;
    }

    QUrl silentUrl()
    {
        silent.listen(QHostAddress::LocalHost);
        return QUrl(QStringLiteral("http://127.0.0.1:%1/cookie").arg(silent.serverPort()));
    }

    CountingNetworkManager network;
    // Takes connections and never answers.
    QTcpServer silent;
    std::unique_ptr<MapTileServices> services;
    WMSClient &client;
    Layer *layer;
    MapTileManager &tiles;
    MapTileDatabaseManager &database;
};

// The broker online against the peer, its database on its own thread.
struct PeerBroker : Broker
{
    PeerBroker(const QString &databaseFile, const HttpPeer &peer)
        : Broker(databaseFile, MapTileManager::DefaultMaxTilesInMem,
                 QUrl(peer.url(QStringLiteral("/wms"))))
    {
        startThread();
        tiles.enableWMS();
    }
};

} // namespace

class TestMapTileManager : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void gridOnlineThenOffline();
    void cacheEviction_data();
    void cacheEviction();
    void cacheOfSizeZeroHoldsOneTile();
    void announcedTileOutlivesItsCacheEntry();
    void memoryBudget_data();
    void memoryBudget();
    void requestTilesSortsBatch();
    void databaseAnswer();
    void storedTilesAnnouncedInRequestOrder_data();
    void storedTilesAnnouncedInRequestOrder();
    void fetchTile_data();
    void fetchTile();
    void missingTilesRequestsPendingKeyAgain();
    void failedDownloadSignals();
    void keyedAbortLeavesOtherRequests();
    void onlineHold_data();
    void onlineHold();
    void exportToDb();

    void hostileServer_data();
    void hostileServer();
    void tileOfLayerWithoutServerFails();
    void storedOnlyTileComesUndecoded_data();
    void storedOnlyTileComesUndecoded();
    void mapWorksWhenTilesCannotBeStored();
    void requestsGoOutByRank_data();
    void requestsGoOutByRank();
    void staleRequestsAreNotSent();
    void screenTilesTakeConnectionsOfOffScreenOnes();
    void offScreenTilesWaitForScreenTilesOnTheWire();
    void staleTileOnTheWireIsKept();
    void serverTooSlowForTheScreen_data();
    void serverTooSlowForTheScreen();
    void downloadBesideTheScreen_data();
    void downloadBesideTheScreen();
    void mendedAddressTakesTheScreen_data();
    void mendedAddressTakesTheScreen();

private:
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMapTileManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The road of a tile end to end: an 11 × 11 grid comes from the server once per tile and is
// stored; offline, the same grid comes from the database.
void TestMapTileManager::gridOnlineThenOffline()
{
    const QUrl url = wmsTestServerUrl();
    if (url.isEmpty())
        QFAIL("The WMS test server is not running (see tests/wmsserver/README.md).");
    Broker b(path("wms.db"), MapTileManager::DefaultMaxTilesInMem, url);
    b.startThread();
    const QRgb colour = wmsTestRaster(3067).colour;
    QList<uint> announced;
    QList<QRgb> pixels;
    connect(&b.tiles, &MapTileManager::tileArrived, this, [&](const MapTile &tile) {
        announced.append(tile.hash());
        pixels.append(tile.pixel(128, 128));
    });
    QSignalSpy requested(&b.tiles, &MapTileManager::tilesRequestedFromWms);
    QSignalSpy errors(&b.tiles, &MapTileManager::tileDownloadError);
    const auto grid = [&b] { return MapTile::tilesForView(b.layer, b.layer->center(), 11, 11); };

    b.tiles.enableWMS();
    const QSet<uint> keys = keysOf(grid());
    QCOMPARE(keys.size(), 121);
    QVERIFY(b.tiles.requestTiles(grid()).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 121, 180000);
    QCOMPARE(QSet<uint>(announced.begin(), announced.end()), keys);
    QCOMPARE(pixels, QVector<QRgb>(121, colour).toList());
    QCOMPARE(requested.size(), 1);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(b.tiles.requestCount(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(b.tiles.missingTiles(grid(), false).size(), 0, 30000);

    // Offline from the database, then from the memory cache.
    b.tiles.disableWMS();
    b.tiles.clearCache();
    announced.clear();
    pixels.clear();
    QVERIFY(b.tiles.requestTiles(grid()).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 121, 30000);
    QCOMPARE(QSet<uint>(announced.begin(), announced.end()), keys);
    QCOMPARE(pixels, QVector<QRgb>(121, colour).toList());
    QCOMPARE(requested.size(), 1);

    QSignalSpy toDatabase(&b.tiles, &MapTileManager::tilesFromDbRequested);
    QCOMPARE(b.tiles.requestTiles(grid()).size(), 121);
    QCOMPARE(toDatabase.size(), 0);
}

void TestMapTileManager::cacheEviction_data()
{
    QTest::addColumn<QString>("touch");
    QTest::addColumn<int>("evicted");

    QTest::newRow("untouched: oldest goes") << QString() << 0;
    QTest::newRow("cachedImage protects") << QStringLiteral("cachedImage") << 1;
    QTest::newRow("isCached does not") << QStringLiteral("isCached") << 0;
}

void TestMapTileManager::cacheEviction()
{
    QFETCH(QString, touch);
    QFETCH(int, evicted);

    Broker b(path("wms.db"), 3);
    for (int column = 0; column < 3; ++column)
        b.download(column);
    if (touch == QLatin1String("cachedImage"))
        QVERIFY(!b.tiles.cachedImage(b.key(0)).isNull());
    else if (touch == QLatin1String("isCached"))
        QVERIFY(b.tiles.isCached(b.key(0)));
    b.download(3);
    for (int column = 0; column < 4; ++column)
        QCOMPARE(b.tiles.isCached(b.key(column)), column != evicted);

    const int dropped = evicted == 0 ? 1 : 0;
    b.tiles.dropCachedTile(b.key(dropped));
    QVERIFY(!b.tiles.isCached(b.key(dropped)));
    QVERIFY(b.tiles.isCached(b.key(3)));

    b.tiles.clearCache();
    for (int column = 0; column < 4; ++column)
        QVERIFY(b.tiles.cachedImage(b.key(column)).isNull());
}

// A cache that could not hold a tile would delete every tile it announces.
void TestMapTileManager::cacheOfSizeZeroHoldsOneTile()
{
    Broker b(path("wms.db"), 0);
    QSignalSpy finished(&b.tiles, &MapTileManager::wmsRequestsFinished);
    QList<QRgb> pixels;
    connect(&b.tiles, &MapTileManager::tileArrived, this,
            [&](const MapTile &tile) { pixels.append(tile.pixel(0, 0)); });
    b.download(7);
    QCOMPARE(pixels, QList<QRgb> { qRgb(7, 0, 0) });
    QCOMPARE(b.tiles.cachedImage(b.key(7)).pixel(0, 0), qRgb(7, 0, 0));
    QCOMPARE(b.tiles.maxTilesInMem(), 1);
    // Nothing was pending, and the list is still reported empty.
    QCOMPARE(finished.size(), 1);
}

// A receiver may make the cache drop the tile it is told of; the tile it holds stays whole.
void TestMapTileManager::announcedTileOutlivesItsCacheEntry()
{
    Broker b(path("wms.db"), 1);
    QList<QRgb> pixels;
    connect(&b.tiles, &MapTileManager::tileArrived, this, [&](const MapTile &tile) {
        if (tile.hash() == b.key(7))
            b.download(8);
        pixels.append(tile.pixel(0, 0));
    });
    b.download(7);
    QVERIFY(!b.tiles.isCached(b.key(7)));
    QCOMPARE(pixels, (QList<QRgb> { qRgb(8, 0, 0), qRgb(7, 0, 0) }));
}

void TestMapTileManager::memoryBudget_data()
{
    QTest::addColumn<int>("maxTilesInMem");
    QTest::addColumn<int>("shownCells");
    QTest::addColumn<int>("held"); // full tiles the cache keeps

    QTest::newRow("no grid: the settings' maximum") << 40 << 0 << 40;
    QTest::newRow("three times a 3 x 3 grid") << 40 << 9 << 27;
    QTest::newRow("the settings' maximum bounds the grids") << 20 << 9 << 20;
    // 11 × 11 with two overlays, three times over, is more than the cap of 128 MB.
    QTest::newRow("capped") << 1089 << 363 << 512;
}

// The decoded tiles in memory take the bytes of three times the cells on screen, capped, and
// never more than the settings' maximum of tiles.
void TestMapTileManager::memoryBudget()
{
    QFETCH(int, maxTilesInMem);
    QFETCH(int, shownCells);
    QFETCH(int, held);

    Broker b(path("wms.db"), maxTilesInMem);
    b.tiles.addShownCells(shownCells);
    QCOMPARE(b.tiles.memoryBudget(), qint64(held) * 256 * 256 * 4);
    const int count = held + 5;
    for (int column = 0; column < count; ++column)
        b.download(column);
    qint64 bytes = 0;
    int cached = 0;
    for (int column = 0; column < count; ++column) {
        const QImage image = b.tiles.cachedImage(b.key(column));
        if (!image.isNull()) {
            bytes += image.sizeInBytes();
            ++cached;
        }
    }
    QVERIFY2(bytes <= b.tiles.memoryBudget(), qPrintable(QString::number(bytes)));
    QCOMPARE(cached, held);
    QVERIFY(b.tiles.isCached(b.key(count - 1)));
    QVERIFY(!b.tiles.isCached(b.key(0)));
    // The cells leave the screen: the settings' maximum alone holds.
    b.tiles.addShownCells(-shownCells);
    QCOMPARE(b.tiles.memoryBudget(), qint64(maxTilesInMem) * 256 * 256 * 4);
}

void TestMapTileManager::requestTilesSortsBatch()
{
    Broker b(path("wms.db"));
    b.tiles.enableWMS();
    b.download(1);
    MapTile pending = b.tile(2);
    QCOMPARE(b.tiles.fetchTile(pending), MapTileManager::Fetch::Requested);
    QSignalSpy toDatabase(&b.tiles, &MapTileManager::tilesFromDbRequested);

    QVERIFY(b.tiles.requestTiles({}).isEmpty());
    QCOMPARE(toDatabase.size(), 0);

    QCOMPARE(b.tiles.requestTiles({ b.tile(0), b.tile(1), b.tile(2) }), QList<int> { 1 });
    QCOMPARE(toDatabase.size(), 1);
    QCOMPARE(keysOf(toDatabase.first().first().value<QList<MapTile>>()), QSet<uint> { b.key(0) });
    // The database did not have it: it went to the server.
    QTRY_COMPARE(b.tiles.requestCount(), 2);
    b.tiles.abortRequests();
}

// Answers of the database thread: found tiles are announced, missing ones go to the server
// once per key while online and are dropped offline.
void TestMapTileManager::databaseAnswer()
{
    Broker b(path("wms.db"));
    b.store(0, qRgb(1, 2, 3));
    b.startThread();
    QList<uint> announced;
    connect(&b.tiles, &MapTileManager::tileArrived, this,
            [&](const MapTile &tile) { announced.append(tile.hash()); });

    b.tiles.requestTiles({ b.tile(0), b.tile(1) });
    QTRY_COMPARE_WITH_TIMEOUT(announced, QList<uint> { b.key(0) }, 30000);
    QCOMPARE(b.tiles.requestCount(), 0);

    b.tiles.enableWMS();
    b.tiles.clearCache();
    QSignalSpy requested(&b.tiles, &MapTileManager::tilesRequestedFromWms);
    const QList<MapTile> twice { b.tile(0), b.tile(1) };
    b.tiles.requestTiles(twice);
    b.tiles.requestTiles(twice);
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 3, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(b.tiles.requestCount(), 1, 30000);
    QCOMPARE(requested.size(), 1);
    QVERIFY(b.tiles.isCached(b.key(0)));
    b.tiles.abortRequests();
    QCOMPARE(b.tiles.requestCount(), 0);
}

void TestMapTileManager::storedTilesAnnouncedInRequestOrder_data()
{
    QTest::addColumn<bool>("stopThread");
    QTest::addColumn<bool>("withShownCells");

    QTest::newRow("thread runs") << false << false;
    QTest::newRow("thread stops at once") << true << false;
    QTest::newRow("cells on screen first") << false << true;
    QTest::newRow("cells on screen first, thread stops at once") << true << true;
}

// A grid of stored tiles, asked for in an order of the caller's: each is announced once, the
// cells on screen first in the order the grid wants them, then the others in the order asked; a
// thread stopped with the lookup under way answers the rest before it ends.
void TestMapTileManager::storedTilesAnnouncedInRequestOrder()
{
    QFETCH(bool, stopThread);
    QFETCH(bool, withShownCells);

    Broker b(path("wms.db"), 121);
    QList<QueuedTile> rows;
    QList<MapTile> grid;
    for (int i = 0; i < 121; ++i) {
        const MapTile tile = b.tile(i % 11, i / 11);
        rows.append({ pngTile(qRgb(i, 0, 0)), b.client.name(), b.layer->name(), tile.lowerLeft(),
                      b.layer->scale() });
        grid.prepend(tile);
    }
    QCOMPARE(b.database.writeTiles(rows), rows.size());
    // The 3 × 3 cells in the middle, wanted in the reverse of the order asked.
    QVector<uint> shown;
    for (int i = 0; i < 121 && withShownCells; ++i) {
        if (std::abs(i % 11 - 5) <= 1 && std::abs(i / 11 - 5) <= 1)
            shown.append(b.key(i % 11, i / 11));
    }
    QObject screen;
    b.tiles.setShownTiles(&screen, shown, false);
    QList<uint> asked(shown.cbegin(), shown.cend());
    for (const MapTile &tile : qAsConst(grid)) {
        if (!shown.contains(tile.hash()))
            asked.append(tile.hash());
    }
    b.startThread();
    QList<uint> announced;
    connect(&b.tiles, &MapTileManager::tileArrived, this,
            [&announced](const MapTile &tile) { announced.append(tile.hash()); });

    b.tiles.requestTiles(grid);
    if (stopThread) {
        b.services->stopDatabaseThread();
        QCOMPARE(announced, asked);
    }
    QTRY_COMPARE_WITH_TIMEOUT(announced, asked, 30000);
    for (const uint key : qAsConst(asked))
        QVERIFY(!b.tiles.cachedImage(key).isNull());
}

void TestMapTileManager::fetchTile_data()
{
    using Fetch = MapTileManager::Fetch;
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("online");
    QTest::addColumn<Fetch>("result");
    QTest::addColumn<int>("pending");

    QTest::newRow("pending") << QStringLiteral("pending") << true << Fetch::Unavailable << 1;
    QTest::newRow("cached") << QStringLiteral("cache") << false << Fetch::Served << 0;
    QTest::newRow("stored") << QStringLiteral("database") << false << Fetch::Served << 0;
    QTest::newRow("offline miss") << QString() << false << Fetch::Unavailable << 0;
    QTest::newRow("online miss") << QString() << true << Fetch::Requested << 1;
}

// A requested tile reaches its client only once the call has returned, so that no answer can
// come inside it.
void TestMapTileManager::fetchTile()
{
    using Fetch = MapTileManager::Fetch;
    QFETCH(QString, where);
    QFETCH(bool, online);
    QFETCH(Fetch, result);
    QFETCH(int, pending);

    Broker b(path("wms.db"));
    b.tiles.enableWMS();
    MapTile first = b.tile(4);
    if (where == QLatin1String("pending"))
        QCOMPARE(b.tiles.fetchTile(first), Fetch::Requested);
    else if (where == QLatin1String("cache"))
        b.download(4);
    else if (where == QLatin1String("database"))
        b.store(4, qRgb(4, 0, 0));
    if (!online)
        b.tiles.disableWMS();
    QSignalSpy requested(&b.tiles, &MapTileManager::tilesRequestedFromWms);
    const int inClient = b.client.pendingTiles();

    MapTile tile = b.tile(4);
    QCOMPARE(b.tiles.fetchTile(tile), result);
    QCOMPARE(b.tiles.requestCount(), pending);
    QCOMPARE(requested.size(), where.isEmpty() && online ? 1 : 0);
    QCOMPARE(b.client.pendingTiles(), inClient);
    QCOMPARE(tile.isNull(), result != Fetch::Served);
    if (result == Fetch::Served) {
        QCOMPARE(tile.pixel(0, 0), qRgb(4, 0, 0));
        QCOMPARE(b.tiles.isCached(b.key(4)), where == QLatin1String("cache"));
    }
    QTRY_COMPARE(b.client.pendingTiles(), pending);
    b.tiles.abortRequests();
}

void TestMapTileManager::missingTilesRequestsPendingKeyAgain()
{
    Broker b(path("wms.db"));
    b.store(0, qRgb(1, 1, 1));
    b.tiles.enableWMS();
    MapTile pending = b.tile(1);
    QCOMPARE(b.tiles.fetchTile(pending), MapTileManager::Fetch::Requested);
    QSignalSpy finished(&b.tiles, &MapTileManager::wmsRequestsFinished);

    const QList<MapTile> missing = b.tiles.missingTiles({ b.tile(0), b.tile(1), b.tile(2) }, true);
    QCOMPARE(keysOf(missing), (QSet<uint> { b.key(1), b.key(2) }));
    QCOMPARE(missing.size(), 2);
    QCOMPARE(b.tiles.requestCount(), 3);
    // Without request nothing goes out.
    QCOMPARE(keysOf(b.tiles.missingTiles({ b.tile(0), b.tile(3) }, false)),
             QSet<uint> { b.key(3) });
    QCOMPARE(b.tiles.requestCount(), 3);

    QTRY_COMPARE(b.client.pendingTiles(), 3);
    b.tiles.abortRequests();
    QCOMPARE(b.tiles.requestCount(), 0);
    QCOMPARE(finished.size(), 2);
}

void TestMapTileManager::failedDownloadSignals()
{
    Broker b(path("wms.db"));
    b.tiles.enableWMS();
    // Only the failures of tiles a grid holds are told.
    QObject grid;
    b.tiles.setShownTiles(&grid, { b.key(3) }, false);
    MapTile tile = b.tile(3);
    QCOMPARE(b.tiles.fetchTile(tile), MapTileManager::Fetch::Requested);
    QStringList order;
    connect(&b.tiles, &MapTileManager::tileFailed, this, [&](uint key, const QString &reason) {
        QCOMPARE(key, b.key(3));
        order << QStringLiteral("failed: ") + reason;
    });
    connect(&b.tiles, &MapTileManager::wmsRequestsFinished, this,
            [&] { order << QStringLiteral("finished"); });
    connect(&b.tiles, &MapTileManager::tileDownloadError, this,
            [&](const QString &error) { order << QStringLiteral("error: ") + error; });
    b.tiles.abortRequests();
    QCOMPARE(order.size(), 4);
    QCOMPARE(order.first(), QStringLiteral("finished"));
    QVERIFY(order.at(1).startsWith(QLatin1String("failed: ")));
    QCOMPARE(order.at(2), QStringLiteral("error: ") + order.at(1).mid(8));
    QCOMPARE(order.at(3), QStringLiteral("finished"));
}

// A job aborts its own keys, those still waiting to be sent included; the map view's request
// and its place in the client stay.
void TestMapTileManager::keyedAbortLeavesOtherRequests()
{
    HostileWmsServer server;
    QVERIFY(server.isListening());
    Broker b(path("wms.db"), MapTileManager::DefaultMaxTilesInMem,
             QUrl(server.url(QStringLiteral("hang"))));
    b.tiles.enableWMS();
    QSet<uint> jobKeys;
    for (int column = 0; column <= WMSClient::MaxMapRequests; ++column) {
        if (column > 0)
            jobKeys.insert(b.key(column));
        MapTile tile = b.tile(column);
        QCOMPARE(b.tiles.fetchTile(tile), MapTileManager::Fetch::Requested);
    }
    QTRY_COMPARE(b.client.pendingTiles(), WMSClient::MaxMapRequests + 1);
    const QList<MapTile> unsent = b.tiles.missingTiles({ b.tile(8), b.tile(9) }, true);
    QCOMPARE(unsent.size(), 2);
    jobKeys += keysOf(unsent);
    QList<uint> failed;
    connect(&b.tiles, &MapTileManager::tileFailed, this, [&](uint key) { failed.append(key); });

    b.tiles.abortRequestsOf(jobKeys);
    QCOMPARE(failed.size(), jobKeys.size());
    QCOMPARE(QSet<uint>(failed.begin(), failed.end()), jobKeys);
    QCOMPARE(b.tiles.requestCount(), 1);
    QCOMPARE(b.client.pendingTiles(), 1);
    // The aborted tiles waiting for the call to return are never sent.
    QCoreApplication::processEvents();
    QCOMPARE(b.client.pendingTiles(), 1);
    b.tiles.abortRequestsOf(jobKeys);
    QCOMPARE(failed.size(), jobKeys.size());

    b.tiles.abortRequests();
    QCOMPARE(failed.last(), b.key(0));
    QCOMPARE(b.tiles.requestCount(), 0);
}

void TestMapTileManager::onlineHold_data()
{
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("online");

    // One letter per step: h hold, r release, e enableWMS, d disableWMS; then the flag after
    // each step.
    QTest::newRow("offline user") << true << "hhrr"
                                  << "1110";
    QTest::newRow("online user") << true << "ehr"
                                 << "111";
    QTest::newRow("user goes offline during a hold") << true << "ehdr"
                                                     << "1110";
    QTest::newRow("user goes online during a hold") << true << "hedr"
                                                    << "1110";
    QTest::newRow("user goes online, last hold ends") << true << "hhderr"
                                                      << "111111";
    QTest::newRow("release without hold") << true << "rh"
                                          << "01";
    QTest::newRow("no server") << false << "he"
                               << "00";
}

// Overlapping jobs hold the online flag; the user's choice, also one made during a hold,
// comes back when the last hold ends.
void TestMapTileManager::onlineHold()
{
    QFETCH(bool, withClient);
    QFETCH(QString, steps);
    QFETCH(QString, online);

    Broker b(path("wms.db"));
    MapTileManager bare(10);
    MapTileManager &tiles = withClient ? b.tiles : bare;
    QString flags;
    for (const QChar step : steps) {
        if (step == QLatin1Char('h'))
            tiles.holdOnline();
        else if (step == QLatin1Char('r'))
            tiles.releaseOnline();
        else if (step == QLatin1Char('e'))
            tiles.enableWMS();
        else
            tiles.disableWMS();
        flags += tiles.wmsInUse() ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(flags, online);
}

void TestMapTileManager::exportToDb()
{
    Broker b(path("wms.db"));
    const QByteArray png = "bytes kept as they are";
    for (int column = 0; column < 5; ++column) {
        b.database.writeTiles({ { png, b.client.name(), b.layer->name(), b.tile(column).lowerLeft(),
                                  b.layer->scale() } });
    }
    // A second database manager is ignored.
    MapTileDatabaseManager other(path("other.db"));
    QVERIFY(other.init());
    b.tiles.setDatabaseManager(&other);

    const double llx = b.layer->minx() + 10.0;
    const double lly = b.layer->miny() + 10.0;
    const double urx = llx + 3 * TileWidth;
    const double ury = lly + 1.0;
    const QVariantList names { QStringLiteral("unknown"), b.layer->name() };
    QVERIFY(
        !b.tiles.exportToDb(llx, lly, urx, ury, { QStringLiteral("unknown") }, path("export.db")));
    QVERIFY(!QFile::exists(path("export.db")));
    QVERIFY(!b.tiles.exportToDb(llx, lly, urx, ury, names, QString()));

    // The export runs after the call, on the database's thread; the second stores nothing new.
    QSignalSpy finished(&b.tiles, &MapTileManager::exportFinished);
    for (int run = 0; run < 2; ++run) {
        QVERIFY(b.tiles.exportToDb(llx, lly, urx, ury, names, path("export.db")));
        QTRY_COMPARE(finished.size(), run + 1);
        QCOMPARE(finished.at(run).at(0).toBool(), true);
        QCOMPARE(finished.at(run).at(1).toInt(), run == 0 ? 4 : 0);
    }

    sqlite3 *db = nullptr;
    sqlite3_open_v2(path("export.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT tile FROM tiles", -1, &statement, nullptr);
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
        QCOMPARE(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                            sqlite3_column_bytes(statement, 0)),
                 png);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    QCOMPARE(rows, 4);
    sqlite3_open_v2(path("other.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM wms", -1, &statement, nullptr);
    QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
    QCOMPARE(sqlite3_column_int(statement, 0), 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

namespace {

qint64 statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident size to the current one and returns it, in kB. Where the kernel
// does not allow that, the peak so far stands in.
qint64 resetPeakMemoryKb()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1) {
        clearRefs.close();
        return statusKb("VmRSS");
    }
    return statusKb("VmHWM");
}

// Runs the event loop until done; unlike QTest::qWait it never sleeps, which the stall probe
// would count.
bool runUntil(const std::function<bool()> &done, int timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

int storedTiles(const QString &databaseFile)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(databaseFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tiles", -1, &statement, nullptr);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Peak memory may grow by this much in one row: buffers of six 4 MiB replies and a few decoded
// tiles fit easily, one decoded 16000 × 16000 tile (a gigabyte) or 4000 × 4000 tile (64 MB,
// decoded for every tile of the row) does not.
constexpr qint64 MaxPeakGrowthKb = 150 * 1024;
// The GUI thread's own time in one pause away from its events: decoding the 16000 × 16000 tile
// there takes seconds, as does reading an endless body there, while plain work has stayed near
// a tenth of this bound on a loaded machine (the sanitizers hardly slow Qt's code, where the
// thread spends that time). The peak memory bound catches the tiles whose decoding is quicker.
constexpr qint64 MaxStallMs = 1000;
// Short, so that the trickling and hanging servers end their rows quickly.
constexpr int HostileDeadline = 2000;
constexpr int LongDeadline = 60000;

} // namespace

void TestMapTileManager::hostileServer_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("error"); // null: the tiles are delivered and stored
    // Short only where the deadline is what the row checks, so that a limit that must come
    // first is never beaten by the clock on a busy machine.
    QTest::addColumn<int>("deadline");
    // How the tiles are asked for: "grid", "download" (to be stored only, not decoded), or
    // "download shown" (so, while a grid holds them).
    QTest::addColumn<QString>("asked");

    const QString wrongSize = QStringLiteral("The tile has %1 pixels, not 256×256.");
    const QString tooLarge = QStringLiteral("The server sent more than 4 MiB for one tile.");
    const QString tooLate = QStringLiteral("The server did not send the tile within 2 s.");
    const QList<std::tuple<const char *, QString, QString, int>> rows {
        { "valid", QStringLiteral("valid"), QString(), LongDeadline },
        { "PNG claiming 16000 × 16000", QStringLiteral("claims-16000"),
          wrongSize.arg(QStringLiteral("16000×16000")), LongDeadline },
        { "4000 × 4000 PNG", QStringLiteral("4000"), wrongSize.arg(QStringLiteral("4000×4000")),
          LongDeadline },
        { "512 × 512 PNG", QStringLiteral("512"), wrongSize.arg(QStringLiteral("512×512")),
          LongDeadline },
        { "1 × 1 PNG", QStringLiteral("1x1"), wrongSize.arg(QStringLiteral("1×1")), LongDeadline },
        { "not a PNG", QStringLiteral("not-png"), QStringLiteral("The tile is not a PNG image."),
          LongDeadline },
        { "service exception", QStringLiteral("exception"),
          QString::fromLatin1(HostileWmsServer::Exception), LongDeadline },
        { "truncated PNG", QStringLiteral("truncated"), QStringLiteral("Broken image."),
          LongDeadline },
        { "endless body", QStringLiteral("endless"), tooLarge, LongDeadline },
        { "1 GiB announced", QStringLiteral("huge-length"), tooLarge, LongDeadline },
        { "a byte a second", QStringLiteral("trickle"), tooLate, HostileDeadline },
        { "never answers", QStringLiteral("hang"), tooLate, HostileDeadline },
        { "HTTP 500", QStringLiteral("error-500"), QStringLiteral("server replied"), LongDeadline },
        { "redirect loop", QStringLiteral("redirect-loop"), QStringLiteral("Too many redirects."),
          LongDeadline },
        { "redirect to a file", QStringLiteral("redirect-file"),
          QStringLiteral("The server redirected the tile to \"file:\"; only http and https "
                         "addresses are followed."),
          LongDeadline },
    };
    for (const QString &asked : { QStringLiteral("grid"), QStringLiteral("download") }) {
        for (const auto &[name, behaviour, error, deadline] : rows) {
            const QByteArray row = asked == QLatin1String("grid")
                ? QByteArray(name)
                : QByteArray(name) + ", " + asked.toLatin1();
            QTest::newRow(row.constData()) << behaviour << error << deadline << asked;
        }
    }
    QTest::newRow("valid, download shown")
        << QStringLiteral("valid") << QString() << LongDeadline << QStringLiteral("download shown");
    QTest::newRow("truncated PNG, download shown")
        << QStringLiteral("truncated") << QStringLiteral("Broken image.") << LongDeadline
        << QStringLiteral("download shown");
}

// A misbehaving server through the real broker: every tile is answered once, only a valid tile
// is stored, and neither memory nor the GUI thread suffers. A tile downloaded only to be stored
// is checked as strictly, yet neither decoded nor cached unless a grid holds it.
void TestMapTileManager::hostileServer()
{
    QFETCH(QString, behaviour);
    QFETCH(QString, error);
    QFETCH(int, deadline);
    QFETCH(QString, asked);

    // More than the client's window, so that some wait in its queue.
    constexpr int Count = 8;
    HostileWmsServer server;
    QVERIFY(server.isListening());
    Broker b(path("wms.db"), MapTileManager::DefaultMaxTilesInMem, QUrl(server.url(behaviour)));
    b.client.setTileDeadline(deadline);
    // Qt's own transfer timeout must not come first either.
    b.client.setTransferTimeout(LongDeadline);
    b.startThread();
    b.tiles.enableWMS();
    QHash<uint, int> answers;
    int withPixels = 0;
    QStringList errors;
    connect(&b.tiles, &MapTileManager::tileArrived, this, [&](const MapTile &tile) {
        ++answers[tile.hash()];
        withPixels += tile.isNull() ? 0 : 1;
    });
    connect(&b.tiles, &MapTileManager::tileFailed, this, [&](uint key) { ++answers[key]; });
    connect(&b.tiles, &MapTileManager::tileDownloadError, this,
            [&](const QString &text) { errors.append(text); });
    QList<MapTile> tiles;
    for (int column = 0; column < Count; ++column)
        tiles.append(b.tile(column));
    const QSet<uint> keys = keysOf(tiles);
    const auto answered = [&answers] {
        int sum = 0;
        for (const int n : qAsConst(answers))
            sum += n;
        return sum;
    };

    // A grid holds the tiles it asks for.
    QObject grid;
    if (asked != QLatin1String("download"))
        b.tiles.setShownTiles(&grid, QVector<uint>(keys.begin(), keys.end()), false);

    const qint64 startKb = resetPeakMemoryKb();
    const StallProbe probe;
    if (asked == QLatin1String("grid"))
        b.tiles.requestTiles(tiles);
    else
        QCOMPARE(b.tiles.storeMissingTiles(tiles).size(), Count);
    QVERIFY2(runUntil([&] { return answered() >= Count; }, 3 * LongDeadline),
             qPrintable(QStringLiteral("%1 answers").arg(answered())));
    const qint64 stall = probe.longestStallMs();
    const qint64 growthKb = statusKb("VmHWM") - startKb;

    // Closing writes whatever the broker queued for storage.
    b.services->closeDatabase();
    QCoreApplication::processEvents();
    QCOMPARE(QSet<uint>(answers.keyBegin(), answers.keyEnd()), keys);
    QCOMPARE(answered(), Count);
    QCOMPARE(b.tiles.requestCount(), 0);
    QCOMPARE(storedTiles(path("wms.db")), error.isNull() ? Count : 0);
    const bool decoded = error.isNull() && asked != QLatin1String("download");
    QCOMPARE(withPixels, decoded ? Count : 0);
    for (const uint key : keys)
        QCOMPARE(b.tiles.isCached(key), decoded);
    // A grid's tiles failing alike are told once; those of a download are the download's.
    const bool told = !error.isNull() && asked != QLatin1String("download");
    QCOMPARE(errors.size(), told ? 1 : 0);
    for (const QString &text : qAsConst(errors))
        QVERIFY2(text.contains(error), qPrintable(text));
    QVERIFY2(growthKb < MaxPeakGrowthKb, qPrintable(QStringLiteral("%1 kB").arg(growthKb)));
    QVERIFY2(stall < MaxStallMs, qPrintable(QStringLiteral("%1 ms").arg(stall)));
}

void TestMapTileManager::storedOnlyTileComesUndecoded_data()
{
    QTest::addColumn<bool>("shown");

    QTest::newRow("no grid holds it") << false;
    QTest::newRow("a grid came to hold it") << true;
}

// A tile asked for only to be stored that its client passed without pixels is stored and
// announced so; a grid that has come to hold it meanwhile gets it decoded and cached.
void TestMapTileManager::storedOnlyTileComesUndecoded()
{
    QFETCH(bool, shown);

    Broker b(path("wms.db"));
    b.tiles.enableWMS();
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    const MapTile asked = b.tile(3);
    QCOMPARE(b.tiles.storeMissingTiles({ asked }).size(), 1);
    QObject grid;
    if (shown)
        b.tiles.setShownTiles(&grid, { asked.hash() }, false);
    MapTile undecoded(asked);
    undecoded.setImage(QImage(), pngTile(qRgb(3, 0, 0)));
    b.tiles.addTile(undecoded);

    QCOMPARE(arrived.size(), 1);
    const MapTile announced = arrived.first().first().value<MapTile>();
    QCOMPARE(announced.hash(), asked.hash());
    QCOMPARE(announced.isNull(), !shown);
    QCOMPARE(b.tiles.isCached(asked.hash()), shown);
    if (shown)
        QCOMPARE(b.tiles.cachedImage(asked.hash()).pixel(0, 0), qRgb(3, 0, 0));
    b.services->closeDatabase();
    QCOMPARE(storedTiles(path("wms.db")), 1);
}

void TestMapTileManager::tileOfLayerWithoutServerFails()
{
    Broker b(path("wms.db"));
    b.tiles.enableWMS();
    Layer orphan(256);
    orphan.setName(QStringLiteral("orphan"));
    orphan.setBounds(b.layer->minx(), b.layer->miny(), b.layer->maxx(), b.layer->maxy());
    QSignalSpy errors(&b.tiles, &MapTileManager::tileDownloadError);
    QSignalSpy failed(&b.tiles, &MapTileManager::tileFailed);
    MapTile tile(&orphan, orphan.minx(), orphan.miny(), orphan.minx() + TileWidth,
                 orphan.miny() + TileWidth);
    QCOMPARE(b.tiles.fetchTile(tile), MapTileManager::Fetch::Requested);
    QCOMPARE(failed.size(), 0);
    QTRY_COMPARE(failed.size(), 1);
    // No grid holds the tile: telling it is for the caller that fetched it.
    QCOMPARE(errors.size(), 0);
    QCOMPARE(failed.first().first().toUInt(), tile.hash());
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("The tile's layer has no server."));
    QCOMPARE(b.tiles.requestCount(), 0);
}

// A database that refuses every tile is named once; the tiles still reach the map and its
// memory cache.
void TestMapTileManager::mapWorksWhenTilesCannotBeStored()
{
    constexpr int Count = 8;
    HostileWmsServer server;
    QVERIFY(server.isListening());
    Broker b(path("wms.db"), MapTileManager::DefaultMaxTilesInMem,
             QUrl(server.url(QStringLiteral("valid"))));
    // The disk is full: the database's files cannot grow.
    const FileSizeLimit limit(QFileInfo(path("wms.db")).size());
    b.startThread();
    b.tiles.enableWMS();
    QStringList notices;
    connect(&b.tiles, &MapTileManager::databaseError, this,
            [&notices](const QString &text) { notices.append(text); });
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    QList<MapTile> tiles;
    for (int column = 0; column < Count; ++column)
        tiles.append(b.tile(column));
    const QSet<uint> keys = keysOf(tiles);
    b.tiles.requestTiles(tiles);
    QTRY_COMPARE(arrived.size(), Count);
    QTRY_COMPARE(notices.size(), 1);
    // SQLite names the failure of a write past the limit as it sees it (full disk, I/O error).
    QVERIFY2(notices.first().startsWith(
                 QStringLiteral("Tiles could not be stored in the tile database %1: ")
                     .arg(path("wms.db"))),
             qPrintable(notices.first()));
    for (const uint key : keys)
        QVERIFY(!b.tiles.cachedImage(key).isNull());
    QCoreApplication::processEvents();
    QCOMPARE(notices.size(), 1);
}

QTEST_GUILESS_MAIN(TestMapTileManager)

#include "tst_maptilemanager.moc"

namespace {

// A grid of 5 × 5 tiles and the keys of its cells from the centre out, rows counted from
// firstRow upward.
QVector<uint> keysFromCentre(const Broker &b, int firstRow)
{
    QList<QPoint> cells;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column)
            cells.append({ column, row });
    }
    std::stable_sort(cells.begin(), cells.end(), [](const QPoint &one, const QPoint &other) {
        const QPoint da = one - QPoint(2, 2);
        const QPoint db = other - QPoint(2, 2);
        return QPoint::dotProduct(da, da) < QPoint::dotProduct(db, db);
    });
    QVector<uint> keys;
    for (const QPoint &cell : qAsConst(cells))
        keys.append(b.key(cell.x(), firstRow + cell.y()));
    return keys;
}

// The tiles of the keys' rows in row-major order, as a grid model lists them.
QList<MapTile> rowMajorTiles(const Broker &b, int firstRow, int rows)
{
    QList<MapTile> tiles;
    for (int row = firstRow; row < firstRow + rows; ++row) {
        for (int column = 0; column < 5; ++column)
            tiles.append(b.tile(column, row));
    }
    return tiles;
}

// The key of the tile of a GetMap request.
uint requestedKey(const Broker &b, const QByteArray &target)
{
    const QStringList box = QUrlQuery(QUrl(QString::fromLatin1(target)).query())
                                .queryItemValue(QStringLiteral("BBOX"))
                                .split(QLatin1Char(','));
    const int column = qRound((box.value(0).toDouble() - b.layer->minx()) / TileWidth);
    const int row = qRound((box.value(1).toDouble() - b.layer->miny()) / TileWidth);
    return b.key(column, row);
}

// The keys of the GetMap requests the peer received, in the order they came.
QList<uint> requestedKeys(const Broker &b, const HttpPeer &peer)
{
    QList<uint> keys;
    for (const QByteArray &target : peer.targets())
        keys.append(requestedKey(b, target));
    return keys;
}

// Answers every tile after a while, so that the client's window fills and tiles queue.
PeerReply slowTile(const QByteArray &png)
{
    PeerReply reply = pngReply(png);
    reply.delay = 100;
    return reply;
}

} // namespace

void TestMapTileManager::requestsGoOutByRank_data()
{
    QTest::addColumn<bool>("withOverlay");

    QTest::newRow("one grid: from the centre out") << false;
    QTest::newRow("an overlay after the base map of the same place") << true;
}

// Tiles go out in the order the grids want them, whatever the order they were asked for in.
// Six requests are out at once and may reach the server in any order.
void TestMapTileManager::requestsGoOutByRank()
{
    QFETCH(bool, withOverlay);

    const QByteArray png = pngTile(qRgb(9, 9, 9));
    HttpPeer peer([&png](const PeerRequest &) { return slowTile(png); });
    QVERIFY(peer.isListening());
    PeerBroker b(path("wms.db"), peer);
    QObject base;
    QObject overlay;
    const QVector<uint> baseKeys = keysFromCentre(b, 0);
    // The overlay's tiles, here of the rows above the base grid.
    const QVector<uint> overlayKeys = withOverlay ? keysFromCentre(b, 5) : QVector<uint>();
    b.tiles.setShownTiles(&base, baseKeys, false);
    if (withOverlay)
        b.tiles.setShownTiles(&overlay, overlayKeys, true);
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    b.tiles.requestTiles(rowMajorTiles(b, 0, withOverlay ? 10 : 5));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), baseKeys.size() + overlayKeys.size(), 60000);

    QList<uint> expected;
    for (int i = 0; i < baseKeys.size(); ++i) {
        expected.append(baseKeys.at(i));
        if (withOverlay)
            expected.append(overlayKeys.at(i));
    }
    const QList<uint> received = requestedKeys(b, peer);
    QCOMPARE(received.size(), expected.size());
    for (int i = 0; i < received.size(); ++i) {
        const int wanted = expected.indexOf(received.at(i));
        QVERIFY2(
            std::abs(wanted - i) < WMSClient::MaxMapRequests,
            qPrintable(QStringLiteral("request %1 is number %2 in the order").arg(i).arg(wanted)));
    }
}

// After a move the tiles that left the grid are dropped without a word; those still shown come.
void TestMapTileManager::staleRequestsAreNotSent()
{
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    HttpPeer peer([&png](const PeerRequest &) { return slowTile(png); });
    QVERIFY(peer.isListening());
    PeerBroker b(path("wms.db"), peer);
    QObject grid;
    const QVector<uint> before = keysFromCentre(b, 0);
    b.tiles.setShownTiles(&grid, before, false);
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    QSignalSpy failed(&b.tiles, &MapTileManager::tileFailed);
    QSignalSpy finished(&b.tiles, &MapTileManager::wmsRequestsFinished);
    b.tiles.requestTiles(rowMajorTiles(b, 0, 5));
    // The first request is on the wire, so the others wait for the database or in the queue.
    QTRY_VERIFY_WITH_TIMEOUT(!peer.requests().isEmpty(), 30000);
    const QVector<uint> after = before.mid(0, 10);
    b.tiles.setShownTiles(&grid, after, false);
    QTRY_COMPARE_WITH_TIMEOUT(b.tiles.requestCount(), 0, 60000);

    QVERIFY(!finished.isEmpty());
    QCOMPARE(failed.size(), 0);
    // At most a window's worth had been sent before the move.
    const QList<uint> received = requestedKeys(b, peer);
    const QSet<uint> sentBefore(before.cbegin(), before.cbegin() + WMSClient::MaxMapRequests);
    for (const uint key : received)
        QVERIFY(after.contains(key) || sentBefore.contains(key));
    const QSet<uint> keys = arrivedKeys(arrived);
    for (const uint key : after)
        QVERIFY(keys.contains(key));
}

// After a move the tiles on screen do not wait behind requests for tiles the grid still holds
// off screen: those give up their connections, fail to no one and come later.
void TestMapTileManager::screenTilesTakeConnectionsOfOffScreenOnes()
{
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    // The requests sent before the move are never answered.
    int requests = 0;
    HttpPeer peer([&](const PeerRequest &) {
        PeerReply reply = pngReply(png);
        if (requests++ < WMSClient::MaxMapRequests)
            reply.send = PeerReply::Send::Silent;
        return reply;
    });
    QVERIFY(peer.isListening());
    PeerBroker b(path("wms.db"), peer);
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    QSignalSpy failed(&b.tiles, &MapTileManager::tileFailed);
    QObject grid;
    const QVector<uint> firstView = keysFromCentre(b, 0);
    b.tiles.setShownTiles(&grid, firstView, false);
    b.tiles.requestTiles(rowMajorTiles(b, 0, 5));
    QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), WMSClient::MaxMapRequests, 30000);

    const QVector<uint> screen = keysFromCentre(b, 5);
    b.tiles.setShownTiles(&grid, screen + firstView, false, screen.size());
    b.tiles.requestTiles(rowMajorTiles(b, 5, 5));
    const auto screenFilled = [&] {
        const QSet<uint> keys = arrivedKeys(arrived);
        return std::all_of(screen.cbegin(), screen.cend(),
                           [&keys](uint key) { return keys.contains(key); });
    };
    // The held requests would keep their connections until the transfer timeout.
    QTRY_VERIFY_WITH_TIMEOUT(screenFilled(), 20000);
    QCOMPARE(failed.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), screen.size() + firstView.size(), 30000);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(b.tiles.requestCount(), 0);
    const QList<uint> received = requestedKeys(b, peer);
    QCOMPARE(received.size(), screen.size() + firstView.size() + WMSClient::MaxMapRequests);
    for (const uint key : screen)
        QCOMPARE(received.count(key), 1);
}

// While a tile on screen is on the wire, no tile off screen goes out: a busy server gives its
// time to the screen. They go once none is.
void TestMapTileManager::offScreenTilesWaitForScreenTilesOnTheWire()
{
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    Broker *broker = nullptr;
    QSet<uint> screen;
    HttpPeer peer([&](const PeerRequest &request) {
        PeerReply reply = pngReply(png);
        if (!screen.isEmpty() && screen.contains(requestedKey(*broker, request.target)))
            reply.send = PeerReply::Send::Silent;
        return reply;
    });
    QVERIFY(peer.isListening());
    PeerBroker b(path("wms.db"), peer);
    broker = &b;
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    QObject grid;
    const QVector<uint> keys = keysFromCentre(b, 0).mid(0, 5);
    screen = { keys.at(0), keys.at(1) };
    b.tiles.setShownTiles(&grid, keys, false, screen.size());
    QList<MapTile> tiles;
    for (const MapTile &tile : rowMajorTiles(b, 0, 5)) {
        if (keys.contains(tile.hash()))
            tiles.append(tile);
    }
    b.tiles.requestTiles(tiles);
    // Every tile is the client's: those that could go out have gone.
    QTRY_COMPARE_WITH_TIMEOUT(b.client.pendingTiles(), keys.size(), 30000);
    QCOMPARE(b.network.requests, screen.size());

    b.tiles.abortRequestsOf(screen);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), keys.size() - screen.size(), 30000);
    QCOMPARE(b.network.requests, keys.size());
}

// A tile that leaves the grid while the server renders it is not aborted: the server would
// finish it anyway. It comes, and nothing asks for it again.
void TestMapTileManager::staleTileOnTheWireIsKept()
{
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    PeerReply late = pngReply(png);
    // Long enough for the move below to come while the first tile is on the wire.
    late.delay = 1000;
    HttpPeer peer([&](const PeerRequest &) { return late; });
    QVERIFY(peer.isListening());
    PeerBroker b(path("wms.db"), peer);
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    QSignalSpy failed(&b.tiles, &MapTileManager::tileFailed);
    QObject grid;
    b.tiles.setShownTiles(&grid, { b.key(0) }, false);
    b.tiles.requestTiles({ b.tile(0) });
    QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, 30000);

    late.delay = 0;
    b.tiles.setShownTiles(&grid, { b.key(1) }, false);
    b.tiles.requestTiles({ b.tile(1) });
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 2, 30000);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(arrivedKeys(arrived), QSet<uint>({ b.key(0), b.key(1) }));
    QCOMPARE(b.tiles.requestCount(), 0);
    QCOMPARE(requestedKeys(b, peer).count(b.key(0)), 1);
}

void TestMapTileManager::serverTooSlowForTheScreen_data()
{
    QTest::addColumn<QString>("check");

    QTest::newRow("a download behind the screen's tiles moves") << QStringLiteral("download");
    QTest::newRow("a tile that timed out is not asked again at once") << QStringLiteral("screen");
    QTest::newRow("the screen's timeouts are said once, the download's not at all")
        << QStringLiteral("said");
}

// A server that sends a byte a second, more tiles on screen than connections, each asked again
// a moment after it failed, as a grid does, and a download of tiles no grid holds: the download
// wins a connection and its tiles fail with the server's fault, and a tile re-asked right after
// its deadline passed fails at once with the same fault instead of holding a connection again.
// The shell hears the fault once.
void TestMapTileManager::serverTooSlowForTheScreen()
{
    QFETCH(QString, check);

    constexpr int Deadline = 2000;
    constexpr int GridRetryMs = 100;
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    HttpPeer peer([&png](const PeerRequest &) { return tricklingPngReply(png); });
    QVERIFY(peer.isListening());
    PeerBroker b(path("wms.db"), peer);
    b.client.setTileDeadline(Deadline);
    b.client.setTransferTimeout(LongDeadline);
    QObject grid;
    const QVector<uint> screen = keysFromCentre(b, 0).mid(0, 2 * WMSClient::MaxMapRequests);
    b.tiles.setShownTiles(&grid, screen, false);
    QList<MapTile> screenTiles;
    for (const MapTile &tile : rowMajorTiles(b, 0, 5)) {
        if (screen.contains(tile.hash()))
            screenTiles.append(tile);
    }
    QHash<uint, QStringList> failures;
    QStringList shownErrors;
    // Goes before what its connections fill.
    QObject listener;
    connect(&b.tiles, &MapTileManager::tileDownloadError, &listener,
            [&shownErrors](const QString &error) { shownErrors.append(error); });
    connect(&b.tiles, &MapTileManager::tileFailed, &listener, [&](uint key, const QString &reason) {
        failures[key].append(reason);
        for (const MapTile &tile : qAsConst(screenTiles)) {
            if (tile.hash() == key)
                QTimer::singleShot(GridRetryMs, &listener,
                                   [&b, tile] { b.tiles.requestTiles({ tile }); });
        }
    });
    b.tiles.requestTiles(screenTiles);
    QList<MapTile> download;
    for (int column = 0; column < 4; ++column)
        download.append(b.tile(column, 9));
    QCOMPARE(b.tiles.storeMissingTiles(download).size(), download.size());

    const QString tooLate = QStringLiteral("The server did not send the tile within 2 s.");
    const auto downloadAnswered = [&] {
        return std::all_of(download.cbegin(), download.cend(), [&](const MapTile &tile) {
            return !failures.value(tile.hash()).isEmpty();
        });
    };
    const auto screenFailedTwice = [&] {
        return std::all_of(screen.cbegin(), screen.cend(),
                           [&](uint key) { return failures.value(key).size() >= 2; });
    };
    if (check == QLatin1String("download")) {
        QTRY_VERIFY_WITH_TIMEOUT(downloadAnswered(), 30 * Deadline);
        for (const MapTile &tile : qAsConst(download))
            QCOMPARE(failures.value(tile.hash()).first(), tooLate);
    } else if (check == QLatin1String("screen")) {
        QTRY_VERIFY_WITH_TIMEOUT(screenFailedTwice(), 30 * Deadline);
        for (const uint key : screen)
            QCOMPARE(failures.value(key).mid(0, 2), QStringList({ tooLate, tooLate }));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(downloadAnswered() && screenFailedTwice(), 30 * Deadline);
        QCOMPARE(shownErrors, QStringList { tooLate });
    }
}

void TestMapTileManager::downloadBesideTheScreen_data()
{
    QTest::addColumn<bool>("healthy");

    QTest::newRow("a healthy server fills the screen first") << true;
    QTest::newRow("a stalled server lets the download out after a while") << false;
}

// A download asked for while the screen's tiles are out: a server that answers them in time
// gives the screen every connection until they are done, and one that leaves them hanging
// gives the download a request of its own once it has waited the client's patience.
void TestMapTileManager::downloadBesideTheScreen()
{
    QFETCH(bool, healthy);

    constexpr int Patience = 1000;
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    QElapsedTimer clock;
    clock.start();
    Broker *broker = nullptr;
    QVector<uint> screen;
    QHash<uint, qint64> askedAt;
    HttpPeer peer([&](const PeerRequest &request) {
        const uint key = requestedKey(*broker, request.target);
        askedAt.insert(key, clock.elapsed());
        PeerReply reply = pngReply(png);
        if (!healthy && screen.contains(key))
            reply.send = PeerReply::Send::Silent;
        // Long enough to see every tile of the screen the client's, short beside the patience.
        reply.delay = 1000;
        return reply;
    });
    QVERIFY(peer.isListening());
    PeerBroker b(path("wms.db"), peer);
    broker = &b;
    // A healthy server's screen must not outlast it however slow the machine.
    b.client.setUnwatchedPatience(healthy ? WMSClient::DefaultUnwatchedPatience : Patience);
    QObject grid;
    screen = keysFromCentre(b, 0).mid(0, healthy ? 2 * WMSClient::MaxMapRequests : 3);
    b.tiles.setShownTiles(&grid, screen, false);
    QList<MapTile> screenTiles;
    for (const MapTile &tile : rowMajorTiles(b, 0, 5)) {
        if (screen.contains(tile.hash()))
            screenTiles.append(tile);
    }
    b.tiles.requestTiles(screenTiles);
    QTRY_COMPARE_WITH_TIMEOUT(b.client.pendingTiles(), screen.size(), 30000);

    const qint64 downloadAsked = clock.elapsed();
    QList<MapTile> download;
    for (int column = 0; column < 4; ++column)
        download.append(b.tile(column, 9));
    QCOMPARE(b.tiles.storeMissingTiles(download).size(), download.size());
    const auto downloadOut = [&] {
        return std::all_of(download.cbegin(), download.cend(),
                           [&](const MapTile &tile) { return askedAt.contains(tile.hash()); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(downloadOut(), 30000);

    const QList<uint> received = requestedKeys(b, peer);
    int firstDownload = received.size();
    qint64 firstDownloadAt = std::numeric_limits<qint64>::max();
    for (const MapTile &tile : qAsConst(download)) {
        firstDownload = std::min(firstDownload, received.indexOf(tile.hash()));
        firstDownloadAt = std::min(firstDownloadAt, askedAt.value(tile.hash()));
    }
    if (healthy) {
        for (const uint key : qAsConst(screen))
            QVERIFY2(received.indexOf(key) < firstDownload,
                     qPrintable(QStringLiteral("a download went out before the screen's tile %1")
                                    .arg(received.indexOf(key))));
    } else {
        QVERIFY2(firstDownloadAt - downloadAsked >= Patience,
                 qPrintable(QStringLiteral("the download went out after %1 ms")
                                .arg(firstDownloadAt - downloadAsked)));
    }
}

void TestMapTileManager::mendedAddressTakesTheScreen_data()
{
    QTest::addColumn<int>("deadline");
    // Edited with the address; every request at the new address carries it.
    QTest::addColumn<QString>("referer");

    QTest::newRow("every screen tile is asked from the new address at once")
        << LongDeadline << QString();
    QTest::newRow("the old address's timeouts are neither remembered nor said")
        << 5000 << QString();
    QTest::newRow("the requests taken over carry the edited referer")
        << LongDeadline << QStringLiteral("http://example.org/mended");
}

// The screen is out at an address that never answers when the user mends it: the whole screen
// comes from the new address at once, each tile asked there once, and nothing fails or is said
// of the old address, however soon its requests would have run out of time.
void TestMapTileManager::mendedAddressTakesTheScreen()
{
    QFETCH(int, deadline);
    QFETCH(QString, referer);

    HttpPeer old([](const PeerRequest &) { return silentReply(); });
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    HttpPeer mended([&png](const PeerRequest &) { return pngReply(png); });
    QVERIFY(old.isListening() && mended.isListening());
    PeerBroker b(path("wms.db"), old);
    b.client.setTileDeadline(deadline);
    b.client.setTransferTimeout(LongDeadline);
    QSignalSpy arrived(&b.tiles, &MapTileManager::tileArrived);
    QSignalSpy failed(&b.tiles, &MapTileManager::tileFailed);
    QSignalSpy said(&b.tiles, &MapTileManager::tileDownloadError);
    QObject grid;
    const QVector<uint> screen = keysFromCentre(b, 0);
    b.tiles.setShownTiles(&grid, screen, false);
    b.tiles.requestTiles(rowMajorTiles(b, 0, 5));
    QTRY_COMPARE_WITH_TIMEOUT(b.client.pendingTiles(), screen.size(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(old.requests().size(), WMSClient::MaxMapRequests, 30000);

    QVERIFY(b.services->wmsManager()->updateWms(b.client.name(), mended.url(QStringLiteral("/wms")),
                                                referer, b.client.userAgent()));
    // Far below the old address's transfer timeout.
    QTRY_COMPARE_WITH_TIMEOUT(arrivedKeys(arrived).size() + failed.size(), screen.size(), 20000);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(said.size(), 0);
    QCOMPARE(arrivedKeys(arrived), QSet<uint>(screen.cbegin(), screen.cend()));
    QCOMPARE(b.tiles.requestCount(), 0);
    const QList<uint> asked = requestedKeys(b, mended);
    for (const uint key : screen)
        QCOMPARE(asked.count(key), 1);
    for (const PeerRequest &request : mended.requests())
        QCOMPARE(request.header("Referer"), referer.toLatin1());
}
