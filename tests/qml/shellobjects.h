#ifndef SHELLOBJECTS_H
#define SHELLOBJECTS_H

#include <QObject>
#include <QString>

class GeoPositionForwards;
class GeoPositions;
class Geocaches;
class Landmarks;
class LayerAreaModel;
class MapAreaModel;
class MapMaker;
class MapManager;
class MapTileDatabaseManager;
class MapTileDownloader;
class MapTileManager;
class QNetworkAccessManager;
class QQmlEngine;
class RouteManager;
class SelectionPoint;
class TrackManager;
class WMSManager;

// The application services that the shell calls; the real object is the QApplication itself.
class AppServices : public QObject
{
    Q_OBJECT

public slots:
    void fullscreenOn() { m_fullscreen = true; }
    void fullscreenOff() { m_fullscreen = false; }
    int isFullscreen() { return m_fullscreen ? 1 : 0; }

private:
    bool m_fullscreen = false;
};

// The objects of the program's set-up for the QML shell, built from "wms_settings.ini" and
// "map_settings.ini" in a folder that also takes the tile database, all on the GUI thread.
// The application object is replaced by AppServices.
struct ShellObjects : public QObject
{
    ShellObjects(const QString &folder, int rows, int cols);
    // Also frees what the registries hold, as the program does at quit.
    ~ShellObjects() override;

    // Shows a map of the settings around a position at a scale.
    void showMap(const QString &mapName, double latitude, double longitude, double scale);
    // The context properties and image providers of the program, and "screenWidth" and
    // "screenHeight".
    void publish(QQmlEngine *engine, int screenWidth, int screenHeight);

    AppServices app;
    QNetworkAccessManager *network = nullptr;
    WMSManager *wmsManager = nullptr;
    MapManager *mapManager = nullptr;
    MapTileDatabaseManager *database = nullptr;
    MapTileManager *tileManager = nullptr;
    MapAreaModel *mapAreaModel = nullptr;
    LayerAreaModel *layerModel = nullptr;
    LayerAreaModel *layerModel2 = nullptr;
    GeoPositions *geoPositions = nullptr;
    TrackManager *trackManager = nullptr;
    RouteManager *routes = nullptr;
    Geocaches *geocaches = nullptr;
    Landmarks *landmarks = nullptr;
    MapMaker *mapMaker = nullptr;
    MapTileDownloader *downloader = nullptr;
    SelectionPoint *selectionPoint = nullptr;
    GeoPositionForwards *geoPosForwards = nullptr;
};

#endif // SHELLOBJECTS_H
