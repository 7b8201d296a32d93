#ifndef MAPMANAGER_H
#define MAPMANAGER_H

#include "geo/layer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class Map;
class WMSManager;

// The registry of the user maps, base maps and overlay maps, read from "map_settings.ini" and
// written back when the registry is destroyed. The maps last until the process ends.
class MapManager : public QObject
{
    Q_OBJECT

public:
    MapManager(const QString &settingsFile, WMSManager *wmsManager);
    ~MapManager() override;

    void loadSettings();
    bool saveSettings();
    // False, with the map left to the caller, when the name is taken.
    bool addMap(Map *map);
    Map *getMap(const QString &name) const;
    Layer getLayer(const QString &mapName, const QString &layerName, double scale) const;

public slots:
    QVariantList baseMapNames();
    QVariantList layerMapNames(int epsg);

private:
    QString m_settingsFile;
    WMSManager *m_wmsManager = nullptr;
    bool m_saveOnDestroy = true;
    QList<Map *> m_baseMaps;
    QList<Map *> m_layerMaps;
};

#endif // MAPMANAGER_H
