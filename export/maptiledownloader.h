#ifndef MAPTILEDOWNLOADER_H
#define MAPTILEDOWNLOADER_H

#include <QObject>
#include <QString>

class MapManager;
class MapTileManager;
class RouteManager;

// Downloads every tile of an area or along a route into the tile database. No job runs yet.
class MapTileDownloader : public QObject
{
    Q_OBJECT

public:
    MapTileDownloader(MapManager *maps, MapTileManager *tiles, RouteManager *routes);

public slots:
    bool isInProgress();
    void abort();

signals:
    void info(QString infoMessage);
    void done();
};

#endif // MAPTILEDOWNLOADER_H
