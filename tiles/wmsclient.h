#ifndef WMSCLIENT_H
#define WMSCLIENT_H

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <functional>
#include <utility>

class Layer;
class MapTile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
template<typename Result> class PoolTask;

// The client of one WMS server: its connection settings, its layers, the headers that go with
// every request (after fetching the server's cookie where one is needed), the capabilities
// request, and one GetMap request per tile.
//
// Every tile handed to getMap comes back exactly once, through tileDownloaded or
// tileDownloadFailed, possibly before getMap returns, or in the list rescheduleQueue returns;
// the receiver owns it from then on. The
// client never deletes its layers.
//
// A server is not trusted: at most MaxMapRequests GetMap requests are out at once (the others
// wait in order), every reply has a size limit and a deadline from when it is sent (a tile
// whose request ran out of time fails at once when asked for again within as long, unless the
// server's address or headers changed meanwhile), redirects
// lead only to web addresses, and a tile's PNG must hold exactly the layer's tile size. PNGs
// are decoded on the global thread pool; a tile being decoded is still the client's. A tile
// whose image nobody wants is not decoded: its PNG's frame is checked at once.
class WMSClient : public QObject
{
    Q_OBJECT

public:
    // Qt opens six connections to one HTTP/1.1 host; requests beyond them would wait in Qt's
    // queue, where their transfer timeout already runs.
    static constexpr int MaxMapRequests = 6;
    // Far above a real tile (even a 512-pixel RGBA PNG stays near 1 MB), far below what hurts.
    static constexpr qint64 DefaultMaxTileBytes = 4 * 1024 * 1024;
    // The capabilities of large national servers run to a few megabytes.
    static constexpr qint64 DefaultMaxCapabilitiesBytes = 32 * 1024 * 1024;
    // Long enough for a tile over a slow mobile link; a server trickling bytes to stay within
    // the transfer timeout holds a tile no longer.
    static constexpr int DefaultTileDeadline = 60000;
    // A capabilities document is larger and some servers build it slowly.
    static constexpr int DefaultCapabilitiesDeadline = 120000;
    // The rank of a tile given without one and not seen by rescheduleQueue yet.
    static constexpr int Unranked = -2;
    // The rank of a tile no view waits for, such as a bulk download's. Such tiles are
    // speculative, yet once none of them has been answered for the patience below since one
    // waited behind tiles ranked under the preemptible rank, one request is theirs while those
    // last: a server too slow for the tiles on screen cannot starve them.
    static constexpr int Unwatched = INT_MAX;
    // Longer than a healthy server takes to fill a screen, so that the screen keeps every
    // request there; short beside the tile deadline of a server that stalls.
    static constexpr int DefaultUnwatchedPatience = 5000;

