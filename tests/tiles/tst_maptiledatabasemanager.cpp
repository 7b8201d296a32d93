/*
 * Runs the tile database manager against real SQLite files in a folder made afresh for each test,
 * and checks both its answers and what reaches the disk. A server object supplies layers, keys and
 * rows, while a second SQLite connection inspects or locks the file from outside. Work is mostly
 * asynchronous, so the tests wait for signals with an event loop running. Hooks on the manager's
 * own connection go in between init() and start(), before the database thread uses it. Rows are
 * often counted after stop() and delete, because tiles still queued are written as the manager
 * goes.
 */
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tests/tiles/filesizelimit.h"
#include "tests/tiles/pngtile.h"

#include "geo/boundingbox.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/maptilearea.h"
#include "geo/scales.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/wmsclient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QtEndian>

#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

// Ground width of a tile in metres. It is both the side of a tile made by Server::newTile() and
// the step between neighbouring keys: tile i of a row of tiles starts at easting 400000 + i *
// 1000.
constexpr double TileWidth = 1000.0;

// A throw-away connection of the test, to look at a file as another program would.
struct Peer
{
    // No busy timeout is set, so a statement that meets a lock of the manager fails at once
    // instead of waiting. Tests that look while the manager may be writing therefore ask again in
    // a QTRY macro.
    explicit Peer(const QString &fileName, bool create = false)
    {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        // Without the create flag a missing file is an error and is not made by looking at it. A
        // check through a Peer thus also shows that the manager made the file.
        sqlite3_open_v2(fileName.toUtf8().constData(), &db, flags, nullptr);
    }
    // sqlite3_close() refuses while statements are unfinalized, so value() finalizes its own, and
    // code that prepares on db directly has to do the same before the Peer goes. A transaction
    // still open is rolled back by the close.
    ~Peer() { sqlite3_close(db); }

    int exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    // Returns the first column of the first row as the type SQLite stored, and ignores further
    // rows. No row, or a statement that fails, gives an invalid QVariant, which toInt() turns into
    // 0.
    QVariant value(const QString &sql)
    {
        sqlite3_stmt *statement = nullptr;
        QVariant result;
        // If the SQL cannot be prepared, statement stays null: the step then returns an error code
        // rather than a row, and finalizing null does nothing.
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            switch (sqlite3_column_type(statement, 0)) {
            case SQLITE_INTEGER:
                // Read as 32 bits, which is enough for the counts and EPSG codes asked for here.
                result = sqlite3_column_int(statement, 0);
                break;
            case SQLITE_FLOAT:
                result = sqlite3_column_double(statement, 0);
                break;
            case SQLITE_BLOB:
                // The bytes are copied, since SQLite's pointer is valid only until the statement
                // is stepped, reset or finalized.
                result = QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                                    sqlite3_column_bytes(statement, 0));
                break;
            case SQLITE_TEXT:
                result = QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
                break;
            default:
                // SQL NULL becomes a null string, which is still a valid QVariant and so can be
                // told from the invalid one of an empty result.
                result = QVariant(QVariant::String);
            }
        }
        sqlite3_finalize(statement);
        return result;
    }
    QVariant value(const char *sql) { return value(QLatin1String(sql)); }
    // Gives 0 for an empty table and also when the query fails, for instance because the table is
    // missing or the file is locked at that moment.
    int tileCount() { return value("SELECT COUNT(*) FROM tiles").toInt(); }

    sqlite3 *db = nullptr;
};

// The header's file change counter: SQLite raises it once per committed write transaction.
quint32 changeCounter(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The counter is the four big-endian bytes at offset 24, so 28 bytes reach just past it. A
    // file that is missing or shorter gives 0, which makes differences between two counters start
    // from a known value.
    const QByteArray header = file.read(28);
    return header.size() < 28 ? 0 : qFromBigEndian<quint32>(header.constData() + 24);
}

// A server with one layer of 1000 m tiles, and tiles of that layer on demand.
struct Server
{
    Server()
    {
        // The apostrophe in the name runs through the tests that store rows, so SQL put together
        // without quoting or binding would fail in them. Peers have to write it doubled, as
        // 'server''s'.
        client.setName(QStringLiteral("server's"));
        client.setUrl(QStringLiteral("http://example.org/wms"));
        layer->setName(QStringLiteral("base"));
        layer->setTitle(QStringLiteral("Base map"));
        layer->setEpsg(3067);
        // The first bound has more digits than single precision holds; registryRows() checks what
        // is left of it in the file.
        layer->setBounds(123.4567891, 6600000.0, 800000.0, 7800000.0);
        layer->setImageFormat(QStringLiteral("image/png"));
        layer->setScaleHintRange(0.5, 1000.0);
        // The scale is derived from the tile's width on the ground and its 256 pixels. It is part
        // of a tile's key, so rows and lookups both take it from this layer.
        layer->setScale(scaleForTileWidth(TileWidth, 256));
        layer->setWmsClient(&client);
        client.setLayers({ layer });
    }
    // The layers are owned through the client's list, so a layer that a test adds with setLayers()
    // is deleted here too. That test must not delete it itself, and a layer on the stack must not
    // go into the list.
    ~Server() { qDeleteAll(client.layers()); }

    // Builds an empty tile whose lower left corner is the key and whose upper right corner lies
    // one tile width further. Passing another layer, such as a copy with a different scale,
    // changes the key while the place stays the same.
    MapTile newTile(double easting, double northing, const Layer *of = nullptr) const
    {
        return MapTile(of ? of : layer, easting, northing, easting + TileWidth,
                       northing + TileWidth);
    }
    QueuedTile row(double easting, double northing, const QByteArray &png) const
    {
        // The corner is given as northing, then easting, the reverse of this function's
        // parameters. Swapping them would store a row that no lookup made with newTile() finds.
        return { png, client.name(), layer->name(), { northing, easting }, layer->scale() };
    }

    // Declared before client, because members are initialized in this order and client is built
    // from this pointer. It stays null: these tests ask the server for nothing.
    QNetworkAccessManager *network = nullptr;
    WMSClient client { network, QStringLiteral("1.1.1") };
    Layer *layer = new Layer(256);
};

// A 256 × 256 tile of noise: it does not compress, so a few of them fill a small disk.
QByteArray noiseTile(quint32 seed)
{
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // A linear congruential generator whose unsigned overflow wraps modulo 2^32, so one
            // seed yields the same image in each run. The shift keeps the upper 24 bits as the
            // colour, because the low bits of such a generator repeat after few steps. Three
            // random bytes a pixel make 256 * 256 * 3 = 196608 bytes that PNG can hardly shrink.
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, seed >> 8);
        }
    }
    return pngOf(image);
}

// it starts meanwhile, meet the file modes as a user does.
class FileModesApply
{
public:
    // Takes from the calling thread the capabilities that let root pass over file modes. Threads
    // created afterwards inherit the lowered set, so an object of this class must exist before the
    // manager starts its thread.
    FileModesApply()
    {
        // The raw call acts on one thread: the pid 0 in the header stands for the caller. The sets
        // found here are kept unchanged in m_saved, so that the destructor can put them back.
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2] = { m_saved[0], m_saved[1] };
        // Each capability is a bit in an array of 32-bit words. CAP_DAC_OVERRIDE is 1, so it is
        // bit 1 of word 0; the division picks the word and the remainder the bit. For an ordinary
        // user the bits are clear already and nothing changes.
        for (const int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        // The effective set alone is lowered. The permitted set keeps the bits, and without them
        // there the destructor could not raise the effective ones again.
        syscall(SYS_capset, &m_header, lowered);
    }
    // Has to run on the thread that built the object, as capabilities belong to a thread.
    ~FileModesApply() { syscall(SYS_capset, &m_header, m_saved); }

private:
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    // Two elements, because version 3 of the interface splits the 64 capability bits of a set over
    // two 32-bit words.
    __user_cap_data_struct m_saved[2] {};
};

} // namespace

// Qt Test calls init() and cleanup() around each row of a data-driven test, not just around each
// function, so a row finds no file left by the one before. A slot whose name ends in _data fills
// the table for the slot named without that ending.
class TestMapTileDatabaseManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void schema();
    void checkWmsTable_data();
    void checkWmsTable();
    void registryRows();
    void lookups_data();
    void lookups();
    void closedManager();
    void unusableRow_data();
    void unusableRow();
    void lookupAnsweredTileByTile_data();
    void lookupAnsweredTileByTile();
    void workComesBetweenTilesOfABatch();

    void lookupsDuringInsertRuns();
    void tilesQueuedDuringRunShareOneTransaction();
    void lockedFileRecovers_data();
    void lockedFileRecovers();
    void storageFailures_data();
    void storageFailures();
    void fullDiskNamesTheFirstFailure_data();
    void fullDiskNamesTheFirstFailure();
    void readOnlyPlace_data();
    void readOnlyPlace();
    void exportTiles_data();
    void exportTiles();
    void queuedTilesSurviveQuit();
    void trickleSharesTransactions_data();
    void trickleSharesTransactions();
    void lookupSeesQueuedTiles();

    void changeDatabase_data();
    void changeDatabase();
    void changeWhileTheWorkerIsBusy();

    void migration();
    void migrationCannotStart_data();
    void migrationCannotStart();

