#include "tiles/wmsclient.h"

#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/pooltask.h"
#include "tiles/getcapabilitiesxmlhandler.h"
#include "tiles/pngframe.h"
#include "tiles/replydeadline.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// A redirect to anything else could make the client read local files.
bool isWebUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QString dataSize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 0);
}

QString seconds(int milliseconds)
{
    return QString::number(milliseconds / 1000.0);
}

// Aborts the reply, keeping the reason for failureText, once its body passes maxBytes (as
// announced or as received) or the deadline has passed.
void limitReply(QNetworkReply *reply, qint64 maxBytes, const QString &tooLarge,
                const QDeadlineTimer &deadline, const QString &tooLate)
{
    (new ReplyDeadline(reply, deadline, tooLate))->limitSize(maxBytes, tooLarge);
}

// Stops a reply nobody awaits any more, without its finished signal reaching receiver.
void discardReply(QNetworkReply *reply, const QObject *receiver)
{
    ReplyDeadline::discard(reply, receiver);
}

} // namespace

struct WMSClient::Decoded
{
    QImage image;
    QString error;
};

WMSClient::WMSClient(QNetworkAccessManager *networkManager, const QString &version, QObject *parent)
    : QObject(parent)
    , m_version(version)
    , m_networkManager(networkManager)
{
    m_headerTimer.setSingleShot(true);
    // A coarse timer may fire early and leave the first waiting tile unexpired.
    m_headerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_headerTimer, &QTimer::timeout, this, &WMSClient::failExpiredWaitingTiles);
    m_unwatchedTimer.setSingleShot(true);
    m_unwatchedTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_unwatchedTimer, &QTimer::timeout, this, &WMSClient::sendQueuedTiles);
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
    const QUrl url(text.section(QLatin1Char('?'), 0, 0), QUrl::TolerantMode);
    if (url == m_url)
        return;
    m_url = url;
    m_timeouts.clear();
    askNewAddress();
    emit requestChanged();
}

// A request out at the old address would hold its connection until it ran out of time, and its
// failure would blame an address no longer used: it goes to the new one at once, unanswered,
// ahead of the tiles that waited behind it.
void WMSClient::askNewAddress()
{
    if (m_capabilitiesReply)
        getCapabilities();
    const QList<MapRequest> requests = std::exchange(m_mapRequests, {});
    QList<QueuedMap> asked;
    for (const MapRequest &request : requests) {
        discardReply(request.reply, this);
        asked.append({ request.tile, request.rank });
    }
    m_queuedTiles = asked + m_queuedTiles;
    sendQueuedTiles();
}

// The server's answer may change with any part of the request: its timeouts no longer tell, and
// the next request carries the new headers.
void WMSClient::changeRequestPart(QString &part, const QString &value)
{
    if (value == part)
        return;
    part = value;
    m_timeouts.clear();
    if (m_headersPrepared)
        fillRawHeaders();
    emit requestChanged();
}

void WMSClient::setUserAgent(const QString &userAgent)
{
    changeRequestPart(m_userAgent, userAgent);
}

void WMSClient::setReferer(const QString &referer)
{
    changeRequestPart(m_referer, referer);
}

void WMSClient::setCookieName(const QString &name)
{
    changeRequestPart(m_cookieName, name);
}

void WMSClient::setCookieValue(const QString &value)
{
    changeRequestPart(m_cookieValue, value);
}

void WMSClient::setCookieUrl(const QString &url)
{
    changeRequestPart(m_cookieUrl, url);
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

Layer *WMSClient::layer(const QString &name, int epsg) const
{
    const auto found = std::find_if(m_layers.cbegin(), m_layers.cend(), [&](const Layer *layer) {
        return layer->name() == name && (epsg == 0 || layer->usesEpsg(epsg));
    });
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
    if (m_headersPrepared || m_cookieReply || !m_cookieError.isEmpty())
        return;
    if (m_cookieUrl.isEmpty() || !m_cookieValue.isEmpty())
        buildHeaders();
    else
        getCookie();
}

void WMSClient::buildHeaders()
{
    fillRawHeaders();
    m_headersPrepared = true;
    emit headersReady();
}

void WMSClient::fillRawHeaders()
{
    m_rawHeaders.clear();
    if (!m_referer.isEmpty())
        m_rawHeaders.append({ QByteArrayLiteral("Referer"), m_referer.toLatin1() });
    if (!m_cookieValue.isEmpty())
        m_rawHeaders.append({ QByteArrayLiteral("Cookie"), m_cookieValue.toLatin1() });
    if (!m_userAgent.isEmpty())
        m_rawHeaders.append({ QByteArrayLiteral("User-Agent"), m_userAgent.toLatin1() });
}

void WMSClient::getCookie()
{
    QNetworkReply *reply
        = m_networkManager->get(newRequest(QUrl(m_cookieUrl, QUrl::TolerantMode), false));
    m_cookieReply = reply;
    // The cookie request has the limits of a tile.
    limitReply(reply, m_maxTileBytes,
               tr("The server sent more than %1.").arg(dataSize(m_maxTileBytes)),
               QDeadlineTimer(m_tileDeadline),
               tr("The server did not answer within %1 s.").arg(seconds(m_tileDeadline)));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onCookieFinished(reply); });
}

