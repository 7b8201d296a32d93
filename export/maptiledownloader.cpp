#include "export/maptiledownloader.h"

#include "geo/boundingbox.h"
#include "geo/maptile.h"
#include "tiles/mapmanager.h"
#include "tiles/maptilemanager.h"
#include "tracks/routemanager.h"

#include <QSet>
#include <QTimer>

#include <cmath>
#include <utility>

namespace {

// Longest stretch of lookups between two events, so that the screen stays live.
constexpr qint64 LookupSliceMs = 30;
constexpr double SameScale = 0.0001;

// "1 tile needs" or "3 tiles need".
QString tilesNeed(int count)
{
    return QString::number(count)
        + (count == 1 ? QObject::tr(" tile needs") : QObject::tr(" tiles need"));
}

} // namespace

MapTileDownloader::MapTileDownloader(MapManager *maps, MapTileManager *tiles, RouteManager *routes)
    : m_mapManager(maps)
    , m_tileManager(tiles)
    , m_routeManager(routes)
{
    m_offlineCheck.setInterval(OfflineCheckMs);
    connect(&m_offlineCheck, &QTimer::timeout, this, [this] { userWentOffline(); });
}

MapTileDownloader::~MapTileDownloader()
{
    if (m_inProgress)
        endJob();
    dropCachedTiles();
}

bool MapTileDownloader::setLowerLeft(int x, int y)
{
    return setCorner(&m_lowerLeft, x, y);
}

bool MapTileDownloader::setUpperRight(int x, int y)
{
    return setCorner(&m_upperRight, x, y);
}

bool MapTileDownloader::setCorner(GeoCoordinate *corner, int x, int y)
{
    if (m_inProgress || m_epsg == -1)
        return false;
    const GeoCoordinate point(double(x), double(y), m_epsg);
    if (!point.isValid())
        return false;
    *corner = point;
    return true;
}

bool MapTileDownloader::lowerLeftSet()
{
    return m_lowerLeft.isValid();
}

bool MapTileDownloader::upperRightSet()
{
    return m_upperRight.isValid();
}

// Tiles are told apart by server, layer and scale; the map a layer was picked from does not
// matter.
int MapTileDownloader::indexOf(const Layer &layer) const
{
    for (size_t i = 0; i < m_layers.size(); ++i) {
        const Layer &enabled = *m_layers.at(i);
        if (enabled.wmsClient() == layer.wmsClient() && enabled.name() == layer.name()
            && std::abs(enabled.scale() - layer.scale()) < SameScale)
            return int(i);
    }
    return -1;
}

bool MapTileDownloader::enableLayer(QString map, QString layer, double scale)
{
    if (m_inProgress)
        return false;
    const Layer found = m_mapManager->getLayer(map, layer, scale);
    const double width = found.tileWidth();
    if (!found.isValid() || !std::isfinite(width) || width <= 0.0 || found.tileSize() <= 0
        || std::abs(found.scale() - scale) >= SameScale)
        return false;
    if (indexOf(found) >= 0)
        return true;
    if (m_epsg != -1 && found.epsg() != m_epsg)
        return false;
    m_epsg = found.epsg();
    m_layers.push_back(std::make_unique<Layer>(found));
    return true;
}

bool MapTileDownloader::disableLayer(QString map, QString layer, double scale)
{
    if (m_inProgress || m_layers.empty())
        return false;
    const int index = indexOf(m_mapManager->getLayer(map, layer, scale));
    if (index < 0)
        return false;
    m_layers.erase(m_layers.begin() + index);
    if (m_layers.empty())
        m_epsg = -1;
    return true;
}

bool MapTileDownloader::layersSet()
{
    return !m_layers.empty();
}

void MapTileDownloader::clearRoute()
{
    m_route.clear();
}

bool MapTileDownloader::setRoute(int routeIndex)
{
    m_route = m_routeManager->routeCoordinates(routeIndex);
    return !m_route.isEmpty();
}

