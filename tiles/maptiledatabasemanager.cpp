#include "tiles/maptiledatabasemanager.h"

#include "tiles/serverrow.h"
#include "tiles/tilesql.h"
#include "tiles/wmsclient.h"

#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <utility>

using namespace TileSql;

MapTileDatabaseManager::MapTileDatabaseManager(const QString &fileName)
    : m_store(std::make_unique<TileStore>(fileName))
    , m_state(m_store->state())
{
    connectStore();
}

MapTileDatabaseManager::~MapTileDatabaseManager()
{
    stop();
    shutDown();
    // What the worker might still say as it goes would reach members gone already.
    m_store->disconnect(this);
}

// The worker's signals come on its thread; the calls they become run here.
void MapTileDatabaseManager::connectStore()
{
    TileStore *store = m_store.get();
    connect(
        store, &TileStore::failed, this,
        [this](TileStore::Failure kind, const QString &file, const QString &detail, int tiles) {
            relay([this, kind, file, detail, tiles] { report(kind, file, detail, tiles); });
        },
        Qt::DirectConnection);
    connect(
        store, &TileStore::exportProgress, this,
        [this](int done, int total) {
            relay([this, done, total] { emit exportProgress(done, total); });
        },
        Qt::DirectConnection);
    connect(
        store, &TileStore::exportFinished, this,
        [this](bool success, int written, const QString &message) {
            relay([this, success, written, message] {
                m_exportsUnfinished = std::max(0, m_exportsUnfinished - 1);
                emit exportFinished(success, written, message);
            });
        },
        Qt::DirectConnection);
    connect(
        store, &TileStore::lockWaitEnded, this,
        [this](const QString &failure) {
            relay([this, failure] { answerWritesAwaited(failure); });
        },
        Qt::DirectConnection);
}

void MapTileDatabaseManager::relay(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        m_news.post(std::move(call));
}

void MapTileDatabaseManager::report(TileStore::Failure kind, const QString &file,
                                    const QString &detail, int tiles)
{
    m_lastError = TileStore::failureText(kind, file, detail, tiles);
    QSet<int> &shown = m_failuresShown[file];
    if (shown.contains(int(kind)))
        return;
    shown.insert(int(kind));
    emit databaseError(m_lastError);
}

void MapTileDatabaseManager::start()
{
    if (isRunning())
        return;
    m_thread.start(m_store.get(), WorkerThread::Ownership::NotOwned);
    // Tiles that another writer's lock held up as the thread stopped wait on.
    TileStore *store = m_store.get();
    m_thread.post([store] { store->writeQueuedTiles(); }, WorkerThread::OnStop::Run);
}

void MapTileDatabaseManager::stop()
{
    if (!isRunning())
        return;
    // An export still running ends with the shut-down, not in a later turn of this thread. The
    // tiles waiting for their window are written before the thread ends, so that the worker
    // comes back with no timer running.
    cancelExport();
    TileStore *store = m_store.get();
    m_thread.post([store] { store->suspend(); }, WorkerThread::OnStop::Run);
    m_thread.stop(WorkerThread::Answers::Deliver);
    m_changesUnanswered = 0;
    mirrorStore();
}

void MapTileDatabaseManager::mirrorStore()
{
    m_state = m_store->state();
}

bool MapTileDatabaseManager::open()
{
    const bool opened = m_store->open();
    mirrorStore();
    return opened;
}

bool MapTileDatabaseManager::init()
{
    const bool ready = m_store->init();
    mirrorStore();
    return ready;
}

void MapTileDatabaseManager::close()
{
    m_store->close();
    closeReader();
    mirrorStore();
}

int MapTileDatabaseManager::checkWmsTable()
{
    return m_store->checkWmsTable();
}

int MapTileDatabaseManager::copyTiles(const QString &oldFileName, const QString &newFileName,
                                      const QList<WMSClient *> &clients,
                                      const QMap<QString, OldLayerEntry> &oldLayers)
{
    QMap<QString, QueuedTile> targets;
    for (auto entry = oldLayers.constBegin(); entry != oldLayers.constEnd(); ++entry) {
        const Layer *layer = entry->layer;
        if (!layer)
            continue;
        const WMSClient *server = layer->wmsClient();
        targets.insert(
            entry.key(),
            { {}, server ? server->name() : QString(), layer->name(), {}, entry->scale });
    }
    return m_store->copyTiles(oldFileName, newFileName, ServerRow::of(clients), targets);
}

void MapTileDatabaseManager::shutDown()
{
    m_store->shutDown();
    closeReader();
    mirrorStore();
}

bool MapTileDatabaseManager::saveWmsClients(const QList<WMSClient *> &clients)
{
    const QList<ServerRow> servers = ServerRow::of(clients);
    if (!isRunning())
        return m_store->saveServers(servers);
    TileStore *store = m_store.get();
    m_thread.post([store, servers] { store->saveServers(servers); }, WorkerThread::OnStop::Run);
    return true;
}

