#ifndef MAPTILEDATABASEMANAGER_H
#define MAPTILEDATABASEMANAGER_H

#include "geo/callqueue.h"
#include "tiles/oldlayerentry.h"
#include "tiles/queuedtile.h"
#include "tiles/tileexport.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;
class Layer;
class MapTile;
class MapTileManager;
class WMSClient;

// The SQLite tile database, in write-ahead-log mode so that readers never wait for a writer.
//
// Threads: the object lives on a thread of its own once the owner moves it there. Until then the
// start-up uses it directly (open, the layout check, init, the migration, the first recording of
// the servers). From then on its own connection is used on that thread only: batch lookups,
// insert runs, the switch of file and exports run there and answer by signal. The synchronous
// lookups are for one other thread (the GUI thread) and use a read-only connection of their own.
// Work and answers cross between the two threads through call queues, never as arguments of
// queued signals: the signals are emitted on the thread that made the manager.
//
// Failures are reported through databaseError, once per kind of failure and file, naming the
// file and what failed; writers return false on failure.
class MapTileDatabaseManager : public QObject
{
    Q_OBJECT

public:
    // The file is not touched until open or init.
    explicit MapTileDatabaseManager(const QString &fileName);
    // Shuts down.
    ~MapTileDatabaseManager() override;

    // Callable from any thread.
    QString fileName() const;
    bool isOpen() const { return m_isOpen; }
    // Open, and downloaded tiles can be written to it.
    bool canStore() const;
    // The own connection, for hooks of diagnostics; null while closed.
    sqlite3 *connection() const { return m_isOpen ? m_database : nullptr; }
    // The text of the latest failure, also of one reported before; empty when none.
    QString lastError() const;

    // Opens (creating a missing file) once; true when open. A file that cannot be written, or
    // whose folder cannot, is opened for reading only: its tiles show, and stores fail.
    bool open();
    // Opens, switches the file to the write-ahead log and creates any missing table and the
    // index.
    bool init();
    void close();
    // Writes the tiles still queued, ends an export, then closes the file. The owner stops the
    // thread first.
    void shutDown();

    // The creation statements on the given connection, or on the own one for null.
    bool createWmsTable(sqlite3 *connection = nullptr);
    bool createLayersTable(sqlite3 *connection = nullptr);
    bool createTilesTable(sqlite3 *connection = nullptr);
    // 0 when the table wms has a column name (the current layout), else 1.
    int checkWmsTable();

    // Records the servers and their layers in one transaction; rows already there stay as
    // they are.
    bool saveWmsClients(const QList<WMSClient *> &clients, sqlite3 *connection = nullptr);

    // Switches to another file (a path or a file: URL), creating it when missing; path holds
    // the local path afterwards. On failure, or while an export runs, the current file stays in
    // use. Runs on the manager's thread; a caller on another thread waits for it.
    bool changeDatabase(QString &path);
    void setTileManager(MapTileManager *manager);
    // Answers every tile still waiting, after the lookups asked for before; from another thread
    // it waits until the manager's thread has. The owner calls it before stopping that thread,
    // which would drop the events that answer them.
    void answerLookups();
    // Delivers the answers posted to this thread so far; the owner calls it after
    // answerLookups.
    void deliverAnswers();

    // Tiles queued within this time of the first one are written in one transaction, or at
    // once when this many wait: a burst is not held back.
    static constexpr int InsertWindowMs = 800;
    static constexpr int InsertBatch = 100;

    // Queues a downloaded tile for the batched insert on the manager's thread; callable from
    // any thread.
    void queueTile(const QByteArray &png, const QString &wms, const QString &layer,
                   const ProjectedPoint &lowerLeft, double scale);
    // Writes the rows in one transaction on the own connection; rows whose key is stored
    // already are skipped. Returns the number of rows written, -1 when nothing was committed.
    int writeTiles(const QList<QueuedTile> &rows);

    // Synchronous lookups for the GUI thread, on its read connection; the caller keeps its
    // tiles. A stored tile that is not a PNG of the layer's tile size counts as missing.
    bool getTile(MapTile *tile);
    // ok, when given, tells whether every lookup could be made.
    QList<MapTile *> missingTiles(const QList<MapTile *> &tiles, bool *ok = nullptr);
    QPair<QList<MapTile *>, QList<MapTile *>> readTiles(const QList<MapTile *> &tiles);
    // The stored rows of the tiles, PNG bytes as stored, in list order.
    QList<QueuedTile> storedRows(const QList<MapTile *> &tiles);
    bool tileExists(MapTile *tile);

    // Copies the tiles of a database of the old layout into a new file of the current layout,
    // filing each under the layer and scale its old layer name stands for now. Rows whose name
    // is unknown or whose key is stored already are skipped. Returns the number of rows
    // committed, or -1 when the copy could not start.
    int copyTiles(const QString &oldFileName, const QString &newFileName,
                  const QList<WMSClient *> &clients, const QMap<QString, OldLayerEntry> &oldLayers);

