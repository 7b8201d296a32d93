/*
 * Tests WMSManager, the registry of map servers, through its settings file, its queries and its
 * two-step add flow. Most tests write bytes to an ini file in a fresh temporary folder, build a
 * registry on it, call loadSettings, and then compare either the objects it holds or the bytes it
 * writes back. A second registry on the same path proves that a value went through the file. The
 * add flow runs from initAddWms over a signal to finishAddWms, against tiny local TCP peers or the
 * WMS test servers. The last test follows ownership when registry and network manager are
 * destroyed.
 */
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "tests/common/wmstestserver.h"
#include "tests/tiles/settingsfiles.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// One server group with one complete layer entry; rows of the tests below remove or replace
// single lines of it.
const QByteArray OneServer = "[srv]\n"
                             "cookieName=c\n"
                             "cookieUrl=\n"
                             "cookieValue=v\n"
                             "layer\\1\\epsg=3067\n"
                             "layer\\1\\imageFormat=image/png\n"
                             "layer\\1\\maxx=450000\n"
                             "layer\\1\\maxy=6750000\n"
                             "layer\\1\\minx=350000\n"
                             "layer\\1\\miny=6650000\n"
                             "layer\\1\\name=topo\n"
                             "layer\\1\\scaleHintMax=8.0000000000\n"
                             "layer\\1\\scaleHintMin=1.0000000000\n"
                             "layer\\1\\title=Topo\n"
                             "layer\\size=1\n"
                             "referer=r\n"
                             "url=http://127.0.0.1:1/wms\n"
                             "userAgent=ua\n"
                             "version=1.3.0\n";

// The key must be present in the text, written as the file has it, with its layer prefix. An empty
// line removes the entry, and a line with line breaks inside puts several entries in its place,
// which is how rows add keys next to an existing one.
QByteArray replaceLine(QByteArray text, const QByteArray &key, const QByteArray &line)
{
    // The leading line break ties the key to the start of a line, and adding 1 steps over it. A
    // key that is absent would give -1 + 1 = 0 and so replace the group header.
    const int start = text.indexOf("\n" + key + "=") + 1;
    // One past the line break, so the old line goes together with its ending and no blank line is
    // left behind.
    const int end = text.indexOf('\n', start) + 1;
    return text.replace(start, end - start, line.isEmpty() ? QByteArray() : line + "\n");
}

// A server's or its first layer's field by the key that stores it.
QString field(const WMSClient *client, const QString &key)
{
    // Null when the client has no layers. The server keys work even then, but the layer keys below
    // need at least one, so callers check the layer count first.
    const Layer *layer = client->layers().value(0);
    if (key == QLatin1String("url"))
        return client->url().toString();
    if (key == QLatin1String("version"))
        return client->version();
    if (key == QLatin1String("referer"))
        return client->referer();
    if (key == QLatin1String("userAgent"))
        return client->userAgent();
    if (key == QLatin1String("cookieValue"))
        return client->cookieValue();
    if (key == QLatin1String("name"))
        return layer->name();
    if (key == QLatin1String("title"))
        return layer->title();
    if (key == QLatin1String("epsg"))
        return QString::number(layer->epsg());
    if (key == QLatin1String("scaleHintMin"))
        return QString::number(layer->scaleHintMin());
    if (key == QLatin1String("scaleHintMax"))
        return QString::number(layer->scaleHintMax());
    // The shortest exact form keeps every digit of a bound: with the default six significant
    // digits, 350000.25 would read as 350000 and the decimals would go untested.
    if (key == QLatin1String("minx"))
        return QString::number(layer->minx(), 'g', QLocale::FloatingPointShortest);
    if (key == QLatin1String("maxy"))
        return QString::number(layer->maxy(), 'g', QLocale::FloatingPointShortest);
    // No row expects this text, so a row whose key is not handled above fails its comparison
    // instead of passing by chance.
    return QStringLiteral("unknown key");
}

// Servers of the old form: a merged record whose namesake layer only widens the first one's, an
// old name that a later entry of its record takes over, and an entry that a later record replaces.
const QByteArray OldForm = oldFile(
    5,
    record(1, "basemap", "Topo", "http://old.example/wms", "\"a,b\"", "\"Na,Nb\"", "\"256,512\"")
        + record(2, "layer", "Over", "http://old.example/wms?x", "\"a,c\"", "\"Nx,Nx\"",
                 "\"1024,512\"")
        + record(3, "layer", "Again", "http://old.example/wms", "b", "Nb2", "1024")
        + record(4, "layer", "Last", "http://old.example/wms", "b", "Nb2", "2048")
        + record(5, "basemap", "Other", "http://other.example/wms", "d", "Nd", "256"));

// "map: layer layer ..." for each map.
QStringList mapLayerNames(const std::vector<std::unique_ptr<Map>> &maps)
{
    // Reads names through the layer pointers. Comparing the list from before and after the
    // registry's end therefore also shows that the layers of the taken maps are still there.
    QStringList names;
    for (const auto &map : maps) {
        QStringList layers;
        for (const Layer *layer : map->layers())
            layers << layer->name();
        names << map->name() + QLatin1String(": ") + layers.join(QLatin1Char(' '));
    }
    return names;
}

// Whether the socket holds a whole request head. It stays unread until then, since a loaded
// machine may hand it over in several pieces.
bool requestArrived(QTcpSocket *socket)
{
    // Peeking leaves the bytes in the buffer, so the next readyRead looks at the old and new
    // pieces together. The blank line that ends an HTTP head may itself be split between two
    // pieces.
    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
        return false;
    // Emptying the buffer keeps this head from being counted again when more bytes arrive on the
    // same connection.
    socket->readAll();
    return true;
}

// Reads requests and never answers; tells when a request has arrived and when the client
// drops its connection.
class SilentPeer : public QObject
{
    Q_OBJECT

public:
    // Wires everything up before listening, so no connection can come in without a handler.
    SilentPeer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, hence the loop until none is
            // left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // A pending socket starts out as a child of the server. As a child of the peer it
                // is deleted after m_server, by which time the peer's own connections are cut and
                // nothing is emitted from a half-destroyed object.
                socket->setParent(this);
                // With the socket as context object the lambda is disconnected when the socket
                // dies, so the captured pointer can't outlive it.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (requestArrived(socket))
                        emit requested();
                });
                // Signal to signal: the end of any accepted connection is passed on as dropped().
                connect(socket, &QTcpSocket::disconnected, this, &SilentPeer::dropped);
            }
        });
        // Port 0 lets the system pick a free one, so test runs side by side don't collide. url()
        // asks the server which port it got.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/wms").arg(m_server.serverPort());
    }

signals:
    void requested();
    void dropped();

private:
    QTcpServer m_server;
};

// Answers every request with one fixed HTTP response.
class FixedPeer : public QObject
{
    Q_OBJECT

public:
    // Takes the whole response, head and body, as raw bytes. It is sent as it stands, so a row
    // must keep its Content-Length in step with its body.
    explicit FixedPeer(QByteArray response)
        : m_response(std::move(response))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!requestArrived(socket))
                        return;
                    // The write only fills a buffer. disconnectFromHost closes after that buffer
                    // has been sent, where an abrupt close could cut the response short.
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/wms").arg(m_server.serverPort());
    }