private:
    // Names a file in the folder of the current row. It needs m_dir, so it can be used from init()
    // until cleanup().
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString path(const char *name) const { return path(QLatin1String(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMapTileDatabaseManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // When this fails, Qt Test leaves out the test function itself, so no test runs without its
    // folder.
    QVERIFY(m_dir->isValid());
}

void TestMapTileDatabaseManager::cleanup()
{
    // Deletes the folder with the files in it. Tests therefore have their managers closed by the
    // time they return, or the manager is a local object.
    m_dir.reset();
}

void TestMapTileDatabaseManager::schema()
{
    MapTileDatabaseManager manager(path("wms.db"));
    QVERIFY(manager.init());
    // A second init() meets the tables of the first and must succeed as well, since a program
    // opens the same file at each start.
    QVERIFY(manager.init());
    QCOMPARE(manager.checkWmsTable(), 0);
    manager.close();

    // The command line tool reads the file as an independent program, after the manager closed it.
    // It has to be installed: if it cannot be started, waitForFinished() returns false and the
    // test fails here.
    QProcess cli;
    cli.start(QStringLiteral("sqlite3"), { path("wms.db"), QStringLiteral(".schema") });
    QVERIFY(cli.waitForFinished());
    // SQLite keeps the text of a CREATE statement much as it was written, so the comparison also
    // covers spacing and the order in which the tables and the index are made. A change of layout
    // in the manager has to be repeated here letter by letter.
    const QString expected = QStringLiteral(
        "CREATE TABLE wms(name CHAR(128) NOT NULL, url CHAR(256), version CHAR(16) NOT NULL, "
        "referer CHAR(256),user_agent CHAR(128), cookie_name CHAR(128), cookie_url CHAR(256), "
        "PRIMARY KEY (name));\n"
        "CREATE TABLE layers(wms CHAR(128) NOT NULL, name CHAR(128) NOT NULL, title CHAR(256), "
        "epsg INT NOT NULL, scale_hint_min FLOAT NOT NULL, scale_hint_max FLOAT NOT NULL, "
        "image_format CHAR(16), minx FLOAT, miny FLOAT, maxx FLOAT, maxy FLOAT, PRIMARY KEY "
        "(name,wms) FOREIGN KEY (wms) REFERENCES wms(name));\n"
        "CREATE TABLE tiles(wms CHAR(128) NOT NULL, layer CHAR(128) NOT NULL,lower_left_x FLOAT, "
        "lower_left_y FLOAT, scale FLOAT NOT NULL, tile BLOB NOT NULL, style CHAR(64) DEFAULT "
        "'', PRIMARY KEY (wms,layer,lower_left_x,lower_left_y,scale) FOREIGN KEY (layer) "
        "REFERENCES layers(name) FOREIGN KEY (wms) REFERENCES wms(name));\n"
        "CREATE INDEX tIndex ON tiles (wms,layer,lower_left_x,lower_left_y,scale);\n");
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), expected);
}

// The result is 0 if table wms has a column name, and 1 if the column or the whole table is
// absent.
void TestMapTileDatabaseManager::checkWmsTable_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("result");

    QTest::newRow("current layout") << QByteArray("CREATE TABLE wms(name CHAR(128));") << 0;
    QTest::newRow("wms without name") << QByteArray("CREATE TABLE wms(url CHAR(256));") << 1;
    QTest::newRow("no wms table") << QByteArray("CREATE TABLE tiles(layer, tile);") << 1;
}

void TestMapTileDatabaseManager::checkWmsTable()
{
    QFETCH(QByteArray, sql);
    QFETCH(int, result);

    MapTileDatabaseManager manager(path("wms.db"));
    // open() makes an empty file and no tables. The Peer below cannot create a file, so it
    // succeeds only if this call did, and it then supplies the table under test while the
    // manager's connection is already open.
    QVERIFY(manager.open());
    QCOMPARE(Peer(path("wms.db")).exec(sql.constData()), SQLITE_OK);
    QCOMPARE(manager.checkWmsTable(), result);
}

void TestMapTileDatabaseManager::registryRows()
{
    Server server;
    // Another apostrophe, this time in a value rather than a key; it must come back unchanged.
    server.client.setReferer(QStringLiteral("it's"));
    MapTileDatabaseManager manager(path("wms.db"));
    // Before init() there are no tables to write to, and the call reports that with false.
    QVERIFY(!manager.saveWmsClients({ &server.client }));
    QVERIFY(manager.init());
    QVERIFY(manager.saveWmsClients({ &server.client }));

    // A second recording keeps the first rows and adds the layers that are new.
    server.client.setReferer(QStringLiteral("changed"));
    // A copy with its own name, so it makes a second key in table layers. It is deleted by Server
    // once it is in the client's list.
    auto *added = new Layer(*server.layer);
    added->setName(QStringLiteral("added"));
    server.client.setLayers({ server.layer, added });
    QVERIFY(manager.saveWmsClients({ &server.client }));

    Peer peer(path("wms.db"));
    // Still the first referer although the second recording had "changed": a client whose name is
    // already there is left alone.
    QCOMPARE(peer.value("SELECT referer FROM wms WHERE name='server''s'").toString(),
             QStringLiteral("it's"));
    QCOMPARE(peer.value("SELECT COUNT(*) FROM layers WHERE wms='server''s'").toInt(), 2);
    // 123.4567891 rounds to the single-precision value 123.456787109375, of which nine significant
    // digits, 123.456787, are expected in the file. The typeof() makes sure that it is stored as a
    // number and not as text.
    QCOMPARE(
        peer.value("SELECT typeof(minx) || ' ' || minx FROM layers WHERE name='base'").toString(),
        QStringLiteral("real 123.456787"));
    QCOMPARE(peer.value("SELECT maxx FROM layers WHERE name='base'").toDouble(), 800000.0);
    QCOMPARE(peer.value("SELECT epsg FROM layers WHERE name='base'").toInt(), 3067);
    QCOMPARE(peer.value("SELECT url FROM wms").toString(),
             QStringLiteral("http://example.org/wms"));
}

void TestMapTileDatabaseManager::lookups_data()
{
    QTest::addColumn<double>("eastingOffset");
    QTest::addColumn<double>("northingOffset");
    QTest::addColumn<bool>("otherScale");
    QTest::addColumn<bool>("found");

    QTest::newRow("stored") << 0.0 << 0.0 << false << true;
    QTest::newRow("easting within single precision") << 0.004 << 0.0 << false << true;
    QTest::newRow("northing within single precision") << 0.0 << -0.1 << false << true;
    QTest::newRow("easting beyond single precision") << 0.05 << 0.0 << false << false;
    QTest::newRow("northing beyond single precision") << 0.0 << 0.6 << false << false;
    QTest::newRow("other scale") << 0.0 << 0.0 << true << false;
    QTest::newRow("never stored") << 5 * TileWidth << 0.0 << false << false;
}

