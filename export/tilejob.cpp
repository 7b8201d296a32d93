#include "export/tilejob.h"

#include "geo/maptile.h"
#include "tiles/maptilemanager.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <utility>

namespace {

// Longest stretch of requests between two events, so that the screen stays live.
constexpr qint64 RequestSliceMs = 30;

} // namespace

TileJob::TileJob(MapTileManager *tiles, int window, int refillAt)
    : m_tiles(tiles)
    , m_window(window)
    , m_refillAt(refillAt)
{ }

TileJob::~TileJob()
{
    end();
    dropCachedTiles();
}

void TileJob::start(Feed feed)
{
    if (m_running)
        return;
    m_feed = std::move(feed);
    m_pending.clear();
    m_fedAll = false;
    m_running = true;
    connect(m_tiles, &MapTileManager::gotTile, this, &TileJob::receive);
    connect(m_tiles, &MapTileManager::tileDownloadFailed, this, &TileJob::receiveFailure);
    m_tiles->holdOnline();
    requestMore();
}

// The broker fails the aborted keys inside abortRequestsOf; the job no longer listens then.
void TileJob::end()
{
    if (!m_running)
        return;
    m_running = false;
    disconnect(m_tiles, nullptr, this, nullptr);
    const QSet<uint> keys = std::exchange(m_pending, {});
    if (!keys.isEmpty())
        m_tiles->abortRequestsOf(keys);
    m_tiles->releaseOnline();
}

void TileJob::requestMore()
{
    if (!m_running || m_requesting || m_pending.size() > m_refillAt)
        return;
    m_requesting = true;
    QElapsedTimer slice;
    slice.start();
    Fed fed = Fed::More;
    while (m_running && !m_fedAll && fed == Fed::More && m_pending.size() < m_window) {
        if (slice.elapsed() > RequestSliceMs) {
            scheduleRequests();
            break;
        }
        fed = m_feed(m_window - m_pending.size());
        m_fedAll = fed == Fed::Done;
    }
    m_requesting = false;
    if (m_running && isDrained())
        emit drained();
}

void TileJob::scheduleRequests()
{
    if (m_requestsScheduled)
        return;
    m_requestsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_requestsScheduled = false;
        requestMore();
    });
}

TileJob::Answer TileJob::ask(MapTile *tile, QImage *image)
{
    const uint key = tile->hash();
    if (m_pending.contains(key)) {
        delete tile;
        return Answer::Refused;
    }
    m_pending.insert(key);
    const int result = m_tiles->requestTile(tile);
    if (result == 0)
        return Answer::Pending;
    m_pending.remove(key);
    if (result < 0)
        return Answer::Refused;
    *image = *tile;
    delete tile;
    return Answer::Ready;
}

// The broker sends the missing tiles once askMissing has returned, so their keys are recorded
// in time.
bool TileJob::askMissing(const QList<MapTile *> &tiles, int *sent)
{
    *sent = 0;
    QList<MapTile *> fresh;
    for (MapTile *tile : tiles) {
        if (m_pending.contains(tile->hash()))
            delete tile;
        else
            fresh.append(tile);
    }
    bool looked = false;
    const QList<MapTile *> missing = m_tiles->downloadTiles(fresh, true, &looked);
    if (!looked) {
        qDeleteAll(fresh);
        return false;
    }
    int next = 0;
    for (MapTile *tile : qAsConst(fresh)) {
        if (next < missing.size() && missing.at(next) == tile)
            ++next;
        else
            delete tile;
    }
    for (const MapTile *tile : missing)
        m_pending.insert(tile->hash());
    *sent = missing.size();
    return true;
}

void TileJob::receive(MapTile *tile)
{
    const uint key = tile->hash();
    if (!m_pending.remove(key))
        return;
    dropFromCache(key);
    emit arrived(*tile);
    requestMore();
}

void TileJob::receiveFailure(uint key)
{
    if (!m_pending.remove(key))
        return;
    emit failed(key);
    requestMore();
}

// Another receiver of the announcement may still look at the tile: it leaves the cache after.
void TileJob::dropFromCache(uint key)
{
    m_toUncache.append(key);
    if (m_toUncache.size() == 1)
        QTimer::singleShot(0, this, &TileJob::dropCachedTiles);
}

void TileJob::dropCachedTiles()
{
    for (uint key : std::exchange(m_toUncache, {}))
        delete m_tiles->takeCachedTile(key);
}