    // The network manager is the application's and is not owned.
    WMSClient(QNetworkAccessManager *networkManager, const QString &version,
              QObject *parent = nullptr);
    // Outstanding tiles are answered as failed.
    ~WMSClient() override;

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QUrl &url() const { return m_url; }
    // Keeps the part before the first question mark. A change of address or of a header forgets
    // the tiles that ran out of time: they may come from the server as it is now, and the next
    // request carries the new headers. A new address also takes over the requests out at the
    // old one, without a signal for them: their tiles and a running capabilities request are
    // answered from the new address.
    void setUrl(const QString &text);
    const QString &version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }
    const QString &userAgent() const { return m_userAgent; }
    void setUserAgent(const QString &userAgent);
    const QString &referer() const { return m_referer; }
    void setReferer(const QString &referer);
    const QString &cookieName() const { return m_cookieName; }
    void setCookieName(const QString &name);
    const QString &cookieValue() const { return m_cookieValue; }
    void setCookieValue(const QString &value);
    const QString &cookieUrl() const { return m_cookieUrl; }
    void setCookieUrl(const QString &url);
    bool headersPrepared() const { return m_headersPrepared; }
    // Tiles handed to getMap and not answered yet: waiting for the headers or for a free
    // request, on the wire, or being decoded.
    int pendingTiles() const
    {
        return m_waitingTiles.size() + m_queuedTiles.size() + m_mapRequests.size()
            + m_decodes.size();
    }

    // Every layer for code 0, else the layers of that code, in name order.
    QList<Layer *> layers(int epsg = 0) const;
    // A layer may be offered in several grids under one name: the first of the name in the grid
    // of the code, in any grid for 0.
    Layer *layer(const QString &name, int epsg = 0) const;
    // Adopts the list sorted by name; the previous layers are not deleted.
    void setLayers(QList<Layer *> layers);
    // Adds a layer, or widens the scale hints of the layer of the same name (then the given
    // layer stays the caller's).
    void addLayer(Layer *layer);

    // How long a tile waits for the headers, and how long any request may stay silent
    // (milliseconds).
    void setHeaderWait(int milliseconds) { m_headerWait = milliseconds; }
    void setTransferTimeout(int milliseconds) { m_transferTimeout = milliseconds; }
    // How long a request may take in all from when it is sent, redirects included
    // (milliseconds), and how large its body may be. The cookie request has the tile limits.
    void setTileDeadline(int milliseconds) { m_tileDeadline = milliseconds; }
    void setCapabilitiesDeadline(int milliseconds) { m_capabilitiesDeadline = milliseconds; }
    void setMaxTileBytes(qint64 bytes) { m_maxTileBytes = bytes; }
    // How long Unwatched tiles wait behind urgent ones, none of theirs answered, before one
    // request is theirs (milliseconds).
    void setUnwatchedPatience(int milliseconds) { m_unwatchedPatience = milliseconds; }
    void setMaxCapabilitiesBytes(qint64 bytes) { m_maxCapabilitiesBytes = bytes; }
    // Asked of every tile that comes: when it says no, the PNG's frame is checked instead of a
    // decode (see PngFrame) and the tile comes with its bytes but without pixels. Unset, every
    // tile is decoded.
    void setImageWanted(std::function<bool(const MapTile &)> wanted)
    {
        m_imageWanted = std::move(wanted);
    }

    // Orders the tiles waiting for a free request by rank, lowest first, equal ranks in the
    // order they came. Waiting tiles ranked below 0 are taken out and given back: they are the
    // caller's again and get no signal. A request on the wire ranked below 0 goes on: the
    // server renders it to the end anyway, so it keeps its connection and its tile comes as
    // usual. Tiles ranked at or above preemptible are speculative: none goes out while a tile
    // ranked below it is on the wire, so that a busy server gives its time to the urgent ones.
    // Waiting tiles ranked below preemptible that find no free request take those of
    // speculative tiles, worst first; those are sent again later in their turn. Tiles given to
    // getMap without a rank are unranked until the next call: they neither wait for nor hold
    // back others.
    QList<MapTile *> rescheduleQueue(const std::function<int(const MapTile &)> &rank,
                                     int preemptible);

public slots:
    // Builds the headers, fetching the server's cookie first when one is configured but not
    // stored; tiles asked for meanwhile wait for headersReady.
    void prepareHeaders();
    // A call while another runs replaces it: only the last one is answered.
    void getCapabilities();
    // The rank, when known, is the one rescheduleQueue would give the tile.
    void getMap(MapTile *tile, int rank = Unranked);
    // Every pending tile ends with tileDownloadFailed before this returns.
    void abortRequests();
    // The same for the pending tiles of these keys only; the others keep their places.
    void abortRequestsOf(const QSet<uint> &keys);

signals:
    void getCapabilitiesError(QString error);
    void getCapabilitiesFinished();
    void tileDownloaded(MapTile *);
    void tileDownloadFailed(MapTile *, QString error);
    void headersReady();
    // The address or a header changed: what the server failed before may come now.
    void requestChanged();

