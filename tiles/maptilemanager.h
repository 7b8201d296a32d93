#ifndef MAPTILEMANAGER_H
#define MAPTILEMANAGER_H

#include "geo/boundingbox.h"
#include "geo/maptile.h"
#include "tiles/tileexport.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <functional>

class Layer;
class MapTileDatabaseManager;
class WMSClient;

// The tile broker: answers a request for a tile from the memory cache, then from the tile
// database on its own thread, then, while online, from the WMS server of the tile's layer.
// Lives on the GUI thread; holds no lock.
//
// Tiles cross it as values: a caller asks with tiles without pixels (a tile's hash() is its
// key) and gets back copies that share the cached pixels, at once from memory or later as
// tileArrived or tileFailed, never inside the call that asked. Every tile that enters the cache
// is announced; downloaded tiles are also queued for storage. The cache may drop a tile at any
// later insertion, so a receiver that shows it later asks cachedImage again. Tiles downloaded
// only to be stored (storeMissingTiles) are neither decoded nor cached: they are announced
// without pixels, unless a grid holds them by the time they come.
class MapTileManager : public QObject
{
    Q_OBJECT

public:
    // Three full grids of 11 × 11 tiles with their two overlays (3 × 363 tiles).
    static constexpr int DefaultMaxTilesInMem = 1089;

    // A maximum below 1 is raised to 1: a cache that cannot hold a tile would delete the tiles
    // it is about to announce.
    explicit MapTileManager(int maxTilesInMem);
    // Deletes the cached tiles and those not sent yet; the clients and the database manager are
    // not owned.
    ~MapTileManager() override;

    // The set-up adds every client first, then sets the database manager once. A client that
    // is deleted leaves the broker by itself.
    void addWmsClient(WMSClient *client);
    void setDatabaseManager(MapTileDatabaseManager *manager);

    const QList<WMSClient *> &clients() const { return m_clients; }
    int maxTilesInMem() const { return m_maxTilesInMem; }
    // The grids on screen hold this many more (or, negative, fewer) cells. The decoded tiles in
    // memory then take at most the bytes of three times those cells, capped, and never more than
    // maxTilesInMem full tiles; with no cells on screen the settings' maximum alone holds.
    void addShownCells(int cells);
    // The bytes of decoded tiles the cache keeps at most.
    qint64 memoryBudget() const;

    // The grids' request: the indices of the tiles the memory cache holds, ascending (their
    // images come from cachedImage). The others are looked up in the order the grids want
    // them and come as tileArrived, or as tileFailed when their server fails them; a tile
    // already out comes with its first request, and one that no server can give (offline, or
    // no grid shows it any more before it went out) gets no answer.
    QList<int> requestTiles(const QList<MapTile> &tiles);
    // The cached image of the key (whose tile becomes the most recently used), or a null image.
    QImage cachedImage(uint key);
    bool isCached(uint key) const;
    void dropCachedTile(uint key);
    void clearCache();

    enum class Fetch { Served, Requested, Unavailable };
    Q_ENUM(Fetch)
    // One tile now: Served fills the tile's image from memory or the database; Requested sends
    // it to its server once the call has returned, answered by tileArrived or tileFailed;
    // Unavailable when offline or when the key is out already for another caller.
    Fetch fetchTile(MapTile &tile);

    // The keys of the tiles a grid holds, in the order they are wanted, the first visibleKeys
    // of them on screen (all when negative); an empty list forgets the grid. Downloads go out
    // by the best rank any grid gives their key, an overlay's after the base map's of the same
    // place in the order. Tiles a grid asked for that no grid holds any more are dropped before
    // they are sent; one the server already renders comes as usual, since an abort would not
    // spare the server its work. Other tiles wait behind the held ones. No tile off screen goes
    // out while a tile on screen is on the wire, and a tile on screen that would wait takes the
    // connection of a request for a tile off screen, which waits again behind it. Tiles no grid
    // holds (a download's) wait as those off screen do, but win one connection once they have
    // waited a while, so that a server too slow for the screen does not starve them.
    void setShownTiles(QObject *grid, const QVector<uint> &keys, bool overlay,
                       int visibleKeys = -1);
    // The tiles without a row in the database, in list order; with request they are also sent
    // to their servers (while online) once the call has returned, answered by tileArrived or
    // tileFailed. ok, when given, is false when the lookup failed or there is no database, and
    // then nothing was sent.
    QList<MapTile> missingTiles(const QList<MapTile> &tiles, bool request, bool *ok = nullptr);
    // As missingTiles with request, for tiles wanted in the database only: they are stored as
    // their server sent them once their PNG's frame and size pass, and arrive without pixels.
    // Keys out already for another caller come to it as before.
    QList<MapTile> storeMissingTiles(const QList<MapTile> &tiles, bool *ok = nullptr);
    // A tile database is open that downloaded tiles can be written to.
    bool canStoreTiles() const;
    // Asks the database to write the downloaded tiles queued so far; queuedTilesStored answers
    // once they are written, however long another writer holds the file.
    void storeQueuedTiles();

