#include "tiles/wmsclient.h"

#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "tiles/getcapabilitiesxmlhandler.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedValueRollback>
#include <QUrlQuery>
#include <QVersionNumber>

#include <algorithm>
#include <utility>

namespace {

// Redirects followed for one tile before it fails.
constexpr int MaxRedirects = 5;
// The start of a non-PNG body shown as a tile's error, typically a WMS exception.
constexpr int ErrorTextBytes = 128;

// Latin-1 text up to the first NUL byte.
QString latin1UpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
}

// The type itself or its part before the parameters, compared as the servers write it.
bool isPngContentType(const QString &contentType)
{
    const QString png = QStringLiteral("image/png");
    return contentType == png || contentType.section(QLatin1Char(';'), 0, 0) == png;
}

// Stops a reply nobody awaits any more, without its finished signal reaching receiver.
void discardReply(QNetworkReply *reply, const QObject *receiver)
{
    if (!reply)
        return;
    reply->disconnect(receiver);
    reply->abort();
    reply->deleteLater();
}

} // namespace

WMSClient::WMSClient(QNetworkAccessManager *networkManager, const QString &version, QObject *parent)
    : QObject(parent)
    , m_version(version)
    , m_networkManager(networkManager)
{
    m_headerTimer.setSingleShot(true);
    // A coarse timer may fire early and leave the first waiting tile unexpired.
    m_headerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_headerTimer, &QTimer::timeout, this, &WMSClient::failExpiredWaitingTiles);
    connect(this, &WMSClient::headersReady, this, &WMSClient::sendWaitingTiles);
}

WMSClient::~WMSClient()
{
    discardReply(std::exchange(m_cookieReply, nullptr), this);
    discardReply(std::exchange(m_capabilitiesReply, nullptr), this);
    abortRequests();
}

void WMSClient::setUrl(const QString &text)
{
    m_url = QUrl(text.section(QLatin1Char('?'), 0, 0), QUrl::TolerantMode);
}

QList<Layer *> WMSClient::layers(int epsg) const
{
    if (epsg == 0)
        return m_layers;
    QList<Layer *> result;
    std::copy_if(m_layers.cbegin(), m_layers.cend(), std::back_inserter(result),
                 [epsg](const Layer *layer) { return layer->usesEpsg(epsg); });
    return result;
}

Layer *WMSClient::layer(const QString &name) const
{
    const auto found = std::find_if(m_layers.cbegin(), m_layers.cend(),
                                    [&name](const Layer *layer) { return layer->name() == name; });
    return found == m_layers.cend() ? nullptr : *found;
}

void WMSClient::setLayers(QList<Layer *> layers)
{
    std::stable_sort(layers.begin(), layers.end(), layerLessThan);
    m_layers = layers;
}

void WMSClient::addLayer(Layer *layer)
{
    if (!layer)
        return;
    if (Layer *existing = this->layer(layer->name())) {
        existing->extendScaleHintMin(layer->scaleHintMin());
        existing->extendScaleHintMax(layer->scaleHintMax());
        return;
    }
    m_layers.append(layer);
    std::stable_sort(m_layers.begin(), m_layers.end(), layerLessThan);
}

void WMSClient::prepareHeaders()
{
    // A failed cookie request is not repeated in the same run.
    if (m_headersPrepared || m_cookieReply || m_cookieFailed)
        return;
    if (m_cookieUrl.isEmpty() || !m_cookieValue.isEmpty())
        buildHeaders();
    else
        getCookie();
}

void WMSClient::buildHeaders()
{
    m_rawHeaders.clear();
    if (!m_referer.isEmpty())
        m_rawHeaders.append({ QByteArrayLiteral("Referer"), m_referer.toLatin1() });
    if (!m_cookieValue.isEmpty())
        m_rawHeaders.append({ QByteArrayLiteral("Cookie"), m_cookieValue.toLatin1() });
    if (!m_userAgent.isEmpty())
        m_rawHeaders.append({ QByteArrayLiteral("User-Agent"), m_userAgent.toLatin1() });
    m_headersPrepared = true;
    emit headersReady();
}

void WMSClient::getCookie()
{
    QNetworkReply *reply
        = m_networkManager->get(newRequest(QUrl(m_cookieUrl, QUrl::TolerantMode), false));
    m_cookieReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onCookieFinished(reply); });
}

void WMSClient::onCookieFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_cookieReply)
        return;
    m_cookieReply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        m_cookieFailed = true;
        failWaitingTiles(tr("Unknown error."));
        return;
    }
    const auto cookies
        = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    const QByteArray name = m_cookieName.toLatin1();
    const auto found = std::find_if(cookies.cbegin(), cookies.cend(),
                                    [&name](const QNetworkCookie &c) { return c.name() == name; });
    if (found != cookies.cend())
        m_cookieValue = latin1UpToNul(found->toRawForm(QNetworkCookie::NameAndValueOnly));
    buildHeaders();
}

