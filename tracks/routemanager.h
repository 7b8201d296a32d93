#ifndef ROUTEMANAGER_H
#define ROUTEMANAGER_H

#include <QAbstractListModel>
#include <QImage>
#include <QSize>
#include <QString>

class MapView;
class TrackManager;

// The list of routes, also the source of the image provider "routes" of their tiles. It loads
// and calculates no route yet.
class RouteManager : public QAbstractListModel
{
    Q_OBJECT

public:
    RouteManager(MapView *map, TrackManager *tracks);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize);

public slots:
    void clearRoutes();
    // A route handed out here must be C++-owned (QQmlEngine::setObjectOwnership): QML would
    // collect a parentless object that a slot returns.
    QObject *routeObject(int index);

signals:
    void routeLoaded(double length, double startLat, double startLon);
    void routeLoadingFailed(QString error);
    void routeCalculated(double length);
    void routeCalculationFailed();
};

#endif // ROUTEMANAGER_H
