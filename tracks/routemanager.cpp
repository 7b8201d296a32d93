/*
 * Keeps the routes as rows of a list model and brings in new ones from GPX files and from the
 * routing service. Both sources end in addRoute(Track *), which wires the route's signals and
 * inserts its row; a file is read in a pool task whose result finishLoad picks up, while a
 * calculation answers through the service's signals. Removal takes the row out of the model first
 * and deletes the route afterwards, so no view is left with a row whose route is gone.
 */
#include "tracks/routemanager.h"

#include "geo/pooltask.h"
#include "tracks/routingservice.h"
#include "tracks/track.h"
#include "tracks/trackmanager.h"

#include <QFileInfo>
#include <QGeoCoordinate>
#include <QQmlEngine>
#include <QUrl>

#include <algorithm>

#include <utility>

RouteManager::RouteManager(MapView *map, TrackManager *tracks, const QVariantMap &routing,
                           const QNetworkAccessManager *network)
    : m_map(map)
    , m_tracks(tracks)
    , m_routing(new RoutingService(routing, network, this))
{
    // The service also reports requests it refuses at once through calculationFailed, queued, so
    // callers of the calculating methods get their failure here as well.
    connect(m_routing, &RoutingService::routeFound, this, &RouteManager::addCalculatedRoute);
    connect(m_routing, &RoutingService::calculationFailed, this,
            &RouteManager::routeCalculationFailed);
}

RouteManager::~RouteManager()
{
    // Set before the waits, so that the readers, which poll it, can stop early. They hold a
    // pointer to this member, so each must have finished before it is destroyed.
    m_cancelLoads = true;
    for (PoolTask<GpxRouteReader> *load : qAsConst(m_loads)) {
        // Keeps a finished signal from calling finishLoad on an object being destroyed.
        disconnect(load, nullptr, this, nullptr);
        load->waitForFinished();
    }
    for (Track *route : qAsConst(m_routes)) {
        // Without this, a signal sent during the deletion could take a row out of m_routes in the
        // middle of the loop.
        disconnect(route, nullptr, this, nullptr);
        delete route;
    }
}

int RouteManager::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_routes.size();
}

QVariant RouteManager::data(const QModelIndex &index, int role) const
{
    if (role != TrackTileCountRole || !index.isValid() || !isRow(index.row()))
        return QVariant();
    // A route is itself a model with one row per tile, so its row count is the value of the role.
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
    return Track::requestImage(m_routes, id, size);
}

// The rows are the same in both states.
void RouteManager::enable()
{
    m_enabled = true;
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
    // QML may take ownership of an object without a parent that an invokable method returns, and
    // its collector would then delete a route still in m_routes.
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
    // The segment starts are passed along so that breaks in the recording stay breaks in the copy.
    // The copy is not in m_routes until someone passes it to addRoute.
    route->setCoordinateVector(own->coordinates().toVector(), -1, own->segmentStarts());
    return route;
}

void RouteManager::clearRoutes()
{
    QList<Track *> routes;
    // With no routes the last row would be -1, which beginRemoveRows does not accept.
    if (!m_routes.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_routes.size() - 1);
        // The list must be empty by endRemoveRows, when views ask for the new row count; the local
        // copy keeps the routes for deletion.
        routes = std::exchange(m_routes, {});
        endRemoveRows();
    }
    m_enabled = false;
    // Their delegates are gone: nothing shows them any more.
    for (Track *route : routes) {
        disconnect(route, nullptr, this, nullptr);
        delete route;
    }
}

void RouteManager::removeRoute(int index)
{
    if (!isRow(index))
        return;
    Track *route = takeRow(index);
    if (m_routes.isEmpty())
        m_enabled = false;
    // The row is already gone, so nothing the route still signals needs handling here.
    disconnect(route, nullptr, this, nullptr);
    delete route;
}

void RouteManager::addRoute(Track *route)
{
    // A route held twice would be deleted twice.
    if (!route || m_routes.contains(route))
        return;
    // Covers a route deleted elsewhere: its row goes before the pointer dangles.
    connect(route, &Track::aboutToRemove, this, [this, route]() { routeAboutToRemove(route); });
    // The row's tile count is the route's number of rows.
    connect(route, &QAbstractItemModel::rowsInserted, this,
            [this, route]() { tileCountChanged(route); });
    connect(route, &QAbstractItemModel::rowsRemoved, this,
            [this, route]() { tileCountChanged(route); });
    route->enable();
    // The new row's number is the size before the append, which has to happen between the begin
    // and end calls.
    const int row = m_routes.size();
    beginInsertRows(QModelIndex(), row, row);
    m_routes.append(route);
    endInsertRows();
    enable();
}

