#ifndef MAPTILEDATABASEMANAGER_H
#define MAPTILEDATABASEMANAGER_H

#include "geo/callqueue.h"
#include "geo/maptile.h"
#include "geo/workerthread.h"
#include "tiles/oldlayerentry.h"
#include "tiles/queuedtile.h"
#include "tiles/tileexport.h"
#include "tiles/tilestore.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;
class WMSClient;

// The SQLite tile database, as the GUI thread sees it. Its worker (TileStore) runs on a thread
// of its own once start() is called: it owns the file's writing connection, the queue of
// downloaded tiles, the batch lookups, the switch of file and the export. This side sends it
// requests that carry what they need as values and receives the answers here, through the
// worker thread's queues; neither side holds a pointer into the other's state. The synchronous
// lookups run here, on a read-only connection of their own, in write-ahead-log mode so that they
// never wait for the writer.
//
// Until start() (the start-up: open, the layout check, init, the migration) and after stop(), the
// worker is called directly on this thread.
//
// Failures are reported through databaseError, once per kind of failure and file, naming the
// file and what failed; writers return false on failure. Another writer's lock on the file is
// no failure: it is said the same way, once, and the downloaded tiles wait for it.
class MapTileDatabaseManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int InsertWindowMs = TileStore::InsertWindowMs;

    // The file is not touched until open or init.
    explicit MapTileDatabaseManager(const QString &fileName);
    // Stops the thread and shuts down.
    ~MapTileDatabaseManager() override;

    void start();
    // Carries out the work asked for, joins, and delivers the answers not taken yet: every
    // lookup asked for is answered before it returns.
    void stop();
    bool isRunning() const { return m_thread.isRunning(); }

    QString fileName() const { return m_state.fileName; }
    bool isOpen() const { return m_state.open; }
    // Open, and downloaded tiles can be written to it.
    bool canStore() const { return m_state.canStore; }
    // The text of the latest failure, also of one reported before; empty when none.
    QString lastError() const { return m_lastError; }

    // The start-up's steps, while the thread does not run (see TileStore).
    bool open();
    bool init();
    void close();
    int checkWmsTable();
    int copyTiles(const QString &oldFileName, const QString &newFileName,
                  const QList<WMSClient *> &clients, const QMap<QString, OldLayerEntry> &oldLayers);
    // The worker's connection, for hooks of diagnostics; null while closed. Before start() only.
    sqlite3 *connection() const { return m_store->connection(); }
    // Writes the tiles still queued, ends an export, then closes the file; after stop().
    void shutDown();

    // Records the servers and their layers; rows already there stay as they are. While
    // another writer holds the file, they wait for it (see TileStore::saveServers). Returns
    // whether they were recorded or wait, or, while the thread runs, whether they were sent.
    bool saveWmsClients(const QList<WMSClient *> &clients);
    // Switches to another file (a path or a file: URL), creating it when missing, and records
    // the servers there; path holds the local path afterwards. The file is made ready here, the
    // worker takes it over after the tiles still queued are written to the old one. On failure,
    // or while an export runs, the current file stays in use.
    bool changeDatabase(QString &path, const QList<WMSClient *> &clients = {});

    // Queues a downloaded tile for the batched insert; from another thread only while the
    // worker runs.
    void queueTile(const QByteArray &png, const QString &wms, const QString &layer,
                   const ProjectedPoint &lowerLeft, double scale);
    // Writes the rows in one transaction on a connection of the calling thread; rows whose key
    // is stored already are skipped. Returns the number of rows written, -1 when nothing was
    // committed.
    int writeTiles(const QList<QueuedTile> &rows);

    // Synchronous lookups, on the read connection. A stored tile that is not a PNG of the
    // layer's tile size counts as missing.
    bool getTile(MapTile &tile);
    // ok, when given, tells whether every lookup could be made.
    QList<MapTile> missingTiles(const QList<MapTile> &tiles, bool *ok = nullptr);
    // The stored rows of the tiles, PNG bytes as stored, in list order.
    QList<QueuedTile> storedRows(const QList<MapTile> &tiles);
    bool tileExists(const MapTile &tile);

    // Asks a running export to stop after its current batch.
    void cancelExport();

signals:
    void databaseError(QString errorMessage);
    // A batch lookup is answered a tile at a time, in the order asked; each tile comes back
    // once, with its image when found.
    void tileLookedUp(const MapTile &tile, bool found);
    void exportProgress(int done, int total);
    // written: the tiles stored in the destination; message says what happened, for the user.
    void exportFinished(bool success, int written, QString message);
    // The tiles queued before writeQueuedTiles have been written or given up; failure says
    // why tiles queued since the last answer were lost, in SQLite's words (empty when none).
    void queuedTilesWritten(const QString &failure);
    // The queue met another writer's lock (reason in SQLite's words), once for a wait however
    // many writes it holds up; the worker tries again on a timer, answering lookups in between,
    // and queuedTilesWritten comes for each write once the queue is written.
    void queuedTilesDelayed(const QString &reason);

public slots:
    // Handed to the worker in one request and looked up there one per event, after the lookups
    // asked before, so that the tiles reach the broker as they are decoded and other work comes
    // in between.
    void requestMapTiles(const QList<MapTile> &tiles);
    // Copies the stored tiles of the export's area into its destination on the worker's thread.
    void exportTiles(const TileExport &job);
    // Writes every tile queued so far now, then says so; while another writer holds the file,
    // says that and tries again.
    void writeQueuedTiles();

private:
    void connectStore();
    // Runs on this thread: at once when already here, else through the queue of news.
    void relay(std::function<void()> call);
    void report(TileStore::Failure kind, const QString &file, const QString &detail, int tiles = 0);
    void mirrorStore();
    bool makeReady(const QString &path);
    void takeChangeAnswer(const TileStore::State &state);
    void lookUpNext();
    void takeLookup(const TileStore::LookupAnswer &answer);
    void answerWritesAwaited(const QString &failure);

    sqlite3 *readConnection();
    sqlite3_stmt *readerLookup();
    void removeBrokenRows(const QList<QueuedTile> &keys);
    void closeReader();

    std::unique_ptr<TileStore> m_store;
    WorkerThread m_thread { QStringLiteral("tile database") };
    // What the worker says unasked (failures, an export's progress), for this thread.
    CallQueue m_news;

    // The worker's state as last answered; the file name is the one asked for.
    TileStore::State m_state;
    int m_changesUnanswered = 0;
    int m_exportsUnfinished = 0;
    // The writeQueuedTiles answered as held up by another writer's lock and not yet written.
    int m_writesAwaited = 0;
    std::shared_ptr<std::atomic<bool>> m_exportCancelled;
    // The tiles of the batch lookups not answered in full, by batch.
    QHash<int, QList<MapTile>> m_lookupBatches;
    int m_lastBatch = 0;

    // The read connection of the synchronous lookups and the file it reads.
    sqlite3 *m_reader = nullptr;
    QString m_readerFileName;
    // The single-tile lookup on m_reader, finalized before it closes.
    sqlite3_stmt *m_readerLookup = nullptr;

    // The kinds of failure shown, by file.
    QHash<QString, QSet<int>> m_failuresShown;
    QString m_lastError;
};

#endif // MAPTILEDATABASEMANAGER_H
