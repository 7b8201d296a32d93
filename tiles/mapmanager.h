#ifndef MAPMANAGER_H
#define MAPMANAGER_H

#include "geo/layer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class Map;
class QSettings;
class WMSManager;

// The registry of the user maps, base maps and overlay maps, read from "map_settings.ini" and
// written back by saveSettings. It owns its maps: destroying it deletes them and saves nothing.
class MapManager : public QObject
{
    Q_OBJECT

public:
    // The server registry finds the saved layers; it must outlive this registry.
    MapManager(const QString &settingsFile, WMSManager *wmsManager);
    ~MapManager() override;

    void loadSettings();
    bool saveSettings();
    // Takes the map; false, with the map left to the caller, when a map of either kind has the
    // name: both kinds share the file's groups.
    bool addMap(Map *map);
    // A base map before an overlay map.
    Map *getMap(const QString &name) const;
    Layer getLayer(const QString &mapName, const QString &layerName, double scale) const;

public slots:
    QVariantList mapLayers(QString mapName);
    QString lastLayer(QString mapName);
    int layerCount(QString mapName);
    QVariantList baseMapNames();
    // Every overlay map for 0.
    QVariantList layerMapNames(int epsg);
    QVariantList layerMapNames();
    // Makes and registers a map of registered layers, each given as a map of its server's name
    // ("wms"), its own ("name"), as the map file names them, and its grid ("epsg"; any grid of
    // the name when missing or 0, as a server may offer one name in several); every layer zooms
    // through the steps of its hints. False, with nothing made, for a blank or taken name, no
    // layers, a layer the server registry lacks or has without a grid, one chosen twice, or layers
    // that the map refuses (another code, or exactly as wide as its widest layer).
    bool createMap(QString name, bool baseMap, QVariantList layers);

private:
    Map *readMap(QSettings &settings, const QString &group) const;
    static void writeMap(QSettings &settings, const Map &map);

    QString m_settingsFile;
    WMSManager *m_wmsManager = nullptr;
    QList<Map *> m_baseMaps;
    QList<Map *> m_layerMaps;
};

#endif // MAPMANAGER_H