bool RouteManager::loadRoute(const QString &gpxFilename)
{
    // Accepts a plain path as well as a URL; an address that is not a local file gives an empty
    // path and is refused below. These refusals are signalled before the call returns, unlike
    // those of the reading itself.
    const QString path = QUrl::fromUserInput(gpxFilename).toLocalFile();
    const QFileInfo file(path);
    if (path.isEmpty() || file.isRelative() || !file.isFile() || !file.isReadable()) {
        emit routeLoadingFailed(QStringLiteral("Error opening file."));
        return false;
    }
    // The task gets the flag's address and a copy of the path, not the manager, whose other
    // members belong to the GUI thread.
    const std::atomic_bool *cancelled = &m_cancelLoads;
    auto *load = new PoolTask<GpxRouteReader>(
        [path, cancelled]() {
            // No load adds more routes than this, even to an empty list, so reading further would
            // be wasted.
            GpxRouteReader reader(MaxRoutesAfterLoad);
            reader.readFile(path, *cancelled);
            return reader;
        },
        this);
    connect(load, &PoolTaskBase::finished, this,
            [this, load, path]() { finishLoad(load, QFileInfo(path).fileName()); });
    // Listed and connected before it starts, so the destructor can wait for it and its end is not
    // missed.
    m_loads.append(load);
    load->start();
    return true;
}

bool RouteManager::addRoute(double startLat, double startLon, double endLat, double endLon)
{
    return m_routing->calculate(
        { QGeoCoordinate(startLat, startLon), QGeoCoordinate(endLat, endLon) });
}

bool RouteManager::addWaypointRoute(const QVariantList &waypoints)
{
    QList<QGeoCoordinate> points;
    for (const QVariant &waypoint : waypoints) {
        const QPointF point = waypoint.toPointF();
        // Only a point with both values zero is dropped, which includes a variant that holds no
        // point; x = 10, y = 0 on the equator stays. The next line swaps the axes: x = 13.4, y =
        // 52.5 becomes latitude 52.5, longitude 13.4.
        if (point.x() != 0.0 || point.y() != 0.0)
            points.append(QGeoCoordinate(point.y(), point.x()));
    }
    return m_routing->calculate(points);
}

void RouteManager::addCalculatedRoute(const QVector<GeoCoordinate> &path, double length)
{
    auto *route = new Track(m_map, QStringLiteral("routes"));
    route->setCoordinateVector(path, length);
    // Added before the signal, so a receiver already finds the route as the last row.
    addRoute(route);
    emit routeCalculated(length);
}

void RouteManager::finishLoad(PoolTask<GpxRouteReader> *load, const QString &fileName)
{
    m_loads.removeOne(load);
    // Deleted later because this runs inside the task's own finished signal; its result is still
    // needed below.
    load->deleteLater();
    const GpxRouteReader reader = load->result();
    switch (reader.status()) {
    case GpxRouteReader::Read:
        addLoadedRoutes(reader.routes());
        break;
    case GpxRouteReader::CannotOpen:
        emit routeLoadingFailed(QStringLiteral("Error opening file."));
        break;
    case GpxRouteReader::Invalid:
        // The problem is worded to follow the name, as in "a.gpx has no track segment or route
        // with two points."
        emit routeLoadingFailed(fileName + QLatin1Char(' ') + reader.problem() + QLatin1Char('.'));
        break;
    default:
        emit routeLoadingFailed(QStringLiteral("Invalid file."));
        break;
    }
}

// The routes of one file, as many as the list takes: it holds at most MaxRoutesAfterLoad
// after the load, or one more than before when it was full already.
void RouteManager::addLoadedRoutes(const QVector<GpxRouteReader::Route> &routes)
{
    // With 20 routes held there is room for 31; with 51 or more the difference is zero or negative
    // and max gives 1.
    const int room = std::max(1, MaxRoutesAfterLoad - int(m_routes.size()));
    const QVector<GpxRouteReader::Route> taken = routes.mid(0, room);
    for (const GpxRouteReader::Route &loaded : taken) {
        auto *route = new Track(m_map, QStringLiteral("routes"));
        route->setCoordinateVector(loaded.points, loaded.length);
        addRoute(route);
    }
    // Read promises at least one route, each with two points or more, and room is at least 1, so
    // neither this nor constFirst meets an empty list.
    const GpxRouteReader::Route &last = taken.constLast();
    const GeoCoordinate start = last.points.constFirst();
    emit routeLoaded(last.length, start.latitude(), start.longitude());
}

void RouteManager::routeAboutToRemove(Track *route)
{
    // Only the row is taken: whoever is removing the route deletes it.
    const int row = m_routes.indexOf(route);
    if (row >= 0)
        takeRow(row);
}

void RouteManager::tileCountChanged(Track *route)
{
    // A route not in the list gives -1 and so an invalid index. That covers rows a route gains
    // while addRoute enables it, before its own row exists.
    const QModelIndex changed = index(m_routes.indexOf(route));
    if (changed.isValid())
        emit dataChanged(changed, changed, { TrackTileCountRole });
}

// The row must be valid. The caller gets the route, still connected, and decides on its deletion.
Track *RouteManager::takeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    Track *route = m_routes.takeAt(row);
    endRemoveRows();
    return route;
}
