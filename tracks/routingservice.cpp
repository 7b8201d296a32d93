#include "tracks/routingservice.h"

#include <QDebug>
#include <QGeoCoordinate>
#include <QGeoRoute>
#include <QGeoRouteReply>
#include <QGeoRouteRequest>
#include <QGeoRoutingManager>
#include <QGeoServiceProvider>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace {

const QString ProviderKey = QStringLiteral("provider");
const QString TimeoutKey = QStringLiteral("timeout");
const QString DefaultProvider = QStringLiteral("osm");

int timeoutMsOf(const QVariant &value)
{
    bool ok = false;
    const int seconds = value.toInt(&ok);
    return ok && seconds > 0 && seconds <= 24 * 3600 ? seconds * 1000
                                                     : RoutingService::DefaultTimeoutSeconds * 1000;
}

// Qt's texts are sentences ("Host x not found"); the notice puts them after a colon. A text
// without a space is the service's own code ("NoRoute"), and a refused HTTP request names its
// whole URL, which tells the user nothing.
QString asPhrase(QString text)
{
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.contains(QLatin1Char(' ')))
        return QStringLiteral("the routing service answered %1").arg(text);
    static const QRegularExpression transfer(QStringLiteral("^Error transferring \\S+ - "));
    text.replace(transfer, QStringLiteral("the "));
    // An acronym at the start ("OSRM", "HTTP") keeps its case.
    if (text.size() > 1 && text.at(0).isUpper() && text.at(1).isLower())
        text[0] = text.at(0).toLower();
    return text;
}

// Why an answer holds no route to draw.
QString failureOf(const QGeoRouteReply *reply)
{
    if (reply->error() != QGeoRouteReply::NoError && !reply->errorString().trimmed().isEmpty())
        return asPhrase(reply->errorString());
    return QStringLiteral("no route found");
}

QVariantMap pluginParameters(QVariantMap settings)
{
    settings.remove(ProviderKey);
    settings.remove(TimeoutKey);
    return settings;
}

} // namespace

RoutingService::RoutingService(const QVariantMap &settings,
                               const QNetworkAccessManager *proxySource, QObject *parent)
    : QObject(parent)
    , m_providerName(settings.value(ProviderKey).toString().trimmed())
    , m_timeoutMs(timeoutMsOf(settings.value(TimeoutKey)))
    , m_proxySource(proxySource)
{
    if (m_providerName.isEmpty())
        m_providerName = DefaultProvider;
    m_provider = std::make_unique<QGeoServiceProvider>(m_providerName, pluginParameters(settings));
    m_routing = m_provider->routingManager();
    if (!m_routing)
        qWarning() << "no routing from provider" << m_providerName << m_provider->errorString();
}

RoutingService::~RoutingService()
{
    // The provider deletes its replies; none of them may reach this half-destroyed object.
    for (QGeoRouteReply *reply : qAsConst(m_pending))
        disconnect(reply, nullptr, this, nullptr);
}

bool RoutingService::calculate(const QList<QGeoCoordinate> &waypoints)
{
    const bool valid = std::all_of(waypoints.cbegin(), waypoints.cend(),
                                   [](const QGeoCoordinate &point) { return point.isValid(); });
    if (!m_routing) {
        failLater(QStringLiteral("no routing service \"%1\"").arg(m_providerName));
        return false;
    }
    if (waypoints.size() < 2 || !valid) {
        failLater(waypoints.size() < 2 ? QStringLiteral("fewer than two points")
                                       : QStringLiteral("a point off the globe"));
        return false;
    }
    applyProxy();
    QGeoRouteReply *reply = m_routing->calculateRoute(QGeoRouteRequest(waypoints));
    if (!reply) {
        failLater(QStringLiteral("the routing service made no request"));
        return false;
    }
    m_pending.append(reply);
    // A reply may be finished already, its signal gone before anyone listened.
    if (reply->isFinished() || reply->error() != QGeoRouteReply::NoError) {
        QMetaObject::invokeMethod(
            this, [this, reply]() { finish(reply); }, Qt::QueuedConnection);
        return true;
    }
    connect(reply, &QGeoRouteReply::finished, this, [this, reply]() { finish(reply); });
    // Owned by the reply: a single-shot timer would outlive it until the timeout.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, reply]() { timeOut(reply); });
    timer->start(m_timeoutMs);
    return true;
}

void RoutingService::finish(QGeoRouteReply *reply)
{
    if (!m_pending.removeOne(reply))
        return;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    const QList<QGeoRoute> routes = reply->routes();
    releaseLegs(routes);
    const QList<QGeoCoordinate> line
        = routes.isEmpty() ? QList<QGeoCoordinate>() : routes.constFirst().path();
    // A line needs two points: an answer without them is no route to draw or follow.
    if (line.size() < 2) {
        emit calculationFailed(failureOf(reply));
        return;
    }
    QVector<GeoCoordinate> path;
    path.reserve(line.size());
    for (const QGeoCoordinate &point : line)
        path.append(GeoCoordinate(point.latitude(), point.longitude()));
    emit routeFound(path, routes.constFirst().distance());
}

// Qt Location's legs hold their route and the route its legs: the pair would never be freed.
// The shared data is emptied of its legs, which the program does not use.
void RoutingService::releaseLegs(QList<QGeoRoute> routes)
{
    for (QGeoRoute &route : routes)
        route.setRouteLegs({});
}

// The reply is let go before it is aborted, so that its own error ("operation canceled") is
// not what the user is told.
void RoutingService::timeOut(QGeoRouteReply *reply)
{
    if (!m_pending.removeOne(reply))
        return;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    emit calculationFailed(QStringLiteral("no answer within %1 s").arg(m_timeoutMs / 1000));
}

void RoutingService::failLater(const QString &reason)
{
    QMetaObject::invokeMethod(
        this, [this, reason]() { emit calculationFailed(reason); }, Qt::QueuedConnection);
}

// Qt Location offers no way to the provider's network manager, nor a proxy parameter; the
// manager is a child of the provider's engine, which the routing manager holds as its child.
void RoutingService::applyProxy()
{
    if (!m_proxySource)
        return;
    const auto networks = m_routing->findChildren<QNetworkAccessManager *>();
    for (QNetworkAccessManager *network : networks)
        network->setProxy(m_proxySource->proxy());
}