// The batch lookup, the synchronous lookups and the existence checks agree on every key.
void TestMapTileDatabaseManager::lookups()
{
    QFETCH(double, eastingOffset);
    QFETCH(double, northingOffset);
    QFETCH(bool, otherScale);
    QFETCH(bool, found);

    Server server;
    MapTileDatabaseManager manager(path("wms.db"));
    QVERIFY(manager.init());
    const double easting = 423456.7891;
    const double northing = 6912345.6789;
    const QByteArray red = pngTile(qRgb(255, 0, 0));
    // Writing the same key again counts as success and keeps the first bytes.
    QCOMPARE(manager.writeTiles({ server.row(easting, northing, red) }), 1);
    // The result counts rows that are new, so a repeated key gives 0. That differs from the -1 of
    // a failed write.
    QCOMPARE(manager.writeTiles({ server.row(easting, northing, pngTile(qRgb(0, 0, 255))) }), 0);

    // A copy on the stack that is not in the client's list, so Server does not try to delete it.
    // Only its scale differs.
    Layer zoomed(*server.layer);
    zoomed.setScale(server.layer->scale() * 2);
    const Layer *layer = otherScale ? &zoomed : server.layer;
    const double e = easting + eastingOffset;
    const double n = northing + northingOffset;
    QSignalSpy answers(&manager, &MapTileDatabaseManager::tileLookedUp);
    const MapTile asked(layer, e, n, e + TileWidth, n + TileWidth);
    manager.requestMapTiles({ asked });
    QTRY_COMPARE(answers.size(), 1);
    const MapTile batchTile = answers.at(0).at(0).value<MapTile>();
    // The answer carries the hash of the tile as it was asked, offset included, and not that of
    // the stored key. A caller can thus match answers to its requests.
    QCOMPARE(batchTile.hash(), asked.hash());
    QCOMPARE(answers.at(0).at(1).toBool(), found);
    QCOMPARE(batchTile.isNull(), !found);
    if (found)
        QCOMPARE(batchTile.pixel(10, 10), qRgb(255, 0, 0));

    // A fresh, empty tile for the synchronous calls: getTile() fills it on a hit and must leave it
    // null on a miss.
    MapTile tile = server.newTile(e, n, layer);
    QCOMPARE(manager.tileExists(tile), found);
    QCOMPARE(manager.missingTiles({ tile }).size(), found ? 0 : 1);
    QCOMPARE(manager.getTile(tile), found);
    QCOMPARE(tile.isNull(), !found);
    // These are the bytes as stored, not an image encoded again, so they can be compared with the
    // PNG that was written first.
    const QList<QueuedTile> rows = manager.storedRows({ tile });
    QCOMPARE(rows.size(), found ? 1 : 0);
    if (found)
        QCOMPARE(rows.first().png, red);
}

void TestMapTileDatabaseManager::closedManager()
{
    Server server;
    // Neither open() nor init() is called, so each call below meets a manager without a file.
    MapTileDatabaseManager manager(path("wms.db"));
    QSignalSpy errors(&manager, &MapTileDatabaseManager::databaseError);
    QSignalSpy answers(&manager, &MapTileDatabaseManager::tileLookedUp);
    MapTile tile = server.newTile(500000, 7000000);
    manager.requestMapTiles({ tile });
    // Even without a file the request is answered, as not found; a caller that waits for its tile
    // is not left hanging. The reason comes separately through databaseError.
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(
        errors.at(0).at(0).toString(),
        QStringLiteral("Tiles could not be read from the tile database %1: the file is not open")
            .arg(path("wms.db")));
    QCOMPARE(answers.at(0).at(0).value<MapTile>().hash(), tile.hash());
    QCOMPARE(answers.at(0).at(1).toBool(), false);
    // With no file the list of missing tiles is empty, although the tile is stored nowhere. An
    // empty list therefore means "stored" only while the file is open.
    QVERIFY(manager.missingTiles({ tile }).isEmpty());
    QVERIFY(!manager.getTile(tile));
    // Asking must not create the file as a side effect.
    QVERIFY(!QFile::exists(path("wms.db")));
}

void TestMapTileDatabaseManager::unusableRow_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("locked");

    // A valid PNG, but twice the 256 pixels of the layer's tiles, so the size check has to reject
    // it and not the decoder.
    const QByteArray png = pngTile(qRgb(255, 0, 0), 512);
    QTest::newRow("not a PNG, batch lookup") << QByteArray("not a png") << true << false;
    QTest::newRow("not a PNG, GUI lookup") << QByteArray("not a png") << false << false;
    QTest::newRow("512 × 512, batch lookup") << png << true << false;
    QTest::newRow("512 × 512, GUI lookup") << png << false << false;
    QTest::newRow("batch lookup while another writer holds the lock")
        << QByteArray("not a png") << true << true;
    QTest::newRow("GUI lookup while another writer holds the lock")
        << QByteArray("not a png") << false << true;
}

// A stored row that is no PNG of the layer's tile size, as an old program may have stored,
// counts as missing and goes, so that the tile fetched again can take its place. While another
// writer holds the lock, the removal waits for it without holding up the lookups.
void TestMapTileDatabaseManager::unusableRow()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, batch);
    QFETCH(bool, locked);

    Server server;
    MapTileDatabaseManager manager(path("wms.db"));
    QVERIFY(manager.init());
    // writeTiles() takes the bytes as they are, without checking that they are an image; the check
    // under test comes at lookup.
    QCOMPARE(manager.writeTiles({ server.row(500000, 7000000, stored) }), 1);
    QSignalSpy errors(&manager, &MapTileDatabaseManager::databaseError);
    // BEGIN IMMEDIATE takes the write lock but still lets others read. The lookup below can go on,
    // while the removal of the row cannot.
    Peer writer(path("wms.db"));
    if (locked)
        QCOMPARE(writer.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    // Covers the lookup that finds the bad row and the one after it. A removal that waited for the
    // lock inside a lookup would use up the busy timeout and fail the limit below.
    QElapsedTimer lookups;
    lookups.start();
    MapTile tile = server.newTile(500000, 7000000);
    QSignalSpy answers(&manager, &MapTileDatabaseManager::tileLookedUp);
    if (batch)
        manager.requestMapTiles({ tile });
    else
        QVERIFY(!manager.getTile(tile));
    // Answered behind the removal.
    manager.requestMapTiles({ server.newTile(600000, 7000000) });
    // The batch case gets an answer for the bad tile and one for the second request. getTile()
    // answers through its return value, so there just the second request counts.
    QTRY_COMPARE(answers.size(), batch ? 2 : 1);
    if (batch) {
        QCOMPARE(answers.at(0).at(1).toBool(), false);
        QVERIFY(answers.at(0).at(0).value<MapTile>().isNull());
    }
    // Far less than the busy timeout (5 s).
    QVERIFY2(lookups.elapsed() < 2500, qPrintable(QString::number(lookups.elapsed())));
    // The lock that holds up the removal is no failure and must not be reported as one.
    QCOMPARE(errors.size(), 0);
    if (locked)
        QCOMPARE(writer.exec("COMMIT"), SQLITE_OK);
    QVERIFY(tile.isNull());
    // Polled, because after a lock the removal comes in its own time once the COMMIT above has let
    // it go.
    QTRY_COMPARE(Peer(path("wms.db")).tileCount(), 0);
    // The same key again: the 1 shows that the bad row is really gone, since a row left behind
    // would keep its place and make this 0.
    QCOMPARE(manager.writeTiles({ server.row(500000, 7000000, pngTile(qRgb(5, 5, 5))) }), 1);
    QVERIFY(manager.getTile(tile));
    QCOMPARE(tile.pixel(0, 0), qRgb(5, 5, 5));
}

void TestMapTileDatabaseManager::lookupAnsweredTileByTile_data()
{
    QTest::addColumn<bool>("closeMidway");

    QTest::newRow("to the end") << false;
    QTest::newRow("file closed while they wait") << true;
}

// Two lookups, the second asked before the first is done: the tiles are answered one per event,
// never inside the call that asked, every tile once, in the order asked. Tiles still waiting
// when the file closes come back as not found.
void TestMapTileDatabaseManager::lookupAnsweredTileByTile()
{
    QFETCH(bool, closeMidway);

    Server server;
    MapTileDatabaseManager manager(path("wms.db"));
    QVERIFY(manager.init());
    QList<QueuedTile> rows;
    // Only the even positions are stored, 0 to 18, which gives ten hits and ten misses. The red
    // value tells the images apart.
    for (int i = 0; i < 20; i += 2)
        rows.append(server.row(400000 + i * TileWidth, 7000000, pngTile(qRgb(i, 0, 0))));
    QCOMPARE(manager.writeTiles(rows), rows.size());
    QList<MapTile> asked;
    // Asked from 19 down to 0, the reverse of the order in which the rows were written, so answers
    // that followed the table instead of the request would be noticed.
    for (int i = 19; i >= 0; --i)
        asked.append(server.newTile(400000 + i * TileWidth, 7000000));
    QList<uint> found;
    QList<uint> answered;
    connect(&manager, &MapTileDatabaseManager::tileLookedUp, this,
            [&](const MapTile &tile, bool hit) {
                // A failed QCOMPARE leaves just this lambda. It marks the test as failed, but the
                // hash is then not recorded and the wait below runs out.
                QCOMPARE(tile.isNull(), !hit);
                if (hit)
                    found.append(tile.hash());
                answered.append(tile.hash());
            });

    // Splits the 20 tiles into positions 19 to 8 and 7 to 0. In the second row of data the file
    // closes between the two calls, so the first part loses its file while waiting and the second
    // is asked with no file open.
    manager.requestMapTiles(asked.mid(0, 12));
    if (closeMidway)
        manager.close();
    manager.requestMapTiles(asked.mid(12));
    // No event loop has run since the requests, so an answer seen here would have been given
    // inside requestMapTiles().
    QVERIFY(answered.isEmpty());
    QTRY_COMPARE(answered.size(), asked.size());
    QList<uint> expected;
    for (int i = 0; i < asked.size(); ++i) {
        QCOMPARE(answered.at(i), asked.at(i).hash());
        // Recovers the position from the easting: 418000 gives 18, which is even and therefore
        // stored. After a close, no hit is expected at all.
        const bool stored = int((asked.at(i).lowerLeft().easting - 400000) / TileWidth) % 2 == 0;
        if (stored && !closeMidway)
            expected.append(asked.at(i).hash());
    }
    QCOMPARE(found, expected);
}

