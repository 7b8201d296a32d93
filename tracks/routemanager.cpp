#include "tracks/routemanager.h"

RouteManager::RouteManager(MapView *, TrackManager *) { }

int RouteManager::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant RouteManager::data(const QModelIndex &, int) const
{
    return QVariant();
}

QImage RouteManager::requestImage(const QString &, QSize *size, const QSize &)
{
    if (size)
        *size = QSize();
    return QImage();
}

void RouteManager::clearRoutes() { }

QObject *RouteManager::routeObject(int)
{
    return nullptr;
}