bool MapTileDownloader::routeSet()
{
    return !m_route.isEmpty();
}

bool MapTileDownloader::isReady()
{
    if (m_layers.empty())
        return false;
    if (!m_route.isEmpty())
        return true;
    return m_lowerLeft.isValid() && m_upperRight.isValid()
        && BoundingBox(m_lowerLeft, m_upperRight).isValid(m_epsg);
}

void MapTileDownloader::startDownloading()
{
    if (m_inProgress) {
        emit info(tr("Downloading already in progress."));
        return;
    }
    if (!isReady()) {
        emit info(tr("Error. Aborting..."));
        reset();
        return;
    }
    const QString refusal = refusalToStart();
    if (!refusal.isEmpty()) {
        emit error(refusal);
        reset();
        return;
    }
    dropCachedTiles();
    m_jobLayers = std::exchange(m_layers, {});
    m_jobRoute = m_route;
    m_jobLowerLeft = m_lowerLeft;
    m_jobUpperRight = m_upperRight;
    m_layerIndex = -1;
    m_walk.reset();
    m_failed = 0;
    m_unstored = 0;
    m_failedInARow = 0;
    m_walked = false;
    m_sinceProgress.invalidate();
    m_inProgress = true;
    connect(m_tileManager, &MapTileManager::gotTile, this, &MapTileDownloader::addTile);
    connect(m_tileManager, &MapTileManager::tileDownloadFailed, this,
            &MapTileDownloader::processTileDownloadFailure);
    connect(m_tileManager, &MapTileManager::queuedTilesStored, this,
            &MapTileDownloader::checkStoredTiles);
    m_connected = true;
    m_tileManager->holdOnline();
    m_holdsOnline = true;
    m_userOnline = m_tileManager->wmsChosen();
    m_offlineCheck.start();
    takeMore();
}

// Every tile would count as stored without a database that takes them.
QString MapTileDownloader::refusalToStart() const
{
    if (!m_tileManager->canStoreTiles())
        return tr("The tile database cannot store tiles. Nothing was downloaded.");
    if (m_tileManager->clients().isEmpty())
        return tr("No map server to download from. Nothing was downloaded.");
    return QString();
}

// Fills the request window, in slices between events, layer after layer, while the database
// keeps up.
void MapTileDownloader::takeMore()
{
    if (!m_inProgress || m_taking || userWentOffline())
        return;
    if (m_pending.size() > RequestWindow / 2)
        return;
    m_taking = true;
    QElapsedTimer slice;
    slice.start();
    while (m_inProgress && !m_walked && m_pending.size() < RequestWindow
           && m_storeChecks.size() < MaxStoreChecks) {
        if (slice.elapsed() > LookupSliceMs) {
            scheduleMore();
            break;
        }
        if (!m_walk || m_walk->atEnd()) {
            if (!m_pending.isEmpty())
                break;
            m_walked = !startNextLayer();
            continue;
        }
        if (!handOver(m_walk->next(RequestWindow - m_pending.size())))
            break;
    }
    m_taking = false;
    if (m_inProgress && m_walked && m_pending.isEmpty())
        finishWhenStored();
}

void MapTileDownloader::scheduleMore()
{
    if (m_moreScheduled)
        return;
    m_moreScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_moreScheduled = false;
        takeMore();
    });
}

bool MapTileDownloader::startNextLayer()
{
    if (m_layerIndex + 1 >= int(m_jobLayers.size()))
        return false;
    ++m_layerIndex;
    m_walk = walkOf(m_jobLayers.at(size_t(m_layerIndex)).get());
    m_left = m_walk->total();
    m_layerAnnounced = false;
    return true;
}

DownloadWalk MapTileDownloader::walkOf(const Layer *layer) const
{
    if (m_jobRoute.isEmpty())
        return DownloadWalk::area(layer, m_jobLowerLeft, m_jobUpperRight);
    return DownloadWalk::route(layer, m_jobRoute, RouteRadius);
}