private:
    QByteArray m_response;
    QTcpServer m_server;
};

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name and _data,
// and calls init before each of these runs. registryOn is a plain private method, so it is not
// taken for a test.
class TestWMSManager : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void goldenRoundTrip();
    void readsFile();
    void missingAndMalformedKeys_data();
    void missingAndMalformedKeys();
    void corruptFiles_data();
    void corruptFiles();
    void missingFile();
    void numberForms();
    void requestCode_data();
    void requestCode();
    void savingIsExplicit_data();
    void savingIsExplicit();
    void editsAreSavedAtOnce();
    void brokenFileIsKept_data();
    void brokenFileIsKept();
    void namesWithSeparators_data();
    void namesWithSeparators();

    void layerInfoRoundTripKeepsBounds();
    void updateWms();
    void updateLayer_data();
    void updateLayer();
    void updateLayerOfOneGrid();
    void queriesOfUnknownNames();
    void layerChooserList();
    void layerLookups();

    void initAddWmsRefuses_data();
    void initAddWmsRefuses();
    void addServerFromFixture();
    void addDemoServer();
    void addServerFails_data();
    void addServerFails();
    void replacedPendingClientIsDropped();
    void finishAddWmsWithoutPendingClient();

    void destroyingDeletesWhatItOwns_data();
    void destroyingDeletesWhatItOwns();

private:
    // A registry on a file in the temporary folder holding the given bytes.
    std::unique_ptr<WMSManager> registryOn(const QByteArray &contents);

    // Replacing or destroying it removes the folder with all files a test left there, including a
    // settings file that was moved aside.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set by init, but the file itself does not exist until registryOn or a test writes it;
    // missingFile relies on that.
    QString m_file;
    // Shared by the tests. Registries are locals of the test functions, so they and their clients
    // are gone before this member is.
    QNetworkAccessManager m_network;
};

// Also runs before each data row, so what one row saved can't be read by the next.
void TestWMSManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(QStringLiteral("wms_settings.ini"));
}

// Writes the file first, then hands the registry just its path. Loading is left to the test, which
// wants to check the return value. Empty contents still make a file, which loadSettings tells
// apart from a missing one: 1 against -1.
std::unique_ptr<WMSManager> TestWMSManager::registryOn(const QByteArray &contents)
{
    writeAll(m_file, contents);
    return std::make_unique<WMSManager>(m_file, &m_network);
}

// The stored file is already in the form the registry writes, so loading and saving must give back
// the same bytes, with key order, quoting and number forms unchanged. A deliberate change of the
// written form needs a new golden file.
void TestWMSManager::goldenRoundTrip()
{
    const QByteArray golden = readAll(QFINDTESTDATA("data/registry/wms_settings.ini"));
    // Guards against a data file that was not found: an empty text could otherwise be loaded,
    // saved and compared with itself, and the test would prove nothing.
    QVERIFY(!golden.isEmpty());
    auto registry = registryOn(golden);
    QCOMPARE(registry->loadSettings(), 1);
    registry->saveSettings();
    // Line by line, so that a failure names the first line that differs.
    QCOMPARE(readAll(m_file).split('\n'), golden.split('\n'));
}

// Checks the values behind the golden file's escapes. The round trip alone would also pass if a
// name or title were misread and then written back the same wrong way.
void TestWMSManager::readsFile()
{
    auto registry = registryOn(readAll(QFINDTESTDATA("data/registry/wms_settings.ini")));
    QCOMPARE(registry->loadSettings(), 1);
    // The slash and the percent sign are part of the names here, although a slash separates groups
    // in QSettings.
    QCOMPARE(registry->wmsNames(),
             QVariantList({ QStringLiteral("50% off"), QStringLiteral("Topo/Maps") }));

    const WMSClient *topo = registry->wms(QStringLiteral("Topo/Maps"));
    QVERIFY(topo);
    QCOMPARE(topo->version(), QStringLiteral("1.3.0"));
    QCOMPARE(topo->cookieValue(), QStringLiteral("abc123"));
    QCOMPARE(registry->layerNames(QStringLiteral("Topo/Maps")),
             QVariantList({ QStringLiteral("a_layer"), QStringLiteral("b_layer") }));
    const Layer *layer = registry->layer(QStringLiteral("Topo/Maps"), QStringLiteral("b_layer"));
    QVERIFY(layer);
    // Compares pointers: the layer must refer to the very client the registry holds, not to an
    // equal one.
    QCOMPARE(layer->wmsClient(), topo);
    QCOMPARE(layer->title(), QStringLiteral("Finland, topographic"));
    QCOMPARE(layer->imageFormat(), QStringLiteral("image/png; mode=8bit"));
    QCOMPARE(layer->epsg(), 3067);
    QCOMPARE(layer->minx(), 3561234.5);
    QCOMPARE(layer->scaleHintMin(), 0.5);
    QVERIFY(layer->scale() > 0.0);
    // A stored cookie means no cookie request: the headers are ready at once.
    QVERIFY(topo->headersPrepared());
}

// The key column holds the full key as the file spells it, for replaceLine; an empty line column
// takes the entry out. Each row changes one entry of OneServer and leaves the rest in order.
void TestWMSManager::missingAndMalformedKeys_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("url missing") << QByteArray("url") << QByteArray() << QString();
    QTest::newRow("url with a query") << QByteArray("url") << QByteArray("url=http://h/wms?a=1")
                                      << QStringLiteral("http://h/wms");
    QTest::newRow("version missing is empty, not 1.1.1")
        << QByteArray("version") << QByteArray() << QString();
    QTest::newRow("referer missing") << QByteArray("referer") << QByteArray() << QString();
    // QSettings reads an unquoted comma as a list separator, so the value arrives as two strings
    // and has to be joined again, with a bare comma. The quoted row keeps its space because it was
    // never split.
    QTest::newRow("unquoted list is joined back")
        << QByteArray("userAgent") << QByteArray("userAgent=Zorvi,test")
        << QStringLiteral("Zorvi,test");
    QTest::newRow("quoted comma text")
        << QByteArray("userAgent") << QByteArray("userAgent=\"a, b\"") << QStringLiteral("a, b");
    QTest::newRow("cookieValue missing") << QByteArray("cookieValue") << QByteArray() << QString();
    QTest::newRow("layer name missing")
        << QByteArray("layer\\1\\name") << QByteArray() << QString();
    QTest::newRow("title unquoted list")
        << QByteArray("layer\\1\\title") << QByteArray("layer\\1\\title=North,South")
        << QStringLiteral("North,South");
    // 0 is how a layer reports a code it has none of or does not accept; 4326 and text end up
    // there too, while the layer itself stays loaded.
    QTest::newRow("epsg missing is invalid")
        << QByteArray("layer\\1\\epsg") << QByteArray() << QStringLiteral("0");
    QTest::newRow("epsg 4326 is invalid")
        << QByteArray("layer\\1\\epsg") << QByteArray("layer\\1\\epsg=4326") << QStringLiteral("0");
    QTest::newRow("epsg not a number")
        << QByteArray("layer\\1\\epsg") << QByteArray("layer\\1\\epsg=abc") << QStringLiteral("0");
    QTest::newRow("epsg 3006 kept") << QByteArray("layer\\1\\epsg")
                                    << QByteArray("layer\\1\\epsg=3006") << QStringLiteral("3006");
    // A missing or unreadable minimum becomes a plain 0. The refused values further down take
    // another path and leave the layer to choose its own hint.
    QTest::newRow("hint missing reads 0, not unset")
        << QByteArray("layer\\1\\scaleHintMin") << QByteArray() << QStringLiteral("0");
    QTest::newRow("hint not a number")
        << QByteArray("layer\\1\\scaleHintMin") << QByteArray("layer\\1\\scaleHintMin=wide")
        << QStringLiteral("0");
    // Unusable: the layer chooses its hints as without any, from a quarter of its width.
    const QString ownHint = QString::number(scaleForTileWidth(100000 * 0.25, 256));
    // The layer is 450000 - 350000 = 100000 wide, so its own hint is the scale of a 256 pixel tile
    // 25000 wide. 1e308 is a finite number, so a check for infinity and NaN alone would let it
    // through.
    for (const char *value : { "1e308", "inf", "nan", "-5" })
        QTest::addRow("hint %s refused", value)
            << QByteArray("layer\\1\\scaleHintMax") << QByteArray("layer\\1\\scaleHintMax=") + value
            << ownHint;
    // A bound has no fallback of its own, unlike a hint: without the key it reads 0.
    QTest::newRow("bound missing")
        << QByteArray("layer\\1\\minx") << QByteArray() << QStringLiteral("0");
    QTest::newRow("bound with decimals")
        << QByteArray("layer\\1\\minx") << QByteArray("layer\\1\\minx=350000.25")
        << QStringLiteral("350000.25");
    // 6.75e+06 is the same number as 6750000, so a file holding the exponent form must give the
    // same bound.
    QTest::newRow("bound in exponent form")
        << QByteArray("layer\\1\\maxy") << QByteArray("layer\\1\\maxy=6.75e+06")
        << QStringLiteral("6750000");
}