// A batch is handed over whole, yet looked up a tile per event: work asked after it, here a
// write of the queued tiles, is done between its tiles rather than after the whole batch.
void TestMapTileDatabaseManager::workComesBetweenTilesOfABatch()
{
    Server server;
    MapTileDatabaseManager manager(path("wms.db"));
    QVERIFY(manager.init());
    QList<MapTile> asked;
    for (int i = 0; i < 5; ++i)
        asked.append(server.newTile(400000 + i * TileWidth, 7000000));
    QStringList events;
    connect(&manager, &MapTileDatabaseManager::tileLookedUp, this,
            [&events](const MapTile &, bool) { events.append(QStringLiteral("tile")); });
    connect(&manager, &MapTileDatabaseManager::queuedTilesWritten, this,
            [&events] { events.append(QStringLiteral("written")); });

    // None of these tiles is stored; a miss is announced like a hit, so each makes an event of its
    // own.
    manager.requestMapTiles(asked);
    // Nothing is queued, yet the request is still answered with queuedTilesWritten. That makes it
    // a marker whose place among the tiles can be read from events.
    manager.writeQueuedTiles();
    QTRY_COMPARE(events.size(), asked.size() + 1);
    // Five tiles and one marker make six events. Index 5 would mean that the whole batch went
    // first, so the marker has to be at 0 to 4.
    QVERIFY2(events.indexOf(QStringLiteral("written")) < asked.size(),
             qPrintable(events.join(QLatin1Char(' '))));
    QCOMPARE(events.count(QStringLiteral("tile")), asked.size());
}

// Meant for the ThreadSanitizer build: the GUI thread reads while the database thread writes.
void TestMapTileDatabaseManager::lookupsDuringInsertRuns()
{
    Server server;
    auto *manager = new MapTileDatabaseManager(path("wms.db"));
    QVERIFY(manager->init());
    manager->start();
    const QByteArray png = pngTile(qRgb(0, 128, 0));
    constexpr int Count = 300;
    QList<MapTile> tiles;
    for (int i = 0; i < Count; ++i)
        tiles.append(server.newTile(400000 + i * TileWidth, 7000000));
    int seen = 0;
    for (int i = 0; i < Count; ++i) {
        manager->queueTile(png, server.client.name(), server.layer->name(), tiles.at(i).lowerLeft(),
                           server.layer->scale());
        // Probes a tile queued earlier, at half the way, to mix hits and misses while rows are
        // being written. How many are hits depends on the timing, so seen has no lower bound.
        MapTile probe = tiles.at(i / 2);
        seen += manager->getTile(probe) ? 1 : 0;
        manager->missingTiles(tiles.mid(0, i + 1));
    }
    QVERIFY(seen <= Count);
    // An empty list means that none of the 300 tiles is missing any longer, so the writer has
    // caught up before it is stopped.
    QTRY_COMPARE_WITH_TIMEOUT(manager->missingTiles(tiles).size(), 0, 30000);
    manager->stop();
    delete manager;
    // Counted through a new connection after the manager closed its own, so this is what the file
    // itself holds.
    QCOMPARE(Peer(path("wms.db")).tileCount(), Count);
}

void TestMapTileDatabaseManager::tilesQueuedDuringRunShareOneTransaction()
{
    Server server;
    auto *manager = new MapTileDatabaseManager(path("wms.db"));
    QVERIFY(manager->init());
    struct Hook
    {
        MapTileDatabaseManager *manager;
        Server *server;
        int commits = 0;
    } hook { manager, &server };
    // The first commit queues a hundred tiles while its run is still writing.
    sqlite3_commit_hook(
        manager->connection(),
        [](void *data) {
            auto *h = static_cast<Hook *>(data);
            // Just the first commit queues tiles; otherwise the commit that stores them would
            // queue more. SQLite forbids a commit hook to use its own connection, so this works
            // only as long as queueTile() does no more than put the tile in the queue.
            if (h->commits++ == 0) {
                const QByteArray png = pngTile(qRgb(1, 2, 3));
                for (int i = 1; i <= 100; ++i) {
                    h->manager->queueTile(png, h->server->client.name(), h->server->layer->name(),
                                          { 7000000.0, 400000.0 + i * TileWidth },
                                          h->server->layer->scale());
                }
            }
            // Zero lets the commit go through; another value would turn it into a rollback.
            return 0;
        },
        &hook);
    manager->start();
    manager->queueTile(pngTile(qRgb(3, 2, 1)), server.client.name(), server.layer->name(),
                       { 7000000.0, 400000.0 }, server.layer->scale());
    // Easting 500000 is 400000 + 100 * 1000, the last tile the hook queues, so once it is stored
    // the others are as well.
    QTRY_COMPARE_WITH_TIMEOUT(manager->missingTiles({ server.newTile(500000, 7000000) }).size(), 0,
                              30000);
    manager->stop();
    // Read after stop(), when the database thread no longer counts. One commit for the single tile
    // and one for the hundred make two; a transaction per tile would make 101.
    QCOMPARE(hook.commits, 2);
    delete manager;
    QCOMPARE(Peer(path("wms.db")).tileCount(), 101);
}

void TestMapTileDatabaseManager::lockedFileRecovers_data()
{
    QTest::addColumn<bool>("writeAsked");
    QTest::addColumn<bool>("quitWhileLocked");

    QTest::newRow("tiles of the map, stored once the lock goes") << false << false;
    QTest::newRow("writes asked, as a download does, answered once stored") << true << false;
    QTest::newRow("quit while the lock is held: the tiles said lost") << true << true;
}