// The broker sends the missing tiles once this returns, so their keys are recorded first; a
// key out already is not asked for twice. False when the job stopped.
bool MapTileDownloader::handOver(QList<MapTile *> tiles)
{
    QList<MapTile *> fresh;
    for (MapTile *tile : qAsConst(tiles)) {
        if (m_pending.contains(tile->hash())) {
            delete tile;
            --m_left;
        } else {
            fresh.append(tile);
        }
    }
    if (userWentOffline()) {
        qDeleteAll(fresh);
        return false;
    }
    bool looked = false;
    const QList<MapTile *> missing = m_tileManager->downloadTiles(fresh, true, &looked);
    if (!looked) {
        qDeleteAll(fresh);
        stop(tr("The tile database could not be read: map downloading stopped."));
        return false;
    }
    int next = 0;
    for (MapTile *tile : qAsConst(fresh)) {
        if (next < missing.size() && missing.at(next) == tile) {
            ++next;
            continue;
        }
        delete tile;
        --m_left;
    }
    for (const MapTile *tile : missing) {
        m_pending.insert(tile->hash(),
                         { m_layerIndex, tile->lowerLeft().easting, tile->lowerLeft().northing });
    }
    if (!missing.isEmpty() && !m_layerAnnounced) {
        m_layerAnnounced = true;
        emit info(tilesNeed(m_left) + tr(" to be downloaded on layer ") + layerText());
    }
    return true;
}

// The user's switch to off stops the job, as does the loss of every server; a job started
// offline goes online until the user switches on and off again.
bool MapTileDownloader::userWentOffline()
{
    const bool chosen = m_tileManager->wmsChosen();
    if (chosen)
        m_userOnline = true;
    if ((chosen || !m_userOnline) && m_tileManager->wmsInUse())
        return false;
    const qint64 left = m_left + tilesLeftAfterLayer();
    stop(tr("WMS is off: map downloading stopped with %1 tiles left.").arg(left));
    return true;
}

MapTileDownloader::PendingTile MapTileDownloader::settle(uint key)
{
    const PendingTile tile = m_pending.take(key);
    --m_left;
    return tile;
}

void MapTileDownloader::addTile(MapTile *tile)
{
    if (!m_inProgress || m_pending.isEmpty())
        return;
    const uint key = tile->hash();
    if (!m_pending.contains(key))
        return;
    m_downloaded.append(settle(key));
    m_failedInARow = 0;
    dropFromCache(key);
    // Thousands of tiles a second: the text is made only when it is shown.
    if (progressDue())
        emit info(tr("Got a new tile (") + layerText() + tr("). ") + QString::number(m_left)
                  + tr(" left."));
    if (m_downloaded.size() >= StoreCheck)
        askForStoreCheck();
    takeMore();
}

void MapTileDownloader::processTileDownloadFailure(uint hash)
{
    if (!m_inProgress || !m_pending.contains(hash))
        return;
    settle(hash);
    ++m_failed;
    if (++m_failedInARow >= FailedRun) {
        stop(tr("%1 tiles failed in a row: map downloading stopped with %2 tiles failed.")
                 .arg(m_failedInARow)
                 .arg(m_failed));
        return;
    }
    if (progressDue())
        emit info(tr("Failed to download tile."));
    takeMore();
}

// True at most once per interval.
bool MapTileDownloader::progressDue()
{
    if (m_sinceProgress.isValid() && m_sinceProgress.elapsed() < ProgressIntervalMs)
        return false;
    m_sinceProgress.start();
    return true;
}

QString MapTileDownloader::layerText() const
{
    const Layer &layer = *m_jobLayers.at(size_t(m_layerIndex));
    return layer.title() + QStringLiteral(" / ") + QString::number(layer.tileWidth(), 'g', 6);
}

