#include "tiles/maptiledatabasemanager.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/maptilearea.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsclient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace {

// How long a statement waits for a lock held by another connection to the file.
constexpr int BusyTimeoutMs = 5000;
// Rows of the old layout committed together by the migration.
constexpr int MigrationBatch = 3000;
// Tiles an export reads and writes per batch; lookups are answered between batches.
constexpr int ExportBatch = 200;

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

// A registry row is written once: a row already there stays as it was.
const char InsertWms[] = "INSERT OR IGNORE INTO wms VALUES(?,?,?,?,?,?,?);";
const char InsertLayer[] = "INSERT OR IGNORE INTO layers VALUES(?,?,?,?,?,?,?,?,?,?,?);";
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

// The key columns of a tile, without its bytes.
QueuedTile keyOf(const MapTile *tile)
{
    const Layer *layer = tile->layer();
    return {
        {}, serverName(layer), layer ? layer->name() : QString(), tile->lowerLeft(), tile->scale()
    };
}

struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3 *connection, const char *text)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(connection, text, -1, &statement, nullptr);
    return Statement(statement);
}

int bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// Binds the five key columns from parameter 1 on.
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
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                      sqlite3_column_bytes(statement, column));
}

QString errorOf(sqlite3 *connection)
{
    return QString::fromUtf8(sqlite3_errmsg(connection));
}

// Serialized mode, so that the connection may be handed between threads. The text of a failure
// goes to error.
sqlite3 *openConnection(const QString &fileName, int flags, QString *error)
{
    sqlite3 *connection = nullptr;
    const int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &connection,
                                   flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *error = connection ? errorOf(connection) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(connection);
        return nullptr;
    }
    sqlite3_busy_timeout(connection, BusyTimeoutMs);
    return connection;
}

// The actual open is deferred to the first statement: this makes it happen.
bool canRead(sqlite3 *connection, int *rc)
{
    *rc = sqlite3_exec(connection, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                       nullptr);
    return *rc == SQLITE_OK;
}

// A file that cannot be written, or whose folder cannot hold its journal or log, reads as it
// is, with no lock: nobody can change it there either.
bool isReadOnlyPlace(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM;
}

