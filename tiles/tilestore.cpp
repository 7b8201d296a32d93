/*
 * Runs the tile database on one connection: lookups, writes, server records, removals, migration
 * and export. Downloaded tiles gather in m_queue until the window timer fires, the batch is full
 * or a lookup comes; server rows and removals wait in lists of their own and are written first. If
 * another writer holds the lock, what waits is kept and m_lockRetry tries again. An export does
 * one batch for each turn of the event loop, so that other work gets in between. Before the
 * connection closes or changes, the waiting rows are written or given up.
 */
#include "tiles/tilestore.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/maptilearea.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <optional>
#include <utility>

using namespace TileSql;

namespace {

// Rows of the old layout committed together by the migration.
constexpr int MigrationBatch = 3000;
// Tiles an export reads and writes per batch; lookups are answered between batches.
constexpr int ExportBatch = 200;

// The connection waits at most this long for another writer's lock while it lives.
class LockWait
{
public:
    // Held in a scope around the statements that may wait.
    LockWait(sqlite3 *connection, int waitMs)
        : m_connection(connection)
    {
        sqlite3_busy_timeout(connection, waitMs);
    }
    // This sets the fixed default, not the value found before, so a guard inside another one would
    // end the outer wait too.
    ~LockWait() { sqlite3_busy_timeout(m_connection, BusyTimeoutMs); }
    LockWait(const LockWait &) = delete;
    LockWait &operator=(const LockWait &) = delete;

private:
    sqlite3 *m_connection;
};

} // namespace

// An export under way: its job, the walk over the area of the current layer and the
// destination's connection.
struct TileStore::ExportRun
{
    // The parameter has been moved from when the body runs, so the body must read the member job.
    // For layers of 10 by 20 and 5 by 10 tiles, total becomes 250.
    ExportRun(TileExport exported, std::shared_ptr<const std::atomic<bool>> cancelFlag)
        : job(std::move(exported))
        , cancelled(std::move(cancelFlag))
    {
        for (const Layer &layer : qAsConst(job.layers)) {
            const MapTileArea whole(&layer, job.bounds.lowerLeft(), job.bounds.upperRight());
            total += whole.rows * whole.cols;
        }
    }

    TileExport job;
    std::shared_ptr<const std::atomic<bool>> cancelled;
    Connection destination;
    // Starts before the first layer, as exportNextBatch increments it before entering a layer.
    int layerIndex = -1;
    std::optional<MapTileArea> area;
    // total and done count places in the grid, stored or not; written counts only rows newly added
    // to the destination.
    int total = 0;
    int done = 0;
    int written = 0;
};

TileStore::TileStore(const QString &fileName)
    : m_fileName(fileName)
{
    // A child, so that it moves to the store's thread along with it.
    m_insertWindow.setParent(this);
    // Single shot, and started only while inactive: the window runs from the first tile queued,
    // and later ones do not prolong it.
    m_insertWindow.setSingleShot(true);
    m_insertWindow.setInterval(InsertWindowMs);
    connect(&m_insertWindow, &QTimer::timeout, this, &TileStore::writeQueuedTiles);
    m_lockRetry.setParent(this);
    m_lockRetry.setSingleShot(true);
    m_lockRetry.setInterval(QueueRetryMs);
    // The retry takes the same way as the window, so held-up server rows and removals go along
    // with the tiles.
    connect(&m_lockRetry, &QTimer::timeout, this, &TileStore::writeQueuedTiles);
}

TileStore::~TileStore()
{
    // After an earlier shutDown the file is closed and this has nothing left to write.
    shutDown();
}

QString TileStore::failureText(Failure kind, const QString &file, const QString &detail, int tiles)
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
    case Failure::Busy:
        return tr("The tile database %1 is busy (%2): the downloaded tiles wait to be stored.")
            .arg(file, detail);
    case Failure::Lost: {
        // The number is spelled out separately for one tile; the other kinds of failure ignore
        // `tiles`.
        const QString lost
            = tiles == 1 ? tr("1 downloaded tile") : tr("%1 downloaded tiles").arg(tiles);
        return tr("%1 could not be stored in the tile database %2 before it closed: %3")
            .arg(lost, file, detail);
    }
    }
    return detail;
}