qint64 MapTileDownloader::tilesLeftAfterLayer() const
{
    qint64 left = 0;
    for (size_t i = size_t(m_layerIndex + 1); i < m_jobLayers.size(); ++i)
        left += walkOf(m_jobLayers.at(i).get()).total();
    return left;
}

// The downloaded tiles wait in the database's queue; once it has written them, they are looked
// up again.
void MapTileDownloader::askForStoreCheck()
{
    if (m_downloaded.isEmpty())
        return;
    m_storeChecks.enqueue(std::exchange(m_downloaded, {}));
    m_tileManager->storeQueuedTiles();
}

void MapTileDownloader::checkStoredTiles()
{
    if (!m_inProgress || m_storeChecks.isEmpty())
        return;
    const QVector<PendingTile> group = m_storeChecks.dequeue();
    QList<MapTile *> tiles;
    for (const PendingTile &stored : group) {
        const Layer *layer = m_jobLayers.at(size_t(stored.layer)).get();
        const double w = layer->tileWidth();
        tiles.append(
            new MapTile(layer, stored.west, stored.south, stored.west + w, stored.south + w));
    }
    bool looked = false;
    const int missing = m_tileManager->downloadTiles(tiles, false, &looked).size();
    qDeleteAll(tiles);
    m_unstored += looked ? missing : group.size();
    if (m_walked && m_pending.isEmpty())
        finishWhenStored();
    else
        takeMore();
}

void MapTileDownloader::finishWhenStored()
{
    if (!m_downloaded.isEmpty()) {
        askForStoreCheck();
        return;
    }
    if (!m_storeChecks.isEmpty())
        return;
    const qint64 failed = m_failed;
    const qint64 unstored = m_unstored;
    endJob();
    if (failed == 0 && unstored == 0) {
        emit done();
        return;
    }
    emit error(tr("Map downloading finished with %1 tiles missing: %2 failed to download, "
                  "%3 failed to be stored.")
                   .arg(failed + unstored)
                   .arg(failed)
                   .arg(unstored));
}

// Announced tiles are removed once the announcement is over: another receiver may still look
// at them meanwhile.
void MapTileDownloader::dropFromCache(uint key)
{
    m_toUncache.append(key);
    if (m_toUncache.size() == 1)
        QTimer::singleShot(0, this, &MapTileDownloader::dropCachedTiles);
}

// The job's layers are seen by no one else: their tiles would only take the cache's room.
void MapTileDownloader::dropCachedTiles()
{
    for (uint key : std::exchange(m_toUncache, {}))
        delete m_tileManager->takeCachedTile(key);
}

void MapTileDownloader::stop(const QString &message)
{
    endJob();
    emit error(message);
}

// Only the job's own requests are aborted, those not sent yet included.
void MapTileDownloader::endJob()
{
    m_inProgress = false;
    m_offlineCheck.stop();
    if (m_connected) {
        disconnect(m_tileManager, nullptr, this, nullptr);
        m_connected = false;
    }
    const QList<uint> keys = m_pending.keys();
    m_pending.clear();
    if (!keys.isEmpty())
        m_tileManager->abortRequestsOf(QSet<uint>(keys.cbegin(), keys.cend()));
    if (std::exchange(m_holdsOnline, false))
        m_tileManager->releaseOnline();
    m_walk.reset();
    m_downloaded.clear();
    m_storeChecks.clear();
    m_jobRoute.clear();
    reset();
}

void MapTileDownloader::abort()
{
    if (!m_inProgress)
        return;
    endJob();
    emit info(tr("Map downloading aborted."));
}

void MapTileDownloader::reset()
{
    if (m_inProgress)
        return;
    m_lowerLeft.clear();
    m_upperRight.clear();
    m_layers.clear();
    m_route.clear();
    m_epsg = -1;
    m_left = 0;
}

bool MapTileDownloader::isInProgress()
{
    return m_inProgress;
}
