#include "tiles/maptiledatabasemanager.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsclient.h"

#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <memory>
#include <utility>

namespace {

// How long a statement waits for a lock held by another connection to the file.
constexpr int BusyTimeoutMs = 5000;
// Rows of the old layout committed together by the migration.
constexpr int MigrationBatch = 3000;

const char CreateWms[]
    = "CREATE TABLE IF NOT EXISTS wms(name CHAR(128) NOT NULL, url CHAR(256), version CHAR(16) "
      "NOT NULL, referer CHAR(256),user_agent CHAR(128), cookie_name CHAR(128), cookie_url "
      "CHAR(256), PRIMARY KEY (name));";
const char CreateLayers[]
    = "CREATE TABLE IF NOT EXISTS layers(wms CHAR(128) NOT NULL, name CHAR(128) NOT NULL, title "
      "CHAR(256), epsg INT NOT NULL, scale_hint_min FLOAT NOT NULL, scale_hint_max FLOAT NOT NULL, "
      "image_format CHAR(16), minx FLOAT, miny FLOAT, maxx FLOAT, maxy FLOAT, PRIMARY KEY "
      "(name,wms) FOREIGN KEY (wms) REFERENCES wms(name));";
const char CreateTiles[]
    = "CREATE TABLE IF NOT EXISTS tiles(wms CHAR(128) NOT NULL, layer CHAR(128) NOT NULL,"
      "lower_left_x FLOAT, lower_left_y FLOAT, scale FLOAT NOT NULL, tile BLOB NOT NULL, style "
      "CHAR(64) DEFAULT '', PRIMARY KEY (wms,layer,lower_left_x,lower_left_y,scale) FOREIGN KEY "
      "(layer) REFERENCES layers(name) FOREIGN KEY (wms) REFERENCES wms(name));";
const char CreateIndex[]
    = "CREATE INDEX IF NOT EXISTS tIndex ON tiles (wms,layer,lower_left_x,lower_left_y,scale);";

const char InsertWms[] = "INSERT INTO wms VALUES(?,?,?,?,?,?,?);";
const char InsertLayer[] = "INSERT INTO layers VALUES(?,?,?,?,?,?,?,?,?,?,?);";
const char InsertTile[] = "INSERT INTO tiles VALUES(?,?,?,?,?,?,?);";
const char SelectTile[] = "SELECT tile FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                          "lower_left_y=? AND scale=? LIMIT 1;";
const char SelectTileExists[] = "SELECT lower_left_x FROM tiles WHERE wms=? AND layer=? AND "
                                "lower_left_x=? AND lower_left_y=? AND scale=? LIMIT 1;";
const char DeleteTile[] = "DELETE FROM tiles WHERE wms=? AND layer=? AND lower_left_x=? AND "
                          "lower_left_y=? AND scale=?;";
const char SelectOldTiles[] = "SELECT layer,lower_left_x,lower_left_y,tile FROM tiles";

// Keys are stored in single precision; every reader and writer rounds the same way.
double single(double value)
{
    return double(float(value));
}

// The layer numbers as the registry stores them: single precision, six decimals.
double registryNumber(double value)
{
    return QString::number(single(value), 'f', 6).toDouble();
}

QString serverName(const Layer *layer)
{
    return layer && layer->wmsClient() ? layer->wmsClient()->name() : QString();
}

struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3 *connection, const char *text, int *result = nullptr)
{
    sqlite3_stmt *statement = nullptr;
    const int rc = sqlite3_prepare_v2(connection, text, -1, &statement, nullptr);
    if (result)
        *result = rc;
    return Statement(rc == SQLITE_OK ? statement : nullptr);
}

int bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// Opens in serialized mode, so that both threads may use one connection.
sqlite3 *openConnection(const QString &fileName, int flags, int *result)
{
    sqlite3 *connection = nullptr;
    *result = sqlite3_open_v2(fileName.toUtf8().constData(), &connection,
                              flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (connection)
        sqlite3_busy_timeout(connection, BusyTimeoutMs);
    return connection;
}

QString errorText(const char *prefix, int code)
{
    return QLatin1String(prefix) + QString::number(code);
}

QString stepErrorText(const char *prefix, int code, sqlite3 *connection)
{
    return errorText(prefix, code) + QLatin1String(" > ")
        + QString::fromUtf8(sqlite3_errmsg(connection)) + QLatin1String(" < ");
}

} // namespace

MapTileDatabaseManager::MapTileDatabaseManager(const QString &fileName)
    : m_fileName(fileName)
{
    // Lookups and answers cross threads carrying tile lists.
    qRegisterMetaType<QList<MapTile *>>();
    connect(this, &MapTileDatabaseManager::insertTilesToDbRequested, this,
            &MapTileDatabaseManager::insertMapTilesToDb);
}

MapTileDatabaseManager::~MapTileDatabaseManager()
{
    shutDown();
}

void MapTileDatabaseManager::shutDown()
{
    // The thread has stopped: a run scheduled for it will not come, so the queue is written here.
    QList<QueuedTile> rows;
    {
        const std::lock_guard<std::mutex> locker(m_queueMutex);
        rows.swap(m_queue);
    }
    if (m_isOpen && !rows.isEmpty())
        insertRows(m_database, rows);
    close();
}

bool MapTileDatabaseManager::open()
{
    if (m_isOpen)
        return true;
    int rc = SQLITE_OK;
    sqlite3 *connection
        = openConnection(m_fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &rc);
    if (rc != SQLITE_OK) {
        emit databaseError(QString::fromUtf8(sqlite3_errmsg(connection)));
        sqlite3_close(connection);
        return false;
    }
    m_database = connection;
    m_isOpen = true;
    return true;
}

bool MapTileDatabaseManager::init()
{
    return open() && createWmsTable() == 0 && createLayersTable() == 0 && createTilesTable() == 0;
}

void MapTileDatabaseManager::close()
{
    if (m_isOpen)
        sqlite3_close(m_database);
    m_database = nullptr;
    m_isOpen = false;
}

sqlite3 *MapTileDatabaseManager::connectionOr(sqlite3 *connection) const
{
    if (connection)
        return connection;
    return m_isOpen ? m_database : nullptr;
}

int MapTileDatabaseManager::execute(sqlite3 *connection, const char *statement)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(connection, statement, nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
        emit databaseError(QString::fromUtf8(error ? error : sqlite3_errstr(rc)));
    sqlite3_free(error);
    return rc == SQLITE_OK ? 0 : 1;
}

int MapTileDatabaseManager::createWmsTable(sqlite3 *connection)
{
    return execute(connectionOr(connection), CreateWms);
}

int MapTileDatabaseManager::createLayersTable(sqlite3 *connection)
{
    return execute(connectionOr(connection), CreateLayers);
}

int MapTileDatabaseManager::createTilesTable(sqlite3 *connection)
{
    sqlite3 *target = connectionOr(connection);
    return execute(target, CreateTiles) == 0 ? execute(target, CreateIndex) : 1;
}

int MapTileDatabaseManager::checkWmsTable()
{
    if (!m_isOpen)
        return 1;
    int rc = SQLITE_OK;
    const Statement statement = prepare(m_database, "PRAGMA table_info(wms);", &rc);
    if (!statement) {
        emit databaseError(errorText("sqlite3_prepare_v2 error: ", rc));
        return 1;
    }
    int result = 1;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 1));
        if (name && qstrcmp(name, "name") == 0)
            result = 0;
    }
    if (rc != SQLITE_DONE)
        emit databaseError(errorText("sqlite3_step error: ", rc));
    return result;
}

bool MapTileDatabaseManager::saveWmsClients(const QList<WMSClient *> &clients, sqlite3 *connection)
{
    sqlite3 *target = connectionOr(connection);
    if (!target)
        return false;
    for (WMSClient *client : clients) {
        if (saveWmsClient(client, target) != 0)
            return false;
    }
    return true;
}