void TestWMSManager::missingAndMalformedKeys()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);

    // Whatever the row breaks, the load still reports 1 and keeps both the server and its layer. A
    // bad value costs that value and not the entry around it.
    auto registry = registryOn(replaceLine(OneServer, key, line));
    QCOMPARE(registry->loadSettings(), 1);
    const WMSClient *client = registry->wms(QStringLiteral("srv"));
    QVERIFY(client);
    // Must come before the field is read, since field() follows the pointer to the first layer.
    QCOMPARE(client->layers().size(), 1);
    // Cuts the key to its last part: "layer\\1\\epsg" becomes "epsg". For "url" no backslash is
    // found, so -1 + 1 = 0 and the whole key is kept.
    QCOMPARE(field(client, QString::fromLatin1(key.mid(key.lastIndexOf('\\') + 1))), expected);
}

// The code a layer is requested with is kept only where it differs from its grid's, and only
// when it stands for that grid.
void TestWMSManager::requestCode_data()
{
    // This text takes the place of the epsg line, so a row can add a requestEpsg line right after
    // it, or leave it out.
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("epsg");
    QTest::addColumn<int>("requestEpsg");

    // 900913 and 3857 are two codes for one grid, so the layer is placed by the first and
    // requested by the second. In the row with 3067 the code 3857 belongs to another grid and is
    // dropped.
    QTest::newRow("3857 for spherical Mercator")
        << QByteArray("layer\\1\\epsg=900913\nlayer\\1\\requestEpsg=3857") << 900913 << 3857;
    QTest::newRow("missing: the grid's own")
        << QByteArray("layer\\1\\epsg=900913") << 900913 << 900913;
    QTest::newRow("a code of another grid: the grid's own")
        << QByteArray("layer\\1\\epsg=3067\nlayer\\1\\requestEpsg=3857") << 3067 << 3067;
    QTest::newRow("not a number: the grid's own")
        << QByteArray("layer\\1\\epsg=900913\nlayer\\1\\requestEpsg=web") << 900913 << 900913;
}

// Follows the code through loading, saving and a second loading. The value must be settled on load
// already, since an unusable code must not find its way back into the file.
void TestWMSManager::requestCode()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, epsg);
    QFETCH(int, requestEpsg);

    auto registry = registryOn(replaceLine(OneServer, "layer\\1\\epsg", lines));
    QCOMPARE(registry->loadSettings(), 1);
    const Layer *layer = registry->layer(QStringLiteral("srv"), QStringLiteral("topo"));
    QVERIFY(layer);
    QCOMPARE(layer->epsg(), epsg);
    QCOMPARE(layer->requestEpsg(), requestEpsg);

    registry->saveSettings();
    const QByteArray saved = readAll(m_file);
    // The key is written exactly when the two codes differ: 3857 against 900913 is stored, and
    // equal codes leave no trace in the file.
    QCOMPARE(saved.contains("requestEpsg"), requestEpsg != epsg);
    // Without the key the file is written as ever.
    if (requestEpsg == epsg)
        QCOMPARE(
            saved,
            replaceLine(OneServer, "layer\\1\\epsg", "layer\\1\\epsg=" + QByteArray::number(epsg)));
    // A registry of its own on the same path, so the code compared below can have come from
    // nowhere but the file.
    const auto reread = std::make_unique<WMSManager>(m_file, &m_network);
    QCOMPARE(reread->loadSettings(), 1);
    QCOMPARE(reread->layer(QStringLiteral("srv"), QStringLiteral("topo"))->requestEpsg(),
             requestEpsg);
}

// The result column is what loadSettings returns. It is 1 in each row: odd contents that still
// parse count as a loaded file, even when no server comes out of it. Files that do not parse are
// tested in brokenFileIsKept.
void TestWMSManager::corruptFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("servers");
    QTest::addColumn<int>("layers");

    QTest::newRow("empty file") << QByteArray() << 1 << 0 << 0;
    // 2147483647 is the largest 32-bit int. The one entry present must come out as one layer,
    // without the load making a layer, or reserving room, for each number up to the count.
    QTest::newRow("huge layer count, one entry")
        << replaceLine(OneServer, "layer\\size", "layer\\size=2147483647") << 1 << 1 << 1;
    QTest::newRow("huge count, no entries")
        << QByteArray("[srv]\nlayer\\size=2000000000\n") << 1 << 1 << 0;
    // A count below zero or one that is not a number gives no layers, although entry 1 is there;
    // the server itself is kept.
    QTest::newRow("negative layer count")
        << replaceLine(OneServer, "layer\\size", "layer\\size=-3") << 1 << 1 << 0;
    QTest::newRow("count not a number")
        << replaceLine(OneServer, "layer\\size", "layer\\size=many") << 1 << 1 << 0;
    // An entry that is absent is no layer.
    QTest::newRow("gap before the last entry")
        << replaceLine(OneServer, "layer\\size", "layer\\3\\name=third\nlayer\\size=3") << 1 << 1
        << 2;
    // Entry 1 comes from OneServer and the other sits at the largest int, which is still within
    // the count, so 2 layers. Stepping past that index would overflow an int.
    QTest::newRow("huge count, entry at the huge index") << replaceLine(
        OneServer, "layer\\size", "layer\\2147483647\\name=last\nlayer\\size=2147483647")
                                                         << 1 << 1 << 2;
    // 01 and 1 are the same number, so the keys under both spellings make up one layer and not
    // two.
    QTest::newRow("one entry under two numbers")
        << replaceLine(OneServer, "layer\\size", "layer\\01\\title=x\nlayer\\size=1") << 1 << 1
        << 1;
    // Entry 5 lies beyond the count of 1, so the count limits which of the entries present are
    // read.
    QTest::newRow("entry beyond the count ignored")
        << replaceLine(OneServer, "layer\\size", "layer\\5\\name=x\nlayer\\size=1") << 1 << 1 << 1;
    // The length is passed because the text has a zero byte in it, at which the constructor would
    // otherwise stop.
    QTest::newRow("binary garbage")
        << QByteArray("\x01\x02\xff\xfe[\x00]=\n\n==", 13) << 1 << 0 << 0;
    // Keys ahead of the first group header belong to no server, so a url there does not create
    // one.
    QTest::newRow("keys outside any group")
        << QByteArray("url=http://h/\nfoo=bar\n") << 1 << 0 << 0;
}