// Another program holds the write lock over many tries: the downloaded tiles wait, which is said
// once and is no failure, stored tiles are still looked up meanwhile, and once the lock goes
// every tile is stored. Tiles still held up as the file closes are said lost.
void TestMapTileDatabaseManager::lockedFileRecovers()
{
    QFETCH(bool, writeAsked);
    QFETCH(bool, quitWhileLocked);

    Server server;
    const QString file = path("wms.db");
    // The worker's tries to write: each begins with this statement. It outlives the manager,
    // whose connection counts into it up to the close.
    std::atomic<int> tries { 0 };
    // Stopped and closed however the test ends.
    const auto manager = std::make_unique<MapTileDatabaseManager>(file);
    QVERIFY(manager->init());
    // Stored before the tracing begins, so its transaction is not among the tries. It is the tile
    // looked up later while the lock is held.
    QCOMPARE(manager->writeTiles({ server.row(400000, 7000000, pngTile(qRgb(1, 2, 3))) }), 1);
    sqlite3_trace_v2(
        manager->connection(), SQLITE_TRACE_STMT,
        [](unsigned, void *data, void *, void *sql) {
            // For this event SQLite passes the text of the statement as the last argument. The
            // text has to match exactly: if the manager began its writes in another way, tries
            // would stay 0 and the waits below would run out.
            if (qstrcmp(static_cast<const char *>(sql), "BEGIN IMMEDIATE") == 0)
                ++*static_cast<std::atomic<int> *>(data);
            return 0;
        },
        &tries);
    manager->start();
    // Reports of the database thread, received on this one.
    QStringList errors;
    QElapsedTimer lookup;
    qint64 lookupMs = -1;
    int triesAsked = 0;
    int triesWhileLookedUp = -1;
    // Goes before the manager: nothing it says reaches the test's variables after they went.
    QObject listener;
    // With listener as the context the slot runs on this thread, so errors needs no lock although
    // the report comes from the database thread. The disconnection comes with the end of listener,
    // which is destroyed before the manager.
    connect(manager.get(), &MapTileDatabaseManager::databaseError, &listener,
            [&errors](const QString &error) { errors.append(error); });
    QSignalSpy delayed(manager.get(), &MapTileDatabaseManager::queuedTilesDelayed);
    QSignalSpy written(manager.get(), &MapTileDatabaseManager::queuedTilesWritten);
    QSignalSpy answers(manager.get(), &MapTileDatabaseManager::tileLookedUp);

    // Another program's writer keeps the file from being written.
    Peer writer(file);
    // From here until its COMMIT the manager's tries fail, while reading is still possible.
    QCOMPARE(writer.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    constexpr int Count = 3;
    const QByteArray png = pngTile(qRgb(9, 9, 9));
    for (int i = 1; i <= Count; ++i) {
        manager->queueTile(png, server.client.name(), server.layer->name(),
                           { 7000000.0, 400000.0 + i * TileWidth }, server.layer->scale());
    }
    // Each write asked for is tried at once.
    constexpr int Asked = 4;
    for (int i = 0; writeAsked && i < Asked; ++i)
        manager->writeQueuedTiles();
    const QString busy = QStringLiteral("The tile database %1 is busy (database is locked): the "
                                        "downloaded tiles wait to be stored.")
                             .arg(file);
    // Waits until the delay was reported and enough tries were made: one for each write asked for,
    // or a single one when the tiles just wait for the timer.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() && tries >= (writeAsked ? Asked : 1), 60000);

    // A stored tile is answered while the lock is still held, between two tries: the thread
    // does not wait for the lock back to back. Asked as a try begins, it waits for that one.
    const int triesSeen = tries;
    QTRY_VERIFY_WITH_TIMEOUT(tries > triesSeen, 60000);
    triesAsked = tries;
    // Connected before the clock starts and before the request, so that the answer cannot be
    // missed. The slot runs when this thread handles events, which happens in the wait below.
    connect(manager.get(), &MapTileDatabaseManager::tileLookedUp, &listener, [&] {
        lookupMs = lookup.elapsed();
        triesWhileLookedUp = tries - triesAsked;
    });
    lookup.start();
    manager->requestMapTiles({ server.newTile(400000, 7000000) });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 60000);
    qInfo("A stored tile was looked up in %lld ms while another writer held the lock.", lookupMs);
    // Far less than a try that waited out the busy timeout (5 s).
    QVERIFY2(lookupMs < 2500, qPrintable(QString::number(lookupMs)));
    // The try under way, that of a write asked for and those of the timer that may come first.
    QVERIFY2(triesWhileLookedUp <= 4, qPrintable(QString::number(triesWhileLookedUp)));
    QVERIFY(answers.first().at(1).toBool());
    const int triesBefore = tries;
    // Three more failed tries, so that the checks below cover repeated tries: a notice per try
    // would show as a longer list.
    QTRY_VERIFY_WITH_TIMEOUT(tries >= triesBefore + 3, 60000);
    QCOMPARE(errors, QStringList { busy });
    // A delay is signalled once, and only when somebody asked for a write; tiles that merely wait
    // for their window have nobody to tell. queuedTilesWritten stays silent until the outcome is
    // known.
    QCOMPARE(delayed.size(), writeAsked ? 1 : 0);
    QCOMPARE(written.size(), 0);

    if (quitWhileLocked) {
        // The worker is stopped first, then shutDown() closes the file while the writer still
        // holds its lock, so the three queued tiles have nowhere to go.
        manager->stop();
        manager->shutDown();
        const QString lost = QStringLiteral("3 downloaded tiles could not be stored in the tile "
                                            "database %1 before it closed: database is locked")
                                 .arg(file);
        QCOMPARE(errors, (QStringList { busy, lost }));
        // The four writes asked for are answered even though they failed, the last with SQLite's
        // reason, so a caller waiting for them is released.
        QCOMPARE(written.size(), Asked);
        QCOMPARE(written.last().value(0).toString(), QStringLiteral("database is locked"));
        QCOMPARE(writer.exec("COMMIT"), SQLITE_OK);
        // Just the tile stored before the lock; none of the three reported as lost got in after
        // all.
        QCOMPARE(writer.tileCount(), 1);
        return;
    }
    QCOMPARE(writer.exec("COMMIT"), SQLITE_OK);
    QTRY_COMPARE_WITH_TIMEOUT(writer.tileCount(), 1 + Count, 30000);
    QTRY_COMPARE(written.size(), writeAsked ? Asked : 0);
    // An empty text stands for success. value(0) also gives an empty text if the signal carries no
    // argument, where at(0) would be out of range.
    for (const QList<QVariant> &answer : qAsConst(written))
        QCOMPARE(answer.value(0).toString(), QString());
    QCOMPARE(errors, QStringList { busy });
}

void TestMapTileDatabaseManager::queuedTilesSurviveQuit()
{
    Server server;
    auto *manager = new MapTileDatabaseManager(path("wms.db"));
    QVERIFY(manager->init());
    manager->start();
    // After this the database thread no longer works, so tiles queued from here on are left for
    // the destructor.
    manager->stop();
    // Queued as the program quits: the runs they schedule never come.
    const QByteArray png = pngTile(qRgb(7, 7, 7));
    for (int i = 0; i < 10; ++i) {
        manager->queueTile(png, server.client.name(), server.layer->name(),
                           { 7000000.0, 400000.0 + i * TileWidth }, server.layer->scale());
    }
    // Shows that queueTile() wrote nothing by itself, so the ten rows found below come from the
    // delete.
    QCOMPARE(Peer(path("wms.db")).tileCount(), 0);
    delete manager;
    QCOMPARE(Peer(path("wms.db")).tileCount(), 10);
}

void TestMapTileDatabaseManager::trickleSharesTransactions_data()
{
    QTest::addColumn<bool>("quitAtOnce");

    QTest::newRow("written when the window closes") << false;
    QTest::newRow("quit while the window is open") << true;
}

// Tiles that come one by one, as downloads do, share a transaction per window, and those still
// waiting for it are written at quit.
void TestMapTileDatabaseManager::trickleSharesTransactions()
{
    QFETCH(bool, quitAtOnce);

    constexpr int Count = 40;
    Server server;
    auto *manager = new MapTileDatabaseManager(path("wms.db"));
    QVERIFY(manager->init());
    // A plain int is enough: it is set up before start() and read after the manager is gone, with
    // no thread left to count into it. It must outlive the manager, whose last write may commit
    // during the delete.
    int commits = 0;
    sqlite3_commit_hook(
        manager->connection(),
        [](void *data) {
            ++*static_cast<int *>(data);
            return 0;
        },
        &commits);
    manager->start();
    const QByteArray png = pngTile(qRgb(4, 4, 4));
    int queued = 0;
    QElapsedTimer span;
    QTimer arrivals;
    arrivals.setInterval(10);
    // Runs in the event loop of the wait below. The clock starts with the first tile rather than
    // with the timer, because the windows are counted from there.
    connect(&arrivals, &QTimer::timeout, this, [&] {
        if (queued == 0)
            span.start();
        manager->queueTile(png, server.client.name(), server.layer->name(),
                           { 7000000.0, 400000.0 + queued * TileWidth }, server.layer->scale());
        if (++queued == Count)
            arrivals.stop();
    });
    arrivals.start();
    QTRY_COMPARE_WITH_TIMEOUT(queued, Count, 30000);
    const qint64 spanMs = span.elapsed();
    // In the other row the manager is stopped right after the last tile, with that tile's window
    // probably still open.
    if (!quitAtOnce)
        QTRY_COMPARE_WITH_TIMEOUT(Peer(path("wms.db")).tileCount(), Count, 30000);
    manager->stop();
    delete manager;

    QCOMPARE(Peer(path("wms.db")).tileCount(), Count);
    // A window opens with the first tile after a run: only the last one may be cut short.
    QVERIFY2(commits <= spanMs / MapTileDatabaseManager::InsertWindowMs + 1,
             qPrintable(QStringLiteral("%1 commits in %2 ms").arg(commits).arg(spanMs)));
}

// A tile waiting for its insert window is found by a lookup that comes meanwhile, not fetched
// from the server again.
void TestMapTileDatabaseManager::lookupSeesQueuedTiles()
{
    Server server;
    MapTileDatabaseManager manager(path("wms.db"));
    QVERIFY(manager.init());
    manager.queueTile(pngTile(qRgb(9, 9, 9)), server.client.name(), server.layer->name(),
                      { 7000000.0, 400000.0 }, server.layer->scale());
    // The tile is in the queue and not yet in the file, so a lookup that went to the table alone
    // would miss it. How the manager gets at the tile is left open; the test asks for the hit and
    // the right colour.
    QCOMPARE(Peer(path("wms.db")).tileCount(), 0);

    QSignalSpy answers(&manager, &MapTileDatabaseManager::tileLookedUp);
    manager.requestMapTiles({ server.newTile(400000, 7000000) });
    QTRY_COMPARE(answers.size(), 1);
    QVERIFY(answers.at(0).at(1).toBool());
    QCOMPARE(answers.at(0).at(0).value<MapTile>().pixel(10, 10), qRgb(9, 9, 9));
}