// A row already there counts as success and stays as it was.
int MapTileDatabaseManager::insertRegistryRow(sqlite3 *connection, const char *text,
                                              const QVariantList &values)
{
    int rc = SQLITE_OK;
    const Statement statement = prepare(connection, text, &rc);
    if (statement) {
        for (int i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
            const QVariant &value = values.at(i);
            if (value.type() == QVariant::Int)
                rc = sqlite3_bind_int(statement.get(), i + 1, value.toInt());
            else if (value.type() == QVariant::Double)
                rc = sqlite3_bind_double(statement.get(), i + 1, value.toDouble());
            else
                rc = bindText(statement.get(), i + 1, value.toString());
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_step(statement.get());
    }
    if (rc == SQLITE_DONE || rc == SQLITE_CONSTRAINT)
        return 0;
    emit databaseError(QString::fromUtf8(sqlite3_errmsg(connection)));
    return 1;
}

int MapTileDatabaseManager::saveWmsClient(WMSClient *client, sqlite3 *connection)
{
    const QVariantList row
        = { client->name(),      client->url().toString(), client->version(),  client->referer(),
            client->userAgent(), client->cookieName(),     client->cookieUrl() };
    if (insertRegistryRow(connection, InsertWms, row) != 0)
        return 1;
    for (const Layer *layer : client->layers())
        saveLayer(layer, connection);
    return 0;
}

int MapTileDatabaseManager::saveLayer(const Layer *layer, sqlite3 *connection)
{
    const QVariantList row = { serverName(layer),
                               layer->name(),
                               layer->title(),
                               layer->epsg(),
                               registryNumber(layer->scaleHintMin()),
                               registryNumber(layer->scaleHintMax()),
                               layer->imageFormat(),
                               registryNumber(layer->minx()),
                               registryNumber(layer->miny()),
                               registryNumber(layer->maxx()),
                               registryNumber(layer->maxy()) };
    return insertRegistryRow(connection, InsertLayer, row);
}

bool MapTileDatabaseManager::changeDatabase(QString &path)
{
    path = QUrl::fromUserInput(path).toLocalFile();
    if (path.isEmpty()) {
        emit databaseError(QStringLiteral("database error: not a local file"));
        return false;
    }
    int rc = SQLITE_OK;
    sqlite3 *connection = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &rc);
    if (rc != SQLITE_OK) {
        emit databaseError(QString::fromUtf8(sqlite3_errmsg(connection)));
        sqlite3_close(connection);
        return false;
    }
    if (createWmsTable(connection) != 0 || createLayersTable(connection) != 0
        || createTilesTable(connection) != 0) {
        sqlite3_close(connection);
        return false;
    }
    // The database thread may be in a lookup or an insert run: the switch waits for it there.
    QThread *own = thread();
    if (own != QThread::currentThread() && own->isRunning()) {
        QMetaObject::invokeMethod(
            this, [this, connection, path] { adoptConnection(connection, path); },
            Qt::BlockingQueuedConnection);
    } else {
        adoptConnection(connection, path);
    }
    if (m_tileManager)
        saveWmsClients(m_tileManager->clients());
    return true;
}

void MapTileDatabaseManager::adoptConnection(sqlite3 *connection, const QString &fileName)
{
    close();
    m_database = connection;
    m_fileName = fileName;
    m_isOpen = true;
}

void MapTileDatabaseManager::setTileManager(MapTileManager *manager)
{
    m_tileManager = manager;
    if (manager) {
        connect(manager, &MapTileManager::tilesFromDbRequested, this,
                &MapTileDatabaseManager::requestMapTiles);
    }
}

sqlite3_stmt *MapTileDatabaseManager::prepareLookup(const char *text, const char *context)
{
    int rc = SQLITE_OK;
    Statement statement = prepare(m_database, text, &rc);
    if (!statement)
        emit databaseError(errorText(context, rc));
    return statement.release();
}

