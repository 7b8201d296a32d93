#ifndef TILEJOB_H
#define TILEJOB_H

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class MapTile;
class MapTileManager;
class QImage;

// The tile requests of one export job at the broker: the job holds the broker online while it
// runs, keeps at most a window of its tiles out, refilled in short slices between events from a
// feed that its consumer gives, hears only the answers to its own keys and, when it ends, aborts
// only those keys. Tiles that arrive for it leave the broker's cache at once: no one else shows
// the job's layers. GUI thread only; no lock.
class TileJob : public QObject
{
    Q_OBJECT

public:
    // What a feed did with the room it was given: asked for tiles and may ask for more, asks
    // for nothing until requestMore is called again, or will never ask again.
    enum class Fed { More, Wait, Done };
    // Asks for at most room tiles through ask or askMissing.
    using Feed = std::function<Fed(int room)>;
    // The broker's answer to ask: the image at hand, the tile out (answered later by arrived
    // or failed), or the tile refused (out for another caller already, or offline).
    enum class Answer { Ready, Pending, Refused };

    // window: keys out at once at most; refillAt: the window is filled again only once no more
    // than this many keys are out.
    TileJob(MapTileManager *tiles, int window, int refillAt);
    // Ends a running job.
    ~TileJob() override;

    // Holds the broker online, listens to its answers and fills the window.
    void start(Feed feed);
    // Aborts the keys still out and releases the broker; nothing when not running. Every way
    // out of a job comes here, inside a feed or an answer too.
    void end();
    // Fills the window from the feed unless more than refillAt keys are out; drained follows
    // once the feed is done and nothing is out.
    void requestMore();

    // One tile; image receives its image when Ready.
    Answer ask(const MapTile &tile, QImage *image);
    // The tiles not stored in the tile database are sent, in list order, to be stored only:
    // they arrive without pixels (MapTileManager::storeMissingTiles). Keys out already are not
    // asked for twice. sent receives how many went out. False when the database could not be
    // read: then none went out.
    bool askMissing(const QList<MapTile> &tiles, int *sent);

    bool isRunning() const { return m_running; }
    int pendingCount() const { return m_pending.size(); }
    bool isPending(uint key) const { return m_pending.contains(key); }
    // The feed is done and no key is out.
    bool isDrained() const { return m_fedAll && m_pending.isEmpty(); }

signals:
    // A tile of the job's arrived, with its image.
    void arrived(const MapTile &tile);
    // A tile of the job's failed; reason is its server's or client's.
    void failed(uint key, const QString &reason);
    void drained();

private:
    void receive(const MapTile &tile);
    void receiveFailure(uint key, const QString &reason);
    void scheduleRequests();

    MapTileManager *m_tiles;
    const int m_window;
    const int m_refillAt;
    Feed m_feed;
    QSet<uint> m_pending;
    bool m_running = false;
    bool m_fedAll = false;
    bool m_requesting = false;
    bool m_requestsScheduled = false;
};

#endif // TILEJOB_H