void WMSClient::getCapabilities()
{
    discardReply(std::exchange(m_capabilitiesReply, nullptr), this);
    const QUrl url
        = requestUrl({ { QStringLiteral("SERVICE"), QStringLiteral("WMS") },
                       { QStringLiteral("VERSION"), m_version },
                       { QStringLiteral("REQUEST"), QStringLiteral("GetCapabilities") } });
    // No wait for the headers: a server being added needs no cookie.
    QNetworkReply *reply = m_networkManager->get(newRequest(url, true));
    m_capabilitiesReply = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply] { onCapabilitiesFinished(reply); });
}

void WMSClient::onCapabilitiesFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_capabilitiesReply)
        return;
    m_capabilitiesReply = nullptr;
    if (reply->error() != QNetworkReply::NoError)
        emit getCapabilitiesError(reply->errorString());
    else if (!parseCapabilities(reply->readAll()))
        emit getCapabilitiesError(tr("No layers."));
    else
        emit getCapabilitiesFinished();
}

bool WMSClient::parseCapabilities(const QByteArray &document)
{
    GetCapabilitiesXMLHandler handler;
    // The layers read before a syntax error still count.
    handler.parse(document);
    const QList<Layer *> layers = handler.takeLayers();
    if (layers.isEmpty())
        return false;
    for (Layer *layer : layers)
        layer->setWmsClient(this);
    setLayers(layers);
    return true;
}

QUrl WMSClient::requestUrl(const QueryItems &items) const
{
    QUrlQuery query;
    for (const auto &item : items) {
        // QUrlQuery reads "%" as the start of an escape; the value is plain text.
        QString value = item.second;
        value.replace(QLatin1Char('%'), QLatin1String("%25"));
        query.addQueryItem(item.first, value);
    }
    // QUrlQuery leaves "+" as it is, and servers read it as a space.
    QString encoded = query.query(QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('+'), QLatin1String("%2B"));
    QUrl url = m_url;
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

QUrl WMSClient::getMapUrl(const MapTile &tile) const
{
    const Layer &layer = *tile.layer();
    // WMS 1.3 writes a box in the grid's own axis order; the capabilities reader draws the same
    // line between the versions.
    const bool version130 = QVersionNumber::fromString(m_version) >= QVersionNumber(1, 3);
    const bool northingFirst = version130 && hasNorthingFirst(layer.epsg());
    const auto corner = [northingFirst](const ProjectedPoint &point) {
        const QString easting = QString::number(point.easting, 'f', 6);
        const QString northing = QString::number(point.northing, 'f', 6);
        return northingFirst ? northing + QLatin1Char(',') + easting
                             : easting + QLatin1Char(',') + northing;
    };
    const QString size = QString::number(layer.tileSize());
    QueryItems items {
        { QStringLiteral("SERVICE"), QStringLiteral("WMS") },
        { QStringLiteral("VERSION"), m_version },
        { QStringLiteral("REQUEST"), QStringLiteral("GetMap") },
        { QStringLiteral("FORMAT"), layer.imageFormat() },
        { QStringLiteral("LAYERS"), layer.name() },
        { version130 ? QStringLiteral("CRS") : QStringLiteral("SRS"),
          QStringLiteral("EPSG:") + QString::number(layer.epsg()) },
        { QStringLiteral("BBOX"),
          corner(tile.lowerLeft()) + QLatin1Char(',') + corner(tile.upperRight()) },
        { QStringLiteral("WIDTH"), size },
        { QStringLiteral("HEIGHT"), size },
        // Layers carry no style of their own; the item still goes out, as "STYLES=".
        { QStringLiteral("STYLES"), QString(QLatin1String("")) },
    };
    if (layer.transparent())
        items.append({ QStringLiteral("TRANSPARENT"), QStringLiteral("true") });
    return requestUrl(items);
}

QNetworkRequest WMSClient::newRequest(const QUrl &url, bool withHeaders) const
{
    QNetworkRequest request(url);
    // Exactly the configured cookie goes out, never what the shared cookie jar holds.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Redirects are followed here, without the headers and with a bound.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_transferTimeout);
    if (withHeaders) {
        for (const auto &header : m_rawHeaders)
            request.setRawHeader(header.first, header.second);
    }
    return request;
}

void WMSClient::getMap(MapTile *tile)
{
    if (!tile)
        return;
    if (!tile->layer()) {
        emit tileDownloadFailed(tile, tr("Unknown error."));
        return;
    }
    if (m_headersPrepared) {
        sendMap(tile, getMapUrl(*tile), 0, true);
        return;
    }
    if (m_cookieFailed) {
        emit tileDownloadFailed(tile, tr("Unknown error."));
        return;
    }
    m_waitingTiles.append({ tile, QDeadlineTimer(m_headerWait) });
    scheduleHeaderTimeout();
}

void WMSClient::sendMap(MapTile *tile, const QUrl &url, int redirects, bool withHeaders)
{
    QNetworkReply *reply = m_networkManager->get(newRequest(url, withHeaders));
    m_mapRequests.append({ reply, tile, redirects });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onMapFinished(reply); });
}