void WMSClient::onCookieFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_cookieReply)
        return;
    m_cookieReply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        m_cookieError = tr("The server's cookie could not be fetched: %1").arg(failureText(reply));
        failWaitingTiles(m_cookieError);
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
    limitReply(
        reply, m_maxCapabilitiesBytes,
        tr("The server sent more than %1 of capabilities.").arg(dataSize(m_maxCapabilitiesBytes)),
        QDeadlineTimer(m_capabilitiesDeadline),
        tr("The server did not send its capabilities within %1 s.")
            .arg(seconds(m_capabilitiesDeadline)));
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
        emit getCapabilitiesError(failureText(reply));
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
          QStringLiteral("EPSG:") + QString::number(layer.requestEpsg()) },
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

void WMSClient::getMap(MapTile *tile, int rank)
{
    if (!tile)
        return;
    if (!tile->layer()) {
        emit tileDownloadFailed(tile, tr("The tile has no layer."));
        return;
    }
    if (failIfTimedOutLately(tile))
        return;
    if (m_headersPrepared) {
        m_queuedTiles.append({ tile, rank });
        sendQueuedTiles();
        return;
    }
    if (!m_cookieError.isEmpty()) {
        emit tileDownloadFailed(tile, m_cookieError);
        return;
    }
    m_waitingTiles.append({ tile, QDeadlineTimer(m_headerWait), rank });
    scheduleHeaderTimeout();
}

void WMSClient::sendQueuedTiles()
{
    followUnwatchedHold();
    for (int next = nextQueuedTile(); next >= 0; next = nextQueuedTile()) {
        const QueuedMap queued = m_queuedTiles.takeAt(next);
        sendMap({ nullptr, queued.tile, 0, QDeadlineTimer(m_tileDeadline), queued.rank },
                getMapUrl(*queued.tile), true);
    }
    followUnwatchedHold();
}

// The first waiting tile in rank order that may go out now, -1 for none.
int WMSClient::nextQueuedTile() const
{
    const int free = MaxMapRequests - m_mapRequests.size();
    if (free <= 0)
        return -1;
    const bool unwatchedOwed = unwatchedOnWire() < unwatchedShare();
    const bool othersMayGo = free > requestsReservedForUnwatched();
    for (int i = 0; i < m_queuedTiles.size(); ++i) {
        const QueuedMap &queued = m_queuedTiles.at(i);
        if (queued.rank == Unwatched && unwatchedOwed)
            return i;
        if (othersMayGo && !isHeldBack(queued))
            return i;
    }
    return -1;
}

// A speculative tile waits while an urgent one is on the wire.
bool WMSClient::isHeldBack(const QueuedMap &queued) const
{
    if (queued.rank < m_preemptible)
        return false;
    return std::any_of(m_mapRequests.cbegin(), m_mapRequests.cend(), [this](const MapRequest &r) {
        return r.rank >= 0 && r.rank < m_preemptible;
    });
}

// A tile ranked below the preemptible rank on the wire or waiting for a request.
bool WMSClient::hasUrgentTile() const
{
    const auto urgent = [this](int rank) { return rank >= 0 && rank < m_preemptible; };
    return std::any_of(m_mapRequests.cbegin(), m_mapRequests.cend(),
                       [&urgent](const MapRequest &r) { return urgent(r.rank); })
        || std::any_of(m_queuedTiles.cbegin(), m_queuedTiles.cend(),
                       [&urgent](const QueuedMap &q) { return urgent(q.rank); });
}

int WMSClient::unwatchedOnWire() const
{
    return int(std::count_if(m_mapRequests.cbegin(), m_mapRequests.cend(),
                             [](const MapRequest &r) { return r.rank == Unwatched; }));
}

