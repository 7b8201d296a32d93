#include "tiles/maptilemanager.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/tileexport.h"
#include "tiles/wmsclient.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The cache counts the decoded tiles in kB.
constexpr qint64 CostUnit = 1024;
// A full tile of 256 × 256 pixels, 32 bits each.
constexpr qint64 FullTileBytes = 256 * 256 * 4;
// The cache's maximum while a boost is active.
constexpr qint64 BoostedCacheTiles = 10000;
// The grids on screen kept three times over, yet never more than this.
constexpr int GridsInMemory = 3;
constexpr qint64 GridMemoryCap = 128 * 1024 * 1024;
// Ranks of tiles a grid holds off screen start here, far above any grid's cells on screen.
constexpr int OffScreenRank = 1 << 24;

int costOf(const MapTile *tile)
{
    return int(std::max<qint64>(1, tile->sizeInBytes() / CostUnit));
}

// The cached tile's pixels, shared rather than copied: the caller's tile keeps its own key.
void shareImage(MapTile *tile, const MapTile &source)
{
    static_cast<QImage &>(*tile) = static_cast<const QImage &>(source);
}

} // namespace

MapTileManager::MapTileManager(int maxTilesInMem)
    : m_maxTilesInMem(std::max(1, maxTilesInMem))
{
    qRegisterMetaType<MapTile>();
    qRegisterMetaType<QList<MapTile>>();
    applyBudget();
}

MapTileManager::~MapTileManager()
{
    qDeleteAll(m_unsentTiles);
}

void MapTileManager::addWmsClient(WMSClient *client)
{
    m_clients.append(client);
    connect(client, &WMSClient::tileDownloadFailed, this,
            &MapTileManager::processTileDownloadError);
    connect(client, &WMSClient::tileDownloaded, this, &MapTileManager::takeDownloadedTile);
    connect(client, &WMSClient::requestChanged, this,
            [this, client] { announceChangeAfterReturn(client); });
    client->setImageWanted([this](const MapTile &tile) { return wantsImage(tile.hash()); });
    // Only the address is compared: the client is no longer one when this runs.
    connect(client, &QObject::destroyed, this, [this, client] {
        m_clients.removeOne(client);
        m_changedClients.remove(client);
    });
}

void MapTileManager::setDatabaseManager(MapTileDatabaseManager *manager)
{
    if (m_databaseManager || !manager)
        return;
    m_databaseManager = manager;
    connect(manager, &MapTileDatabaseManager::databaseError, this, &MapTileManager::databaseError);
    connect(this, &MapTileManager::tilesFromDbRequested, manager,
            &MapTileDatabaseManager::requestMapTiles);
    connect(manager, &MapTileDatabaseManager::tileLookedUp, this,
            &MapTileManager::takeLookedUpTile);
    connect(manager, &MapTileDatabaseManager::exportProgress, this,
            &MapTileManager::exportProgress);
    connect(manager, &MapTileDatabaseManager::exportFinished, this,
            &MapTileManager::exportFinished);
    connect(manager, &MapTileDatabaseManager::queuedTilesWritten, this,
            &MapTileManager::queuedTilesStored);
    manager->saveWmsClients(m_clients);
}

QList<int> MapTileManager::requestTiles(const QList<MapTile> &tiles)
{
    QList<int> served;
    // Each tile's rank once, with its index: a jump asks for a whole grid at a time.
    std::vector<std::pair<int, int>> ranked;
    ranked.reserve(size_t(tiles.size()));
    for (int i = 0; i < tiles.size(); ++i) {
        const uint key = tiles.at(i).hash();
        if (m_cache.object(key)) {
            served.append(i);
        } else if (!isPending(key)) {
            if (m_ranks.contains(key))
                m_shownRequests.insert(key);
            ranked.emplace_back(rankOf(key), i);
        }
    }
    // The database answers in the order asked, and what it has not goes on to the servers.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<MapTile> toDatabase;
    toDatabase.reserve(int(ranked.size()));
    for (const auto &entry : ranked)
        toDatabase.append(tiles.at(entry.second));
    if (!toDatabase.isEmpty())
        emit tilesFromDbRequested(toDatabase);
    return served;
}

QImage MapTileManager::cachedImage(uint key)
{
    const MapTile *tile = m_cache.object(key);
    return tile ? QImage(*tile) : QImage();
}

bool MapTileManager::isCached(uint key) const
{
    return m_cache.contains(key);
}

void MapTileManager::dropCachedTile(uint key)
{
    m_cache.remove(key);
}

void MapTileManager::clearCache()
{
    m_cache.clear();
}

