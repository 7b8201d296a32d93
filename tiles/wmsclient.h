#ifndef WMSCLIENT_H
#define WMSCLIENT_H

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

class Layer;
class MapTile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The client of one WMS server: its connection settings, its layers, the headers that go with
// every request (after fetching the server's cookie where one is needed), the capabilities
// request, and one GetMap request per tile.
//
// Every tile handed to getMap comes back exactly once, through tileDownloaded or
// tileDownloadFailed, possibly before getMap returns; the receiver owns it from then on. The
// client never deletes its layers.
class WMSClient : public QObject
{
    Q_OBJECT

public:
    // The network manager is the application's and is not owned.
    WMSClient(QNetworkAccessManager *networkManager, const QString &version,
              QObject *parent = nullptr);
    // Outstanding tiles are answered as failed.
    ~WMSClient() override;

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QUrl &url() const { return m_url; }
    // Keeps the part before the first question mark.
    void setUrl(const QString &text);
    const QString &version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }
    const QString &userAgent() const { return m_userAgent; }
    void setUserAgent(const QString &userAgent) { m_userAgent = userAgent; }
    const QString &referer() const { return m_referer; }
    void setReferer(const QString &referer) { m_referer = referer; }
    const QString &cookieName() const { return m_cookieName; }
    void setCookieName(const QString &name) { m_cookieName = name; }
    const QString &cookieValue() const { return m_cookieValue; }
    void setCookieValue(const QString &value) { m_cookieValue = value; }
    const QString &cookieUrl() const { return m_cookieUrl; }
    void setCookieUrl(const QString &url) { m_cookieUrl = url; }
    bool headersPrepared() const { return m_headersPrepared; }
    // Tiles handed to getMap and not answered yet, those waiting for the headers included.
    int pendingTiles() const { return m_mapRequests.size() + m_waitingTiles.size(); }

    // Every layer for code 0, else the layers of that code, in name order.
    QList<Layer *> layers(int epsg = 0) const;
    Layer *layer(const QString &name) const;
    // Adopts the list sorted by name; the previous layers are not deleted.
    void setLayers(QList<Layer *> layers);
    // Adds a layer, or widens the scale hints of the layer of the same name (then the given
    // layer stays the caller's).
    void addLayer(Layer *layer);

    // How long a tile waits for the headers, and how long any request may take (milliseconds).
    void setHeaderWait(int milliseconds) { m_headerWait = milliseconds; }
    void setTransferTimeout(int milliseconds) { m_transferTimeout = milliseconds; }

public slots:
    // Builds the headers, fetching the server's cookie first when one is configured but not
    // stored; tiles asked for meanwhile wait for headersReady.
    void prepareHeaders();
    // A call while another runs replaces it: only the last one is answered.
    void getCapabilities();
    void getMap(MapTile *tile);
    // Every pending tile, those waiting for the headers included, ends with tileDownloadFailed.
    void abortRequests();

signals:
    void getCapabilitiesError(QString error);
    void getCapabilitiesFinished();
    void tileDownloaded(MapTile *);
    void tileDownloadFailed(MapTile *, QString error);
    void headersReady();

private:
    // One GetMap request on the wire; a redirect replaces the reply and counts up.
    struct MapRequest
    {
        QNetworkReply *reply = nullptr;
        MapTile *tile = nullptr;
        int redirects = 0;
    };
    // A tile asked for before the headers were ready.
    struct WaitingTile
    {
        MapTile *tile = nullptr;
        QDeadlineTimer deadline;
    };
    using QueryItems = QList<QPair<QString, QString>>;

    void buildHeaders();
    void getCookie();
    void onCookieFinished(QNetworkReply *reply);
    void onCapabilitiesFinished(QNetworkReply *reply);
    bool parseCapabilities(const QByteArray &document);

    QUrl requestUrl(const QueryItems &items) const;
    QUrl getMapUrl(const MapTile &tile) const;
    QNetworkRequest newRequest(const QUrl &url, bool withHeaders) const;

    void sendMap(MapTile *tile, const QUrl &url, int redirects, bool withHeaders);
    void onMapFinished(QNetworkReply *reply);
    void answerMap(QNetworkReply *reply, MapTile *tile);
    QString failureText(const QNetworkReply *reply) const;
    int indexOfRequest(const QNetworkReply *reply) const;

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
    // Set when the cookie request failed: the headers will not be built in this run.
    bool m_cookieFailed = false;
    // Set while this client aborts replies, so that other cancellations read as timeouts.
    bool m_aborting = false;
    QList<QPair<QByteArray, QByteArray>> m_rawHeaders;
    QList<Layer *> m_layers;
    QNetworkAccessManager *m_networkManager = nullptr;
    int m_headerWait = 5000;
    int m_transferTimeout = 30000;
    QNetworkReply *m_cookieReply = nullptr;
    QNetworkReply *m_capabilitiesReply = nullptr;
    QList<MapRequest> m_mapRequests;
    QList<WaitingTile> m_waitingTiles;
    QTimer m_headerTimer;
};

#endif // WMSCLIENT_H