void TestMapTileDatabaseManager::changeDatabase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("success");

    QTest::newRow("plain path") << QStringLiteral("other.db") << true;
    QTest::newRow("file URL") << QStringLiteral("file:other.db") << true;
    QTest::newRow("missing folder") << QStringLiteral("missing/other.db") << false;
    QTest::newRow("empty") << QStringLiteral("") << false;
    QTest::newRow("not a local file") << QStringLiteral("http://example.org/other.db") << false;
}

void TestMapTileDatabaseManager::changeDatabase()
{
    QFETCH(QString, name);
    QFETCH(bool, success);

    Server server;
    auto *manager = new MapTileDatabaseManager(path("wms.db"));
    QVERIFY(manager->init());
    QCOMPARE(manager->writeTiles({ server.row(400000, 7000000, pngTile(qRgb(1, 1, 1))) }), 1);
    manager->start();

    // Turns the name in the table into an argument inside the test's folder. "file:other.db" loses
    // its first five characters and becomes a file URL of the full path, a plain name becomes the
    // full path, and the empty name and the http address go in as they are.
    QString argument = name;
    if (name.startsWith(QLatin1String("file:")))
        argument = QUrl::fromLocalFile(path(name.mid(5))).toString();
    else if (!name.isEmpty() && !name.contains(QLatin1Char(':')))
        argument = path(name);
    QCOMPARE(manager->changeDatabase(argument), success);
    const QString expectedFile = success ? path(QStringLiteral("other.db")) : path("wms.db");
    // On failure the manager goes on with the old file and must still name it.
    QCOMPARE(manager->fileName(), expectedFile);
    // changeDatabase() writes the path it settled on back into its argument, which shows for the
    // file URL: it comes back as a plain path.
    if (success)
        QCOMPARE(argument, expectedFile);
    // A missing folder is a failure; the manager must not create it to make the path work.
    QVERIFY(!QFile::exists(path(QStringLiteral("missing"))));

    // Lookups go to the file in use.
    QCOMPARE(manager->missingTiles({ server.newTile(400000, 7000000) }).size(), success ? 1 : 0);
    manager->queueTile(pngTile(qRgb(2, 2, 2)), server.client.name(), server.layer->name(),
                       { 7000000.0, 401000.0 }, server.layer->scale());
    QTRY_COMPARE_WITH_TIMEOUT(manager->missingTiles({ server.newTile(401000, 7000000) }).size(), 0,
                              30000);
    manager->stop();
    delete manager;
    // The new file holds just the tile queued after the switch. If the switch failed, the old one
    // holds that tile as well as the first.
    QCOMPARE(Peer(expectedFile).tileCount(), success ? 1 : 2);
}