bool MapTileDatabaseManager::changeDatabase(QString &path, const QList<WMSClient *> &clients)
{
    path = QUrl::fromUserInput(path).toLocalFile();
    if (!makeReady(path))
        return false;
    const QList<ServerRow> servers = ServerRow::of(clients);
    // The file taken into use shows its failures anew; those of the old one that the worker
    // still reports stay shown once.
    m_failuresShown.remove(path);
    if (!isRunning()) {
        m_store->changeFile(path, servers);
        mirrorStore();
        return m_state.fileName == path;
    }
    // The file has just been made ready for writing.
    m_state = { path, true, false, true };
    ++m_changesUnanswered;
    TileStore *store = m_store.get();
    m_thread.request([store, path, servers] { return store->changeFile(path, servers); },
                     [this](const TileStore::State &state) { takeChangeAnswer(state); },
                     WorkerThread::OnStop::Run);
    return true;
}

// Creates the file with its tables and switches it to the log here, so that the switch is
// answered without a wait for the worker; a refusal is announced.
bool MapTileDatabaseManager::makeReady(const QString &path)
{
    if (path.isEmpty()) {
        emit databaseError(tr("A tile database must be a local file."));
        return false;
    }
    if (m_exportsUnfinished > 0) {
        emit databaseError(tr("The tile database cannot change while tiles are exported."));
        return false;
    }
    QString error;
    const Connection ready(openTileFile(path, &error));
    if (!ready) {
        emit databaseError(TileStore::failureText(TileStore::Failure::Open, path, error));
        return false;
    }
    useWriteAheadLog(ready.get());
    return true;
}

// Once every switch asked for is answered, the worker's state holds: the file it could not take
// over is no longer named here.
void MapTileDatabaseManager::takeChangeAnswer(const TileStore::State &state)
{
    if (--m_changesUnanswered == 0)
        m_state = state;
}

void MapTileDatabaseManager::queueTile(const QByteArray &png, const QString &wms,
                                       const QString &layer, const ProjectedPoint &lowerLeft,
                                       double scale)
{
    const QueuedTile row { png, wms, layer, lowerLeft, scale };
    if (!isRunning()) {
        m_store->queueTile(row);
        return;
    }
    TileStore *store = m_store.get();
    m_thread.post([store, row] { store->queueTile(row); }, WorkerThread::OnStop::Run);
}

int MapTileDatabaseManager::writeTiles(const QList<QueuedTile> &rows)
{
    if (!isRunning())
        return m_store->writeTiles(rows);
    if (!m_state.open)
        return -1;
    QString error;
    const Connection writer(openConnection(fileName(), SQLITE_OPEN_READWRITE, &error));
    const WrittenRows written
        = writer ? writeRows(writer.get(), rows) : WrittenRows { -1, 0, error };
    if (!written.error.isEmpty())
        report(TileStore::Failure::Store, fileName(), written.error);
    return written.count;
}

// One request for the whole batch: a request per tile cost the GUI thread an event each.
void MapTileDatabaseManager::requestMapTiles(const QList<MapTile> &tiles)
{
    if (tiles.isEmpty())
        return;
    const int batch = ++m_lastBatch;
    m_lookupBatches.insert(batch, tiles);
    QList<TileStore::LookupRequest> requests;
    requests.reserve(tiles.size());
    for (int i = 0; i < tiles.size(); ++i)
        requests.append({ batch, i, keyOf(tiles.at(i)), tileSizeOf(tiles.at(i)) });
    TileStore *store = m_store.get();
    m_thread.post(
        [this, store, requests] {
            if (store->queueLookups(requests))
                lookUpNext();
        },
        WorkerThread::OnStop::Run);
}

// On the worker's side: each lookup asks for the next one behind the work that came meanwhile.
void MapTileDatabaseManager::lookUpNext()
{
    TileStore *store = m_store.get();
    m_thread.request(
        [this, store] {
            bool more = false;
            const TileStore::LookupAnswer answer = store->lookUpNext(&more);
            if (more)
                lookUpNext();
            return answer;
        },
        [this](const TileStore::LookupAnswer &answer) { takeLookup(answer); },
        WorkerThread::OnStop::Run);
}

void MapTileDatabaseManager::takeLookup(const TileStore::LookupAnswer &answer)
{
    const auto batch = m_lookupBatches.find(answer.batch);
    if (batch == m_lookupBatches.end() || answer.index >= batch->size())
        return;
    MapTile tile = batch->at(answer.index);
    if (answer.index == batch->size() - 1)
        m_lookupBatches.erase(batch);
    if (answer.found)
        tile.setImage(answer.image, QByteArray());
    emit tileLookedUp(tile, answer.found);
}