bool MapTileDatabaseManager::bindKey(sqlite3_stmt *statement, const MapTile *tile,
                                     const char *context)
{
    int rc = bindText(statement, 1, serverName(tile->layer()));
    if (rc == SQLITE_OK)
        rc = bindText(statement, 2, tile->layer() ? tile->layer()->name() : QString());
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_double(statement, 3, single(tile->lowerLeft().easting));
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_double(statement, 4, single(tile->lowerLeft().northing));
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_double(statement, 5, single(tile->scale()));
    if (rc != SQLITE_OK)
        emit databaseError(errorText(context, rc));
    return rc == SQLITE_OK;
}

// Loads the stored PNG into the tile; a row whose bytes do not decode is as good as none, so
// that the tile is fetched again. The row goes, or it would keep the fetched tile out.
MapTileDatabaseManager::LookupResult MapTileDatabaseManager::lookUp(sqlite3_stmt *statement,
                                                                    MapTile *tile)
{
    LookupResult result = LookupResult::Failed;
    if (bindKey(statement, tile, "sqlite3_bind_double error(get map tiles): ")) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const QByteArray png(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                                 sqlite3_column_bytes(statement, 0));
            tile->loadPng(png, false);
            result = tile->isNull() ? LookupResult::Unfound : LookupResult::Found;
            if (result == LookupResult::Unfound) {
                sqlite3_reset(statement);
                deleteRow(tile);
            }
        } else if (rc == SQLITE_DONE) {
            result = LookupResult::Unfound;
        } else {
            emit databaseError(
                stepErrorText("sqlite3_step error(get map tiles): ", rc, m_database));
        }
    }
    sqlite3_reset(statement);
    return result;
}

void MapTileDatabaseManager::deleteRow(const MapTile *tile)
{
    int rc = SQLITE_OK;
    const Statement statement = prepare(m_database, DeleteTile, &rc);
    if (!statement) {
        emit databaseError(errorText("sqlite3_prepare_v2 error(delete map tile): ", rc));
        return;
    }
    if (bindKey(statement.get(), tile, "sqlite3_bind_double error(delete map tile): ")
        && (rc = sqlite3_step(statement.get())) != SQLITE_DONE) {
        emit databaseError(stepErrorText("sqlite3_step error(delete map tile): ", rc, m_database));
    }
}

void MapTileDatabaseManager::requestMapTiles(QList<MapTile *> maptiles)
{
    QList<MapTile *> found;
    QList<MapTile *> unfound;
    if (!m_isOpen) {
        emit databaseError(QStringLiteral("database error: connection not open"));
        emit requestFinished(found, maptiles);
        return;
    }
    const Statement statement(
        prepareLookup(SelectTile, "sqlite3_prepare_v2 error(get map tiles): "));
    if (!statement) {
        emit requestFinished(found, maptiles);
        return;
    }
    for (MapTile *tile : qAsConst(maptiles)) {
        if (lookUp(statement.get(), tile) == LookupResult::Found)
            found.append(tile);
        else
            unfound.append(tile);
    }
    emit requestFinished(found, unfound);
}

bool MapTileDatabaseManager::getTile(MapTile *tile)
{
    if (!m_isOpen)
        return false;
    const Statement statement(
        prepareLookup(SelectTile, "sqlite3_prepare_v2 error(get map tiles): "));
    return statement && lookUp(statement.get(), tile) == LookupResult::Found;
}

QPair<QList<MapTile *>, QList<MapTile *>>
MapTileDatabaseManager::readTiles(const QList<MapTile *> &tiles)
{
    QPair<QList<MapTile *>, QList<MapTile *>> result;
    if (!m_isOpen || tiles.isEmpty())
        return result;
    const Statement statement(
        prepareLookup(SelectTile, "sqlite3_prepare_v2 error(get map tiles): "));
    if (!statement)
        return result;
    for (MapTile *tile : tiles) {
        switch (lookUp(statement.get(), tile)) {
        case LookupResult::Found:
            result.first.append(tile);
            break;
        case LookupResult::Unfound:
            result.second.append(tile);
            break;
        case LookupResult::Failed:
            break;
        }
    }
    return result;
}