bool WMSClient::hasWaitingUnwatched() const
{
    return std::any_of(m_queuedTiles.cbegin(), m_queuedTiles.cend(),
                       [](const QueuedMap &q) { return q.rank == Unwatched; });
}

// The requests that are the Unwatched tiles' own: one once they have been held back past the
// patience, none before. The free requests they lack are kept from other tiles, and as many of
// theirs on the wire are not preempted.
int WMSClient::unwatchedShare() const
{
    return m_unwatchedHeld && m_unwatchedDue.hasExpired() ? 1 : 0;
}

int WMSClient::requestsReservedForUnwatched() const
{
    return std::max(0, unwatchedShare() - unwatchedOnWire());
}

// A hold starts when an Unwatched tile waits while an urgent tile is out or waiting, and lasts
// until an Unwatched tile is answered, preempted requests not counting: a server that answers
// the screen in time lets them through before the patience has passed. Past it, the hold lasts
// while urgent tiles are about, so that the request the Unwatched tiles won stays theirs.
void WMSClient::followUnwatchedHold()
{
    if (!hasWaitingUnwatched() && unwatchedOnWire() == 0) {
        endUnwatchedHold();
        return;
    }
    if (!m_unwatchedHeld && hasWaitingUnwatched() && hasUrgentTile()) {
        m_unwatchedHeld = true;
        m_unwatchedDue = QDeadlineTimer(m_unwatchedPatience);
    }
    // A timer may fire a little early; it is started again for the rest.
    if (m_unwatchedHeld && !m_unwatchedDue.hasExpired() && !m_unwatchedTimer.isActive())
        m_unwatchedTimer.start(int(std::max<qint64>(0, m_unwatchedDue.remainingTime())));
}

void WMSClient::unwatchedAnswered()
{
    if (unwatchedShare() == 0 || !hasUrgentTile())
        endUnwatchedHold();
}

void WMSClient::endUnwatchedHold()
{
    m_unwatchedHeld = false;
    m_unwatchedTimer.stop();
}

// A tile that ran out of time is not asked again at once: the server that let it would hold a
// request as long again.
bool WMSClient::failIfTimedOutLately(MapTile *tile)
{
    const auto found = m_timeouts.constFind(tile->hash());
    if (found == m_timeouts.cend())
        return false;
    if (found->until.hasExpired()) {
        m_timeouts.erase(found);
        return false;
    }
    // The reason alone, the same at every retry, so that it is said once.
    emit tileDownloadFailed(tile, found->reason);
    return true;
}

QString WMSClient::tileTooLate() const
{
    return tr("The server did not send the tile within %1 s.").arg(seconds(m_tileDeadline));
}

// Past its deadline, or silent past the transfer timeout.
void WMSClient::rememberTimeout(const QNetworkReply *reply, const MapTile *tile)
{
    const bool silent = reply->error() == QNetworkReply::OperationCanceledError
        && ReplyDeadline::reasonOf(reply).isNull();
    if (!ReplyDeadline::ranOutOfTime(reply) && !silent)
        return;
    for (auto it = m_timeouts.begin(); it != m_timeouts.end();)
        it = it->until.hasExpired() ? m_timeouts.erase(it) : std::next(it);
    m_timeouts.insert(tile->hash(), { QDeadlineTimer(m_tileDeadline), failureText(reply) });
}