TileStore::State TileStore::state() const
{
    // m_readOnly marks a file opened as unchangeable. SQLite may also fall back to read-only by
    // itself when asked for read and write, which sqlite3_db_readonly tells; it is asked only when
    // a connection exists.
    const bool writable = m_isOpen && !m_readOnly && sqlite3_db_readonly(m_database, "main") == 0;
    return { m_fileName, m_isOpen, m_readOnly, writable };
}

void TileStore::report(Failure kind, const QString &detail, int tiles)
{
    emit failed(kind, m_fileName, detail, tiles);
}

void TileStore::shutDown()
{
    // The export ends first, while the store is still open, and the queue is written before close
    // takes the connection away.
    if (m_export)
        finishExport(false, tr("The export was stopped: Zorvi quit."));
    writeQueueBeforeClose();
    close();
}

void TileStore::suspend()
{
    writeQueuedTiles();
    // Stopped after the write, since the write itself starts the retry when the lock is held. Rows
    // held up stay in their lists.
    m_lockRetry.stop();
}

bool TileStore::open()
{
    if (m_isOpen)
        return true;
    QString error;
    sqlite3 *connection
        = openConnection(m_fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    int rc = SQLITE_OK;
    m_readOnly = false;
    // Only an existing file that fails for want of write access is opened again. With another
    // error, such as a file that is no database, the connection is kept and later statements
    // report it.
    if (connection && !canRead(connection, &rc) && isReadOnlyPlace(rc)
        && QFileInfo::exists(m_fileName)) {
        // The stored tiles still show; every store reports the file as read-only.
        sqlite3_close(connection);
        connection = openUnchangeable(m_fileName, &error);
        // Set only when the second open succeeded; otherwise `error` now holds its reason for the
        // report below.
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
bool TileStore::init()
{
    if (!open())
        return false;
    // An unchangeable connection cannot switch its journal mode. The CREATE statements below still
    // run on it, and do nothing where the tables exist.
    if (!m_readOnly)
        useWriteAheadLog(m_database);
    return createTables(m_database);
}

void TileStore::close()
{
    // Neither timer may fire into a closed store. The waiting lists are not emptied here, so
    // writeQueueBeforeClose must come first where they matter.
    m_insertWindow.stop();
    m_lockRetry.stop();
    // The lookup statement goes first, or sqlite3_close would refuse; as null it is prepared anew
    // on the next connection.
    sqlite3_finalize(std::exchange(m_lookupStatement, nullptr));
    if (m_isOpen)
        sqlite3_close(m_database);
    m_database = nullptr;
    m_isOpen = false;
}

bool TileStore::execute(sqlite3 *connection, const char *statement, Failure kind)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(connection, statement, nullptr, nullptr, &error);
    // SQLite may leave the message null, for instance when memory ran out; the text of the code
    // then stands in.
    if (rc != SQLITE_OK)
        report(kind, QString::fromUtf8(error ? error : sqlite3_errstr(rc)));
    // The message was allocated by SQLite and is freed here on both paths; freeing null does
    // nothing.
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

bool TileStore::createTables(sqlite3 *connection)
{
    // The chain stops at the first failure, so one report is made rather than four.
    return execute(connection, CreateWms, Failure::Layout)
        && execute(connection, CreateLayers, Failure::Layout)
        && execute(connection, CreateTiles, Failure::Layout)
        && execute(connection, CreateIndex, Failure::Layout);
}

int TileStore::checkWmsTable()
{
    // The answer is 0 only when the table has a column called name. A closed store, a missing
    // table, which yields no rows, and a failed read all give 1.
    if (!m_isOpen)
        return 1;
    const Statement statement = prepare(m_database, "PRAGMA table_info(wms);");
    if (!statement) {
        report(Failure::Read, errorOf(m_database));
        return 1;
    }
    int result = 1;
    int rc = SQLITE_OK;
    // Column 1 of table_info is the column's name. The loop goes on after a match, so that rc ends
    // as SQLITE_DONE unless the reading failed.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 1));
        if (name && qstrcmp(name, "name") == 0)
            result = 0;
    }
    if (rc != SQLITE_DONE)
        report(Failure::Read, errorOf(m_database));
    return result;
}

// The start's recording of the servers must not keep the window waiting for another program's
// lock, nor keep lookups waiting behind it on the thread.
bool TileStore::saveServers(const QList<ServerRow> &servers)
{
    if (!m_isOpen)
        return false;
    // The rows join those still waiting from an earlier call, and all are written together.
    m_serversToRecord += servers;
    const int rc = writeRowsBesideTiles(QueueLockWaitMs);
    retryWhenHeldUp(rc);
    // Busy counts as success: the rows are kept and the retry will write them.
    return rc == SQLITE_OK || isBusy(rc);
}

int TileStore::saveServers(const QList<ServerRow> &servers, sqlite3 *connection)
{
    int rc = sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        // saveServerRows has reported its own failure, so this path only undoes the transaction.
        if (!saveServerRows(servers, connection)) {
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
            return SQLITE_ERROR;
        }
        rc = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    }
    // A held lock is left to the caller, which may try again. The message is read before the
    // ROLLBACK below can replace it.
    if (rc != SQLITE_OK && !isBusy(rc))
        report(Failure::Registry, errorOf(connection));
    // A COMMIT that failed can leave the transaction open, and the next BEGIN on this connection
    // would fail.
    if (sqlite3_get_autocommit(connection) == 0)
        sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

// Inside the caller's transaction. A layer row that fails is reported and skipped.
bool TileStore::saveServerRows(const QList<ServerRow> &servers, sqlite3 *connection)
{
    const Statement server = prepare(connection, InsertWms);
    const Statement layerRow = prepare(connection, InsertLayer);
    if (!server || !layerRow) {
        report(Failure::Registry, errorOf(connection));
        return false;
    }
    // Each statement serves many rows, so it is reset and its values cleared whatever the outcome.
    // A row ignored because it exists also ends in SQLITE_DONE.
    const auto done = [this, connection](sqlite3_stmt *statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (rc == SQLITE_DONE)
            return true;
        report(Failure::Registry, errorOf(connection));
        return false;
    };
    for (const ServerRow &entry : servers) {
        sqlite3_stmt *row = server.get();
        bindText(row, 1, entry.name);
        bindText(row, 2, entry.url);
        bindText(row, 3, entry.version);
        bindText(row, 4, entry.referer);
        bindText(row, 5, entry.userAgent);
        bindText(row, 6, entry.cookieName);
        bindText(row, 7, entry.cookieUrl);
        // The server row precedes its layers, which refer to it by name. Its failure makes the
        // caller roll back all servers.
        if (!done(row))
            return false;
        for (const Layer &layer : entry.layers) {
            sqlite3_stmt *insert = layerRow.get();
            bindText(insert, 1, entry.name);
            bindText(insert, 2, layer.name());
            bindText(insert, 3, layer.title());
            sqlite3_bind_int(insert, 4, layer.epsg());
            sqlite3_bind_double(insert, 5, registryNumber(layer.scaleHintMin()));
            sqlite3_bind_double(insert, 6, registryNumber(layer.scaleHintMax()));
            bindText(insert, 7, layer.imageFormat());
            sqlite3_bind_double(insert, 8, registryNumber(layer.minx()));
            sqlite3_bind_double(insert, 9, registryNumber(layer.miny()));
            sqlite3_bind_double(insert, 10, registryNumber(layer.maxx()));
            sqlite3_bind_double(insert, 11, registryNumber(layer.maxy()));
            done(insert);
        }
    }
    return true;
}

TileStore::State TileStore::changeFile(const QString &path, const QList<ServerRow> &servers)
{
    QString error;
    // The new file is opened and its tables made before the current one is given up: on failure
    // the store goes on with the file it had.
    sqlite3 *connection = openTileFile(path, &error);
    if (!connection) {
        // Emitted directly, as report would name the current file instead of the one that failed.
        emit failed(Failure::Open, path, error, 0);
        return state();
    }
    useWriteAheadLog(connection);
    adoptConnection(connection, path);
    // Only after the change, so that the rows go into the new file.
    saveServers(servers);
    return state();
}

void TileStore::adoptConnection(sqlite3 *connection, const QString &fileName)
{
    // What waits belongs to the old file and must be written while its connection is open and
    // m_fileName still names it in reports.
    writeQueueBeforeClose();
    close();
    m_database = connection;
    m_isOpen = true;
    m_readOnly = false;
    m_fileName = fileName;
}

// Tiles trickle in one by one as they are downloaded; a transaction (and its sync) per window
// rather than per tile. While the queue waits for another writer's lock, the retry writes them:
// a window would make the next lookup wait for that lock as well.
void TileStore::queueTile(const QueuedTile &row)
{
    m_queue.append(row);
    // Equality on purpose: a queue held up by a lock grows past the batch size, and with >= each
    // further tile would wait for that lock again.
    if (m_queue.size() == InsertBatch)
        writeQueuedTiles();
    else if (!m_insertWindow.isActive() && !m_waitingForLock)
        m_insertWindow.start();
}

// The tiles wait behind the other rows for the same lock: a removal of a broken row goes before
// the tile fetched again for its key.
QString TileStore::writeQueuedTiles()
{
    // A full batch or a lookup can come here before the window has run out. The result is the
    // reason why tiles still wait, empty when none do.
    m_insertWindow.stop();
    if (!m_isOpen)
        return QString();
    const int rc = writeRowsBesideTiles(QueueLockWaitMs);
    if (m_queue.isEmpty()) {
        retryWhenHeldUp(rc);
        return QString();
    }
    // If the other rows met a held lock, the tiles are not tried: they would wait for the same
    // lock a second time. Any other failure of those rows does not stop the tiles.
    QString delay = isBusy(rc) ? QString::fromUtf8(sqlite3_errstr(rc)) : QString();
    if (delay.isEmpty()) {
        const WrittenRows written = writeQueue(QueueLockWaitMs);
        // Empty both after a commit and after tiles were given up; writeQueue has dealt with
        // either.
        if (m_queue.isEmpty())
            return QString();
        delay = written.error;
    }
    waitForLock(delay);
    return delay;
}

int TileStore::writeRowsBesideTiles(int lockWaitMs)
{
    const LockWait wait(m_database, lockWaitMs);
    int rc = SQLITE_OK;
    if (!m_serversToRecord.isEmpty()) {
        rc = saveServers(m_serversToRecord, m_database);
        // Busy keeps this list and leaves the removals for later too. Any other failure has been
        // reported, and the list is cleared so that it is not tried forever.
        if (isBusy(rc))
            return rc;
        m_serversToRecord.clear();
    }
    if (!m_rowsToRemove.isEmpty()) {
        const int removed = removeRows(m_rowsToRemove);
        if (isBusy(removed))
            return removed;
        m_rowsToRemove.clear();
    }
    // The outcome of the server rows, which saveServers passes on; SQLITE_OK when none waited.
    return rc;
}

void TileStore::retryWhenHeldUp(int rc)
{
    // A running timer is left alone, or frequent calls would keep pushing the retry back.
    if (isBusy(rc) && !m_lockRetry.isActive())
        m_lockRetry.start();
}

// Tiles that cannot be stored (a full disk, a read-only file) are dropped: they stay in memory
// for this run and come from the server again later.
WrittenRows TileStore::writeQueue(int lockWaitMs)
{
    WrittenRows written;
    {
        const LockWait wait(m_database, lockWaitMs);
        written = writeRows(m_database, m_queue);
    }
    // Only a held lock with nothing committed keeps the queue.
    if (written.count < 0 && isBusy(written.failure))
        return written;
    // An error can come with a count of 0 or more, when a single row could not be bound but the
    // rest was committed.
    if (!written.error.isEmpty())
        report(Failure::Store, written.error);
    endQueue(written.error);
    return written;
}

// The queue is written, or given up for `failure`, which the next takeQueueFailure keeps.
void TileStore::endQueue(const QString &failure)
{
    // The first failure stays until it is taken; a later one does not overwrite it.
    if (m_queueFailure.isEmpty())
        m_queueFailure = failure;
    m_queue.clear();
    // Last, since it emits lockWaitEnded with the failure set above, and receivers then find the
    // queue empty.
    endLockWait();
}

// Said once for each wait, not at every try.
void TileStore::waitForLock(const QString &reason)
{
    // exchange returns the state before this call, so only the try that begins the wait reports
    // it.
    if (!std::exchange(m_waitingForLock, true))
        report(Failure::Busy, reason);
    m_lockRetry.start();
}

void TileStore::endLockWait()
{
    m_lockRetry.stop();
    if (std::exchange(m_waitingForLock, false))
        emit lockWaitEnded(m_queueFailure);
}

// The file closes: the tiles cannot wait any longer, and those another writer still holds up
// are said lost rather than dropped unsaid.
void TileStore::writeQueueBeforeClose()
{
    m_insertWindow.stop();
    if (!m_isOpen)
        return;
    // One last short try for the rows beside the tiles; what is still held up is dropped. A broken
    // tile left in place is found again by its next lookup.
    writeRowsBesideTiles(QueueLockWaitMs);
    m_serversToRecord.clear();
    m_rowsToRemove.clear();
    if (m_queue.isEmpty())
        return;
    // The tiles get the long wait, since there is no later retry. A queue that is not empty
    // afterwards was still held up by the lock.
    const WrittenRows written = writeQueue(BusyTimeoutMs);
    if (m_queue.isEmpty())
        return;
    report(Failure::Lost, written.error, m_queue.size());
    endQueue(written.error);
}

QString TileStore::takeQueueFailure()
{
    // Reading the failure also clears it, so that the next one can be noted.
    return std::exchange(m_queueFailure, QString());
}

int TileStore::writeTiles(const QList<QueuedTile> &rows)
{
    if (!m_isOpen)
        return -1;
    return insertRows(rows).count;
}

WrittenRows TileStore::insertRows(const QList<QueuedTile> &rows)
{
    // Unlike writeQueue this keeps nothing for later: a held lock is reported like any other
    // failure.
    const WrittenRows result = writeRows(m_database, rows);
    if (!result.error.isEmpty())
        report(Failure::Store, result.error);
    return result;
}

// Prepared once per connection: preparing costs about a tenth of a small tile's decode.
sqlite3_stmt *TileStore::lookupStatement()
{
    // If the preparation fails the pointer stays null, and the next lookup tries again.
    if (!m_lookupStatement && m_isOpen)
        sqlite3_prepare_v2(m_database, SelectTile, -1, &m_lookupStatement, nullptr);
    return m_lookupStatement;
}

bool TileStore::queueLookups(const QList<LookupRequest> &requests)
{
    // True when nothing was pending before this call; false means that earlier requests are still
    // being worked through.
    const bool idle = m_lookups.empty();
    m_lookups.insert(m_lookups.end(), requests.cbegin(), requests.cend());
    return idle;
}

TileStore::LookupAnswer TileStore::lookUpNext(bool *more)
{
    LookupAnswer answer;
    // One request for each call, oldest first, so that the caller can let other work in between.
    // With none pending, the answer keeps its defaults.
    if (!m_lookups.empty()) {
        const LookupRequest request = std::move(m_lookups.front());
        m_lookups.pop_front();
        answer.batch = request.batch;
        answer.index = request.index;
        // A missing, a broken and an unreadable tile are alike here: not found.
        answer.found = lookUp(request.key, request.tileSize, &answer.image) == Lookup::Found;
    }
    *more = !m_lookups.empty();
    return answer;
}

// A lookup sees every tile queued before it: a tile the cache gave up meanwhile would
// otherwise be fetched from the server again.
Lookup TileStore::lookUp(const QueuedTile &key, int tileSize, QImage *image)
{
    // An active window means tiles queued but not yet written. During a wait for the lock the
    // window is off, so lookups do not wait for it.
    if (m_insertWindow.isActive())
        writeQueuedTiles();
    sqlite3_stmt *statement = lookupStatement();
    if (!statement) {
        report(Failure::Read, m_isOpen ? errorOf(m_database) : tr("the file is not open"));
        return Lookup::Failed;
    }
    const Lookup result = TileSql::lookUp(statement, key, tileSize, image);
    if (result == Lookup::Failed)
        report(Failure::Read, errorOf(m_database));
    // TileSql::lookUp has reset the statement by now, so its read does not stand in the way of the
    // removal.
    if (result == Lookup::Broken)
        deleteRows({ key });
    return result;
}

void TileStore::deleteRows(const QList<QueuedTile> &keys)
{
    if (!m_isOpen || keys.isEmpty())
        return;
    m_rowsToRemove += keys;
    // The removal goes through the list, so a held lock delays it to the retry instead of losing
    // it.
    retryWhenHeldUp(writeRowsBesideTiles(QueueLockWaitMs));
}

// Row by row: a row removed before another writer's lock held up the rest is gone, and its
// removal again finds nothing.
int TileStore::removeRows(const QList<QueuedTile> &keys)
{
    const Statement statement = prepare(m_database, DeleteTile);
    if (!statement) {
        report(Failure::Remove, errorOf(m_database));
        // Not a busy code, so the caller clears the list rather than trying again.
        return SQLITE_ERROR;
    }
    for (const QueuedTile &key : keys) {
        int rc = bindKey(statement.get(), key);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(statement.get());
        // A key that is not stored also ends in SQLITE_DONE and is no failure.
        if (rc != SQLITE_DONE && !isBusy(rc))
            report(Failure::Remove, errorOf(m_database));
        sqlite3_reset(statement.get());
        if (isBusy(rc))
            return rc;
    }
    // Also after rows that failed for another reason: they are reported and not tried again.
    return SQLITE_OK;
}

int TileStore::copyTiles(const QString &oldFileName, const QString &newFileName,
                         const QList<ServerRow> &servers, const QMap<QString, QueuedTile> &targets)
{
    QString error;
    // Both connections are declared before the statement, so that it is finalized before they
    // close. The old file is opened for reading only.
    const Connection oldDb(openConnection(oldFileName, SQLITE_OPEN_READONLY, &error));
    if (!oldDb)
        return -1;
    const Connection newDb(
        openConnection(newFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error));
    // Until the query is prepared the result is -1; later it is the number of tiles committed,
    // even if the copying stops early.
    if (!newDb || !createTables(newDb.get()) || saveServers(servers, newDb.get()) != SQLITE_OK)
        return -1;
    const Statement query = prepare(oldDb.get(), SelectOldTiles);
    if (!query)
        return -1;

    int copied = 0;
    QList<QueuedTile> batch;
    // The batch is emptied even when the write failed. Tiles already in the new file are skipped
    // and not counted.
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
        // The old layer name finds the new key, which supplies the server, layer and scale; tiles
        // of layers without a target are left out.
        const auto entry = targets.constFind(QString::fromUtf8(name));
        if (entry == targets.constEnd())
            continue;
        QueuedTile row = *entry;
        // The corner is read as whole numbers: a stored 512.0 becomes 512.
        row.lowerLeft.easting = sqlite3_column_int(query.get(), 1);
        row.lowerLeft.northing = sqlite3_column_int(query.get(), 2);
        row.png = columnBytes(query.get(), 3);
        batch.append(row);
        // With 7000 matching tiles, batches of 3000 and 3000 are committed here and the last 1000
        // after the loop.
        if (batch.size() == MigrationBatch && !commitBatch())
            return copied;
    }
    // A read that breaks off is reported, and the tiles read before it are still committed below.
    if (rc != SQLITE_DONE)
        report(Failure::Read, errorOf(oldDb.get()));
    if (!batch.isEmpty())
        commitBatch();
    return copied;
}

void TileStore::startExport(const TileExport &job,
                            std::shared_ptr<const std::atomic<bool>> cancelled)
{
    if (m_export) {
        emit exportFinished(false, 0, tr("Another export is running."));
        return;
    }
    // Compared as absolute paths, so that a relative spelling of the store's own file is
    // recognised as well.
    const QString destination = QFileInfo(job.destination).absoluteFilePath();
    if (!m_isOpen || job.destination.isEmpty()
        || destination == QFileInfo(m_fileName).absoluteFilePath()) {
        emit exportFinished(false, 0, tr("Tiles cannot be exported into %1.").arg(job.destination));
        return;
    }
    m_export = std::make_unique<ExportRun>(job, std::move(cancelled));
    QString error;
    m_export->destination.reset(openTileFile(destination, &error));
    if (!m_export->destination) {
        // m_export is set already, so finishExport is needed here to clear it; the refusals above
        // emit the signal directly.
        finishExport(false,
                     tr("%1 could not be opened as a tile database: %2")
                         .arg(m_export->job.destination, error));
        return;
    }
    emit exportProgress(0, m_export->total);
    // Queued, so that this call returns first and other events waiting on the thread get their
    // turn.
    QMetaObject::invokeMethod(this, &TileStore::exportNextBatch, Qt::QueuedConnection);
}

void TileStore::exportNextBatch()
{
    ExportRun *run = m_export.get();
    // A queued call can arrive after shutDown has ended the export.
    if (!run)
        return;
    // Asked once for each batch; batches already committed stay in the destination.
    if (*run->cancelled) {
        finishExport(false, tr("Export cancelled: %n tiles written.", nullptr, run->written));
        return;
    }
    QList<MapTile> batch;
    // A layer is entered and then walked until nextRow is negative. With two layers the index goes
    // from -1 to 0 and 1 and, at 2, ends the loop with an empty batch, which means the export is
    // complete.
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
    // Prepared anew for each batch, because changeFile can replace the connection between two of
    // them.
    const Statement statement = prepare(m_database, SelectTile);
    QList<QueuedTile> rows;
    for (const MapTile &tile : qAsConst(batch)) {
        QueuedTile row = keyOf(tile);
        // The name from the job replaces the one keyOf took from the layer.
        row.wms = server;
        if (statement && bindKey(statement.get(), row) == SQLITE_OK
            && sqlite3_step(statement.get()) == SQLITE_ROW) {
            // The PNG is copied as stored, without decoding; a tile that is not stored is passed
            // over.
            row.png = columnBytes(statement.get(), 0);
            rows.append(row);
        }
        sqlite3_reset(statement.get());
    }
    // Of a batch of 200 with 150 stored and 20 of those already in the destination, done grows by
    // 200 and written by 130.
    run->done += batch.size();
    WrittenRows written;
    // A fresh WrittenRows has count -1, which would make a batch without stored tiles look like a
    // failure.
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
    emit exportProgress(run->done, run->total);
    QMetaObject::invokeMethod(this, &TileStore::exportNextBatch, Qt::QueuedConnection);
}

void TileStore::finishExport(bool success, const QString &message)
{
    // Read before the run is destroyed.
    const int written = m_export ? m_export->written : 0;
    // The run goes before the signal: the destination is closed when receivers hear of it, and
    // they may start another export at once.
    m_export.reset();
    emit exportFinished(success, written, message);
}