int WMSClient::indexOfRequest(const QNetworkReply *reply) const
{
    const auto found
        = std::find_if(m_mapRequests.cbegin(), m_mapRequests.cend(),
                       [reply](const MapRequest &request) { return request.reply == reply; });
    return found == m_mapRequests.cend() ? -1 : int(found - m_mapRequests.cbegin());
}

void WMSClient::onMapFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const int index = indexOfRequest(reply);
    if (index < 0)
        return;
    // Out of the list before any signal, so that a receiver may abort or ask again.
    const MapRequest request = m_mapRequests.takeAt(index);
    // An error comes first: an aborted reply may already carry a redirect target.
    if (reply->error() != QNetworkReply::NoError) {
        emit tileDownloadFailed(request.tile, failureText(reply));
        return;
    }
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty()) {
        answerMap(reply, request.tile);
        return;
    }
    if (request.redirects >= MaxRedirects) {
        emit tileDownloadFailed(request.tile, tr("Too many redirects."));
        return;
    }
    sendMap(request.tile, reply->request().url().resolved(target), request.redirects + 1, false);
}

QString WMSClient::failureText(const QNetworkReply *reply) const
{
    // The transfer timeout cancels a reply as an abort would.
    if (reply->error() == QNetworkReply::OperationCanceledError && !m_aborting)
        return tr("The server did not answer in time.");
    return reply->errorString();
}

void WMSClient::answerMap(QNetworkReply *reply, MapTile *tile)
{
    if (!isPngContentType(reply->header(QNetworkRequest::ContentTypeHeader).toString())) {
        // Typically the start of a WMS exception document.
        emit tileDownloadFailed(tile, latin1UpToNul(reply->read(ErrorTextBytes)));
        return;
    }
    tile->loadPng(reply->readAll(), true);
    // A body that does not decode must not be stored as an empty tile.
    if (tile->isNull())
        emit tileDownloadFailed(tile, tr("Broken image."));
    else
        emit tileDownloaded(tile);
}

void WMSClient::abortRequests()
{
    const QScopedValueRollback<bool> aborting(m_aborting, true);
    failWaitingTiles(tr("Operation canceled"));
    // abort() finishes a running reply at once, and its tile is answered through onMapFinished;
    // a receiver may abort again meanwhile, so the copy is checked against the list.
    const QList<MapRequest> requests = m_mapRequests;
    for (const MapRequest &request : requests) {
        if (indexOfRequest(request.reply) < 0)
            continue;
        request.reply->abort();
        // A reply that had finished before its report came through is answered here.
        const int index = indexOfRequest(request.reply);
        if (index < 0)
            continue;
        m_mapRequests.removeAt(index);
        request.reply->disconnect(this);
        request.reply->deleteLater();
        emit tileDownloadFailed(request.tile, tr("Operation canceled"));
    }
}

void WMSClient::sendWaitingTiles()
{
    m_headerTimer.stop();
    const QList<WaitingTile> waiting = std::exchange(m_waitingTiles, {});
    for (const WaitingTile &entry : waiting)
        sendMap(entry.tile, getMapUrl(*entry.tile), 0, true);
}

void WMSClient::failWaitingTiles(const QString &error)
{
    m_headerTimer.stop();
    const QList<WaitingTile> waiting = std::exchange(m_waitingTiles, {});
    for (const WaitingTile &entry : waiting)
        emit tileDownloadFailed(entry.tile, error);
}

void WMSClient::failExpiredWaitingTiles()
{
    QList<MapTile *> expired;
    for (int i = 0; i < m_waitingTiles.size();) {
        if (m_waitingTiles.at(i).deadline.hasExpired())
            expired.append(m_waitingTiles.takeAt(i).tile);
        else
            ++i;
    }
    scheduleHeaderTimeout();
    for (MapTile *tile : expired)
        emit tileDownloadFailed(tile, tr("Unknown error."));
}

void WMSClient::scheduleHeaderTimeout()
{
    if (m_waitingTiles.isEmpty()) {
        m_headerTimer.stop();
        return;
    }
    const auto earliest = std::min_element(
        m_waitingTiles.cbegin(), m_waitingTiles.cend(),
        [](const WaitingTile &a, const WaitingTile &b) { return a.deadline < b.deadline; });
    m_headerTimer.start(int(std::max<qint64>(0, earliest->deadline.remainingTime())));
}
