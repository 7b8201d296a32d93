#ifndef ROUTINGSERVICE_H
#define ROUTINGSERVICE_H

#include "geo/geocoordinate.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <memory>

class QGeoCoordinate;
class QGeoRoute;
class QGeoRouteReply;
class QGeoRoutingManager;
class QGeoServiceProvider;
class QNetworkAccessManager;

// The platform's routing service as the "[routing]" group of settings.ini names it: a Qt
// Location provider ("provider", "osm" when unset) given every other key of the group as a
// parameter, and a time limit per calculation ("timeout" in seconds). The provider talks
// through a network manager of its own, which takes the program's proxy at each request.
// Every calculation asked for ends in exactly one routeFound or calculationFailed, in the order
// the answers come, and never inside the call that asked. GUI thread only.
class RoutingService : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutSeconds = 30;

    // settings: the group's keys and values; proxySource: the network manager whose proxy the
    // requests use (none: the provider's own default).
    explicit RoutingService(const QVariantMap &settings,
                            const QNetworkAccessManager *proxySource = nullptr,
                            QObject *parent = nullptr);
    ~RoutingService() override;

    bool isAvailable() const { return m_routing != nullptr; }
    QString providerName() const { return m_providerName; }
    int timeoutMs() const { return m_timeoutMs; }
    int pendingCount() const { return m_pending.size(); }

    // Asks for a route through the waypoints in order; false when no request could be made
    // (no routing, fewer than two waypoints, one off the globe), which is reported by
    // calculationFailed too.
    bool calculate(const QList<QGeoCoordinate> &waypoints);

signals:
    // The first route of an answer: its line in travel order and its length in metres.
    void routeFound(const QVector<GeoCoordinate> &path, double length);
    // reason: what the user is told, a phrase in lower case without a full stop ("host x not
    // found", "no answer within 30 s").
    void calculationFailed(const QString &reason);

private:
    void finish(QGeoRouteReply *reply);
    static void releaseLegs(QList<QGeoRoute> routes);
    void timeOut(QGeoRouteReply *reply);
    void failLater(const QString &reason);
    void applyProxy();

    QString m_providerName;
    int m_timeoutMs = DefaultTimeoutSeconds * 1000;
    const QNetworkAccessManager *m_proxySource = nullptr;
    std::unique_ptr<QGeoServiceProvider> m_provider;
    QGeoRoutingManager *m_routing = nullptr;
    QList<QGeoRouteReply *> m_pending;
};

#endif // ROUTINGSERVICE_H