void TestWMSManager::corruptFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, result);
    QFETCH(int, servers);
    QFETCH(int, layers);

    auto registry = registryOn(contents);
    QCOMPARE(registry->loadSettings(), result);
    QCOMPARE(registry->clients().size(), servers);
    // An empty server name means no filter, so this counts the layers of whatever servers were
    // loaded, and also works in the rows without a server.
    QCOMPARE(registry->layers(QString()).size(), layers);
}

// Builds the registry itself, as registryOn would create the file. -1 stands for no file, next to
// 1 for a loaded one and 0 for one that does not parse.
void TestWMSManager::missingFile()
{
    WMSManager registry(m_file, &m_network);
    QCOMPARE(registry.loadSettings(), -1);
    QVERIFY(registry.clients().isEmpty());
}

// Pins the text forms of numbers in the file: scale hints have ten decimals, so 0.5 is padded and
// a third is cut to 0.3333333333, while bounds keep all their digits without padding. With six
// significant digits 3561234.5 would turn into 3.56123e+06 and shift the map.
void TestWMSManager::numberForms()
{
    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    QVERIFY(registry->updateLayer(
        QStringLiteral("srv"), QStringLiteral("topo"), QStringLiteral("Topo"), 3067, 0.5, 1.0 / 3.0,
        QStringLiteral("image/png"), 3561234.5, 6650000.125, 3661234.5, 6750000));
    registry->saveSettings();
    const QByteArray saved = readAll(m_file);
    QVERIFY(saved.contains("layer\\1\\scaleHintMin=0.5000000000\n"));
    QVERIFY(saved.contains("layer\\1\\scaleHintMax=0.3333333333\n"));
    QVERIFY(saved.contains("layer\\1\\minx=3561234.5\n"));
    QVERIFY(saved.contains("layer\\1\\miny=6650000.125\n"));
    QVERIFY(saved.contains("layer\\1\\maxy=6750000\n"));
}

// Both rows change a cookie value after the last save; they differ in whether saveSettings was
// called before that.
void TestWMSManager::savingIsExplicit_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("saveSettings writes the file") << true;
    QTest::newRow("destroying leaves the file") << false;
}

void TestWMSManager::savingIsExplicit()
{
    QFETCH(bool, save);
    // The stray key is unknown to the registry, so a rewrite loses it. Its presence afterwards
    // tells an untouched file from one that was written again.
    const QByteArray before = replaceLine(OneServer, "version", "version=1.1.1\nstray=old key");
    QByteArray saved = before;
    {
        // The inner block ends the registry's life before the file is read again, so a write from
        // its destructor would show.
        auto registry = registryOn(before);
        QCOMPARE(registry->loadSettings(), 1);
        if (save) {
            registry->saveSettings();
            saved = readAll(m_file);
        }
        // A change after the last save that the user did not make goes with the registry.
        registry->wms(QStringLiteral("srv"))->setCookieValue(QStringLiteral("fetched"));
    }
    const QByteArray after = readAll(m_file);
    // With a save the file must still be as it was right after that save, and without one as it
    // was at the start. Either way the later cookie value is not in it.
    QCOMPARE(after, saved);
    QCOMPARE(after == before, !save);
    QCOMPARE(after.contains("stray"), !save);
}

// What the user changes is in the file when the call returns.
void TestWMSManager::editsAreSavedAtOnce()
{
    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    QVERIFY(registry->updateWms(QStringLiteral("srv"), QStringLiteral("http://changed/wms"),
                                QStringLiteral("ref"), QStringLiteral("agent")));
    // Read through a separate QSettings while the registry is still alive and without any call to
    // saveSettings, so the edit itself must have written the file.
    QCOMPARE(QSettings(m_file, QSettings::IniFormat).value(QStringLiteral("srv/url")).toString(),
             QStringLiteral("http://changed/wms"));
    QVERIFY(registry->updateLayer(QStringLiteral("srv"), QStringLiteral("topo"),
                                  QStringLiteral("Renamed"), 3067, 1, 8,
                                  QStringLiteral("image/png"), 350000, 6650000, 450000, 6750000));
    // QSettings takes slashes where the file has backslashes: this key is the line layer\\1\\title
    // in the group [srv].
    QCOMPARE(QSettings(m_file, QSettings::IniFormat)
                 .value(QStringLiteral("srv/layer/1/title"))
                 .toString(),
             QStringLiteral("Renamed"));
}

// The rows come from a shared helper: each pair is a row name and the bytes of a file that does
// not parse.
void TestWMSManager::brokenFileIsKept_data()
{
    QTest::addColumn<QByteArray>("contents");
    for (const auto &broken : brokenSettingsFiles())
        QTest::newRow(broken.first) << broken.second;
}

// A file that does not parse gives no servers and a notice naming it, and is not written while
// there is nothing to keep; a server added then moves it aside under the name the notice gave.
void TestWMSManager::brokenFileIsKept()
{
    QFETCH(QByteArray, contents);

    auto registry = registryOn(contents);
    // 0 is the answer for a file that exists but does not parse.
    QCOMPARE(registry->loadSettings(), 0);
    QVERIFY(registry->clients().isEmpty());
    const QString notice = registry->brokenFileNotice();
    const QString aside = m_file + QStringLiteral(".broken");
    // The trailing space matters: the path with .broken added starts with the same text, so
    // without the space the notice would pass while naming just the moved file.
    QVERIFY2(notice.contains(m_file + QLatin1Char(' ')), qPrintable(notice));
    QVERIFY2(notice.contains(aside), qPrintable(notice));
    // Reports success although nothing is written: with no servers to keep, the broken file stays
    // in place byte for byte.
    QVERIFY(registry->saveSettings());
    QCOMPARE(readAll(m_file), contents);

    // Set up before the client is added, so that a failure reported by either of the calls that
    // may write is recorded.
    QSignalSpy told(registry.get(), &WMSManager::settingsFileFailed);
    // Created without a parent or a delete here: once addWms has accepted the client, the registry
    // owns it.
    auto *client = new WMSClient(&m_network, QStringLiteral("1.1.1"));
    client->setName(QStringLiteral("added"));
    QVERIFY(registry->addWms(client));
    QVERIFY(registry->saveSettings());
    // The old bytes survive under the announced name, and the group list shows that the new file
    // was started afresh with just the added server.
    QCOMPARE(readAll(aside), contents);
    QCOMPARE(QSettings(m_file, QSettings::IniFormat).childGroups(),
             QStringList({ QStringLiteral("added") }));
    // wait() counts signals that arrive while it runs, so this also requires the notice to come
    // through the event loop after saveSettings has returned.
    QVERIFY(told.wait(10000));
    QVERIFY2(told.first().first().toString().contains(aside),
             qPrintable(told.first().first().toString()));
}

// A slash in a QSettings key opens a subgroup, so names have to be escaped on the way out and
// restored on the way in. The row with "a%2Fb%25" would come back as "a/b%" if names were decoded
// without having been encoded first.
void TestWMSManager::namesWithSeparators_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("slash") << QStringLiteral("Topo/Maps");
    QTest::newRow("leading and double slashes") << QStringLiteral("/a//b/");
    QTest::newRow("percent") << QStringLiteral("100%");
    QTest::newRow("escape-like text") << QStringLiteral("a%2Fb%25");
    QTest::newRow("backslash and brackets") << QStringLiteral("x\\y [z]");
}

