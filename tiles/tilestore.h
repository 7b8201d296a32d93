#ifndef TILESTORE_H
#define TILESTORE_H

#include "tiles/queuedtile.h"
#include "tiles/serverrow.h"
#include "tiles/tileexport.h"
#include "tiles/tilesql.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// The worker of the tile database: its own connection to the file in write-ahead-log mode, the
// queue of downloaded tiles and its insert window, the batch lookups, the switch of file and the
// export. It uses nothing of the thread that made it; what it needs comes as values, and what it
// has to say goes out by its signals, on its own thread. MapTileDatabaseManager runs it.
class TileStore : public QObject
{
    Q_OBJECT

public:
    // Busy is no failure: another writer holds the file and the downloaded tiles wait. Lost:
    // tiles still waiting for that lock as the file closes, as many as tiles.
    enum class Failure { Open, Layout, Registry, Read, Store, Remove, Busy, Lost };
    Q_ENUM(Failure)
    static QString failureText(Failure kind, const QString &file, const QString &detail,
                               int tiles = 0);

    // What the owner mirrors of the store.
    struct State
    {
        QString fileName;
        bool open = false;
        // The file or its folder cannot be written: it is read as it is, with no lock.
        bool readOnly = false;
        bool canStore = false;
    };

    // Tiles queued within this time of the first one are written in one transaction, or at
    // once when this many wait: a burst is not held back, and a bulk download, which has its
    // tiles confirmed stored in groups of as many, pays one commit per group.
    static constexpr int InsertWindowMs = 800;
    static constexpr int InsertBatch = 500;
    // A write of the queue, the servers' rows or the removal of broken rows waits this long for
    // another writer's lock, and is tried again this long after: the thread answers lookups
    // between tries. The last write of the tiles, as the file closes, waits as long as any
    // statement (TileSql::BusyTimeoutMs).
    static constexpr int QueueLockWaitMs = 100;
    static constexpr int QueueRetryMs = 500;

    // The file is not touched until open or init.
    explicit TileStore(const QString &fileName);
    // Shuts down.
    ~TileStore() override;

    State state() const;
    // The own connection, for hooks of diagnostics; null while closed.
    sqlite3 *connection() const { return m_isOpen ? m_database : nullptr; }

    // Opens (creating a missing file) once; true when open. A file that cannot be written, or
    // whose folder cannot, is opened for reading only: its tiles show, and stores fail.
    bool open();
    // Opens, switches the file to the write-ahead log and creates any missing table and the
    // index.
    bool init();
    void close();
    // Writes the tiles still queued, ends an export, then closes the file; tiles still held up
    // by another writer's lock are said lost. Servers' rows and removals it still holds up are
    // left: the next start records the servers again, and a lookup meets a broken row again.
    void shutDown();
    // For the end of the thread: writes the queue once and stops the timers. Rows held up by
    // another writer's lock stay queued for the next writeQueuedTiles or the shut-down.
    void suspend();
    // 0 when the table wms has a column name (the current layout), else 1.
    int checkWmsTable();
    // Records the servers and their layers in one transaction; rows already there stay. While
    // another writer holds the lock they wait, ahead of the queued tiles, and are tried again
    // on the timer. False when the file is closed or refuses them.
    bool saveServers(const QList<ServerRow> &servers);

    // Queues a downloaded tile for the batched insert; while another writer holds the lock, the
    // queue is tried again on a timer until written.
    void queueTile(const QueuedTile &row);
    // Writes every row waiting so far now: the servers', the removals, then the tiles. Empty
    // when the tiles are written or given up, else why they wait (another writer's lock, in
    // SQLite's words): then they are tried again on a timer, and lockWaitEnded comes once they
    // are written or given up.
    QString writeQueuedTiles();
    // Why queued tiles were lost since the last call, in SQLite's words (the first reason);
    // empty when none were.
    QString takeQueueFailure();
    // Writes the rows in one transaction; rows whose key is stored already are skipped.
    // Returns the number of rows written, -1 when nothing was committed.
    int writeTiles(const QList<QueuedTile> &rows);

    // A tile of a batch lookup: the batch it belongs to, its place there, its key and the
    // layer's tile size.
    struct LookupRequest
    {
        int batch = 0;
        int index = 0;
        QueuedTile key;
        int tileSize = 0;
    };
    struct LookupAnswer
    {
        int batch = 0;
        int index = 0;
        bool found = false;
        QImage image;
    };
    // Queues the lookups of a batch behind those waiting; true when none were waiting.
    bool queueLookups(const QList<LookupRequest> &requests);
    // Makes the first lookup waiting; more tells whether others still wait.
    LookupAnswer lookUpNext(bool *more);