MapTileManager::Fetch MapTileManager::fetchTile(MapTile &tile)
{
    const uint key = tile.hash();
    if (isPending(key))
        return Fetch::Unavailable;
    if (const MapTile *cached = m_cache.object(key)) {
        shareImage(&tile, *cached);
        return Fetch::Served;
    }
    if (m_databaseManager && m_databaseManager->getTile(tile))
        return Fetch::Served;
    if (!wmsInUse())
        return Fetch::Unavailable;
    sendAfterReturn({ new MapTile(tile) });
    return Fetch::Requested;
}

void MapTileManager::setShownTiles(QObject *grid, const QVector<uint> &keys, bool overlay,
                                   int visibleKeys)
{
    if (!m_shownTiles.contains(grid) && !keys.isEmpty())
        connect(grid, &QObject::destroyed, this, [this, grid] { setShownTiles(grid, {}, false); });
    if (keys.isEmpty())
        m_shownTiles.remove(grid);
    else
        m_shownTiles.insert(grid, { keys, overlay, visibleKeys < 0 ? keys.size() : visibleKeys });
    m_ranks.clear();
    int shownKeys = 0;
    for (const ShownTiles &shown : qAsConst(m_shownTiles))
        shownKeys += shown.keys.size();
    m_ranks.reserve(shownKeys);
    for (const ShownTiles &shown : qAsConst(m_shownTiles)) {
        for (int i = 0; i < shown.keys.size(); ++i) {
            const int value
                = (i < shown.visibleKeys ? 0 : OffScreenRank) + 2 * i + (shown.overlay ? 1 : 0);
            auto found = m_ranks.find(shown.keys.at(i));
            if (found == m_ranks.end())
                m_ranks.insert(shown.keys.at(i), value);
            else
                found.value() = std::min(found.value(), value);
        }
    }
    rescheduleRequests();
}

QList<MapTile> MapTileManager::missingTiles(const QList<MapTile> &tiles, bool request, bool *ok)
{
    bool looked = m_databaseManager != nullptr;
    const QList<MapTile> missing
        = looked ? m_databaseManager->missingTiles(tiles, &looked) : QList<MapTile>();
    if (ok)
        *ok = looked;
    if (request && looked && wmsInUse()) {
        QList<MapTile *> sent;
        sent.reserve(missing.size());
        for (const MapTile &tile : qAsConst(missing))
            sent.append(new MapTile(tile));
        sendAfterReturn(sent);
    }
    return missing;
}

QList<MapTile> MapTileManager::storeMissingTiles(const QList<MapTile> &tiles, bool *ok)
{
    QSet<uint> outForOthers;
    for (const MapTile &tile : tiles) {
        if (isPending(tile.hash()))
            outForOthers.insert(tile.hash());
    }
    bool looked = false;
    const QList<MapTile> missing = missingTiles(tiles, true, &looked);
    if (ok)
        *ok = looked;
    if (looked && wmsInUse()) {
        for (const MapTile &tile : missing) {
            if (!outForOthers.contains(tile.hash()))
                m_storeOnly.insert(tile.hash());
        }
    }
    return missing;
}

// A client may answer a tile before getMap returns; the caller may still be reading the keys it
// asked for, so the requests go out once its call has returned. A keyed abort meanwhile takes
// its tiles out of the waiting list.
void MapTileManager::sendAfterReturn(const QList<MapTile *> &tiles)
{
    if (tiles.isEmpty())
        return;
    const bool wasIdle = m_pendingCount == 0;
    for (const MapTile *tile : tiles)
        addPending(tile->hash());
    if (wasIdle)
        emit tilesRequestedFromWms();
    const bool sendScheduled = !m_unsentTiles.isEmpty();
    m_unsentTiles += tiles;
    if (sendScheduled)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (MapTile *tile : std::exchange(m_unsentTiles, {}))
                requestFromClient(tile);
        },
        Qt::QueuedConnection);
}

void MapTileManager::announceChangeAfterReturn(const WMSClient *client)
{
    const bool scheduled = !m_changedClients.isEmpty();
    m_changedClients.insert(client);
    if (scheduled)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (const WMSClient *changed : std::exchange(m_changedClients, {}))
                emit serverChanged(changed);
        },
        Qt::QueuedConnection);
}

bool MapTileManager::canStoreTiles() const
{
    return m_databaseManager && m_databaseManager->canStore();
}

void MapTileManager::storeQueuedTiles()
{
    if (m_databaseManager)
        m_databaseManager->writeQueuedTiles();
    else
        emit queuedTilesStored(QString());
}

const Layer *MapTileManager::layer(const QString &name) const
{
    for (const WMSClient *client : m_clients) {
        if (const Layer *found = client->layer(name))
            return found;
    }
    return nullptr;
}