// The switch of file is answered on this thread while the worker is still in a write: nothing
// here waits for it. The tiles queued before go to the old file, later ones to the new.
void TestMapTileDatabaseManager::changeWhileTheWorkerIsBusy()
{
    Server server;
    auto *manager = new MapTileDatabaseManager(path("wms.db"));
    QVERIFY(manager->init());
    // Shared between this thread and the worker, hence the atomics. It has to live until the
    // manager is deleted, as the hook points to it.
    struct Gate
    {
        std::atomic<bool> entered { false };
        std::atomic<bool> released { false };
        std::atomic<bool> gaveUp { false };
    } gate;
    // The first commit of the worker holds until the test lets it go.
    sqlite3_commit_hook(
        manager->connection(),
        [](void *data) {
            auto *g = static_cast<Gate *>(data);
            // exchange() returns the value before, so the first commit alone passes this line and
            // waits; later ones return at once and are not held up.
            if (g->entered.exchange(true))
                return 0;
            // A limit, so that a changeDatabase() that waits for the worker ends in a failed check
            // instead of a test that hangs. gaveUp records that the wait ran out.
            QDeadlineTimer deadline(30000);
            while (!g->released && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            g->gaveUp = !g->released;
            return 0;
        },
        &gate);
    manager->start();
    manager->queueTile(pngTile(qRgb(1, 1, 1)), server.client.name(), server.layer->name(),
                       { 7000000.0, 400000.0 }, server.layer->scale());
    manager->writeQueuedTiles();
    // Goes on only when the worker is inside its commit; before that the switch would not meet a
    // busy worker.
    QTRY_VERIFY(gate.entered);

    QString other = path("other.db");
    QVERIFY(manager->changeDatabase(other, { &server.client }));
    // If the switch had waited for the worker, it could have returned only after the hook gave up
    // at 30 s, and gaveUp would be set.
    QVERIFY(!gate.gaveUp);
    QCOMPARE(manager->fileName(), other);
    QVERIFY(manager->canStore());
    // Has to come before stop(), because the worker cannot finish its write while the hook holds
    // it.
    gate.released = true;
    manager->queueTile(pngTile(qRgb(2, 2, 2)), server.client.name(), server.layer->name(),
                       { 7000000.0, 401000.0 }, server.layer->scale());
    manager->stop();
    delete manager;
    QVERIFY(!gate.gaveUp);
    QCOMPARE(Peer(path("wms.db")).tileCount(), 1);
    Peer changed(other);
    QCOMPARE(changed.tileCount(), 1);
    // The clients passed to changeDatabase() are recorded in the new file, so its tiles have their
    // server's row without a separate saveWmsClients().
    QCOMPARE(changed.value("SELECT name FROM wms").toString(), server.client.name());
}

void TestMapTileDatabaseManager::migration()
{
    Server server;
    // An old layout: 4000 rows of "a" and 2850 of "b" (one layer, two scales), 100 of an
    // unknown name and 50 repeated keys of "a".
    {
        // The Peer's block ends before the copying, so the old file is closed and without locks.
        // The BEGIN keeps the 7000 inserts in one transaction; one each would be far slower.
        Peer old(path("wms.db-old"), true);
        QCOMPARE(old.exec("CREATE TABLE tiles(layer TEXT, lower_left_x INT, lower_left_y INT, "
                          "tile BLOB); BEGIN;"),
                 SQLITE_OK);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(old.db, "INSERT INTO tiles VALUES(?,?,?,?)", -1, &insert, nullptr);
        const QByteArray png = pngTile(qRgb(4, 4, 4));
        // SQLITE_STATIC leaves the bytes where they are, so png and the names must stay valid
        // until the step is done. The reset makes the statement ready for the next row. Results of
        // the steps are not looked at here; the counts after the copy would show a row that
        // failed.
        const auto add = [&](const char *name, int x, int y) {
            sqlite3_bind_text(insert, 1, name, -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 2, x);
            sqlite3_bind_int(insert, 3, y);
            sqlite3_bind_blob(insert, 4, png.constData(), png.size(), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        };
        for (int i = 0; i < 4000; ++i)
            add("a", 400000 + i, 7000000);
        for (int i = 0; i < 2850; ++i)
            add("b", 400000 + i, 7000000);
        for (int i = 0; i < 100; ++i)
            add("unknown", 400000 + i, 7000000);
        // Eastings 400000 to 400098 in steps of 2 are already among the first 4000. The old table
        // has no primary key and takes them twice; the new one does not.
        for (int i = 0; i < 50; ++i)
            add("a", 400000 + i * 2, 7000000);
        sqlite3_finalize(insert);
        QCOMPARE(old.exec("COMMIT"), SQLITE_OK);
    }
    // Both old names lead to the same layer with different scales. "a" and "b" share many
    // coordinates, and it is the scale that keeps their new keys apart.
    const QMap<QString, OldLayerEntry> oldLayers { { QStringLiteral("a"), { server.layer, 2.0 } },
                                                   { QStringLiteral("b"), { server.layer, 4.0 } } };
    MapTileDatabaseManager manager(path("wms.db"));

    // Files without rows show how many commits the tables and the registry take.
    {
        QCOMPARE(Peer(path("empty.db-old"), true)
                     .exec("CREATE TABLE tiles(layer, lower_left_x, lower_left_y, tile)"),
                 SQLITE_OK);
    }
    // A copy without rows gives 0, unlike the -1 of a copy that could not start.
    QCOMPARE(manager.copyTiles(path("empty.db-old"), path("empty.db-new"), { &server.client },
                               oldLayers),
             0);
    const quint32 setUpCommits = changeCounter(path("empty.db-new"));

    // Of 4000 + 2850 + 100 + 50 = 7000 old rows, the 100 with an unknown name and the 50 repeated
    // ones are not counted, which leaves 6850.
    QCOMPARE(
        manager.copyTiles(path("wms.db-old"), path("wms.db-new"), { &server.client }, oldLayers),
        6850);
    // Taking off the commits of the empty copy leaves those for rows. Three for 6850 rows shows
    // that they go in batches, and the figure does not depend on how many commits the tables need.
    QCOMPARE(changeCounter(path("wms.db-new")) - setUpCommits, 3u);
    Peer copied(path("wms.db-new"));
    QCOMPARE(copied.tileCount(), 6850);
    QCOMPARE(copied
                 .value("SELECT COUNT(*) FROM tiles WHERE wms='server''s' AND layer='base' "
                        "AND scale=4.0")
                 .toInt(),
             2850);
    // The column's default is an empty text, so NULL shows that the copy sets the style itself
    // instead of leaving it out.
    QCOMPARE(copied.value("SELECT COUNT(*) FROM tiles WHERE style IS NULL").toInt(), 6850);
    QCOMPARE(copied.value("SELECT COUNT(*) FROM layers").toInt(), 1);
    // Copying works on connections of its own; the manager's file was never opened.
    QVERIFY(!manager.isOpen());
}

void TestMapTileDatabaseManager::migrationCannotStart_data()
{
    QTest::addColumn<QByteArray>("oldSchema");
    QTest::addColumn<bool>("oldExists");

    QTest::newRow("old file missing") << QByteArray() << false;
    QTest::newRow("old file without tiles") << QByteArray("CREATE TABLE other(x);") << true;
}

void TestMapTileDatabaseManager::migrationCannotStart()
{
    QFETCH(QByteArray, oldSchema);
    QFETCH(bool, oldExists);

    if (oldExists)
        QCOMPARE(Peer(path("wms.db-old"), true).exec(oldSchema.constData()), SQLITE_OK);
    Server server;
    MapTileDatabaseManager manager(path("wms.db"));
    // -1 tells a copy that could not begin from one that found nothing to copy.
    QCOMPARE(manager.copyTiles(path("wms.db-old"), path("wms.db-new"), { &server.client }, {}), -1);
    // A missing old file must not be created by the attempt to read it, and one without tiles must
    // not be removed.
    QCOMPARE(QFile::exists(path("wms.db-old")), oldExists);
}

void TestMapTileDatabaseManager::storageFailures_data()
{
    QTest::addColumn<bool>("wrongLayout");
    QTest::addColumn<QString>("startFailure");

    QTest::newRow("full disk") << false << QString();
    QTest::newRow("tiles table of another layout")
        << true << QStringLiteral("The tables of the tile database %1 could not be made: ");
}

// A file that cannot take tiles is named once, however many tiles fail; the tiles stored before
// are still read, and the writes of a later file are not held back.
void TestMapTileDatabaseManager::storageFailures()
{
    QFETCH(bool, wrongLayout);
    QFETCH(QString, startFailure);

    Server server;
    const QString file = path("wms.db");
    if (wrongLayout)
        QCOMPARE(Peer(file, true).exec("CREATE TABLE tiles(wms, layer, tile);"), SQLITE_OK);
    auto *manager = new MapTileDatabaseManager(file);
    QCOMPARE(manager->init(), !wrongLayout);
    if (wrongLayout)
        QVERIFY2(manager->lastError().startsWith(startFailure.arg(file)),
                 qPrintable(manager->lastError()));
    else
        QCOMPARE(manager->writeTiles({ server.row(400000, 7000000, pngTile(qRgb(1, 2, 3))) }), 1);
    QStringList errors;
    connect(manager, &MapTileDatabaseManager::databaseError, this,
            [&errors](const QString &error) { errors.append(error); });
    manager->start();
    {
        // Leaves room for 100000 bytes more. A noise tile has about 196608, so not even the first
        // fits. The limit ends with the block, after the failure was reported; for the wrong
        // layout there is none, since the table itself refuses the tiles.
        const FileSizeLimit limit(wrongLayout ? RLIM_INFINITY : QFileInfo(file).size() + 100000);
        for (int i = 1; i <= 20; ++i) {
            manager->queueTile(noiseTile(i), server.client.name(), server.layer->name(),
                               { 7000000.0, 400000.0 + i * TileWidth }, server.layer->scale());
        }
        // The tiles go in one run once their window closes, within the limit.
        QTRY_COMPARE(errors.size(), 1);
    }
    const QString stored = QStringLiteral("Tiles could not be stored in the tile database %1: ");
    // Just the start is compared, because the reason after the colon differs between the two rows
    // of data.
    QVERIFY2(errors.first().startsWith(stored.arg(file)), qPrintable(errors.first()));
    if (!wrongLayout) {
        MapTile before = server.newTile(400000, 7000000);
        QVERIFY(manager->getTile(before));
        QCOMPARE(before.pixel(0, 0), qRgb(1, 2, 3));
    }

    // A tile still waiting as the file changes goes to the file it was downloaded for; failing
    // there again, it is not announced again.
    manager->queueTile(noiseTile(21), server.client.name(), server.layer->name(),
                       { 7000000.0, 421000.0 }, server.layer->scale());
    QString other = path("other.db");
    QVERIFY(manager->changeDatabase(other));
    manager->queueTile(pngTile(qRgb(4, 5, 6)), server.client.name(), server.layer->name(),
                       { 7000000.0, 400000.0 }, server.layer->scale());
    // The first file may hold a tile with this key already, but lookups now go to the new file, so
    // an empty list means that the later tile was stored there.
    QTRY_COMPARE(manager->missingTiles({ server.newTile(400000, 7000000) }).size(), 0);
    QCOMPARE(errors.size(), 1);
    manager->stop();
    delete manager;
}

void TestMapTileDatabaseManager::fullDiskNamesTheFirstFailure_data()
{
    QTest::addColumn<bool>("queued");

    QTest::newRow("queued tiles of a download") << true;
    QTest::newRow("rows written at once") << false;
}

// On a full file system the batch ends at the row the disk refuses, and SQLite's reason for it
// is what the caller hears, not the COMMIT's after SQLite rolled back. The tiles stored before
// stay, and once there is room again the next batch is stored.
void TestMapTileDatabaseManager::fullDiskNamesTheFirstFailure()
{
    QFETCH(bool, queued);

    // Declared before the manager, so it is destroyed after it and the file is closed before its
    // file system goes.
    const SmallFileSystem disk(16 * 1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    Server server;
    const QString file = disk.filePath(QStringLiteral("tiles.db"));
    MapTileDatabaseManager manager(file);
    QVERIFY(manager.init());
    QCOMPARE(manager.writeTiles({ server.row(400000, 7000000, pngTile(qRgb(1, 2, 3))) }), 1);
    manager.start();
    QSignalSpy written(&manager, &MapTileDatabaseManager::queuedTilesWritten);
    // More than SQLite's page cache holds: the rows reach the file before the COMMIT.
    QList<QueuedTile> rows;
    for (int i = 1; i <= 40; ++i)
        rows.append(server.row(400000 + i * TileWidth, 7000000, noiseTile(i)));
    QVERIFY(disk.fill());
    // SQLite's own text for SQLITE_FULL. A COMMIT after the automatic rollback would fail with a
    // different text, so the comparison tells the two apart.
    const QString full = QStringLiteral("database or disk is full");
    if (queued) {
        for (const QueuedTile &row : qAsConst(rows))
            manager.queueTile(row.png, row.wms, row.layer, row.lowerLeft, row.scale);
        manager.writeQueuedTiles();
        QTRY_COMPARE(written.size(), 1);
        QCOMPARE(written.first().value(0).toString(), full);
    } else {
        // writeTiles() runs on this thread, so the database thread is stopped first and does not
        // use the connection at the same time.
        manager.stop();
        QCOMPARE(manager.writeTiles(rows), -1);
    }
    QVERIFY2(manager.lastError().endsWith(QLatin1String(": ") + full),
             qPrintable(manager.lastError()));
    MapTile before = server.newTile(400000, 7000000);
    QVERIFY(manager.getTile(before));
    QCOMPARE(before.pixel(0, 0), qRgb(1, 2, 3));
    // The first row of the failed batch is missing as well, even if there was room for it: the
    // batch is undone as a whole.
    QCOMPARE(manager.missingTiles({ server.newTile(401000, 7000000) }).size(), 1);

    QVERIFY(disk.release());
    if (queued) {
        manager.queueTile(rows.first().png, rows.first().wms, rows.first().layer,
                          rows.first().lowerLeft, rows.first().scale);
        manager.writeQueuedTiles();
        QTRY_COMPARE(written.size(), 2);
        // An empty reason again means success; the earlier failure must not stick to the later
        // write.
        QCOMPARE(written.last().value(0).toString(), QString());
    } else {
        QCOMPARE(manager.writeTiles(rows.mid(0, 1)), 1);
    }
    QCOMPARE(manager.missingTiles({ server.newTile(401000, 7000000) }).size(), 0);
    manager.stop();
}

void TestMapTileDatabaseManager::readOnlyPlace_data()
{
    QTest::addColumn<bool>("fileReadOnly");
    QTest::addColumn<bool>("folderReadOnly");

    QTest::newRow("read-only file") << true << false;
    QTest::newRow("read-only folder") << false << true;
    QTest::newRow("both") << true << true;
}

// The tiles of a file that cannot be written still show, from the start-up's check on; storing
// fails with one notice naming the file.
void TestMapTileDatabaseManager::readOnlyPlace()
{
    QFETCH(bool, fileReadOnly);
    QFETCH(bool, folderReadOnly);

    Server server;
    QDir folder(path("maps"));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString file = folder.filePath(QStringLiteral("wms.db"));
    {
        MapTileDatabaseManager writer(file);
        QVERIFY(writer.init());
        QCOMPARE(writer.writeTiles({ server.row(400000, 7000000, pngTile(qRgb(1, 2, 3))) }), 1);
    }
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    // A folder needs the execute bits to be entered. Without them the file could not even be
    // opened for reading, which is not the case under test.
    const QFile::Permissions enterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    if (fileReadOnly)
        QVERIFY(QFile::setPermissions(file, readable));
    if (folderReadOnly)
        QVERIFY(QFile::setPermissions(folder.path(), readable | enterable));
    // Makes the folder writable again however the test ends, since cleanup() cannot delete the
    // file in it otherwise. The guard is declared before modes, so it runs after the capabilities
    // are back.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(folder.path(), readable | enterable | QFile::WriteOwner);
        QFile::setPermissions(file, readable | QFile::WriteOwner);
    });
    // Comes before the manager is made, so that both this thread and the one started below obey
    // the modes, even when the tests run as root.
    const FileModesApply modes;

    auto *manager = new MapTileDatabaseManager(file);
    QVERIFY(manager->open());
    QCOMPARE(manager->checkWmsTable(), 0);
    // The tables are there already, so init() has to succeed without writing.
    QVERIFY(manager->init());
    QStringList errors;
    connect(manager, &MapTileDatabaseManager::databaseError, this,
            [&errors](const QString &error) { errors.append(error); });
    manager->start();
    for (int i = 1; i <= 5; ++i) {
        manager->queueTile(pngTile(qRgb(i, i, i)), server.client.name(), server.layer->name(),
                           { 7000000.0, 400000.0 + i * TileWidth }, server.layer->scale());
    }
    QTRY_COMPARE(errors.size(), 1);
    // The text is the same in all three rows. SQLite needs a journal beside the file, so a
    // writable file in a read-only folder cannot be changed either.
    QCOMPARE(errors.first(),
             QStringLiteral(
                 "Tiles could not be stored in the tile database %1: attempt to write a readonly "
                 "database")
                 .arg(file));
    // The same stored tile is read first synchronously and then through the database thread, as
    // the failed write must hold up neither way.
    MapTile stored = server.newTile(400000, 7000000);
    QVERIFY(manager->getTile(stored));
    QCOMPARE(stored.pixel(0, 0), qRgb(1, 2, 3));
    QSignalSpy answers(manager, &MapTileDatabaseManager::tileLookedUp);
    manager->requestMapTiles({ server.newTile(400000, 7000000) });
    QTRY_COMPARE(answers.size(), 1);
    QVERIFY(answers.first().at(1).toBool());
    QCOMPARE(answers.first().at(0).value<MapTile>().pixel(0, 0), qRgb(1, 2, 3));
    manager->stop();
    delete manager;
    // Checked once more after the delete: the tiles left over at the close must not bring a second
    // notice.
    QCOMPARE(errors.size(), 1);
}

void TestMapTileDatabaseManager::exportTiles_data()
{
    QTest::addColumn<bool>("cancel");

    QTest::newRow("whole area") << false;
    QTest::newRow("cancelled") << true;
}

// The export copies the stored tiles of the area as they are, batch by batch on the database
// thread, answering lookups in between; a cancelled export keeps what it has written.
void TestMapTileDatabaseManager::exportTiles()
{
    QFETCH(bool, cancel);

    Server server;
    auto *manager = new MapTileDatabaseManager(path("wms.db"));
    QVERIFY(manager->init());
    // A cancelled export is given a big area, so that it is still running when asked to stop.
    const GeoCoordinate south(6700000.0, 300000.0, 3067);
    // The big area measures 1000 km by 400 km, about 1000 * 400 = 400000 tile positions, so the
    // export is still busy when the cancel arrives. The small one is 2.5 km square.
    const GeoCoordinate north(cancel ? 7700000.0 : 6702500.0, cancel ? 700000.0 : 302500.0, 3067);
    MapTileArea area(server.layer, south, north);
    // Takes six tiles from the area's own grid, so the keys stored are ones the export will ask
    // for. The rest of the area stays empty, which an export has to cope with.
    const QList<MapTile> stored = MapTile::nextTiles(server.layer, area, 6);
    QList<QueuedTile> rows;
    for (const MapTile &tile : stored) {
        // The red value is the number of the row, so the six images differ and a mix-up of keys
        // would show in the bytes.
        rows.append(server.row(tile.lowerLeft().easting, tile.lowerLeft().northing,
                               pngTile(qRgb(rows.size(), 0, 0))));
    }
    QCOMPARE(manager->writeTiles(rows), 6);
    manager->start();

    const QSignalSpy progress(manager, &MapTileDatabaseManager::exportProgress);
    const QSignalSpy finished(manager, &MapTileDatabaseManager::exportFinished);
    const TileExport job {
        BoundingBox(south, north), { *server.layer }, { server.client.name() }, path("export.db")
    };
    manager->exportTiles(job);
    if (cancel) {
        // Two reports prove that the export is past its first one, at 0, and really under way.
        QTRY_VERIFY(progress.size() >= 2);
        manager->cancelExport();
    }
    QTRY_COMPARE(finished.size(), 1);
    // The arguments of exportFinished are checked as success, number of tiles written and a
    // message, in that order.
    QCOMPARE(finished.first().at(0).toBool(), !cancel);
    const int total = progress.first().at(1).toInt();
    QCOMPARE(progress.first().at(0).toInt(), 0);
    if (cancel) {
        // A cancelled export must stop short of the total; reaching it would mean that the cancel
        // had no effect.
        QVERIFY(progress.last().at(0).toInt() < total);
        QVERIFY(finished.first().at(2).toString().startsWith(QLatin1String("Export cancelled")));
        manager->stop();
        delete manager;
        return;
    }
    QCOMPARE(progress.last().at(0).toInt(), total);
    QCOMPARE(finished.first().at(1).toInt(), 6);
    Peer exported(path("export.db"));
    QCOMPARE(exported.tileCount(), 6);
    // Picks the westernmost column and in it the northernmost tile, which is the first that
    // nextTiles() gave. Equal bytes show that the PNG was copied as it was and not encoded again.
    QCOMPARE(exported
                 .value("SELECT tile FROM tiles WHERE lower_left_x = (SELECT MIN(lower_left_x) "
                        "FROM tiles) ORDER BY lower_left_y DESC")
                 .toByteArray(),
             rows.first().png);

    // Again into the same file: nothing new, and the file is not its own destination.
    manager->exportTiles(job);
    QTRY_COMPARE(finished.size(), 2);
    // The count is of new tiles: the six are already in the destination, so the second export
    // succeeds with 0.
    QCOMPARE(finished.at(1).at(1).toInt(), 0);
    TileExport intoItself = job;
    intoItself.destination = path("wms.db");
    manager->exportTiles(intoItself);
    QTRY_COMPARE(finished.size(), 3);
    // Exporting a file into itself is refused and still answered through exportFinished, so the
    // caller is not left waiting. The count below shows that the source kept its six tiles.
    QCOMPARE(finished.at(2).at(0).toBool(), false);
    manager->stop();
    delete manager;
    QCOMPARE(Peer(path("wms.db")).tileCount(), 6);
}

// Starts a QCoreApplication, which gives the event loop that queued signals and the QTRY macros
// need; no display is required. The include after it is needed because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMapTileDatabaseManager)

#include "tst_maptiledatabasemanager.moc"
