/*
 * Feeds an export job's tile requests to the broker within a bounded window. start connects to the
 * broker's signals and calls requestMore, which asks the feed for tiles; the feed answers through
 * ask or askMissing, and these fill m_pending. Each answer to a pending key removes it, is passed
 * on as a signal and leads back to requestMore, until the feed is done and m_pending is empty.
 */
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
}

void TileJob::start(Feed feed)
{
    if (m_running)
        return;
    m_feed = std::move(feed);
    m_pending.clear();
    m_fedAll = false;
    m_running = true;
    connect(m_tiles, &MapTileManager::tileArrived, this, &TileJob::receive);
    connect(m_tiles, &MapTileManager::tileFailed, this, &TileJob::receiveFailure);
    m_tiles->holdOnline();
    requestMore();
}

// The broker fails the aborted keys inside abortRequestsOf; the job no longer listens then.
void TileJob::end()
{
    if (!m_running)
        return;
    // m_feed is kept, as end can be called from inside it; the loop in requestMore stops on this
    // flag instead.
    m_running = false;
    disconnect(m_tiles, nullptr, this, nullptr);
    const QSet<uint> keys = std::exchange(m_pending, {});
    if (!keys.isEmpty())
        m_tiles->abortRequestsOf(keys);
    m_tiles->releaseOnline();
}

void TileJob::requestMore()
{
    // With a window of 192 and a refill mark of 96, nothing is asked for while 97 or more keys are
    // out; at 96 the feed gets room for 96. m_requesting keeps an answer that arrives inside the
    // feed from starting a second loop.
    if (!m_running || m_requesting || m_pending.size() > m_refillAt)
        return;
    m_requesting = true;
    QElapsedTimer slice;
    slice.start();
    Fed fed = Fed::More;
    while (m_running && !m_fedAll && fed == Fed::More && m_pending.size() < m_window) {
        // A feed whose tiles are all stored adds no key, so the window alone would not bound this
        // loop.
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

TileJob::Answer TileJob::ask(const MapTile &tile, QImage *image)
{
    const uint key = tile.hash();
    if (m_pending.contains(key))
        return Answer::Refused;
    MapTile asked(tile);
    const MapTileManager::Fetch fetched = m_tiles->fetchTile(asked);
    if (fetched == MapTileManager::Fetch::Served) {
        *image = asked;
        return Answer::Ready;
    }
    if (fetched == MapTileManager::Fetch::Unavailable)
        return Answer::Refused;
    m_pending.insert(key);
    return Answer::Pending;
}

bool TileJob::askMissing(const QList<MapTile> &tiles, int *sent)
{
    *sent = 0;
    QList<MapTile> fresh;
    for (const MapTile &tile : tiles) {
        if (!m_pending.contains(tile.hash()))
            fresh.append(tile);
    }
    bool looked = false;
    const QList<MapTile> missing = m_tiles->storeMissingTiles(fresh, &looked);
    if (!looked)
        return false;
    for (const MapTile &tile : missing)
        m_pending.insert(tile.hash());
    *sent = missing.size();
    return true;
}

void TileJob::receive(const MapTile &tile)
{
    const uint key = tile.hash();
    // Removed before the signal, so the consumer sees the true count, and an end called from its
    // slot does not abort a key already answered.
    if (!m_pending.remove(key))
        return;
    m_tiles->dropCachedTile(key);
    emit arrived(tile);
    requestMore();
}

void TileJob::receiveFailure(uint key, const QString &reason)
{
    if (!m_pending.remove(key))
        return;
    emit failed(key, reason);
    requestMore();
}