QList<Layer *> MapTileManager::layers() const
{
    QList<Layer *> all;
    for (const WMSClient *client : m_clients)
        all += client->layers();
    return all;
}

bool MapTileManager::tileInDatabase(const MapTile &tile) const
{
    return m_databaseManager && m_databaseManager->tileExists(tile);
}

void MapTileManager::boostCache(bool on)
{
    if (on) {
        if (m_cacheBoost++ == 0)
            m_cache.setMaxCost(int(BoostedCacheTiles * FullTileBytes / CostUnit));
    } else if (m_cacheBoost-- == 1) {
        applyBudget();
    }
}

void MapTileManager::addShownCells(int cells)
{
    m_shownCells = std::max(0, m_shownCells + cells);
    if (m_cacheBoost == 0)
        applyBudget();
}

qint64 MapTileManager::memoryBudget() const
{
    const qint64 settingsCap = m_maxTilesInMem * FullTileBytes;
    if (m_shownCells == 0)
        return settingsCap;
    const qint64 grids = std::min(GridsInMemory * m_shownCells * FullTileBytes, GridMemoryCap);
    return std::min(grids, settingsCap);
}

void MapTileManager::applyBudget()
{
    m_cache.setMaxCost(int(memoryBudget() / CostUnit));
}

void MapTileManager::disableWMS()
{
    m_wmsEnabled = false;
}

void MapTileManager::enableWMS()
{
    if (!m_clients.isEmpty())
        m_wmsEnabled = true;
}

bool MapTileManager::wmsInUse() const
{
    return m_wmsEnabled || (m_onlineHolds > 0 && !m_clients.isEmpty());
}

void MapTileManager::holdOnline()
{
    ++m_onlineHolds;
}

void MapTileManager::releaseOnline()
{
    m_onlineHolds = std::max(0, m_onlineHolds - 1);
}

void MapTileManager::abortRequests()
{
    failUnsentTiles([](uint) { return true; });
    for (WMSClient *client : qAsConst(m_clients))
        client->abortRequests();
    emit wmsRequestsFinished();
}

void MapTileManager::abortRequestsOf(const QSet<uint> &keys)
{
    failUnsentTiles([&keys](uint key) { return keys.contains(key); });
    for (WMSClient *client : qAsConst(m_clients))
        client->abortRequestsOf(keys);
}

void MapTileManager::failUnsentTiles(const std::function<bool(uint)> &aborted)
{
    QList<MapTile *> failed;
    for (int i = m_unsentTiles.size() - 1; i >= 0; --i) {
        if (aborted(m_unsentTiles.at(i)->hash()))
            failed.prepend(m_unsentTiles.takeAt(i));
    }
    for (MapTile *tile : qAsConst(failed))
        processTileDownloadError(tile, tr("Operation canceled"));
}

int MapTileManager::requestCount() const
{
    return m_pendingCount;
}

bool MapTileManager::exportToDb(double llx, double lly, double urx, double ury,
                                QVariantList layerNames, QString destDbFilename)
{
    QList<const Layer *> found;
    for (const QVariant &name : qAsConst(layerNames)) {
        if (const Layer *named = layer(name.toString()))
            found.append(named);
    }
    if (found.isEmpty())
        return false;
    return exportToDb(BoundingBox(llx, lly, urx, ury, found.first()->epsg()), found,
                      destDbFilename);
}

// The blobs are copied as stored. The layers travel as copies with their servers' names.
bool MapTileManager::exportToDb(BoundingBox bounds, QList<const Layer *> layers,
                                QString destDbFilename)
{
    if (!m_databaseManager || destDbFilename.isEmpty() || layers.isEmpty())
        return false;
    TileExport job { bounds, {}, {}, destDbFilename };
    for (const Layer *exported : qAsConst(layers)) {
        job.layers.append(*exported);
        job.servers.append(exported->wmsClient() ? exported->wmsClient()->name() : QString());
    }
    m_databaseManager->exportTiles(job);
    return true;
}

void MapTileManager::cancelExport()
{
    if (m_databaseManager)
        m_databaseManager->cancelExport();
}

// What the database has not goes on to the server, unless no one waits for it any more.
void MapTileManager::takeLookedUpTile(const MapTile &tile, bool found)
{
    const uint key = tile.hash();
    if (found) {
        m_shownRequests.remove(key);
        insertAndAnnounce(key, new MapTile(tile));
    } else if (wmsInUse() && !isPending(key) && !isStale(key)) {
        sendToWms(new MapTile(tile));
        rescheduleRequests();
    } else {
        m_shownRequests.remove(key);
    }
}