void TestWMSManager::namesWithSeparators()
{
    QFETCH(QString, name);
    {
        // Starts from an empty file and skips loadSettings. The registry goes at the end of the
        // block, so the reading below depends on what was saved.
        auto registry = registryOn(QByteArray());
        auto *client = new WMSClient(&m_network, QStringLiteral("1.1.1"));
        client->setName(name);
        client->setUrl(QStringLiteral("http://127.0.0.1:1/wms"));
        QVERIFY(registry->addWms(client));
        registry->saveSettings();
    }
    const auto reread = std::make_unique<WMSManager>(m_file, &m_network);
    QCOMPARE(reread->loadSettings(), 1);
    // The whole list is compared, so a name split at its slashes into other groups, or an extra
    // server, fails as well.
    QCOMPARE(reread->wmsNames(), QVariantList({ name }));
    QCOMPARE(reread->url(name), QStringLiteral("http://127.0.0.1:1/wms"));
}

// The editor gets a layer as text and sends it back as numbers. Pressing OK without a change must
// change nothing, so each bound has to keep its digits on the way: 3561234.5 cut to six digits
// would come back as 3561230.
void TestWMSManager::layerInfoRoundTripKeepsBounds()
{
    auto registry = registryOn(readAll(QFINDTESTDATA("data/registry/wms_settings.ini")));
    QCOMPARE(registry->loadSettings(), 1);
    const QString server = QStringLiteral("Topo/Maps");
    const QStringList info = registry->layerInfo(server, QStringLiteral("b_layer"));
    // The order is a contract with the caller, who picks fields by index: name, title, epsg,
    // smallest and largest hint, image format, then minx, miny, maxx and maxy.
    QCOMPARE(info,
             QStringList({ QStringLiteral("b_layer"), QStringLiteral("Finland, topographic"),
                           QStringLiteral("3067"), QStringLiteral("0.5"), QStringLiteral("8"),
                           QStringLiteral("image/png; mode=8bit"), QStringLiteral("3561234.5"),
                           QStringLiteral("6650000"), QStringLiteral("3661234.25"),
                           QStringLiteral("6750000") }));

    // What the editor page sends back when the user only presses OK.
    QVERIFY(registry->updateLayer(server, info[0], info[1], info[2].toInt(), info[3].toDouble(),
                                  info[4].toDouble(), info[5], info[6].toDouble(),
                                  info[7].toDouble(), info[8].toDouble(), info[9].toDouble()));
    const Layer *layer = registry->layer(server, QStringLiteral("b_layer"));
    QCOMPARE(layer->minx(), 3561234.5);
    QCOMPARE(layer->maxx(), 3661234.25);
    QCOMPARE(registry->layerInfo(server, QStringLiteral("b_layer")), info);
}

// An unknown server is refused with false. For a known one the query part of the new address is
// cut off, as on loading, and the cookie value, which is not among the arguments, stays as it was.
void TestWMSManager::updateWms()
{
    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    QVERIFY(!registry->updateWms(QStringLiteral("other"), QStringLiteral("http://x/"), QString(),
                                 QString()));
    QVERIFY(registry->updateWms(QStringLiteral("srv"), QStringLiteral("http://new.example/wms?x=1"),
                                QStringLiteral("ref"), QStringLiteral("agent")));
    QCOMPARE(registry->url(QStringLiteral("srv")), QStringLiteral("http://new.example/wms"));
    QCOMPARE(registry->referer(QStringLiteral("srv")), QStringLiteral("ref"));
    QCOMPARE(registry->userAgent(QStringLiteral("srv")), QStringLiteral("agent"));
    QCOMPARE(registry->wms(QStringLiteral("srv"))->cookieValue(), QStringLiteral("v"));
}

// Server and layer are the names passed to the call, whereas epsgAfter is looked up on srv/topo,
// so the rows with unknown names also show that the existing layer was not touched.
void TestWMSManager::updateLayer_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("layer");
    QTest::addColumn<int>("epsg");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("epsgAfter");

    const QString srv = QStringLiteral("srv");
    const QString topo = QStringLiteral("topo");
    QTest::newRow("changed") << srv << topo << 3006 << true << 3006;
    // The call succeeds although 4326 is not accepted: the code stays 3067 while title, hints and
    // bounds take their new values.
    QTest::newRow("refused code keeps the old one") << srv << topo << 4326 << true << 3067;
    QTest::newRow("unknown layer") << srv << QStringLiteral("renamed") << 3006 << false << 3067;
    QTest::newRow("unknown server") << QStringLiteral("other") << topo << 3006 << false << 3067;
}

void TestWMSManager::updateLayer()
{
    QFETCH(QString, server);
    QFETCH(QString, layer);
    QFETCH(int, epsg);
    QFETCH(bool, result);
    QFETCH(int, epsgAfter);

    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    QCOMPARE(registry->updateLayer(server, layer, QStringLiteral("New"), epsg, 2, 4,
                                   QStringLiteral("image/jpeg"), 1, 2, 3, 4),
             result);
    // Looked up by its own fixed names and not by the row's. The bounds 1, 2, 3, 4 differ from
    // each other, so maxy being 4 also shows that the last argument was stored there.
    const Layer *topo = registry->layer(QStringLiteral("srv"), QStringLiteral("topo"));
    QCOMPARE(topo->epsg(), epsgAfter);
    QCOMPARE(topo->title(), result ? QStringLiteral("New") : QStringLiteral("Topo"));
    QCOMPARE(topo->scaleHintMax(), result ? 4.0 : 8.0);
    QCOMPARE(topo->maxy(), result ? 4.0 : 6750000.0);
}

// A server may offer one name in several grids: the editor edits the entry of the grid it
// opened, and never moves it onto the grid of its twin.
void TestWMSManager::updateLayerOfOneGrid()
{
    // Puts a second entry with the same name, but grid 3006 and other bounds, in front of a count
    // raised to 2.
    const QByteArray twoGrids = replaceLine(OneServer, "layer\\size",
                                            "layer\\2\\name=topo\nlayer\\2\\epsg=3006\n"
                                            "layer\\2\\scaleHintMin=1\nlayer\\2\\scaleHintMax=8\n"
                                            "layer\\2\\minx=300000\nlayer\\2\\miny=6600000\n"
                                            "layer\\2\\maxx=400000\nlayer\\2\\maxy=6700000\n"
                                            "layer\\2\\title=Topo\nlayer\\size=2");
    auto registry = registryOn(twoGrids);
    QCOMPARE(registry->loadSettings(), 1);
    const QString srv = QStringLiteral("srv");
    const QString topo = QStringLiteral("topo");
    // Index 6 is minx. 300000 belongs to the 3006 entry and 350000 to the 3067 one, so the value
    // shows which twin was found.
    QCOMPARE(registry->layerInfo(srv, topo, 3006).value(6), QStringLiteral("300000"));

    // The two codes play different parts: the one after the title is the grid the layer shall
    // have, and the last argument picks the entry to edit.
    QVERIFY(registry->updateLayer(srv, topo, QStringLiteral("Sweden"), 3006, 1, 8,
                                  QStringLiteral("image/png"), 1, 2, 3, 4, 3006));
    QCOMPARE(registry->layer(srv, topo, 3006)->title(), QStringLiteral("Sweden"));
    QCOMPARE(registry->layer(srv, topo, 3067)->title(), QStringLiteral("Topo"));

    // Would turn the 3006 entry into a second 3067 one. The call returns false, and the title set
    // before shows that no other field was changed either.
    QVERIFY(!registry->updateLayer(srv, topo, QStringLiteral("Twin"), 3067, 1, 8,
                                   QStringLiteral("image/png"), 1, 2, 3, 4, 3006));
    QCOMPARE(registry->layer(srv, topo, 3006)->title(), QStringLiteral("Sweden"));
}