    const Layer *layer(const QString &name) const;
    QList<Layer *> layers() const;
    bool tileInDatabase(const MapTile &tile) const;
    // A tile that came from a server: queued for storage when it holds its PNG bytes, cached
    // and announced.
    void addTile(const MapTile &tile);
    // Nested: the first true raises the maximum to 10000 tiles, the matching last false
    // restores maxTilesInMem.
    void boostCache(bool on);

signals:
    // The lookups in the database, in the order the grids want them.
    void tilesFromDbRequested(const QList<MapTile> &tiles);
    void tileArrived(const MapTile &tile);
    void tileFailed(uint key, const QString &reason);
    // For the shell, the reason a tile a grid holds failed, once until the reason changes or a
    // tile comes from a server; the failures of other callers' tiles are theirs to tell.
    void tileDownloadError(QString error);
    void tilesRequestedFromWms();
    void wmsRequestsFinished();
    // The address or a header of a server changed, once after the calls that changed them
    // return: what it failed may come now, so the grids showing its maps ask again.
    void serverChanged(const WMSClient *client);
    // A failure of the tile database, or another program's lock that the downloaded tiles wait
    // out; once per kind and file, with the file's path.
    void databaseError(QString error);
    void exportProgress(int done, int total);
    void exportFinished(bool success, int written, QString message);
    // The tiles downloaded before storeQueuedTiles are written, or failed to be; failure is
    // the database's reason for tiles lost since the last answer, empty when none were.
    void queuedTilesStored(const QString &failure);

public slots:
    void disableWMS();
    void enableWMS();
    bool wmsInUse() const;
    // The user's choice alone, whatever the holds.
    bool wmsChosen() const { return m_wmsEnabled; }
    void abortRequests();
    // Aborts the requests of these keys only, those not sent yet included; each ends with
    // tileFailed before this returns. Other callers' requests go on.
    void abortRequestsOf(const QSet<uint> &keys);
    // Nested: while any hold lasts the broker is online (given a client); enableWMS and
    // disableWMS meanwhile set the user's choice, which holds again when the last hold ends.
    void holdOnline();
    void releaseOnline();
    int requestCount() const;
    // Starts copying the stored tiles of an area into another tile database on the database
    // thread; false when it cannot start. Progress and the end come as exportProgress and
    // exportFinished.
    bool exportToDb(double llx, double lly, double urx, double ury, QVariantList layerNames,
                    QString destDbFilename);
    bool exportToDb(BoundingBox bounds, QList<const Layer *> layers, QString destDbFilename);
    void cancelExport();

private slots:
    void takeLookedUpTile(const MapTile &tile, bool found);
    void takeDownloadedTile(MapTile *maptile);
    void processTileDownloadError(MapTile *maptile, QString error);

private:
    void sendAfterReturn(const QList<MapTile *> &tiles);
    void announceChangeAfterReturn(const WMSClient *client);
    bool wantsImage(uint hash) const;
    void announceUndecoded(uint hash, MapTile *tile, const QByteArray &png);
    void insertAndAnnounce(uint hash, MapTile *tile);
    void insertIntoCache(uint hash, MapTile *tile);
    void applyBudget();
    void sendToWms(MapTile *tile);
    int rank(const MapTile &tile) const;
    int rankOf(uint key) const;
    bool isStale(uint hash) const;
    void rescheduleRequests();
    void requestFromClient(MapTile *tile);
    void failUnsentTiles(const std::function<bool(uint)> &aborted);
    void addPending(uint hash);
    void removePending(uint hash);
    bool isPending(uint hash) const;
    void tellFailure(uint hash, const QString &error);

    QList<WMSClient *> m_clients;
    MapTileDatabaseManager *m_databaseManager = nullptr;
    int m_cacheBoost = 0;
    QCache<uint, MapTile> m_cache;
    int m_maxTilesInMem = 0;
    int m_shownCells = 0;
    // Requests out at WMS per tile key (a key may be asked for again while out), looked up for
    // every tile of a grid request.
    QHash<uint, int> m_pendingHashes;
    int m_pendingCount = 0;
    struct ShownTiles
    {
        QVector<uint> keys;
        bool overlay = false;
        int visibleKeys = 0;
    };
    QHash<const QObject *, ShownTiles> m_shownTiles;
    // The best rank of each key the grids show.
    QHash<uint, int> m_ranks;
    // Keys asked for by a grid that showed them, until they are answered.
    QSet<uint> m_shownRequests;
    // Keys out only to be stored, until they are answered.
    QSet<uint> m_storeOnly;
    // The user's choice; holds keep the broker online over it.
    bool m_wmsEnabled = false;
    int m_onlineHolds = 0;
    // Tiles waiting for the call that asked for them to return before they are sent.
    QList<MapTile *> m_unsentTiles;
    // The failure last told, until a tile comes.
    QString m_toldFailure;
    // Servers changed since the last announcement: an edit changes several of their settings.
    QSet<const WMSClient *> m_changedClients;
};

#endif // MAPTILEMANAGER_H