sqlite3 *openUnchangeable(const QString &fileName, QString *error)
{
    QUrl uri = QUrl::fromLocalFile(fileName);
    uri.setQuery(QStringLiteral("immutable=1"));
    return openConnection(QString::fromUtf8(uri.toEncoded()),
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
}

// A connection to a file of the current layout, made when missing; null with error set when
// the file does not open or its tables cannot be made.
sqlite3 *openTileFile(const QString &fileName, QString *error)
{
    sqlite3 *connection
        = openConnection(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    const char *const statements[] = { CreateWms, CreateLayers, CreateTiles, CreateIndex };
    for (int i = 0; connection && i < 4; ++i) {
        if (sqlite3_exec(connection, statements[i], nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = errorOf(connection);
            sqlite3_close(std::exchange(connection, nullptr));
        }
    }
    return connection;
}

// Readers then never wait for the writer. A folder that cannot hold the log keeps the file in
// its own mode, which still reads.
void useWriteAheadLog(sqlite3 *connection)
{
    sqlite3_exec(connection, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
}

// Another connection holds the write lock: the same work may succeed later.
bool isBusy(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int tileSizeOf(const MapTile *tile)
{
    return tile->layer() ? tile->layer()->tileSize() : 256;
}

using ConnectionCloser = int (*)(sqlite3 *);
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// What became of rows written in one transaction: count is -1 when nothing was committed; the
// latest failure, also of a single row, is in failure and error.
struct WrittenRows
{
    int count = -1;
    int failure = SQLITE_OK;
    QString error;
};

// One transaction for all rows, taking the write lock at once. Rows whose key is stored already
// are skipped; a row that fails otherwise is skipped. After a failed BEGIN or COMMIT nothing of
// the rows is stored and the transaction is closed.
WrittenRows writeRows(sqlite3 *connection, const QList<QueuedTile> &rows)
{
    WrittenRows result;
    const auto fail = [&result, connection](int rc) {
        result.failure = rc;
        result.error = errorOf(connection);
    };
    int rc = sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        return result;
    }
    int written = 0;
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
        if (rc == SQLITE_OK)
            rc = sqlite3_step(insert);
        if (rc == SQLITE_DONE)
            ++written;
        else if (rc != SQLITE_CONSTRAINT)
            fail(rc);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    rc = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        // A failed COMMIT can leave the transaction open, and every later BEGIN would fail.
        if (sqlite3_get_autocommit(connection) == 0)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
        return result;
    }
    result.count = written;
    return result;
}

} // namespace

// An export under way: its job, the walk over the area of the current layer and the
// destination's connection.
struct MapTileDatabaseManager::ExportRun
{
    explicit ExportRun(TileExport exported)
        : job(std::move(exported))
    {
        for (const Layer &layer : qAsConst(job.layers)) {
            const MapTileArea whole(&layer, job.bounds.lowerLeft(), job.bounds.upperRight());
            total += whole.rows * whole.cols;
        }
    }

    TileExport job;
    Connection destination { nullptr, sqlite3_close };
    int layerIndex = -1;
    std::optional<MapTileArea> area;
    int total = 0;
    int done = 0;
    int written = 0;
};

MapTileDatabaseManager::MapTileDatabaseManager(const QString &fileName)
    : m_calls(new CallQueue(this))
    , m_fileName(fileName)
{
    // For the signals' receivers that queue them.
    qRegisterMetaType<QList<MapTile *>>();
    qRegisterMetaType<QList<QueuedTile>>();
    qRegisterMetaType<TileExport>();
    // A child, so that it moves to the manager's thread along with it.
    m_insertWindow.setParent(this);
    m_insertWindow.setSingleShot(true);
    m_insertWindow.setInterval(InsertWindowMs);
    connect(&m_insertWindow, &QTimer::timeout, this, &MapTileDatabaseManager::insertMapTilesToDb);
    connect(this, &MapTileDatabaseManager::insertTilesToDbRequested, this,
            &MapTileDatabaseManager::openInsertWindow);
    connect(this, &MapTileDatabaseManager::insertBatchFull, this,
            &MapTileDatabaseManager::insertMapTilesToDb);
}

MapTileDatabaseManager::~MapTileDatabaseManager()
{
    shutDown();
    const std::lock_guard<std::mutex> locker(m_lookupMutex);
    qDeleteAll(m_lookups);
}

QString MapTileDatabaseManager::fileName() const
{
    const std::lock_guard<std::mutex> locker(m_stateMutex);
    return m_fileName;
}

QString MapTileDatabaseManager::lastError() const
{
    const std::lock_guard<std::mutex> locker(m_stateMutex);
    return m_lastError;
}

void MapTileDatabaseManager::report(Failure kind, const QString &detail)
{
    const QString text = failureText(kind, fileName(), detail);
    bool shown = false;
    {
        const std::lock_guard<std::mutex> locker(m_stateMutex);
        m_lastError = text;
        shown = m_failuresShown.contains(int(kind));
        m_failuresShown.insert(int(kind));
    }
    if (!shown)
        announceError(text);
}

void MapTileDatabaseManager::announceError(const QString &text)
{
    answer([this, text] { emit databaseError(text); });
}

void MapTileDatabaseManager::runOnOwnThread(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        m_calls->post(std::move(call));
}

void MapTileDatabaseManager::answer(std::function<void()> emitSignal)
{
    if (QThread::currentThread() == m_answers.thread())
        emitSignal();
    else
        m_answers.post(std::move(emitSignal));
}

void MapTileDatabaseManager::deliverAnswers()
{
    QCoreApplication::sendPostedEvents(&m_answers, QEvent::MetaCall);
}

QString MapTileDatabaseManager::failureText(Failure kind, const QString &file,
                                            const QString &detail)
{
    switch (kind) {
    case Failure::Open:
        return tr("The tile database %1 could not be opened: %2").arg(file, detail);
    case Failure::Layout:
        return tr("The tables of the tile database %1 could not be made: %2").arg(file, detail);
    case Failure::Registry:
        return tr("The map servers could not be recorded in the tile database %1: %2")
            .arg(file, detail);
    case Failure::Read:
        return tr("Tiles could not be read from the tile database %1: %2").arg(file, detail);
    case Failure::Store:
        return tr("Tiles could not be stored in the tile database %1: %2").arg(file, detail);
    case Failure::Remove:
        return tr("A broken tile could not be removed from the tile database %1: %2")
            .arg(file, detail);
    }
    return detail;
}

void MapTileDatabaseManager::shutDown()
{
    if (m_export)
        finishExport(false, tr("The export was stopped: Zorvi quit."));
    // The thread has stopped: a run scheduled for it will not come, so the queue is written here.
    QList<QueuedTile> rows;
    {
        const std::lock_guard<std::mutex> locker(m_queueMutex);
        rows.swap(m_queue);
    }
    if (m_isOpen && !rows.isEmpty())
        insertRows(rows);
    close();
}

bool MapTileDatabaseManager::open()
{
    if (m_isOpen)
        return true;
    const QString file = fileName();
    QString error;
    sqlite3 *connection = openConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    int rc = SQLITE_OK;
    m_readOnly = false;
    if (connection && !canRead(connection, &rc) && isReadOnlyPlace(rc) && QFileInfo::exists(file)) {
        // The stored tiles still show; every store reports the file as read-only.
        sqlite3_close(connection);
        connection = openUnchangeable(file, &error);
        m_readOnly = connection != nullptr;
    }
    if (!connection) {
        report(Failure::Open, error);
        return false;
    }
    m_database = connection;
    m_isOpen = true;
    return true;
}

// The log is switched on here, not in open: the start-up's check of an old file's layout must
// leave the file as it was.
bool MapTileDatabaseManager::init()
{
    if (!open())
        return false;
    if (!m_readOnly)
        useWriteAheadLog(m_database);
    return createWmsTable() && createLayersTable() && createTilesTable();
}

void MapTileDatabaseManager::close()
{
    sqlite3_finalize(std::exchange(m_lookupStatement, nullptr));
    if (m_isOpen)
        sqlite3_close(m_database);
    m_database = nullptr;
    m_isOpen = false;
    sqlite3_close(std::exchange(m_reader, nullptr));
    m_readerFileName.clear();
}

sqlite3 *MapTileDatabaseManager::connectionOr(sqlite3 *connection) const
{
    if (connection)
        return connection;
    return m_isOpen ? m_database : nullptr;
}

bool MapTileDatabaseManager::execute(sqlite3 *connection, const char *statement, Failure kind)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(connection, statement, nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
        report(kind, QString::fromUtf8(error ? error : sqlite3_errstr(rc)));
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

bool MapTileDatabaseManager::createWmsTable(sqlite3 *connection)
{
    return execute(connectionOr(connection), CreateWms, Failure::Layout);
}

bool MapTileDatabaseManager::createLayersTable(sqlite3 *connection)
{
    return execute(connectionOr(connection), CreateLayers, Failure::Layout);
}

bool MapTileDatabaseManager::createTilesTable(sqlite3 *connection)
{
    sqlite3 *target = connectionOr(connection);
    return execute(target, CreateTiles, Failure::Layout)
        && execute(target, CreateIndex, Failure::Layout);
}

int MapTileDatabaseManager::checkWmsTable()
{
    if (!m_isOpen)
        return 1;
    const Statement statement = prepare(m_database, "PRAGMA table_info(wms);");
    if (!statement) {
        report(Failure::Read, errorOf(m_database));
        return 1;
    }
    int result = 1;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 1));
        if (name && qstrcmp(name, "name") == 0)
            result = 0;
    }
    if (rc != SQLITE_DONE)
        report(Failure::Read, errorOf(m_database));
    return result;
}

