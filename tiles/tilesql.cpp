/*
 * Holds the SQL of the tile tables and the SQLite steps for opening, binding, reading and writing,
 * which work on the connection they are given and keep no state of their own. Lookups, inserts and
 * deletes send a key through bindKey, so that its numbers are rounded alike and compare equal. The
 * open functions return a raw connection that the caller must close. writeRows puts a whole list
 * into one transaction, while lookUp runs a statement that the caller has prepared and keeps.
 */
#include "tiles/tilesql.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "tiles/wmsclient.h"

#include <QUrl>

#include <sqlite3.h>

#include <utility>

namespace TileSql {

namespace {

// SQLite keeps a FLOAT column in double precision, so the rounding must happen here: 0.1 becomes
// 0.10000000149..., and a key bound as plain 0.1 would not equal the stored one.
double single(double value)
{
    return double(float(value));
}

} // namespace

const char CreateWms[]
    = "CREATE TABLE IF NOT EXISTS wms(name CHAR(128) NOT NULL, url CHAR(256), version CHAR(16) "
      "NOT NULL, referer CHAR(256),user_agent CHAR(128), cookie_name CHAR(128), cookie_url "
      "CHAR(256), PRIMARY KEY (name));";
const char CreateLayers[]
    = "CREATE TABLE IF NOT EXISTS layers(wms CHAR(128) NOT NULL, name CHAR(128) NOT NULL, title "
      "CHAR(256), epsg INT NOT NULL, scale_hint_min FLOAT NOT NULL, scale_hint_max FLOAT NOT NULL, "
      "image_format CHAR(16), minx FLOAT, miny FLOAT, maxx FLOAT, maxy FLOAT, PRIMARY KEY "
      "(name,wms) FOREIGN KEY (wms) REFERENCES wms(name));";
// The style is no part of the key: one tile is stored for each server, layer, corner and scale.
const char CreateTiles[]
    = "CREATE TABLE IF NOT EXISTS tiles(wms CHAR(128) NOT NULL, layer CHAR(128) NOT NULL,"
      "lower_left_x FLOAT, lower_left_y FLOAT, scale FLOAT NOT NULL, tile BLOB NOT NULL, style "
      "CHAR(64) DEFAULT '', PRIMARY KEY (wms,layer,lower_left_x,lower_left_y,scale) FOREIGN KEY "
      "(layer) REFERENCES layers(name) FOREIGN KEY (wms) REFERENCES wms(name));";
const char CreateIndex[]
    = "CREATE INDEX IF NOT EXISTS tIndex ON tiles (wms,layer,lower_left_x,lower_left_y,scale);";

// A registry row is written once: a row already there stays as it was.
const char InsertWms[] = "INSERT OR IGNORE INTO wms VALUES(?,?,?,?,?,?,?);";
const char InsertLayer[] = "INSERT OR IGNORE INTO layers VALUES(?,?,?,?,?,?,?,?,?,?,?);";
// The order of the parameters is that of bindKey; the existence query and the deletion follow it
// too.
const char SelectTile[] = "SELECT tile FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                          "lower_left_y=? AND scale=? LIMIT 1;";
const char SelectTileExists[] = "SELECT lower_left_x FROM tiles WHERE wms=? AND layer=? AND "
                                "lower_left_x=? AND lower_left_y=? AND scale=? LIMIT 1;";
const char DeleteTile[] = "DELETE FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                          "lower_left_y=? AND scale=?;";
// copyTiles reads these columns by position, so their order must not change.
const char SelectOldTiles[] = "SELECT layer,lower_left_x,lower_left_y,tile FROM tiles";

namespace {

// A plain INSERT, so that a key already stored ends in SQLITE_CONSTRAINT, which writeRows takes as
// a skipped row. Parameters 1 to 5 come from bindKey, 6 is the PNG, and 7 stays unbound and is
// stored as NULL.
const char InsertTile[] = "INSERT INTO tiles VALUES(?,?,?,?,?,?,?);";

} // namespace

void StatementDeleter::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

void ConnectionCloser::operator()(sqlite3 *connection) const
{
    // sqlite3_close refuses while a statement of the connection is not finalized, so a Statement
    // must be destroyed before its Connection: declare it later in the same scope.
    sqlite3_close(connection);
}

Statement prepare(sqlite3 *connection, const char *text)
{
    sqlite3_stmt *statement = nullptr;
    // On failure the statement stays null, and the connection keeps the reason for errorOf.
    sqlite3_prepare_v2(connection, text, -1, &statement, nullptr);
    return Statement(statement);
}

int bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as utf8 is gone on return. A null QString is
    // bound as empty text, not as NULL.
    return sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

int bindKey(sqlite3_stmt *statement, const QueuedTile &key)
{
    int rc = bindText(statement, 1, key.wms);
    if (rc == SQLITE_OK)
        rc = bindText(statement, 2, key.layer);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_double(statement, 3, single(key.lowerLeft.easting));
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_double(statement, 4, single(key.lowerLeft.northing));
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_double(statement, 5, single(key.scale));
    return rc;
}

QByteArray columnBytes(sqlite3_stmt *statement, int column)
{
    // The pointer from SQLite is valid only until the next step or reset; the QByteArray takes a
    // copy.
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                      sqlite3_column_bytes(statement, column));
}

QString errorOf(sqlite3 *connection)
{
    return QString::fromUtf8(sqlite3_errmsg(connection));
}

double registryNumber(double value)
{
    // The trip through text drops the digits that single precision adds: 0.1 becomes
    // 0.10000000149..., then "0.100000", then 0.1.
    return QString::number(single(value), 'f', 6).toDouble();
}