// A name the registry does not know gives null or an empty value, which callers may rely on.
void TestWMSManager::queriesOfUnknownNames()
{
    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    const QString unknown = QStringLiteral("nope");
    QVERIFY(!registry->wms(unknown));
    // Server names are compared with case, so SRV is not srv.
    QVERIFY(!registry->wms(QStringLiteral("SRV")));
    QVERIFY(registry->layerNames(unknown).isEmpty());
    QVERIFY(registry->url(unknown).isEmpty());
    QVERIFY(registry->referer(unknown).isEmpty());
    QVERIFY(registry->userAgent(unknown).isEmpty());
    QVERIFY(registry->layerInfo(unknown, QStringLiteral("topo")).isEmpty());
    QVERIFY(registry->layerInfo(QStringLiteral("srv"), unknown).isEmpty());
    QVERIFY(!registry->layer(QStringLiteral("srv"), unknown));
    // No addition has been started, so there is nothing to offer.
    QVERIFY(registry->addWmsLayers().isEmpty());
}

void TestWMSManager::layerChooserList()
{
    // Two servers that differ in name and grid: srv in 3067 and second in 3006, each with one
    // layer called topo.
    auto registry = registryOn(OneServer
                               + replaceLine(OneServer, "layer\\1\\epsg", "layer\\1\\epsg=3006")
                                     .replace("[srv]", "[second]"));
    QCOMPARE(registry->loadSettings(), 1);
    const QString topo = QStringLiteral("topo");
    const QString srv = QStringLiteral("srv");
    // A flat list of triples: layer name, width, server name. The one layer appears three times,
    // each width double the one before: 181, 362, 724.
    QCOMPARE(registry->layerNamesWidthsAndWmss(3067),
             QVariantList({ topo, 181.0, srv, topo, 362.0, srv, topo, 724.0, srv }));
    // Code 0 puts no limit on the grid: 2 layers with 3 widths of 3 values each make 18. A grid
    // that no layer has gives an empty list.
    QCOMPARE(registry->layerNamesWidthsAndWmss(0).size(), 18);
    QVERIFY(registry->layerNamesWidthsAndWmss(32635).isEmpty());
}

void TestWMSManager::layerLookups()
{
    const QByteArray twoLayers = replaceLine(OneServer, "layer\\size",
                                             "layer\\2\\name=Roads\nlayer\\2\\epsg=3067\n"
                                             "layer\\2\\scaleHintMin=1\nlayer\\2\\scaleHintMax=2\n"
                                             "layer\\size=2");
    auto registry = registryOn(twoLayers + QByteArray(OneServer).replace("[srv]", "[b]"));
    QCOMPARE(registry->loadSettings(), 1);
    QCOMPARE(
        registry->allLayers(),
        QVariantList({ QStringLiteral("topo"), QStringLiteral("Roads"), QStringLiteral("topo") }));
    QCOMPARE(registry->layers(QStringLiteral("srv")).size(), 2);
    QCOMPARE(registry->layers(QStringLiteral("x")).size(), 0);
    // The search ignores case and matches part of a name. Without a server name it finds topo on
    // both servers, and "oad" finds Roads from its middle.
    QCOMPARE(registry->findLayers(QString(), QStringLiteral("TOP")).size(), 2);
    QCOMPARE(registry->findLayers(QStringLiteral("srv"), QStringLiteral("oad")).size(), 1);

    // Returns a layer by value, set to the wanted scale; 4 lies within the hints 1 to 8. An
    // invalid layer is the answer when there is no match.
    const Layer atScale
        = registry->layerAtScale(QStringLiteral("srv"), QStringLiteral("topo"), 4.0, 3067);
    QCOMPARE(atScale.name(), QStringLiteral("topo"));
    QCOMPARE(atScale.scale(), 4.0);
    QVERIFY(!registry->layerAtScale(QStringLiteral("srv"), QStringLiteral("topo"), 4.0, 3006)
                 .isValid());
    // 50 is above the largest hint of 8, so the result is invalid even with grid code 0, which
    // asks for no particular grid.
    QVERIFY(
        !registry->layerAtScale(QStringLiteral("srv"), QStringLiteral("topo"), 50.0, 0).isValid());
}

// -1 means refused at once and 1 that the request was started, which says nothing yet about the
// server's answer.
void TestWMSManager::initAddWmsRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("result");

    const QString url = QStringLiteral("http://127.0.0.1:1/wms");
    QTest::newRow("empty name") << QString() << url << -1;
    QTest::newRow("empty url") << QStringLiteral("new") << QString() << -1;
    QTest::newRow("registered name") << QStringLiteral("srv") << url << -1;
    QTest::newRow("new name") << QStringLiteral("new") << url << 1;
}

void TestWMSManager::initAddWmsRefuses()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(int, result);

    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    QCOMPARE(registry->initAddWms(name, url, QString()), result);
    // Holds for the accepted row too: a started addition is not among the clients until
    // finishAddWms. The test ends without waiting for an answer, and the registry goes with the
    // addition pending.
    QCOMPARE(registry->clients().size(), 1);
}