    // Asks a running export to stop after its current batch; callable from any thread.
    void cancelExport();

signals:
    void databaseError(QString errorMessage);
    void insertTilesToDbRequested();
    void insertBatchFull();
    // A lookup is answered a tile at a time, in the order asked; each tile comes back once.
    void requestFinished(QList<MapTile *> found, QList<MapTile *> unfound);
    void exportProgress(int done, int total);
    // written: the tiles stored in the destination; message says what happened, for the user.
    void exportFinished(bool success, int written, QString message);
    // The tiles queued before writeQueuedTiles have been written or given up.
    void queuedTilesWritten();

public slots:
    // Answers the first tile at once and the others one per event, after the lookups asked
    // before: the tiles reach the broker as they are decoded, and other work of this thread
    // comes in between. The tiles are the manager's until answered. Callable from any thread:
    // from another one the lookup runs on the manager's thread, after the work posted before.
    void requestMapTiles(QList<MapTile *> maptiles);
    // Copies the stored tiles of the export's area into its destination, a batch per event, so
    // that lookups are answered in between. One export at a time: a second one fails at once.
    // Callable from any thread; starts on the manager's thread, after the call.
    void exportTiles(TileExport job);
    // Writes every tile queued so far now, then says so.
    void writeQueuedTiles();

private slots:
    void openInsertWindow();
    void insertMapTilesToDb();
    void exportNextBatch();
    void continueLookups();
    void answerLookupsHere();
    void changeDatabaseHere(QString path);
    void deleteRows(const QList<QueuedTile> &keys);
    void startExport(const TileExport &job);

private:
    // Runs the call on the manager's thread: at once when already there, else after the work
    // posted before.
    void runOnOwnThread(std::function<void()> call);
    // Emits on the thread that made the manager: at once when already there, else posted.
    void answer(std::function<void()> emitSignal);
    void announceError(const QString &text);

private:
    // One kind of failure is shown once per file.
    enum class Failure { Open, Layout, Registry, Read, Store, Remove };
    void report(Failure kind, const QString &detail);
    static QString failureText(Failure kind, const QString &file, const QString &detail);

    sqlite3 *connectionOr(sqlite3 *connection) const;
    bool execute(sqlite3 *connection, const char *statement, Failure kind);
    bool saveRegistryRows(const QList<WMSClient *> &clients, sqlite3 *connection);

    sqlite3 *readConnection();
    enum class LookupResult { Found, Unfound, Broken, Failed };
    LookupResult lookUp(sqlite3 *connection, sqlite3_stmt *statement, MapTile *tile);
    void removeBrokenRows(const QList<QueuedTile> &keys);
    bool answerNextLookup();
    void answerNextLookupLater();

    // The rows in one transaction on the own connection; see writeRows. retry tells whether
    // the rows met another writer's lock and may be written later.
    int insertRows(const QList<QueuedTile> &rows, bool *retry = nullptr);
    void writeQueue(bool whole);
    bool queueBelowBatch();
    void adoptConnection(sqlite3 *connection, const QString &fileName);
    sqlite3_stmt *lookupStatement();
    void finishExport(bool success, const QString &message);

    // Work for the manager's thread; a child, so that it moves there along with the manager.
    CallQueue *m_calls = nullptr;
    // Answers for the thread that made the manager; no child, so that it stays there.
    CallQueue m_answers;

    MapTileManager *m_tileManager = nullptr;
    sqlite3 *m_database = nullptr;
    bool m_isOpen = false;
    // The lookups' statement on m_database, finalized before the connection closes.
    sqlite3_stmt *m_lookupStatement = nullptr;
    // Set when the file or its folder cannot be written: both connections then read the file
    // as it is.
    bool m_readOnly = false;
    // The read connection of the synchronous lookups and the file it reads.
    sqlite3 *m_reader = nullptr;
    QString m_readerFileName;

    // Guards the file name, the failures shown and the latest failure's text.
    mutable std::mutex m_stateMutex;
    QString m_fileName;
    QSet<int> m_failuresShown;
    QString m_lastError;
    // Where the switch of file asked for from another thread answers.
    std::promise<QPair<bool, QString>> *m_changeAnswer = nullptr;

    // Guards the queue, the flag (an insert run is scheduled or running while it is set) and
    // m_threadEnd.
    // A std::mutex, whose hand-overs ThreadSanitizer sees.
    std::mutex m_queueMutex;
    QList<QueuedTile> m_queue;
    bool m_runScheduled = false;
    // Runs on the manager's thread only; stopped there when the thread ends, so that the tiles
    // it waited for are left to shutDown.
    QTimer m_insertWindow;
    QMetaObject::Connection m_threadEnd;

    // The tiles asked for and not yet answered, in the order asked. Used on the manager's thread
    // and, once that has ended, by the destructor: the lock is a hand-over ThreadSanitizer sees.
    std::mutex m_lookupMutex;
    QList<MapTile *> m_lookups;
    // The event that answers the next tile is posted.
    bool m_lookupPosted = false;

    struct ExportRun;
    std::unique_ptr<ExportRun> m_export;
    std::atomic<bool> m_exportCancelled { false };
};

Q_DECLARE_METATYPE(QList<QueuedTile>)

#endif // MAPTILEDATABASEMANAGER_H