void MapTileManager::addTile(const MapTile &tile)
{
    auto *cached = new MapTile(tile);
    const uint key = cached->hash();
    const QByteArray png = cached->takePngData();
    m_toldFailure.clear();
    if (m_databaseManager) {
        const Layer *layer = cached->layer();
        const WMSClient *client = layer->wmsClient();
        m_databaseManager->queueTile(png, client ? client->name() : QString(), layer->name(),
                                     cached->lowerLeft(), cached->scale());
    }
    if (cached->isNull()) {
        announceUndecoded(key, cached, png);
        return;
    }
    removePending(key);
    insertAndAnnounce(key, cached);
}

// A grid holding the key wants its image; the tile is decoded then, else only announced.
bool MapTileManager::wantsImage(uint hash) const
{
    return !m_storeOnly.contains(hash) || m_ranks.contains(hash);
}

// A grid may have come to hold the tile since its client passed it undecoded.
void MapTileManager::announceUndecoded(uint hash, MapTile *tile, const QByteArray &png)
{
    if (m_ranks.contains(hash))
        tile->loadPng(png, false);
    removePending(hash);
    if (!tile->isNull()) {
        insertAndAnnounce(hash, tile);
        return;
    }
    const MapTile arrived(*tile);
    delete tile;
    emit tileArrived(arrived);
}

void MapTileManager::takeDownloadedTile(MapTile *maptile)
{
    addTile(*maptile);
    delete maptile;
}

void MapTileManager::processTileDownloadError(MapTile *maptile, QString error)
{
    const uint key = maptile->hash();
    delete maptile;
    removePending(key);
    emit tileFailed(key, error);
    tellFailure(key, error);
}

// A grid retries its tiles, and a screen of them fails alike: each retry telling it again
// would bury the map in the same notice.
void MapTileManager::tellFailure(uint hash, const QString &error)
{
    if (!m_ranks.contains(hash) || error == m_toldFailure)
        return;
    m_toldFailure = error;
    emit tileDownloadError(error);
}

// The announced copy stays whole whatever a receiver makes the cache drop.
void MapTileManager::insertAndAnnounce(uint hash, MapTile *tile)
{
    const MapTile arrived(*tile);
    insertIntoCache(hash, tile);
    emit tileArrived(arrived);
}

// A tile larger than the whole budget still goes in, alone: it is about to be announced.
void MapTileManager::insertIntoCache(uint hash, MapTile *tile)
{
    m_cache.insert(hash, tile, std::min(costOf(tile), std::max(1, m_cache.maxCost())));
}

// The key goes in first: the client may report a failure, which removes it, before getMap
// returns.
void MapTileManager::sendToWms(MapTile *tile)
{
    addPending(tile->hash());
    if (m_pendingCount == 1)
        emit tilesRequestedFromWms();
    requestFromClient(tile);
}

int MapTileManager::rank(const MapTile &tile) const
{
    return rankOf(tile.hash());
}

// -1 for a stale tile; tiles no grid shows come after all shown ones, and win a request of
// their own once they have waited a while.
int MapTileManager::rankOf(uint key) const
{
    if (isStale(key))
        return -1;
    return m_ranks.value(key, WMSClient::Unwatched);
}

// A key that another caller also awaits is kept for it.
bool MapTileManager::isStale(uint hash) const
{
    return m_shownRequests.contains(hash) && !m_ranks.contains(hash)
        && m_pendingHashes.value(hash) <= 1;
}

void MapTileManager::rescheduleRequests()
{
    const auto rankOf = [this](const MapTile &tile) { return rank(tile); };
    for (WMSClient *client : qAsConst(m_clients)) {
        for (MapTile *tile : client->rescheduleQueue(rankOf, OffScreenRank)) {
            const uint key = tile->hash();
            delete tile;
            removePending(key);
        }
    }
}

void MapTileManager::requestFromClient(MapTile *tile)
{
    WMSClient *client = tile->layer() ? tile->layer()->wmsClient() : nullptr;
    if (client)
        client->getMap(tile, rank(*tile));
    else
        processTileDownloadError(tile, tr("The tile's layer has no server."));
}

void MapTileManager::addPending(uint hash)
{
    ++m_pendingHashes[hash];
    ++m_pendingCount;
}

void MapTileManager::removePending(uint hash)
{
    const auto found = m_pendingHashes.find(hash);
    if (found != m_pendingHashes.end()) {
        if (--found.value() == 0) {
            m_pendingHashes.erase(found);
            m_shownRequests.remove(hash);
            m_storeOnly.remove(hash);
        }
        --m_pendingCount;
    }
    if (m_pendingCount == 0)
        emit wmsRequestsFinished();
}

bool MapTileManager::isPending(uint hash) const
{
    return m_pendingHashes.contains(hash);
}