void WMSClient::sendMap(MapRequest request, const QUrl &url, bool withHeaders)
{
    QNetworkRequest get = newRequest(url, withHeaders);
    // A PNG gains nothing from compression, and Qt would inflate a compressed body on its own
    // thread before the size limit could see it.
    get.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    request.reply = m_networkManager->get(get);
    limitReply(request.reply, m_maxTileBytes,
               tr("The server sent more than %1 for one tile.").arg(dataSize(m_maxTileBytes)),
               request.deadline, tileTooLate());
    m_mapRequests.append(request);
    QNetworkReply *reply = request.reply;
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
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // An error comes first: an aborted reply may already carry a redirect target.
    if (reply->error() == QNetworkReply::NoError && !target.isEmpty()) {
        redirectMap(request, reply->request().url().resolved(target));
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        rememberTimeout(reply, request.tile);
    if (request.rank == Unwatched)
        unwatchedAnswered();
    // The next tile goes out before this one is answered.
    sendQueuedTiles();
    if (reply->error() != QNetworkReply::NoError)
        emit tileDownloadFailed(request.tile, failureText(reply));
    else
        answerMap(reply, request.tile);
}

// The follow-up takes the request's place in the window, without the headers.
void WMSClient::redirectMap(MapRequest request, const QUrl &target)
{
    QString error;
    if (request.redirects >= MaxRedirects)
        error = tr("Too many redirects.");
    else if (!isWebUrl(target))
        error = tr("The server redirected the tile to \"%1:\"; only http and https addresses "
                   "are followed.")
                    .arg(target.scheme());
    if (!error.isEmpty()) {
        sendQueuedTiles();
        emit tileDownloadFailed(request.tile, error);
        return;
    }
    ++request.redirects;
    sendMap(request, target, false);
}

QString WMSClient::failureText(const QNetworkReply *reply) const
{
    const QString reason = ReplyDeadline::reasonOf(reply);
    if (!reason.isNull())
        return reason;
    // The transfer timeout cancels a reply as an abort would; this client's own aborts either
    // leave a reason or disconnect first.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return tr("The server did not answer in time.");
    // Qt's text names the request's address, which differs for every tile: a screen of tiles
    // refused alike would read as as many faults.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return tr("The server replied: %1.")
            .arg(QStringLiteral("%1 %2")
                     .arg(status)
                     .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                     .trimmed());
    return reply->errorString();
}

void WMSClient::answerMap(QNetworkReply *reply, MapTile *tile)
{
    if (!isPngContentType(reply->header(QNetworkRequest::ContentTypeHeader).toString())) {
        // Typically the start of a WMS exception document.
        emit tileDownloadFailed(tile, latin1UpToNul(reply->read(ErrorTextBytes)));
        return;
    }
    decodeMap(tile, reply->readAll());
}

void WMSClient::decodeMap(MapTile *tile, const QByteArray &png)
{
    if (m_imageWanted && !m_imageWanted(*tile)) {
        passUndecoded(tile, png);
        return;
    }
    // The task sees only the bytes and the size.
    const int size = tile->layer()->tileSize();
    auto *task = new PoolTask<Decoded>(
        [png, size] {
            Decoded decoded;
            decoded.image = MapTile::decodePng(png, size, &decoded.error);
            return decoded;
        },
        this);
    m_decodes.append({ task, tile, png });
    connect(task, &PoolTaskBase::finished, this, [this, task] { onDecoded(task); });
    task->start();
}

// A fraction of a decode's cost, so on this thread.
void WMSClient::passUndecoded(MapTile *tile, const QByteArray &png)
{
    const QString error = PngFrame::check(png, tile->layer()->tileSize());
    if (!error.isEmpty()) {
        emit tileDownloadFailed(tile, error);
        return;
    }
    tile->setImage(QImage(), png);
    emit tileDownloaded(tile);
}

void WMSClient::onDecoded(PoolTask<Decoded> *task)
{
    task->deleteLater();
    const auto found = std::find_if(m_decodes.cbegin(), m_decodes.cend(),
                                    [task](const Decode &d) { return d.task == task; });
    if (found == m_decodes.cend())
        return;
    const Decode decode = m_decodes.takeAt(int(found - m_decodes.cbegin()));
    const Decoded decoded = task->result();
    // Anything but the layer's tile size is refused, and so never stored.
    if (decoded.image.isNull()) {
        emit tileDownloadFailed(decode.tile, decoded.error);
        return;
    }
    decode.tile->setImage(decoded.image, decode.png);
    emit tileDownloaded(decode.tile);
}

void WMSClient::abortRequests()
{
    // Everything is taken out first: a receiver may ask again or abort again meanwhile.
    m_headerTimer.stop();
    endUnwatchedHold();
    const QList<WaitingTile> waiting = std::exchange(m_waitingTiles, {});
    const QList<MapRequest> requests = std::exchange(m_mapRequests, {});
    const QList<Decode> decodes = std::exchange(m_decodes, {});
    const QList<QueuedMap> queued = std::exchange(m_queuedTiles, {});
    for (const MapRequest &request : requests)
        discardReply(request.reply, this);
    // A decode under way runs to its end; its result goes nowhere.
    for (const Decode &decode : decodes) {
        decode.task->disconnect(this);
        decode.task->deleteLater();
    }
    const QString canceled = tr("Operation canceled");
    for (const WaitingTile &entry : waiting)
        emit tileDownloadFailed(entry.tile, canceled);
    for (const MapRequest &request : requests)
        emit tileDownloadFailed(request.tile, canceled);
    for (const Decode &decode : decodes)
        emit tileDownloadFailed(decode.tile, canceled);
    for (const QueuedMap &entry : queued)
        emit tileDownloadFailed(entry.tile, canceled);
}

void WMSClient::abortRequestsOf(const QSet<uint> &keys)
{
    const auto taken = [&keys](const MapTile *tile) { return keys.contains(tile->hash()); };
    QList<MapTile *> aborted;
    for (int i = m_waitingTiles.size() - 1; i >= 0; --i) {
        if (taken(m_waitingTiles.at(i).tile))
            aborted.prepend(m_waitingTiles.takeAt(i).tile);
    }
    scheduleHeaderTimeout();
    for (int i = m_mapRequests.size() - 1; i >= 0; --i) {
        if (taken(m_mapRequests.at(i).tile)) {
            const MapRequest request = m_mapRequests.takeAt(i);
            discardReply(request.reply, this);
            aborted.prepend(request.tile);
        }
    }
    for (int i = m_decodes.size() - 1; i >= 0; --i) {
        if (taken(m_decodes.at(i).tile)) {
            const Decode decode = m_decodes.takeAt(i);
            decode.task->disconnect(this);
            decode.task->deleteLater();
            aborted.prepend(decode.tile);
        }
    }
    for (int i = m_queuedTiles.size() - 1; i >= 0; --i) {
        if (taken(m_queuedTiles.at(i).tile))
            aborted.prepend(m_queuedTiles.takeAt(i).tile);
    }
    // The freed requests take the next tiles before anyone hears of the aborted ones.
    sendQueuedTiles();
    const QString canceled = tr("Operation canceled");
    for (MapTile *tile : qAsConst(aborted))
        emit tileDownloadFailed(tile, canceled);
}

QList<MapTile *> WMSClient::rescheduleQueue(const std::function<int(const MapTile &)> &rank,
                                            int preemptible)
{
    m_preemptible = preemptible;
    for (MapRequest &request : m_mapRequests)
        request.rank = rank(*request.tile);
    QList<QueuedMap> ranked;
    QList<MapTile *> dropped;
    int urgent = 0;
    for (const QueuedMap &queued : qAsConst(m_queuedTiles)) {
        const int value = rank(*queued.tile);
        if (value < 0) {
            dropped.append(queued.tile);
        } else {
            ranked.append({ queued.tile, value });
            urgent += value < preemptible ? 1 : 0;
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const QueuedMap &a, const QueuedMap &b) { return a.rank < b.rank; });
    m_queuedTiles = ranked;
    followUnwatchedHold();
    preemptRequests(urgent
                    - (MaxMapRequests - m_mapRequests.size() - requestsReservedForUnwatched()));
    sendQueuedTiles();
    return dropped;
}

// Aborts up to count speculative requests, the worst first, and queues their tiles again in
// rank order. Such a tile starts over when its turn comes again.
void WMSClient::preemptRequests(int count)
{
    for (; count > 0; --count) {
        const int worst = worstPreemptible();
        if (worst < 0)
            return;
        const MapRequest request = m_mapRequests.takeAt(worst);
        discardReply(request.reply, this);
        const auto place = std::upper_bound(
            m_queuedTiles.begin(), m_queuedTiles.end(), request.rank,
            [](int rank, const QueuedMap &queued) { return rank < queued.rank; });
        m_queuedTiles.insert(place, { request.tile, request.rank });
    }
}

// The speculative request of the worst rank, but not the Unwatched tiles' own; -1 for none.
int WMSClient::worstPreemptible() const
{
    const bool keepUnwatched = unwatchedOnWire() <= unwatchedShare();
    int worst = -1;
    for (int i = 0; i < m_mapRequests.size(); ++i) {
        const int rank = m_mapRequests.at(i).rank;
        if (rank < m_preemptible || (keepUnwatched && rank == Unwatched))
            continue;
        if (worst < 0 || rank > m_mapRequests.at(worst).rank)
            worst = i;
    }
    return worst;
}

void WMSClient::sendWaitingTiles()
{
    m_headerTimer.stop();
    const QList<WaitingTile> waiting = std::exchange(m_waitingTiles, {});
    for (const WaitingTile &entry : waiting)
        m_queuedTiles.append({ entry.tile, entry.rank });
    sendQueuedTiles();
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
        emit tileDownloadFailed(tile, tr("The request headers were not ready in time."));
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
