#ifndef WMSCLIENT_H
#define WMSCLIENT_H

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class Layer;
class MapTile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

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
    void prepareHeaders();
    void getCapabilities();
    void getMap(MapTile *tile);
    // Every outstanding tile request ends with tileDownloadFailed.
    void abortRequests();

signals:
    void getCapabilitiesError(QString error);
    void getCapabilitiesFinished();
    void tileDownloaded(MapTile *);
    void tileDownloadFailed(MapTile *, QString error);
    void headersReady();

private:
    QString m_name;
    QUrl m_url;
    QString m_version;
    QString m_userAgent;
    QString m_referer;
    QString m_cookieName;
    QString m_cookieValue;
    QString m_cookieUrl;
    bool m_headersPrepared = false;
    QList<QPair<QByteArray, QByteArray>> m_rawHeaders;
    QList<Layer *> m_layers;
    QNetworkAccessManager *m_networkManager = nullptr;
    int m_headerWait = 5000;
    int m_transferTimeout = 30000;
};

#endif // WMSCLIENT_H