void MapTileDatabaseManager::exportTiles(const TileExport &job)
{
    if (m_exportsUnfinished++ == 0)
        m_exportCancelled = std::make_shared<std::atomic<bool>>(false);
    TileStore *store = m_store.get();
    std::shared_ptr<const std::atomic<bool>> cancelled = m_exportCancelled;
    m_thread.post([store, job, cancelled] { store->startExport(job, cancelled); },
                  WorkerThread::OnStop::Drop);
}

void MapTileDatabaseManager::cancelExport()
{
    if (m_exportCancelled)
        *m_exportCancelled = true;
}

// A queue held up by another writer's lock is tried again by the worker until it is written,
// so that the answer means what it says; the wait is said once, however many writes wait.
void MapTileDatabaseManager::writeQueuedTiles()
{
    struct Written
    {
        QString delay;
        QString failure;
    };
    TileStore *store = m_store.get();
    m_thread.request(
        [store] {
            const QString delay = store->writeQueuedTiles();
            return Written { delay, delay.isEmpty() ? store->takeQueueFailure() : QString() };
        },
        [this](const Written &written) {
            if (written.delay.isEmpty())
                emit queuedTilesWritten(written.failure);
            else if (m_writesAwaited++ == 0)
                emit queuedTilesDelayed(written.delay);
        },
        WorkerThread::OnStop::Run);
}

// The worker's news of a write comes after the answers that said it waits: both cross to this
// thread in the order the worker made them.
void MapTileDatabaseManager::answerWritesAwaited(const QString &failure)
{
    for (int awaited = std::exchange(m_writesAwaited, 0); awaited > 0; --awaited)
        emit queuedTilesWritten(failure);
}

// Opened on first use, and again after the file has changed.
sqlite3 *MapTileDatabaseManager::readConnection()
{
    const QString file = fileName();
    if (m_reader && m_readerFileName == file)
        return m_reader;
    closeReader();
    QString error;
    m_reader = m_state.readOnly ? openUnchangeable(file, &error)
                                : openConnection(file, SQLITE_OPEN_READONLY, &error);
    if (!m_reader) {
        report(TileStore::Failure::Read, file, error);
        return nullptr;
    }
    m_readerFileName = file;
    return m_reader;
}

// Prepared once per read connection: the export and the bulk download look tiles up one by one.
sqlite3_stmt *MapTileDatabaseManager::readerLookup()
{
    sqlite3 *reader = isOpen() ? readConnection() : nullptr;
    if (reader && !m_readerLookup)
        sqlite3_prepare_v2(reader, SelectTile, -1, &m_readerLookup, nullptr);
    if (reader && !m_readerLookup)
        report(TileStore::Failure::Read, fileName(), errorOf(reader));
    return m_readerLookup;
}

void MapTileDatabaseManager::closeReader()
{
    sqlite3_finalize(std::exchange(m_readerLookup, nullptr));
    sqlite3_close(std::exchange(m_reader, nullptr));
    m_readerFileName.clear();
}

// Rows go through the worker's connection.
void MapTileDatabaseManager::removeBrokenRows(const QList<QueuedTile> &keys)
{
    if (keys.isEmpty())
        return;
    TileStore *store = m_store.get();
    m_thread.post([store, keys] { store->deleteRows(keys); }, WorkerThread::OnStop::Run);
}

bool MapTileDatabaseManager::getTile(MapTile &tile)
{
    sqlite3_stmt *statement = readerLookup();
    if (!statement)
        return false;
    const QueuedTile key = keyOf(tile);
    QImage image;
    switch (lookUp(statement, key, tileSizeOf(tile), &image)) {
    case Lookup::Found:
        tile.setImage(image, QByteArray());
        return true;
    case Lookup::Broken:
        removeBrokenRows({ key });
        return false;
    case Lookup::Failed:
        report(TileStore::Failure::Read, fileName(), errorOf(m_reader));
        return false;
    case Lookup::Unfound:
        return false;
    }
    return false;
}

QList<QueuedTile> MapTileDatabaseManager::storedRows(const QList<MapTile> &tiles)
{
    QList<QueuedTile> rows;
    sqlite3 *reader = isOpen() && !tiles.isEmpty() ? readConnection() : nullptr;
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

QList<MapTile> MapTileDatabaseManager::missingTiles(const QList<MapTile> &tiles, bool *ok)
{
    QList<MapTile> missing;
    sqlite3 *reader = isOpen() && !tiles.isEmpty() ? readConnection() : nullptr;
    const Statement statement = reader ? prepare(reader, SelectTileExists) : Statement();
    if (reader && !statement)
        report(TileStore::Failure::Read, fileName(), errorOf(reader));
    bool looked = tiles.isEmpty() || statement;
    for (int i = 0; statement && i < tiles.size(); ++i) {
        const MapTile &tile = tiles.at(i);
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

bool MapTileDatabaseManager::tileExists(const MapTile &tile)
{
    return isOpen() && missingTiles({ tile }).isEmpty();
}