QueuedTile keyOf(const MapTile &tile)
{
    const Layer *layer = tile.layer();
    // A tile without a layer, or a layer without a server, gets an empty name instead.
    const WMSClient *server = layer ? layer->wmsClient() : nullptr;
    return { {},
             server ? server->name() : QString(),
             layer ? layer->name() : QString(),
             tile.lowerLeft(),
             tile.scale() };
}

int tileSizeOf(const MapTile &tile)
{
    return tile.layer() ? tile.layer()->tileSize() : 256;
}

sqlite3 *openConnection(const QString &fileName, int flags, QString *error)
{
    sqlite3 *connection = nullptr;
    const int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &connection,
                                   flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually returns a connection even when the open fails. It holds the message and must
    // still be closed; without one, only the code can be put into words.
    if (rc != SQLITE_OK) {
        *error = connection ? errorOf(connection) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(connection);
        return nullptr;
    }
    sqlite3_busy_timeout(connection, BusyTimeoutMs);
    return connection;
}

sqlite3 *openUnchangeable(const QString &fileName, QString *error)
{
    // The path becomes an encoded URI so that a ? in a file name is not read as the start of the
    // query. SQLITE_OPEN_URI is needed for the query to count at all.
    QUrl uri = QUrl::fromLocalFile(fileName);
    uri.setQuery(QStringLiteral("immutable=1"));
    return openConnection(QString::fromUtf8(uri.toEncoded()),
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
}

sqlite3 *openTileFile(const QString &fileName, QString *error)
{
    sqlite3 *connection
        = openConnection(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    const char *const statements[] = { CreateWms, CreateLayers, CreateTiles, CreateIndex };
    for (int i = 0; connection && i < 4; ++i) {
        if (sqlite3_exec(connection, statements[i], nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = errorOf(connection);
            // The null connection also ends the loop, so the first failure is the one in error.
            sqlite3_close(std::exchange(connection, nullptr));
        }
    }
    return connection;
}

bool canRead(sqlite3 *connection, int *rc)
{
    *rc = sqlite3_exec(connection, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                       nullptr);
    return *rc == SQLITE_OK;
}

bool isReadOnlyPlace(int rc)
{
    // Extended codes carry the primary one in their low byte: SQLITE_READONLY_DIRECTORY is 1544,
    // and 1544 & 0xff is 8, SQLITE_READONLY.
    const int primary = rc & 0xff;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM;
}

void useWriteAheadLog(sqlite3 *connection)
{
    // The mode is recorded in the file and stays for later connections.
    sqlite3_exec(connection, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
}

bool isBusy(int rc)
{
    // SQLITE_BUSY_SNAPSHOT, 517, is reduced to 5, SQLITE_BUSY, in the same way.
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {

// A failed step or COMMIT can leave the transaction open, and every later BEGIN would fail.
WrittenRows rolledBack(sqlite3 *connection, WrittenRows result)
{
    // In autocommit mode SQLite has already rolled back, and a ROLLBACK would itself be an error.
    if (sqlite3_get_autocommit(connection) == 0)
        sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    result.count = -1;
    return result;
}

} // namespace

WrittenRows writeRows(sqlite3 *connection, const QList<QueuedTile> &rows)
{
    WrittenRows result;
    // The first failure is the cause; what follows it (a COMMIT after SQLite rolled back) is not.
    const auto fail = [&result, connection](int rc) {
        if (result.failure != SQLITE_OK)
            return;
        result.failure = rc;
        result.error = errorOf(connection);
    };
    // IMMEDIATE takes the write lock here, so waiting for another writer, or giving up on it,
    // happens before a row is touched.
    int rc = sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        return result;
    }
    int written = 0;
    // Without the statement no row is tried; the COMMIT still closes the transaction, and count is
    // 0 with failure set.
    const Statement statement = prepare(connection, InsertTile);
    if (!statement)
        fail(sqlite3_errcode(connection));
    for (int i = 0; statement && i < rows.size(); ++i) {
        const QueuedTile &row = rows.at(i);
        sqlite3_stmt *insert = statement.get();
        rc = bindKey(insert, row);
        // The bytes live in rows until after the commit.
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_blob(insert, 6, row.png.constData(), row.png.size(), SQLITE_STATIC);
        if (rc != SQLITE_OK) {
            // This row's own fault, such as a blob too big: the others are still written.
            fail(rc);
        } else if ((rc = sqlite3_step(insert)) == SQLITE_DONE) {
            ++written;
        } else if (rc != SQLITE_CONSTRAINT) {
            // The file refuses (full disk, I/O error): SQLite may have rolled back already,
            // and later rows would be written outside the transaction.
            fail(rc);
            // The statement is reset first, so that it is no longer active when the transaction is
            // rolled back.
            sqlite3_reset(insert);
            return rolledBack(connection, result);
        }
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    rc = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        return rolledBack(connection, result);
    }
    // Of five rows with two stored already, count is 3 and failure stays SQLITE_OK.
    result.count = written;
    return result;
}

Lookup lookUp(sqlite3_stmt *statement, const QueuedTile &key, int tileSize, QImage *image)
{
    // Failed stands for a key that could not be bound and for a step that ended in neither a row
    // nor the end, a held lock among them.
    Lookup result = Lookup::Failed;
    if (bindKey(statement, key) == SQLITE_OK) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            QString refused;
            *image = MapTile::decodePng(columnBytes(statement, 0), tileSize, &refused);
            result = image->isNull() ? Lookup::Broken : Lookup::Found;
        } else if (rc == SQLITE_DONE) {
            result = Lookup::Unfound;
        }
    }
    // The reset ends the read, which would otherwise keep its lock or snapshot, and readies the
    // statement for the next key.
    sqlite3_reset(statement);
    return result;
}

} // namespace TileSql