    // One tile of a batch lookup, after the tiles queued before it are written; a broken row
    // goes. Failures are reported.
    TileSql::Lookup lookUp(const QueuedTile &key, int tileSize, QImage *image);
    // While another writer holds the lock, the rows wait as the servers' rows do.
    void deleteRows(const QList<QueuedTile> &keys);

    // Switches to another file of the current layout, creating it when missing, and records
    // the servers in it; on failure the current file stays in use. The tiles still queued go
    // to the file they were downloaded for.
    State changeFile(const QString &path, const QList<ServerRow> &servers);

    // Copies the stored tiles of the export's area into its destination, a batch per event, so
    // that lookups are answered in between; ends early once cancelled is set. One export at a
    // time: a second one fails at once.
    void startExport(const TileExport &job, std::shared_ptr<const std::atomic<bool>> cancelled);

    // Copies the tiles of a database of the old layout into a new file of the current layout,
    // filing each under the server, layer and scale of the target its old layer name has. Rows
    // whose name has none or whose key is stored already are skipped. Returns the number of rows
    // committed, or -1 when the copy could not start.
    int copyTiles(const QString &oldFileName, const QString &newFileName,
                  const QList<ServerRow> &servers, const QMap<QString, QueuedTile> &targets);

signals:
    // tiles: how many were lost (Lost only).
    void failed(TileStore::Failure kind, const QString &file, const QString &detail, int tiles);
    void exportProgress(int done, int total);
    // written: the tiles stored in the destination; message says what happened, for the user.
    void exportFinished(bool success, int written, const QString &message);
    // The queue that waited for another writer's lock is written or given up; failure is what
    // takeQueueFailure will give, left for the answer of a write asked meanwhile.
    void lockWaitEnded(const QString &failure);

private:
    void report(Failure kind, const QString &detail, int tiles = 0);
    bool execute(sqlite3 *connection, const char *statement, Failure kind);
    bool createTables(sqlite3 *connection);
    // SQLite's result; a failure other than another writer's lock is reported.
    int saveServers(const QList<ServerRow> &servers, sqlite3 *connection);
    bool saveServerRows(const QList<ServerRow> &servers, sqlite3 *connection);
    int removeRows(const QList<QueuedTile> &keys);

    // One try of the servers' rows and the removals waiting, each waiting at most lockWaitMs
    // for another writer's lock: SQLite's result of the first held up, else SQLITE_OK.
    int writeRowsBesideTiles(int lockWaitMs);
    // After a try: while rows wait for the lock, the timer tries again.
    void retryWhenHeldUp(int rc);
    // The rows in one transaction; a failure is reported.
    TileSql::WrittenRows insertRows(const QList<QueuedTile> &rows);
    // One try, waiting at most lockWaitMs for another writer's lock: the queue stays only when
    // that lock held it up.
    TileSql::WrittenRows writeQueue(int lockWaitMs);
    void endQueue(const QString &failure);
    void waitForLock(const QString &reason);
    void endLockWait();
    void writeQueueBeforeClose();
    void adoptConnection(sqlite3 *connection, const QString &fileName);
    sqlite3_stmt *lookupStatement();
    void exportNextBatch();
    void finishExport(bool success, const QString &message);

    QString m_fileName;
    sqlite3 *m_database = nullptr;
    bool m_isOpen = false;
    bool m_readOnly = false;
    // The lookups' statement on m_database, finalized before the connection closes.
    sqlite3_stmt *m_lookupStatement = nullptr;

    QList<QueuedTile> m_queue;
    QString m_queueFailure;
    // Held up by another writer's lock, and written ahead of the tiles.
    QList<ServerRow> m_serversToRecord;
    QList<QueuedTile> m_rowsToRemove;
    QTimer m_insertWindow;
    // Runs while the queue waits for another writer's lock.
    QTimer m_lockRetry;
    bool m_waitingForLock = false;
    // The batch lookups not made yet, in the order asked.
    std::deque<LookupRequest> m_lookups;

    struct ExportRun;
    std::unique_ptr<ExportRun> m_export;
};

#endif // TILESTORE_H