// Runs the add flow to its end against a live server: request the capabilities, look at the
// offered layers, finish with a choice, save, and read back from the file.
void TestWMSManager::addServerFromFixture()
{
    const QUrl server = wmsTestServerUrl();
    if (server.isEmpty())
        QFAIL("The WMS test server is not running (see tests/wmsserver/README.md).");

    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    // Both spies exist before the request starts, so neither answer can be missed.
    QSignalSpy ready(registry.get(), &WMSManager::addWmsLayersReady);
    QSignalSpy error(registry.get(), &WMSManager::addWmsError);
    // The query added here must be gone from the stored address, which is checked after reading
    // the file back.
    QCOMPARE(registry->initAddWms(QStringLiteral("fixture"),
                                  server.toString() + QStringLiteral("?x=1"),
                                  QStringLiteral("http://ref.example/")),
             1);
    QVERIFY(ready.wait(60000));
    QCOMPARE(error.count(), 0);
    const QVariantList offered = registry->addWmsLayers();
    QVERIFY(offered.contains(QStringLiteral("raster_3067")));
    QVERIFY(offered.contains(WmsTestOverlayLayer));
    // The offered layers belong to a pending client that can't be found by name yet.
    QVERIFY(!registry->wms(QStringLiteral("fixture")));

    QSignalSpy registered(registry.get(), &WMSManager::gotWms);
    // "missing" is not offered by the server and is skipped without failing the call. The list of
    // offers is emptied, as the addition is no longer pending.
    QVERIFY(registry->finishAddWms(
        { WmsTestOverlayLayer, QStringLiteral("missing"), QStringLiteral("raster_3067") }));
    QVERIFY(registry->addWmsLayers().isEmpty());
    // The tile broker learns of the new server, or its tiles would be dropped until a restart.
    QCOMPARE(registered.count(), 1);
    QCOMPARE(registered.first().first().value<WMSClient *>(),
             registry->wms(QStringLiteral("fixture")));
    QCOMPARE(registry->wmsNames(),
             QVariantList({ QStringLiteral("srv"), QStringLiteral("fixture") }));
    // Each chosen layer in every grid the server lists for it.
    QVariantList kept;
    // A layer offered in several grids is listed once per grid, so repeated names are dropped to
    // compare the choice itself. The full count below is 2 layers times the number of test grids.
    for (const QVariant &name : registry->layerNames(QStringLiteral("fixture"))) {
        if (!kept.contains(name))
            kept.append(name);
    }
    QCOMPARE(kept, QVariantList({ WmsTestOverlayLayer, QStringLiteral("raster_3067") }));
    QCOMPARE(registry->layerNames(QStringLiteral("fixture")).size(), 2 * wmsTestRasters().size());
    registry->saveSettings();

    const auto reread = std::make_unique<WMSManager>(m_file, &m_network);
    QCOMPARE(reread->loadSettings(), 1);
    QCOMPARE(reread->url(QStringLiteral("fixture")), server.toString());
    QCOMPARE(reread->referer(QStringLiteral("fixture")), QStringLiteral("http://ref.example/"));
    QCOMPARE(reread->wms(QStringLiteral("fixture"))->version(), QStringLiteral("1.1.1"));
    // Asked for without a grid, the name must lead to the same object as with 3067, so the
    // pointers are compared.
    const Layer *raster = reread->layer(QStringLiteral("fixture"), QStringLiteral("raster_3067"));
    QVERIFY(raster);
    QCOMPARE(reread->layer(QStringLiteral("fixture"), QStringLiteral("raster_3067"), 3067), raster);
    const WmsTestRaster expected = wmsTestRaster(3067);
    QCOMPARE(raster->epsg(), 3067);
    QCOMPARE(raster->minx(), expected.minx);
    QCOMPARE(raster->maxy(), expected.maxy);
    // The file keeps ten decimals of a hint, so the expected value is rounded likewise before the
    // comparison.
    QCOMPARE(raster->scaleHintMin(), round10(wmsTestScaleHint(WmsTestMinScaleDenominator)));

    // A registered server no longer answers into the add flow.
    WMSClient *added = registry->wms(QStringLiteral("fixture"));
    // The answer replaces the client's layers without deleting the chosen ones.
    const QList<Layer *> chosen = added->layers();
    QSignalSpy again(added, &WMSClient::getCapabilitiesFinished);
    // The same request as in the add flow, but sent by a client that is registered by now. ready
    // staying at one shows that the registry stopped listening to it.
    added->getCapabilities();
    QVERIFY(again.wait(60000));
    // The client has new layers by now and no longer holds these, so the test deletes them. That
    // is why the list was copied before the request.
    qDeleteAll(chosen);
    QCOMPARE(ready.count(), 1);
}

// What a user of the demo sees: the server offers its composite layer "demo" beside the layers
// it is made of, each in the four grids the server draws; a map made of "demo" in each grid gets
// a drawn tile through the tile road.
void TestWMSManager::addDemoServer()
{
    const QUrl server = wmsDemoServerUrl();
    if (server.isEmpty())
        QFAIL("The demo WMS server is not running (see tests/wmsserver/README.md).");

    writeAll(m_file, QByteArray());
    // Uses the whole set of services in place of a bare registry, because a tile has to pass the
    // database and the tile manager to be seen.
    MapTileServices services(m_file, m_dir->filePath(QStringLiteral("wms.db")), &m_network);
    WMSManager *servers = services.wmsManager();
    QCOMPARE(servers->loadSettings(), 1);
    QVERIFY(services.databaseManager()->init());
    services.buildTileRoad(m_dir->filePath(QStringLiteral("map_settings.ini")),
                           MapTileManager::DefaultMaxTilesInMem);
    services.startDatabaseThread();

    QSignalSpy ready(servers, &WMSManager::addWmsLayersReady);
    QSignalSpy error(servers, &WMSManager::addWmsError);
    QCOMPARE(servers->initAddWms(QStringLiteral("Demo"), server.toString(), QString()), 1);
    // Ends at the first of the two signals, so an error shows at once and not after the full
    // minute.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size() + error.size(), 1, 60000);
    QVERIFY2(error.isEmpty(), qPrintable(error.value(0).value(0).toString()));
    const QStringList parts { QStringLiteral("demo_colour"), QStringLiteral("demo_crossings"),
                              QStringLiteral("demo_graticule"), QStringLiteral("demo_hillshade"),
                              QStringLiteral("demo_places") };
    QVariantList offered = servers->addWmsLayers();
    QVERIFY2(offered.contains(QStringLiteral("demo")),
             qPrintable(offered.size() ? offered.first().toString() : QString()));
    for (const QString &part : parts)
        QVERIFY2(offered.contains(part), qPrintable(part));

    QVERIFY(servers->finishAddWms(QStringList { QStringLiteral("demo") } + parts));
    const QVariantList names = servers->layerNames(QStringLiteral("Demo"));
    const QVariantList codes = servers->layerEpsgs(QStringLiteral("Demo"));
    QCOMPARE(codes.size(), names.size());
    QMap<QString, QSet<int>> grids;
    // Names and codes are parallel lists with one item per layer and grid. Gathered by name into
    // sets, they can be compared without regard to the order the server lists them in.
    for (int i = 0; i < names.size(); ++i)
        grids[names.at(i).toString()].insert(codes.at(i).toInt());
    const QSet<int> drawn { 3006, 3067, 32635, 900913 };
    QCOMPARE(grids.value(QStringLiteral("demo")), drawn);
    for (const QString &part : parts)
        QCOMPARE(grids.value(part), drawn);

    MapTileManager *tiles = services.tileManager();
    QSignalSpy failed(tiles, &MapTileManager::tileDownloadError);
    tiles->enableWMS();
    // One map per grid, each from the same layer name. The epsg in the choice decides which of the
    // four entries the map gets.
    for (int epsg : drawn) {
        const QString mapName = QStringLiteral("Demo %1").arg(epsg);
        QVariantMap chosen { { QStringLiteral("wms"), QStringLiteral("Demo") },
                             { QStringLiteral("name"), QStringLiteral("demo") },
                             { QStringLiteral("epsg"), epsg } };
        QVERIFY(services.mapManager()->createMap(mapName, true, { chosen }));
        const Layer *layer = services.mapManager()->getMap(mapName)->currentLayer();
        QCOMPARE(layer->epsg(), epsg);

        // A view of one by one pixel at the layer's centre needs a single tile, which keeps the
        // wait down to one download.
        const QList<MapTile> centre = MapTile::tilesForView(layer, layer->center(), 1, 1);
        QCOMPARE(centre.size(), 1);
        const uint key = centre.first().hash();
        QImage image;
        // Other tiles may arrive through the same signal, so the hash picks out the one asked for.
        // The lambda refers to key and image of this round, which is why it is disconnected before
        // the next.
        const QMetaObject::Connection got
            = connect(tiles, &MapTileManager::tileArrived, this, [&](const MapTile &tile) {
                  if (tile.hash() == key)
                      image = tile;
              });
        tiles->requestTiles(centre);
        // Stops on a failed download as well as on the image; the check after the disconnect then
        // tells the two apart and shows the error text.
        QTRY_VERIFY2_WITH_TIMEOUT(!image.isNull() || !failed.isEmpty(), qPrintable(mapName), 60000);
        disconnect(got);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        // The middle of the demo square is drawn land, not the blank of a layer with no data.
        const QRgb pixel = image.pixel(128, 128);
        // Opaque and not white. The message gives the map and the pixel in hexadecimal, so a
        // failure shows which grid came out blank.
        QVERIFY2(qAlpha(pixel) == 255 && pixel != qRgb(255, 255, 255),
                 qPrintable(QStringLiteral("%1: %2").arg(mapName).arg(pixel, 8, 16)));
    }
}

