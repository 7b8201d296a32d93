#include "tracks/routemanager.h"

#include "tracks/track.h"
#include "tracks/trackmanager.h"

#include <QDebug>
#include <QQmlEngine>

#include <utility>

RouteManager::RouteManager(MapView *map, TrackManager *tracks)
    : m_map(map)
    , m_tracks(tracks)
{ }

RouteManager::~RouteManager()
{
    for (Track *route : qAsConst(m_routes)) {
        disconnect(route, nullptr, this, nullptr);
        delete route;
    }
}

int RouteManager::rowCount(const QModelIndex &) const
{
    return m_routes.size();
}

QVariant RouteManager::data(const QModelIndex &index, int role) const
{
    if (role != TrackTileCountRole || !index.isValid() || !isRow(index.row()))
        return QVariant();
    return m_routes.at(index.row())->rowCount();
}

QHash<int, QByteArray> RouteManager::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(TrackTileCountRole, "trackTileCount");
    return roles;
}

QImage RouteManager::requestImage(const QString &id, QSize *size, const QSize &)
{
    const int trackId = id.section(QLatin1Char('/'), 0, 0).toInt();
    for (const Track *route : qAsConst(m_routes)) {
        if (route->id() == trackId)
            return route->requestImage(id, size);
    }
    if (size)
        *size = QSize();
    return QImage();
}

void RouteManager::enable()
{
    if (m_enabled)
        return;
    m_enabled = true;
    reset();
}

void RouteManager::disable()
{
    m_enabled = false;
}

QObject *RouteManager::routeObject(int index)
{
    if (!isRow(index))
        return nullptr;
    Track *route = m_routes.at(index);
    QQmlEngine::setObjectOwnership(route, QQmlEngine::CppOwnership);
    return route;
}

QPointF RouteManager::getRoutesStartPoint(int index) const
{
    if (!isRow(index) || m_routes.at(index)->coordinateCount() == 0)
        return QPointF();
    const GeoCoordinate start = m_routes.at(index)->coordinates().constFirst();
    return QPointF(start.latitude(), start.longitude());
}

QList<GeoCoordinate> RouteManager::routeCoordinates(int index) const
{
    return isRow(index) ? m_routes.at(index)->coordinates() : QList<GeoCoordinate>();
}

BoundingBox RouteManager::routeBounds(int index, int epsg) const
{
    return isRow(index) ? m_routes.at(index)->bounds(epsg) : BoundingBox();
}

Track *RouteManager::getOwnGeoPosTrackRoute() const
{
    const Track *own = m_tracks ? m_tracks->ownGeoPositionTrack() : nullptr;
    if (!own)
        return nullptr;
    auto *route = new Track(m_map, QStringLiteral("routes"));
    route->setCoordinates(own->coordinates(), -1);
    return route;
}

void RouteManager::clearRoutes()
{
    qDebug() << "clear routes";
    const QList<Track *> routes = std::exchange(m_routes, {});
    for (Track *route : routes) {
        disconnect(route, nullptr, this, nullptr);
        delete route;
    }
    m_enabled = false;
    reset();
}

void RouteManager::removeRoute(int index)
{
    if (!isRow(index))
        return;
    Track *route = m_routes.takeAt(index);
    disconnect(route, nullptr, this, nullptr);
    delete route;
    if (m_routes.isEmpty())
        m_enabled = false;
    reset();
}

void RouteManager::addRoute(Track *route)
{
    connect(route, &Track::aboutToRemove, this, [this, route]() { routeAboutToRemove(route); });
    route->enable();
    m_routes.append(route);
    enable();
}

void RouteManager::routeAboutToRemove(Track *route)
{
    if (m_routes.removeOne(route))
        reset();
}

void RouteManager::reset()
{
    beginResetModel();
    endResetModel();
}