QList<QueuedTile> MapTileDatabaseManager::storedRows(const QList<MapTile *> &tiles)
{
    QList<QueuedTile> rows;
    if (!m_isOpen || tiles.isEmpty())
        return rows;
    const Statement statement(
        prepareLookup(SelectTile, "sqlite3_prepare_v2 error(get map tiles): "));
    if (!statement)
        return rows;
    for (const MapTile *tile : tiles) {
        if (bindKey(statement.get(), tile, "sqlite3_bind_double error(get map tiles): ")
            && sqlite3_step(statement.get()) == SQLITE_ROW) {
            QueuedTile row;
            row.png = QByteArray(static_cast<const char *>(sqlite3_column_blob(statement.get(), 0)),
                                 sqlite3_column_bytes(statement.get(), 0));
            row.wms = serverName(tile->layer());
            row.layer = tile->layer()->name();
            row.lowerLeft = tile->lowerLeft();
            row.scale = tile->scale();
            rows.append(row);
        }
        sqlite3_reset(statement.get());
    }
    return rows;
}

QList<MapTile *> MapTileDatabaseManager::missingTiles(const QList<MapTile *> &tiles)
{
    QList<MapTile *> missing;
    if (!m_isOpen || tiles.isEmpty())
        return missing;
    const Statement statement(
        prepareLookup(SelectTileExists, "sqlite3_prepare_v2 error(map tiles exists): "));
    if (!statement)
        return missing;
    for (MapTile *tile : tiles) {
        if (bindKey(statement.get(), tile, "sqlite3_bind_double error(get map tiles): ")
            && sqlite3_step(statement.get()) != SQLITE_ROW)
            missing.append(tile);
        sqlite3_reset(statement.get());
    }
    return missing;
}

bool MapTileDatabaseManager::tileExists(MapTile *tile)
{
    if (!m_isOpen)
        return false;
    const Statement statement(prepareLookup(SelectTileExists, "sqlite3_prepare_v2 error: "));
    return statement && bindKey(statement.get(), tile, "sqlite3_bind_double error(get map tiles): ")
        && sqlite3_step(statement.get()) == SQLITE_ROW;
}

void MapTileDatabaseManager::queueTile(const QByteArray &png, const QString &wms,
                                       const QString &layer, const ProjectedPoint &lowerLeft,
                                       double scale)
{
    bool schedule = false;
    {
        const std::lock_guard<std::mutex> locker(m_queueMutex);
        m_queue.append({ png, wms, layer, lowerLeft, scale });
        schedule = !std::exchange(m_runScheduled, true);
    }
    if (schedule)
        emit insertTilesToDbRequested();
}

// Takes the queue until it stays empty; every batch is one transaction. Tiles that could not be
// committed go back to the front of the queue and wait for the next queueTile.
void MapTileDatabaseManager::insertMapTilesToDb()
{
    for (;;) {
        QList<QueuedTile> rows;
        {
            const std::lock_guard<std::mutex> locker(m_queueMutex);
            rows.swap(m_queue);
            if (rows.isEmpty() || !m_isOpen) {
                m_runScheduled = false;
                m_queue = rows;
                return;
            }
        }
        if (insertRows(m_database, rows) < 0) {
            const std::lock_guard<std::mutex> locker(m_queueMutex);
            m_queue = rows + m_queue;
            m_runScheduled = false;
            return;
        }
    }
}

int MapTileDatabaseManager::writeTiles(const QList<QueuedTile> &rows)
{
    if (!m_isOpen)
        return -1;
    return insertRows(m_database, rows);
}

