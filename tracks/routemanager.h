#ifndef ROUTEMANAGER_H
#define ROUTEMANAGER_H

#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "tracks/gpxroutereader.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <atomic>

template<typename Result> class PoolTask;
class MapView;
class QNetworkAccessManager;
class RoutingService;
class Track;
class TrackManager;

// The routes over the map, fixed tracks loaded from files or calculated, in the order added;
// also the source of the image provider "routes" of their tiles. The list owns its routes; a
// route deleted elsewhere leaves the list. GUI thread only, but for the reading of GPX files,
// which runs on the global pool and hands plain points back; the manager cancels and waits for
// the readings under way when it goes. Calculated routes come from the routing service it
// holds (see RoutingService), also on the GUI thread.
class RouteManager : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { TrackTileCountRole = Qt::UserRole + 1 };

    // A load stops adding routes once the list holds this many; it adds at least one.
    static constexpr int MaxRoutesAfterLoad = 51;

    // routing: the "[routing]" group of settings.ini; network: whose proxy the routing takes.
    RouteManager(MapView *map, TrackManager *tracks, const QVariantMap &routing = QVariantMap(),
                 const QNetworkAccessManager *network = nullptr);
    ~RouteManager() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The image of an id "<track id>/<row>/<key and digits>"; null for a route that is gone.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize);

    bool enabled() const { return m_enabled; }

public slots:
    void enable();
    void disable();
    // A route handed out stays the list's: QML does not collect it.
    QObject *routeObject(int index);
    // x = latitude, y = longitude of the first point; (0, 0) for a bad index or no points.
    QPointF getRoutesStartPoint(int index) const;
    int routeCount() const { return m_routes.size(); }
    QList<GeoCoordinate> routeCoordinates(int index) const;
    BoundingBox routeBounds(int index, int epsg) const;
    // A copy of the own track as a new route the caller owns; null without an own track.
    Track *getOwnGeoPosTrackRoute() const;
    void clearRoutes();
    void removeRoute(int index);
    // Takes the route, enables it and shows it as a new row. Null or a route already held
    // changes nothing.
    void addRoute(Track *route);
    // Starts reading the track segments and routes of a GPX file (an absolute path or a "file:"
    // URL) as routes: true when the reading started. Its end adds all of them, then emits
    // routeLoaded for the last one added, or adds none and emits routeLoadingFailed with the
    // file's name and the reason.
    bool loadRoute(const QString &gpxFilename);
    // Ask the routing service for a route, from start to end or through the waypoints (points
    // with x = longitude, y = latitude; those at (0, 0) are left out): true when the request
    // went out. Its end is routeCalculated, the route added, or routeCalculationFailed, which
    // also follows a false, after the call has returned.
    bool addRoute(double startLat, double startLon, double endLat, double endLon);
    bool addWaypointRoute(const QVariantList &waypoints);

signals:
    void routeLoaded(double length, double startLat, double startLon);
    void routeLoadingFailed(QString error);
    void routeCalculated(double length);
    // reason: a phrase in lower case without a full stop, e.g. "host x not found".
    void routeCalculationFailed(const QString &reason);

private:
    bool isRow(int index) const { return index >= 0 && index < m_routes.size(); }
    void routeAboutToRemove(Track *route);
    Track *takeRow(int row);
    void tileCountChanged(Track *route);
    void finishLoad(PoolTask<GpxRouteReader> *load, const QString &fileName);
    void addLoadedRoutes(const QVector<GpxRouteReader::Route> &routes);
    void addCalculatedRoute(const QVector<GeoCoordinate> &path, double length);

    MapView *m_map = nullptr;
    TrackManager *m_tracks = nullptr;
    bool m_enabled = false;
    QList<Track *> m_routes;
    QList<PoolTask<GpxRouteReader> *> m_loads;
    std::atomic_bool m_cancelLoads { false };
    RoutingService *m_routing = nullptr;
};

#endif // ROUTEMANAGER_H