// Each row is a complete raw response and a piece of the error text that should reach the user.
void TestWMSManager::addServerFails_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("error");

    // A correct answer over HTTP, 7 bytes long as announced, but the document lists no layers, so
    // the error comes from reading it and not from the transfer.
    QTest::newRow("document without layers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 7\r\n"
                      "Connection: close\r\n\r\n<html/>")
        << QStringLiteral("No layers.");
    QTest::newRow("http error") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                              "Connection: close\r\n\r\n")
                                << QStringLiteral("Not Found");
}

void TestWMSManager::addServerFails()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, error);

    // Declared ahead of the registry, so it is destroyed after it and the pending client loses no
    // peer while it lives.
    FixedPeer peer(response);
    auto registry = registryOn(QByteArray());
    QSignalSpy errors(registry.get(), &WMSManager::addWmsError);
    QSignalSpy ready(registry.get(), &WMSManager::addWmsLayersReady);
    QCOMPARE(registry->initAddWms(QStringLiteral("bad"), peer.url(), QString()), 1);
    // One answer must give an error and no offer of layers, as the pages that listen react to
    // whichever of the two signals comes.
    QVERIFY(errors.wait());
    QCOMPARE(ready.count(), 0);
    QVERIFY2(errors.first().first().toString().contains(error),
             qPrintable(errors.first().first().toString()));
    QVERIFY(!registry->wms(QStringLiteral("bad")));
    // The adder page closes on an error; finishing anyway registers the server without layers.
    QVERIFY(registry->finishAddWms({ QStringLiteral("any") }));
    QVERIFY(registry->layerNames(QStringLiteral("bad")).isEmpty());
}

// Starts two additions under one name. The silent peer keeps the first request open, so it is
// still running when the second call replaces its client.
void TestWMSManager::replacedPendingClientIsDropped()
{
    SilentPeer first;
    FixedPeer second("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto registry = registryOn(QByteArray());
    QSignalSpy errors(registry.get(), &WMSManager::addWmsError);
    QSignalSpy requested(&first, &SilentPeer::requested);
    QSignalSpy dropped(&first, &SilentPeer::dropped);

    QCOMPARE(registry->initAddWms(QStringLiteral("same"), first.url(), QString()), 1);
    // Without this wait the second call could come before the first client has connected, and
    // there would be no connection whose end could be observed.
    QVERIFY(requested.wait());
    QCOMPARE(registry->initAddWms(QStringLiteral("same"), second.url(), QString()), 1);
    // The first client is deleted, so its request is aborted and nothing of it is relayed.
    QVERIFY(dropped.wait());
    // The second peer may already have answered during the wait above, and wait() notices just new
    // signals, so the recorded ones are looked at first.
    if (errors.isEmpty())
        QVERIFY(errors.wait());
    // A single error, and it is the second server's: the aborted first request must not be
    // reported as a failure of the addition.
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().contains(QStringLiteral("Not Found")));
}

// Finishing with no addition started returns false and leaves the registered servers alone, even
// though the chosen name exists on one of them.
void TestWMSManager::finishAddWmsWithoutPendingClient()
{
    auto registry = registryOn(OneServer);
    QCOMPARE(registry->loadSettings(), 1);
    QVERIFY(!registry->finishAddWms({ QStringLiteral("topo") }));
    QCOMPARE(registry->clients().size(), 1);
}

// Each row is a list of step words, carried out from left to right on one registry before it is
// destroyed.
void TestWMSManager::destroyingDeletesWhatItOwns_data()
{
    QTest::addColumn<QString>("steps");

    QTest::newRow("loaded, then loaded again") << QStringLiteral("load load");
    QTest::newRow("old form imported") << QStringLiteral("import");
    QTest::newRow("old form imported twice over a loaded file, the first maps taken")
        << QStringLiteral("load import take import");
    QTest::newRow("addition replaced, then pending") << QStringLiteral("add add");
    QTest::newRow("addition refused at the end") << QStringLiteral("add refuse");
}

// The faults show under the address sanitizer: a leak, a double delete, or a client deleted
// after the network manager.
void TestWMSManager::destroyingDeletesWhatItOwns()
{
    QFETCH(QString, steps);

    // Goes right after the registry: a client left behind would discard replies that are gone.
    auto network = std::make_unique<QNetworkAccessManager>();
    // Two servers, so that loading again has more than one client to replace.
    QVERIFY(writeAll(m_file, OneServer + QByteArray(OneServer).replace("[srv]", "[second]")));
    const QString oldPath = m_dir->filePath(QStringLiteral("old.ini"));
    QVERIFY(writeAll(oldPath, OldForm));
    auto registry = std::make_unique<WMSManager>(m_file, network.get());
    std::vector<std::unique_ptr<Map>> taken;
    const QStringList stepList = steps.split(QLatin1Char(' '));
    for (const QString &step : stepList) {
        if (step == QLatin1String("load")) {
            QCOMPARE(registry->loadSettings(), 1);
        } else if (step == QLatin1String("import")) {
            // A new copy for each import, so the call can't alter the path that a later import
            // step uses.
            QString path = oldPath;
            QCOMPARE(registry->convertOldSettings(path, false), 1);
            // Held by the old-layer table alone.
            QVERIFY(!registry->layers(QString()).contains(
                registry->oldLayers().value(QStringLiteral("Nb2")).layer));
        } else if (step == QLatin1String("take")) {
            // Taking passes ownership to the caller, hence the unique pointers. The registry's own
            // list must be empty afterwards, or both sides would delete the same maps.
            for (Map *map : registry->takeImportedMaps())
                taken.emplace_back(map);
            QCOMPARE(taken.size(), size_t(5));
            QVERIFY(registry->importedMaps().isEmpty());
        } else if (step == QLatin1String("add")) {
            QCOMPARE(registry->initAddWms(QStringLiteral("new"),
                                          QStringLiteral("http://127.0.0.1:1/wms"), QString()),
                     1);
        } else {
            // The name is registered while the addition runs.
            auto *registered = new WMSClient(network.get(), QStringLiteral("1.1.1"));
            registered->setName(QStringLiteral("new"));
            QVERIFY(registry->addWms(registered));
            // The pending addition and the registered server share a name by now, so finishing is
            // refused. The comparison that follows shows that the registered client was not
            // replaced.
            QVERIFY(!registry->finishAddWms({}));
            QCOMPARE(registry->wms(QStringLiteral("new")), registered);
        }
    }
    // A QPointer turns null when its object is deleted, so it can be tested afterwards where a
    // plain pointer would dangle.
    QList<QPointer<WMSClient>> clients;
    for (WMSClient *client : registry->clients())
        clients.append(client);
    const QStringList takenLayers = mapLayerNames(taken);

    registry.reset();
    network.reset();
    // No event loop runs here, so objects handed to deleteLater would linger. Delivering those
    // events by hand lets them go before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<WMSClient> &client : qAsConst(clients))
        QVERIFY(!client);
    // The maps that were taken must be whole without the registry, so their names and layers are
    // read once more after it is gone.
    QCOMPARE(mapLayerNames(taken), takenLayers);
}

// Provides an application object without a GUI, enough for the event loop that timers, sockets and
// signal waits need. The moc output is included below because the classes with Q_OBJECT are
// declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestWMSManager)
#include "tst_wmsmanager.moc"