// One transaction for all rows. Rows whose key is stored already are skipped; a row that fails
// otherwise is reported and skipped. Returns the rows committed, or -1 when BEGIN or COMMIT
// failed (then nothing of the rows is stored and the transaction is closed).
int MapTileDatabaseManager::insertRows(sqlite3 *connection, const QList<QueuedTile> &rows)
{
    int rc = sqlite3_exec(connection, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        emit databaseError(errorText("sqlite3_exec(begin) error(insert map tiles): ", rc));
        return -1;
    }
    int written = 0;
    const Statement statement = prepare(connection, InsertTile, &rc);
    if (!statement) {
        emit databaseError(errorText("sqlite3_prepare_v2 error(insert map tiles): ", rc));
    }
    for (int i = 0; statement && i < rows.size(); ++i) {
        const QueuedTile &row = rows.at(i);
        sqlite3_stmt *insert = statement.get();
        rc = bindText(insert, 1, row.wms);
        if (rc == SQLITE_OK)
            rc = bindText(insert, 2, row.layer);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_double(insert, 3, single(row.lowerLeft.easting));
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_double(insert, 4, single(row.lowerLeft.northing));
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_double(insert, 5, single(row.scale));
        // The bytes live in rows until after the commit.
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_blob(insert, 6, row.png.constData(), row.png.size(), SQLITE_STATIC);
        if (rc != SQLITE_OK) {
            emit databaseError(errorText("sqlite3_bind error(insert map tiles): ", rc));
        } else if ((rc = sqlite3_step(insert)) == SQLITE_DONE) {
            ++written;
        } else if (rc != SQLITE_CONSTRAINT) {
            emit databaseError(
                stepErrorText("sqlite3_step error(insert map tiles): ", rc, connection));
        }
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    rc = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        emit databaseError(errorText("sqlite3_exec(commit) error(insert map tiles): ", rc));
        // A failed COMMIT can leave the transaction open, and every later BEGIN would fail.
        if (sqlite3_get_autocommit(connection) == 0)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
        return -1;
    }
    return written;
}

int MapTileDatabaseManager::copyTiles(const QString &oldFileName, const QString &newFileName,
                                      const QList<WMSClient *> &clients,
                                      const QMap<QString, OldLayerEntry> &oldLayers)
{
    int rc = SQLITE_OK;
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> oldDb(
        openConnection(oldFileName, SQLITE_OPEN_READONLY, &rc), sqlite3_close);
    if (rc != SQLITE_OK)
        return -1;
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> newDb(
        openConnection(newFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &rc),
        sqlite3_close);
    if (rc != SQLITE_OK)
        return -1;
    if (createWmsTable(newDb.get()) != 0 || createLayersTable(newDb.get()) != 0
        || createTilesTable(newDb.get()) != 0 || !saveWmsClients(clients, newDb.get()))
        return -1;
    const Statement query = prepare(oldDb.get(), SelectOldTiles, &rc);
    if (!query)
        return -1;

    int copied = 0;
    QList<QueuedTile> batch;
    const auto commitBatch = [&] {
        const int written = insertRows(newDb.get(), batch);
        batch.clear();
        if (written < 0)
            return false;
        copied += written;
        return true;
    };
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(query.get(), 0));
        const auto entry = oldLayers.constFind(QString::fromUtf8(name));
        if (entry == oldLayers.constEnd() || !entry->layer)
            continue;
        QueuedTile row;
        row.wms = serverName(entry->layer);
        row.layer = entry->layer->name();
        row.lowerLeft.easting = sqlite3_column_int(query.get(), 1);
        row.lowerLeft.northing = sqlite3_column_int(query.get(), 2);
        row.scale = entry->scale;
        row.png = QByteArray(static_cast<const char *>(sqlite3_column_blob(query.get(), 3)),
                             sqlite3_column_bytes(query.get(), 3));
        batch.append(row);
        if (batch.size() == MigrationBatch && !commitBatch())
            return copied;
    }
    if (rc != SQLITE_DONE)
        emit databaseError(stepErrorText("sqlite3_step error: ", rc, oldDb.get()));
    if (!batch.isEmpty())
        commitBatch();
    return copied;
}
