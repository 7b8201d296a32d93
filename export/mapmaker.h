#ifndef MAPMAKER_H
#define MAPMAKER_H

#include <QDir>
#include <QObject>
#include <QString>

class MapManager;
class MapTileManager;
class RouteManager;

// Makes PNG map images with a calibration file in the settings folder. No job runs yet.
class MapMaker : public QObject
{
    Q_OBJECT

public:
    MapMaker(MapManager *maps, MapTileManager *tiles, const QDir &folder, RouteManager *routes);

public slots:
    bool isInProgress();
    void abort();

signals:
    void info(QString infoMessage);
};

#endif // MAPMAKER_H