bool MapTileDatabaseManager::saveWmsClients(const QList<WMSClient *> &clients, sqlite3 *connection)
{
    sqlite3 *target = connectionOr(connection);
    if (!target)
        return false;
    if (!execute(target, "BEGIN IMMEDIATE", Failure::Registry))
        return false;
    if (!saveRegistryRows(clients, target)) {
        sqlite3_exec(target, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (execute(target, "COMMIT", Failure::Registry))
        return true;
    if (sqlite3_get_autocommit(target) == 0)
        sqlite3_exec(target, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// Inside the caller's transaction. A layer row that fails is reported and skipped.
bool MapTileDatabaseManager::saveRegistryRows(const QList<WMSClient *> &clients,
                                              sqlite3 *connection)
{
    const Statement server = prepare(connection, InsertWms);
    const Statement layerRow = prepare(connection, InsertLayer);
    if (!server || !layerRow) {
        report(Failure::Registry, errorOf(connection));
        return false;
    }
    const auto done = [this, connection](sqlite3_stmt *statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (rc == SQLITE_DONE)
            return true;
        report(Failure::Registry, errorOf(connection));
        return false;
    };
    for (const WMSClient *client : clients) {
        sqlite3_stmt *row = server.get();
        bindText(row, 1, client->name());
        bindText(row, 2, client->url().toString());
        bindText(row, 3, client->version());
        bindText(row, 4, client->referer());
        bindText(row, 5, client->userAgent());
        bindText(row, 6, client->cookieName());
        bindText(row, 7, client->cookieUrl());
        if (!done(row))
            return false;
        for (const Layer *layer : client->layers()) {
            sqlite3_stmt *insert = layerRow.get();
            bindText(insert, 1, client->name());
            bindText(insert, 2, layer->name());
            bindText(insert, 3, layer->title());
            sqlite3_bind_int(insert, 4, layer->epsg());
            sqlite3_bind_double(insert, 5, registryNumber(layer->scaleHintMin()));
            sqlite3_bind_double(insert, 6, registryNumber(layer->scaleHintMax()));
            bindText(insert, 7, layer->imageFormat());
            sqlite3_bind_double(insert, 8, registryNumber(layer->minx()));
            sqlite3_bind_double(insert, 9, registryNumber(layer->miny()));
            sqlite3_bind_double(insert, 10, registryNumber(layer->maxx()));
            sqlite3_bind_double(insert, 11, registryNumber(layer->maxy()));
            done(insert);
        }
    }
    return true;
}

bool MapTileDatabaseManager::changeDatabase(QString &path)
{
    if (QThread::currentThread() != thread() && thread()->isRunning()) {
        // A promise rather than a blocking queued call: its hand-over is one that
        // ThreadSanitizer sees.
        std::promise<QPair<bool, QString>> answer;
        {
            const std::lock_guard<std::mutex> locker(m_stateMutex);
            m_changeAnswer = &answer;
        }
        m_calls->post([this, path] { changeDatabaseHere(path); });
        const QPair<bool, QString> result = answer.get_future().get();
        path = result.second;
        return result.first;
    }
    path = QUrl::fromUserInput(path).toLocalFile();
    if (path.isEmpty()) {
        announceError(tr("A tile database must be a local file."));
        return false;
    }
    if (m_export) {
        announceError(tr("The tile database cannot change while tiles are exported."));
        return false;
    }
    QString error;
    sqlite3 *connection = openTileFile(path, &error);
    if (!connection) {
        announceError(failureText(Failure::Open, path, error));
        return false;
    }
    useWriteAheadLog(connection);
    m_readOnly = false;
    adoptConnection(connection, path);
    if (m_tileManager)
        saveWmsClients(m_tileManager->clients());
    return true;
}

void MapTileDatabaseManager::changeDatabaseHere(QString path)
{
    const bool changed = changeDatabase(path);
    std::promise<QPair<bool, QString>> *answer = nullptr;
    {
        const std::lock_guard<std::mutex> locker(m_stateMutex);
        answer = std::exchange(m_changeAnswer, nullptr);
    }
    answer->set_value({ changed, path });
}

// The tiles still queued belong to the file they were downloaded for.
void MapTileDatabaseManager::adoptConnection(sqlite3 *connection, const QString &fileName)
{
    writeQueue(true);
    sqlite3_finalize(std::exchange(m_lookupStatement, nullptr));
    if (m_isOpen)
        sqlite3_close(m_database);
    m_database = connection;
    m_isOpen = true;
    const std::lock_guard<std::mutex> locker(m_stateMutex);
    m_fileName = fileName;
    m_failuresShown.clear();
}

void MapTileDatabaseManager::setTileManager(MapTileManager *manager)
{
    m_tileManager = manager;
    if (manager) {
        // Called where the broker asks, so that the tiles cross over the call queue.
        connect(manager, &MapTileManager::tilesFromDbRequested, this,
                &MapTileDatabaseManager::requestMapTiles, Qt::DirectConnection);
    }
}

// Opened on first use, and again after the file has changed.
sqlite3 *MapTileDatabaseManager::readConnection()
{
    const QString file = fileName();
    if (m_reader && m_readerFileName == file)
        return m_reader;
    sqlite3_close(std::exchange(m_reader, nullptr));
    QString error;
    m_reader = m_readOnly ? openUnchangeable(file, &error)
                          : openConnection(file, SQLITE_OPEN_READONLY, &error);
    if (!m_reader) {
        report(Failure::Read, error);
        return nullptr;
    }
    m_readerFileName = file;
    return m_reader;
}

// Loads the stored PNG into the tile. A row whose bytes are not a PNG of the layer's tile size is
// as good as none, so that the tile is fetched again; the caller removes such a row, or it would
// keep the fetched tile out.
MapTileDatabaseManager::LookupResult
MapTileDatabaseManager::lookUp(sqlite3 *connection, sqlite3_stmt *statement, MapTile *tile)
{
    LookupResult result = LookupResult::Failed;
    if (bindKey(statement, keyOf(tile)) != SQLITE_OK) {
        report(Failure::Read, errorOf(connection));
    } else {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            QString refused;
            const QImage image
                = MapTile::decodePng(columnBytes(statement, 0), tileSizeOf(tile), &refused);
            tile->setImage(image, QByteArray());
            result = image.isNull() ? LookupResult::Broken : LookupResult::Found;
        } else if (rc == SQLITE_DONE) {
            result = LookupResult::Unfound;
        } else {
            report(Failure::Read, errorOf(connection));
        }
    }
    sqlite3_reset(statement);
    return result;
}

// Rows go through the own connection, on the manager's thread.
void MapTileDatabaseManager::removeBrokenRows(const QList<QueuedTile> &keys)
{
    if (keys.isEmpty())
        return;
    runOnOwnThread([this, keys] { deleteRows(keys); });
}

void MapTileDatabaseManager::deleteRows(const QList<QueuedTile> &keys)
{
    if (!m_isOpen || keys.isEmpty())
        return;
    const Statement statement = prepare(m_database, DeleteTile);
    for (int i = 0; statement && i < keys.size(); ++i) {
        if (bindKey(statement.get(), keys.at(i)) != SQLITE_OK
            || sqlite3_step(statement.get()) != SQLITE_DONE) {
            report(Failure::Remove, errorOf(m_database));
        }
        sqlite3_reset(statement.get());
    }
    if (!statement)
        report(Failure::Remove, errorOf(m_database));
}

void MapTileDatabaseManager::requestMapTiles(QList<MapTile *> maptiles)
{
    if (QThread::currentThread() != thread()) {
        m_calls->post([this, maptiles] { requestMapTiles(maptiles); });
        return;
    }
    // A lookup sees every tile queued before it: an open insert window is written first, or a
    // tile the cache gave up meanwhile would be fetched from the server again.
    if (m_insertWindow.isActive())
        writeQueue(true);
    bool waiting = false;
    {
        const std::lock_guard<std::mutex> locker(m_lookupMutex);
        waiting = !m_lookups.isEmpty();
        m_lookups += maptiles;
    }
    if (waiting)
        return;
    answerNextLookup();
    answerNextLookupLater();
}

void MapTileDatabaseManager::continueLookups()
{
    m_lookupPosted = false;
    answerNextLookup();
    answerNextLookupLater();
}

void MapTileDatabaseManager::answerLookups()
{
    if (QThread::currentThread() == thread() || !thread()->isRunning()) {
        answerLookupsHere();
        return;
    }
    // A blocking call comes back also when its event is dropped, as it is once the application
    // has gone; the tiles still waiting then go with the manager.
    QMetaObject::invokeMethod(this, "answerLookupsHere", Qt::BlockingQueuedConnection);
    // The manager's thread took the lock last, after the answers were posted: a hand-over that
    // ThreadSanitizer sees.
    const std::lock_guard<std::mutex> locker(m_lookupMutex);
}

void MapTileDatabaseManager::answerLookupsHere()
{
    while (answerNextLookup()) { }
}

void MapTileDatabaseManager::answerNextLookupLater()
{
    {
        const std::lock_guard<std::mutex> locker(m_lookupMutex);
        if (m_lookups.isEmpty())
            return;
    }
    if (!std::exchange(m_lookupPosted, true))
        QMetaObject::invokeMethod(this, &MapTileDatabaseManager::continueLookups,
                                  Qt::QueuedConnection);
}

// False when no tile waits.
bool MapTileDatabaseManager::answerNextLookup()
{
    MapTile *tile = nullptr;
    {
        const std::lock_guard<std::mutex> locker(m_lookupMutex);
        if (m_lookups.isEmpty())
            return false;
        tile = m_lookups.takeFirst();
    }
    sqlite3_stmt *statement = lookupStatement();
    if (!statement) {
        report(Failure::Read, m_isOpen ? errorOf(m_database) : tr("the file is not open"));
        answer([this, tile] { emit requestFinished({}, { tile }); });
        return true;
    }
    const LookupResult result = lookUp(m_database, statement, tile);
    if (result == LookupResult::Broken)
        deleteRows({ keyOf(tile) });
    if (result == LookupResult::Found)
        answer([this, tile] { emit requestFinished({ tile }, {}); });
    else
        answer([this, tile] { emit requestFinished({}, { tile }); });
    return true;
}

// Prepared once per connection: preparing costs about a tenth of a small tile's decode.
sqlite3_stmt *MapTileDatabaseManager::lookupStatement()
{
    if (!m_lookupStatement && m_isOpen)
        sqlite3_prepare_v2(m_database, SelectTile, -1, &m_lookupStatement, nullptr);
    return m_lookupStatement;
}

bool MapTileDatabaseManager::getTile(MapTile *tile)
{
    return readTiles({ tile }).first.size() == 1;
}

QPair<QList<MapTile *>, QList<MapTile *>>
MapTileDatabaseManager::readTiles(const QList<MapTile *> &tiles)
{
    QPair<QList<MapTile *>, QList<MapTile *>> result;
    sqlite3 *reader = m_isOpen && !tiles.isEmpty() ? readConnection() : nullptr;
    const Statement statement = reader ? prepare(reader, SelectTile) : Statement();
    if (!statement) {
        if (reader)
            report(Failure::Read, errorOf(reader));
        return result;
    }
    QList<QueuedTile> broken;
    for (MapTile *tile : tiles) {
        switch (lookUp(reader, statement.get(), tile)) {
        case LookupResult::Found:
            result.first.append(tile);
            break;
        case LookupResult::Broken:
            broken.append(keyOf(tile));
            result.second.append(tile);
            break;
        case LookupResult::Unfound:
            result.second.append(tile);
            break;
        case LookupResult::Failed:
            break;
        }
    }
    removeBrokenRows(broken);
    return result;
}

QList<QueuedTile> MapTileDatabaseManager::storedRows(const QList<MapTile *> &tiles)
{
    QList<QueuedTile> rows;
    sqlite3 *reader = m_isOpen && !tiles.isEmpty() ? readConnection() : nullptr;
    const Statement statement = reader ? prepare(reader, SelectTile) : Statement();
    for (int i = 0; statement && i < tiles.size(); ++i) {
        QueuedTile row = keyOf(tiles.at(i));
        if (bindKey(statement.get(), row) == SQLITE_OK
            && sqlite3_step(statement.get()) == SQLITE_ROW) {
            row.png = columnBytes(statement.get(), 0);
            rows.append(row);
        }
        sqlite3_reset(statement.get());
    }
    return rows;
}

QList<MapTile *> MapTileDatabaseManager::missingTiles(const QList<MapTile *> &tiles, bool *ok)
{
    QList<MapTile *> missing;
    sqlite3 *reader = m_isOpen && !tiles.isEmpty() ? readConnection() : nullptr;
    const Statement statement = reader ? prepare(reader, SelectTileExists) : Statement();
    if (reader && !statement)
        report(Failure::Read, errorOf(reader));
    bool looked = tiles.isEmpty() || statement;
    for (int i = 0; statement && i < tiles.size(); ++i) {
        MapTile *tile = tiles.at(i);
        const int step = bindKey(statement.get(), keyOf(tile)) == SQLITE_OK
            ? sqlite3_step(statement.get())
            : SQLITE_ERROR;
        if (step != SQLITE_ROW)
            missing.append(tile);
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            looked = false;
        sqlite3_reset(statement.get());
    }
    if (ok)
        *ok = looked;
    return missing;
}

bool MapTileDatabaseManager::canStore() const
{
    return m_isOpen && !m_readOnly && sqlite3_db_readonly(m_database, "main") == 0;
}

void MapTileDatabaseManager::writeQueuedTiles()
{
    writeQueue(true);
    answer([this] { emit queuedTilesWritten(); });
}

bool MapTileDatabaseManager::tileExists(MapTile *tile)
{
    return m_isOpen && missingTiles({ tile }).isEmpty();
}

void MapTileDatabaseManager::queueTile(const QByteArray &png, const QString &wms,
                                       const QString &layer, const ProjectedPoint &lowerLeft,
                                       double scale)
{
    bool schedule = false;
    bool full = false;
    {
        const std::lock_guard<std::mutex> locker(m_queueMutex);
        m_queue.append({ png, wms, layer, lowerLeft, scale });
        schedule = !std::exchange(m_runScheduled, true);
        full = m_queue.size() == InsertBatch;
    }
    if (schedule)
        emit insertTilesToDbRequested();
    if (full)
        emit insertBatchFull();
}

// Tiles trickle in one by one as they are downloaded; a transaction (and its sync) per window
// rather than per tile.
void MapTileDatabaseManager::openInsertWindow()
{
    if (m_insertWindow.isActive())
        return;
    // Ended on the thread that made it, so that nothing of it crosses threads; the handle is
    // under the queue's lock, which the destructor takes too.
    const std::lock_guard<std::mutex> locker(m_queueMutex);
    if (!m_threadEnd) {
        m_threadEnd = connect(
            QThread::currentThread(), &QThread::finished, &m_insertWindow,
            [this] {
                m_insertWindow.stop();
                QMetaObject::Connection ended;
                {
                    const std::lock_guard<std::mutex> endLocker(m_queueMutex);
                    ended = std::exchange(m_threadEnd, {});
                }
                disconnect(ended);
            },
            Qt::DirectConnection);
    }
    m_insertWindow.start();
}

void MapTileDatabaseManager::insertMapTilesToDb()
{
    writeQueue(false);
}

// Takes the queue until it stays empty, or, unless whole, until fewer tiles wait than a batch:
// those wait for a window of their own. Every batch is one transaction. Tiles that met another
// writer's lock go back to the front of the queue and wait for the next queueTile; tiles that
// cannot be stored (a full disk, a read-only file) are dropped: they stay in memory for this run
// and come from the server again later.
void MapTileDatabaseManager::writeQueue(bool whole)
{
    m_insertWindow.stop();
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
        bool retry = false;
        if (insertRows(rows, &retry) < 0 && retry) {
            const std::lock_guard<std::mutex> locker(m_queueMutex);
            m_queue = rows + m_queue;
            m_runScheduled = false;
            return;
        }
        if (!whole && queueBelowBatch()) {
            openInsertWindow();
            return;
        }
    }
}

// Some tiles wait, fewer than a batch.
bool MapTileDatabaseManager::queueBelowBatch()
{
    const std::lock_guard<std::mutex> locker(m_queueMutex);
    return !m_queue.isEmpty() && m_queue.size() < InsertBatch;
}

int MapTileDatabaseManager::writeTiles(const QList<QueuedTile> &rows)
{
    if (!m_isOpen)
        return -1;
    return insertRows(rows);
}

int MapTileDatabaseManager::insertRows(const QList<QueuedTile> &rows, bool *retry)
{
    const WrittenRows result = writeRows(m_database, rows);
    if (!result.error.isEmpty())
        report(Failure::Store, result.error);
    if (retry)
        *retry = result.count < 0 && isBusy(result.failure);
    return result.count;
}

int MapTileDatabaseManager::copyTiles(const QString &oldFileName, const QString &newFileName,
                                      const QList<WMSClient *> &clients,
                                      const QMap<QString, OldLayerEntry> &oldLayers)
{
    QString error;
    const Connection oldDb(openConnection(oldFileName, SQLITE_OPEN_READONLY, &error),
                           sqlite3_close);
    if (!oldDb)
        return -1;
    const Connection newDb(
        openConnection(newFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error),
        sqlite3_close);
    if (!newDb)
        return -1;
    if (!createWmsTable(newDb.get()) || !createLayersTable(newDb.get())
        || !createTilesTable(newDb.get()) || !saveWmsClients(clients, newDb.get()))
        return -1;
    const Statement query = prepare(oldDb.get(), SelectOldTiles);
    if (!query)
        return -1;

    int copied = 0;
    QList<QueuedTile> batch;
    const auto commitBatch = [&] {
        const int written = writeRows(newDb.get(), batch).count;
        batch.clear();
        if (written < 0)
            return false;
        copied += written;
        return true;
    };
    int rc = SQLITE_OK;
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
        row.png = columnBytes(query.get(), 3);
        batch.append(row);
        if (batch.size() == MigrationBatch && !commitBatch())
            return copied;
    }
    if (rc != SQLITE_DONE)
        report(Failure::Read, errorOf(oldDb.get()));
    if (!batch.isEmpty())
        commitBatch();
    return copied;
}

void MapTileDatabaseManager::cancelExport()
{
    m_exportCancelled = true;
}

void MapTileDatabaseManager::exportTiles(TileExport job)
{
    m_calls->post([this, job] { startExport(job); });
}

void MapTileDatabaseManager::startExport(const TileExport &job)
{
    if (m_export) {
        answer([this] { emit exportFinished(false, 0, tr("Another export is running.")); });
        return;
    }
    const QString destination = QFileInfo(job.destination).absoluteFilePath();
    if (!m_isOpen || job.destination.isEmpty()
        || destination == QFileInfo(fileName()).absoluteFilePath()) {
        const QString message = tr("Tiles cannot be exported into %1.").arg(job.destination);
        answer([this, message] { emit exportFinished(false, 0, message); });
        return;
    }
    m_exportCancelled = false;
    m_export = std::make_unique<ExportRun>(job);
    QString error;
    m_export->destination.reset(openTileFile(destination, &error));
    if (!m_export->destination) {
        finishExport(false,
                     tr("%1 could not be opened as a tile database: %2")
                         .arg(m_export->job.destination, error));
        return;
    }
    const int total = m_export->total;
    answer([this, total] { emit exportProgress(0, total); });
    QMetaObject::invokeMethod(this, &MapTileDatabaseManager::exportNextBatch, Qt::QueuedConnection);
}

void MapTileDatabaseManager::exportNextBatch()
{
    ExportRun *run = m_export.get();
    if (!run)
        return;
    if (m_exportCancelled) {
        finishExport(false, tr("Export cancelled: %n tiles written.", nullptr, run->written));
        return;
    }
    QList<MapTile *> batch;
    while (batch.isEmpty() && run->layerIndex < run->job.layers.size()) {
        if (run->area && run->area->nextRow >= 0) {
            batch
                = MapTile::nextTiles(&run->job.layers.at(run->layerIndex), *run->area, ExportBatch);
        } else if (++run->layerIndex < run->job.layers.size()) {
            run->area.emplace(&run->job.layers.at(run->layerIndex), run->job.bounds.lowerLeft(),
                              run->job.bounds.upperRight());
        }
    }
    if (batch.isEmpty()) {
        finishExport(true, tr("%n tiles exported.", nullptr, run->written));
        return;
    }
    const QString server = run->job.servers.value(run->layerIndex);
    const Statement statement = prepare(m_database, SelectTile);
    QList<QueuedTile> rows;
    for (const MapTile *tile : qAsConst(batch)) {
        QueuedTile row = keyOf(tile);
        row.wms = server;
        if (statement && bindKey(statement.get(), row) == SQLITE_OK
            && sqlite3_step(statement.get()) == SQLITE_ROW) {
            row.png = columnBytes(statement.get(), 0);
            rows.append(row);
        }
        sqlite3_reset(statement.get());
    }
    run->done += batch.size();
    qDeleteAll(batch);
    WrittenRows written;
    written.count = 0;
    if (!rows.isEmpty())
        written = writeRows(run->destination.get(), rows);
    if (written.count < 0) {
        finishExport(
            false,
            tr("Tiles could not be written into %1: %2").arg(run->job.destination, written.error));
        return;
    }
    run->written += written.count;
    const int done = run->done;
    const int total = run->total;
    answer([this, done, total] { emit exportProgress(done, total); });
    QMetaObject::invokeMethod(this, &MapTileDatabaseManager::exportNextBatch, Qt::QueuedConnection);
}

void MapTileDatabaseManager::finishExport(bool success, const QString &message)
{
    const int written = m_export ? m_export->written : 0;
    m_export.reset();
    answer([this, success, written, message] { emit exportFinished(success, written, message); });
}
