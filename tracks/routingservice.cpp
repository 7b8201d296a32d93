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
    if (!m_routing || waypoints.size() < 2 || !valid) {
        failLater();
        return false;
    }
    applyProxy();
    QGeoRouteReply *reply = m_routing->calculateRoute(QGeoRouteRequest(waypoints));
    if (!reply) {
        failLater();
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
        qDebug() << "no route:" << reply->error() << reply->errorString() << line.size();
        emit calculationFailed();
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

// Aborting finishes the reply inside abort() for the providers at hand; the second call covers
// one that does not.
void RoutingService::timeOut(QGeoRouteReply *reply)
{
    if (!m_pending.contains(reply))
        return;
    qDebug() << "routing request timed out after" << m_timeoutMs << "ms";
    reply->abort();
    finish(reply);
}

void RoutingService::failLater()
{
    QMetaObject::invokeMethod(this, &RoutingService::calculationFailed, Qt::QueuedConnection);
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