private:
    // One GetMap request on the wire; a redirect replaces the reply and counts up.
    struct MapRequest
    {
        QNetworkReply *reply = nullptr;
        MapTile *tile = nullptr;
        int redirects = 0;
        // Set when the first request goes out; the redirects share it.
        QDeadlineTimer deadline;
        int rank = Unranked;
    };
    // A tile ready to go out, with its rank at the last rescheduleQueue.
    struct QueuedMap
    {
        MapTile *tile = nullptr;
        int rank = Unranked;
    };
    struct Decoded;
    // A downloaded PNG being decoded on the pool.
    struct Decode
    {
        PoolTask<Decoded> *task = nullptr;
        MapTile *tile = nullptr;
        QByteArray png;
    };
    // A tile asked for before the headers were ready.
    struct WaitingTile
    {
        MapTile *tile = nullptr;
        QDeadlineTimer deadline;
        int rank = Unranked;
    };
    using QueryItems = QList<QPair<QString, QString>>;

    void buildHeaders();
    void fillRawHeaders();
    void getCookie();
    void onCookieFinished(QNetworkReply *reply);
    void onCapabilitiesFinished(QNetworkReply *reply);
    bool parseCapabilities(const QByteArray &document);

    QUrl requestUrl(const QueryItems &items) const;
    QUrl getMapUrl(const MapTile &tile) const;
    QNetworkRequest newRequest(const QUrl &url, bool withHeaders) const;

    void askNewAddress();
    void changeRequestPart(QString &part, const QString &value);
    void sendQueuedTiles();
    int nextQueuedTile() const;
    bool isHeldBack(const QueuedMap &queued) const;
    bool hasUrgentTile() const;
    int unwatchedOnWire() const;
    bool hasWaitingUnwatched() const;
    int unwatchedShare() const;
    int requestsReservedForUnwatched() const;
    void followUnwatchedHold();
    void unwatchedAnswered();
    void endUnwatchedHold();
    int worstPreemptible() const;
    bool failIfTimedOutLately(MapTile *tile);
    QString tileTooLate() const;
    void rememberTimeout(const QNetworkReply *reply, const MapTile *tile);
    void sendMap(MapRequest request, const QUrl &url, bool withHeaders);
    void onMapFinished(QNetworkReply *reply);
    void redirectMap(MapRequest request, const QUrl &target);
    void answerMap(QNetworkReply *reply, MapTile *tile);
    void decodeMap(MapTile *tile, const QByteArray &png);
    void passUndecoded(MapTile *tile, const QByteArray &png);
    void onDecoded(PoolTask<Decoded> *task);
    QString failureText(const QNetworkReply *reply) const;
    int indexOfRequest(const QNetworkReply *reply) const;

    void preemptRequests(int count);
    void sendWaitingTiles();
    void failWaitingTiles(const QString &error);
    void failExpiredWaitingTiles();
    void scheduleHeaderTimeout();

    QString m_name;
    QUrl m_url;
    QString m_version;
    QString m_userAgent;
    QString m_referer;
    QString m_cookieName;
    QString m_cookieValue;
    QString m_cookieUrl;
    bool m_headersPrepared = false;
    // Set when the cookie request failed: the headers will not be built in this run, and every
    // tile fails with it.
    QString m_cookieError;
    QList<QPair<QByteArray, QByteArray>> m_rawHeaders;
    QList<Layer *> m_layers;
    QNetworkAccessManager *m_networkManager = nullptr;
    int m_headerWait = 5000;
    int m_transferTimeout = 30000;
    int m_tileDeadline = DefaultTileDeadline;
    int m_capabilitiesDeadline = DefaultCapabilitiesDeadline;
    int m_unwatchedPatience = DefaultUnwatchedPatience;
    qint64 m_maxTileBytes = DefaultMaxTileBytes;
    qint64 m_maxCapabilitiesBytes = DefaultMaxCapabilitiesBytes;
    std::function<bool(const MapTile &)> m_imageWanted;
    QNetworkReply *m_cookieReply = nullptr;
    QNetworkReply *m_capabilitiesReply = nullptr;
    QList<WaitingTile> m_waitingTiles;
    // Ready to go out as soon as a request of the window is free, oldest first.
    QList<QueuedMap> m_queuedTiles;
    // The preemptible rank of the last rescheduleQueue; none before it.
    int m_preemptible = INT_MAX;
    QList<MapRequest> m_mapRequests;
    QList<Decode> m_decodes;
    // Tiles whose request ran out of time, by key: when they may be asked for again, and why.
    struct Timeout
    {
        QDeadlineTimer until;
        QString reason;
    };
    QHash<uint, Timeout> m_timeouts;
    QTimer m_headerTimer;
    // Runs from when an Unwatched tile waited behind urgent ones until one is answered; past
    // its due time one request is theirs.
    bool m_unwatchedHeld = false;
    QDeadlineTimer m_unwatchedDue;
    QTimer m_unwatchedTimer;
};

#endif // WMSCLIENT_H
