/*
 * Fetches the tiles of an area or a route, layer by layer, into the tile database.
 * startDownloading moves the chosen layers and copies the route and corners into job members, then
 * gives m_tiles the feed handOverMore, which draws tiles from a DownloadWalk. Answers return
 * through addTile and the failure slot, which keep m_left and the failure counts; arrived tiles
 * gather in groups that checkStoredTiles looks up again after the database has written them. Each
 * way out of a job passes through endJob, which also clears the selection, so layers and corners
 * must be set anew before the next start.
 */
#include "export/maptiledownloader.h"

#include "geo/maptile.h"
#include "tiles/mapmanager.h"
#include "tiles/maptilemanager.h"
#include "tracks/routemanager.h"

#include <QTimer>

#include <cmath>
#include <utility>

namespace {

// An absolute tolerance in units of the scale: 2.00005 matches 2.0, while 2.0002 is another scale.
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
    , m_tiles(tiles, RequestWindow, RequestWindow / 2)
    , m_routeManager(routes)
{
    m_offlineCheck.setInterval(OfflineCheckMs);
    connect(&m_offlineCheck, &QTimer::timeout, this, [this] { userWentOffline(); });
    connect(&m_tiles, &TileJob::arrived, this, &MapTileDownloader::addTile);
    connect(&m_tiles, &TileJob::failed, this, &MapTileDownloader::processTileDownloadFailure);
    connect(&m_tiles, &TileJob::drained, this, &MapTileDownloader::finishWhenStored);
    connect(m_tileManager, &MapTileManager::queuedTilesStored, this,
            &MapTileDownloader::checkStoredTiles);
}

MapTileDownloader::~MapTileDownloader()
{
    // m_jobLayers is declared after m_tiles and so destroyed before it; ending the job here aborts
    // its requests while the layers their tiles point to still exist.
    if (m_inProgress)
        endJob();
}

bool MapTileDownloader::setLowerLeft(int x, int y)
{
    return !m_inProgress && m_epsg != -1 && m_corners.setLowerLeft(x, y, m_epsg);
}

bool MapTileDownloader::setUpperRight(int x, int y)
{
    return !m_inProgress && m_epsg != -1 && m_corners.setUpperRight(x, y, m_epsg);
}

bool MapTileDownloader::lowerLeftSet()
{
    return m_corners.lowerLeft().isValid();
}

bool MapTileDownloader::upperRightSet()
{
    return m_corners.upperRight().isValid();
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
    // A layer found at another scale than the one asked for is refused. The width must be finite
    // and positive because checkStoredTiles adds it to a tile's corner to rebuild the tile.
    if (!found.isValid() || !std::isfinite(width) || width <= 0.0 || found.tileSize() <= 0
        || std::abs(found.scale() - scale) >= SameScale)
        return false;
    if (indexOf(found) >= 0)
        return true;
    // The first layer sets the grid and later ones must share it, as one pair of corners serves
    // them all; disabling the last layer frees the grid again.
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

// Also works while a job runs, since the job walks its own copy in m_jobRoute. A route set
// meanwhile is lost when the job ends, because endJob calls reset.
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
    // A route takes precedence over the corners, here as in walkOf.
    if (!m_route.isEmpty())
        return true;
    return m_corners.spanArea(m_epsg);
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
    // The assignment destroys the layers kept from the previous job; the new ones keep their
    // addresses, because only the owning pointers move.
    m_jobLayers = std::exchange(m_layers, {});
    m_jobRoute = m_route;
    m_jobCorners = m_corners;
    m_layerIndex = -1;
    m_walk.reset();
    m_failed = 0;
    m_failedInARow = 0;
    m_sinceProgress.invalidate();
    // The flag and the timer are set before m_tiles.start, which calls the feed at once: a job can
    // end inside that call, and endJob must then find both to switch off.
    m_inProgress = true;
    m_userOnline = m_tileManager->wmsChosen();
    m_offlineCheck.start();
    m_tiles.start([this](int room) { return handOverMore(room); });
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

// Layer after layer, while the database keeps up; a layer starts once the one before is
// answered.
TileJob::Fed MapTileDownloader::handOverMore(int room)
{
    // With two groups unconfirmed nothing more is asked for, but tiles already out still arrive:
    // 400 collected plus 192 out can fill a third group of 500. checkStoredTiles calls requestMore
    // once a group is confirmed, which resumes the feed.
    if (m_storeChecks.size() >= MaxStoreChecks)
        return TileJob::Fed::Wait;
    // m_left and layerText describe a single layer, so an answer still out must be counted before
    // the next layer replaces them. That answer makes TileJob call the feed again.
    if (!m_walk || m_walk->atEnd()) {
        if (m_tiles.pendingCount() > 0)
            return TileJob::Fed::Wait;
        return startNextLayer() ? TileJob::Fed::More : TileJob::Fed::Done;
    }
    if (userWentOffline() || !handOver(m_walk->next(room)))
        return TileJob::Fed::Wait;
    return TileJob::Fed::More;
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
        return DownloadWalk::area(layer, m_jobCorners.lowerLeft(), m_jobCorners.upperRight());
    return DownloadWalk::route(layer, m_jobRoute, RouteRadius);
}

// False when the job stopped.
bool MapTileDownloader::handOver(const QList<MapTile> &tiles)
{
    int sent = 0;
    if (!m_tiles.askMissing(tiles, &sent)) {
        stop(tr("The tile database could not be read: map downloading stopped."));
        return false;
    }
    // Tiles stored already, or out already, are done with as far as the count goes. Of 1000 tiles,
    // a batch of 192 with 150 sent leaves 1000 - 42 = 958, an upper figure, as the remaining 808
    // are not looked up yet.
    m_left -= tiles.size() - sent;
    if (sent > 0 && !m_layerAnnounced) {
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
    // The job goes on while WMS is in use and the user either has it switched on or has not had it
    // on since the start. Switched on at the start and then off, it stops; off from the start, it
    // continues.
    if ((chosen || !m_userOnline) && m_tileManager->wmsInUse())
        return false;
    // Counted before stop, since endJob clears m_left and the route that tilesLeftAfterLayer
    // walks. With 120 tiles left here and later layers of 400 and 300, the message says 820.
    const qint64 left = m_left + tilesLeftAfterLayer();
    stop(tr("WMS is off: map downloading stopped with %1 tiles left.").arg(left));
    return true;
}

void MapTileDownloader::addTile(const MapTile &tile)
{
    m_downloaded.append({ tile.layer(), tile.lowerLeft().easting, tile.lowerLeft().northing });
    --m_left;
    m_failedInARow = 0;
    // Thousands of tiles a second: the text is made only when it is shown.
    if (progressDue())
        emit info(tr("Got a new tile (") + layerText() + tr("). ") + QString::number(m_left)
                  + tr(" left."));
    if (m_downloaded.size() >= StoreCheck)
        askForStoreCheck();
    userWentOffline();
}

void MapTileDownloader::processTileDownloadFailure(uint, const QString &reason)
{
    --m_left;
    ++m_failed;
    // A tile that arrives sets the run back to zero: 95 failures, one arrival and 95 more do not
    // stop the job, but m_failed then stands at 190 and the job cannot end with done.
    if (++m_failedInARow >= FailedRun) {
        stop(tr("%1 tiles failed in a row: map downloading stopped with %2 tiles failed.")
                 .arg(m_failedInARow)
                 .arg(m_failed));
        return;
    }
    if (progressDue())
        emit info(tr("Failed to download tile: %1").arg(reason));
    userWentOffline();
}

// True at most once per interval.
bool MapTileDownloader::progressDue()
{
    // startDownloading invalidates the timer, so the first message of a job is shown without
    // delay.
    if (m_sinceProgress.isValid() && m_sinceProgress.elapsed() < ProgressIntervalMs)
        return false;
    m_sinceProgress.start();
    return true;
}

QString MapTileDownloader::layerText() const
{
    // Needs a started layer, as m_layerIndex is -1 until startNextLayer has run. Six significant
    // digits turn a width of 1234.5678 into 1234.57.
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
    // Queued before the database is asked to write, so that the group is in place whenever
    // queuedTilesStored comes. Groups are confirmed oldest first.
    m_storeChecks.enqueue(std::exchange(m_downloaded, {}));
    m_tileManager->storeQueuedTiles();
}

// A group the database could not store ends the job: every later group would fail alike,
// and the tiles not stored are fetched again by the next job.
void MapTileDownloader::checkStoredTiles(const QString &failure)
{
    // The signal stays connected between jobs, so it can come with no job running or no group
    // waiting.
    if (!m_inProgress || m_storeChecks.isEmpty())
        return;
    const QVector<StoredTile> group = m_storeChecks.dequeue();
    QList<MapTile> tiles;
    for (const StoredTile &stored : group) {
        const double w = stored.layer->tileWidth();
        tiles.append(
            MapTile(stored.layer, stored.west, stored.south, stored.west + w, stored.south + w));
    }
    bool looked = false;
    const int missing = m_tileManager->missingTiles(tiles, false, &looked).size();
    if (!looked) {
        stop(tr("The tile database could not be read: map downloading stopped."));
        return;
    }
    // What counts is the lookup, not the reported failure: a failure with all tiles of the group
    // found does not stop the job.
    if (missing > 0) {
        const QString reason
            = failure.isEmpty() ? tr("they were not found there after writing") : failure;
        stop(tr("Map downloading stopped: %1 tiles could not be stored in the tile database: %2")
                 .arg(missing)
                 .arg(reason));
        return;
    }
    // After draining, no answer is left to call finishWhenStored, so it is called here. Otherwise
    // the feed may have returned Wait over a full queue with no tile out, and only this call would
    // wake it.
    if (m_tiles.isDrained())
        finishWhenStored();
    else if (!userWentOffline())
        m_tiles.requestMore();
}

void MapTileDownloader::finishWhenStored()
{
    // The last group is usually short of StoreCheck: of 1230 tiles, two groups of 500 go from
    // addTile and the other 230 from here. The confirmation of that group leads back to this
    // method, which then finds both lists empty.
    if (!m_downloaded.isEmpty()) {
        askForStoreCheck();
        return;
    }
    if (!m_storeChecks.isEmpty())
        return;
    const qint64 failed = m_failed;
    endJob();
    if (failed == 0) {
        emit done();
        return;
    }
    // A group not stored has stopped the job before it could finish: every tile missing
    // failed to download.
    emit error(
        tr("Map downloading finished with %1 tiles missing: they failed to download.").arg(failed));
}

void MapTileDownloader::stop(const QString &message)
{
    // The job is ended before the signal, so a receiver finds the downloader idle and may set up
    // the next job at once.
    endJob();
    emit error(message);
}

void MapTileDownloader::endJob()
{
    // Cleared first, because reset does nothing while a job is in progress.
    m_inProgress = false;
    m_offlineCheck.stop();
    m_tiles.end();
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
    m_corners.clear();
    m_layers.clear();
    m_route.clear();
    m_epsg = -1;
    m_left = 0;
}

bool MapTileDownloader::isInProgress()
{
    return m_inProgress;
}
