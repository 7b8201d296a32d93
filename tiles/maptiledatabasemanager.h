#ifndef MAPTILEDATABASEMANAGER_H
#define MAPTILEDATABASEMANAGER_H

#include "tiles/oldlayerentry.h"
#include "tiles/queuedtile.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>

#include <mutex>

struct sqlite3;
struct sqlite3_stmt;
class Layer;
class MapTile;
class MapTileManager;
class WMSClient;

// The SQLite tile database. The object lives on a thread of its own: batch lookups and the
// batched inserts of downloaded tiles run there, while the registry writes, the synchronous
// lookups and the switch of file are called from the GUI thread on the same serialized
// connection.
//
// Failures are reported through databaseError and the results; int results of the table and
// row writers are 0 on success and 1 on failure.
class MapTileDatabaseManager : public QObject
{
    Q_OBJECT

public:
    // The file is not touched until open or init.
    explicit MapTileDatabaseManager(const QString &fileName);
    // Shuts down.
    ~MapTileDatabaseManager() override;

    const QString &fileName() const { return m_fileName; }
    bool isOpen() const { return m_isOpen; }
    // The own connection, for hooks of diagnostics; null while closed.
    sqlite3 *connection() const { return m_isOpen ? m_database : nullptr; }

    // Opens (creating a missing file) once; true when open.
    bool open();
    // Opens and creates any missing table and the index.
    bool init();
    void close();
    // Writes the tiles still queued, then closes the file. The owner stops the thread first.
    void shutDown();

    // The creation statements on the given connection, or on the own one for null.
    int createWmsTable(sqlite3 *connection = nullptr);
    int createLayersTable(sqlite3 *connection = nullptr);
    int createTilesTable(sqlite3 *connection = nullptr);
    // 0 when the table wms has a column name (the current layout), else 1.
    int checkWmsTable();

    // Records the servers and their layers; rows already there stay as they are.
    bool saveWmsClients(const QList<WMSClient *> &clients, sqlite3 *connection = nullptr);

    // Switches to another file (a path or a file: URL), creating it when missing; path holds
    // the local path afterwards. On failure the current file stays in use.
    bool changeDatabase(QString &path);
    void setTileManager(MapTileManager *manager);

    // Queues a downloaded tile for the batched insert on the manager's thread; callable from
    // any thread.
    void queueTile(const QByteArray &png, const QString &wms, const QString &layer,
                   const ProjectedPoint &lowerLeft, double scale);
    // Writes the rows in one transaction on the calling thread; rows whose key is stored
    // already are skipped. Returns the number of rows written, -1 when nothing was committed.
    int writeTiles(const QList<QueuedTile> &rows);

    // Synchronous lookups on the caller's thread; the caller keeps its tiles.
    bool getTile(MapTile *tile);
    QList<MapTile *> missingTiles(const QList<MapTile *> &tiles);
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

signals:
    void databaseError(QString errorMessage);
    void insertTilesToDbRequested();
    void requestFinished(QList<MapTile *> found, QList<MapTile *> unfound);

public slots:
    void requestMapTiles(QList<MapTile *> maptiles);

private slots:
    void insertMapTilesToDb();

private:
    sqlite3 *connectionOr(sqlite3 *connection) const;
    int execute(sqlite3 *connection, const char *statement);
    int saveWmsClient(WMSClient *client, sqlite3 *connection);
    int saveLayer(const Layer *layer, sqlite3 *connection);
    int insertRegistryRow(sqlite3 *connection, const char *statement, const QVariantList &values);

    sqlite3_stmt *prepareLookup(const char *text, const char *context);
    bool bindKey(sqlite3_stmt *statement, const MapTile *tile, const char *context);
    enum class LookupResult { Found, Unfound, Failed };
    LookupResult lookUp(sqlite3_stmt *statement, MapTile *tile);
    void deleteRow(const MapTile *tile);

    int insertRows(sqlite3 *connection, const QList<QueuedTile> &rows);
    void adoptConnection(sqlite3 *connection, const QString &fileName);

    MapTileManager *m_tileManager = nullptr;
    QString m_fileName;
    sqlite3 *m_database = nullptr;
    bool m_isOpen = false;
    // Guards the queue and the flag: an insert run is scheduled or running while it is set.
    // A std::mutex, whose hand-overs ThreadSanitizer sees.
    std::mutex m_queueMutex;
    QList<QueuedTile> m_queue;
    bool m_runScheduled = false;
};

#endif // MAPTILEDATABASEMANAGER_H
