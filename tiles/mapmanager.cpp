#include "tiles/mapmanager.h"

#include "geo/map.h"
#include "geo/scales.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <memory>

namespace {

Map *findByName(const QList<Map *> &maps, const QString &name)
{
    const auto found = std::find_if(maps.cbegin(), maps.cend(),
                                    [&name](const Map *map) { return map->name() == name; });
    return found == maps.cend() ? nullptr : *found;
}

// The type before the layers: an overlay map's copies are made transparent as they are added.
Map *newMap(const QString &name, const QString &typeText)
{
    auto *map = new Map;
    map->setName(name);
    map->setType(typeText);
    return map;
}

// Accepts the list QSettings writes as well as a quoted, hand-edited "a, b".
QStringList readScales(const QSettings &settings)
{
    QStringList scales = WMSManager::readText(settings, QStringLiteral("scales"))
                             .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &scale : scales)
        scale = scale.trimmed();
    // A step that is not a usable scale (from a broken or hand-edited file) is dropped.
    scales.erase(
        std::remove_if(scales.begin(), scales.end(),
                       [](const QString &scale) { return !isUsableScale(scale.toDouble()); }),
        scales.end());
    return scales;
}

} // namespace

MapManager::MapManager(const QString &settingsFile, WMSManager *wmsManager)
    : m_settingsFile(settingsFile)
    , m_wmsManager(wmsManager)
{ }

MapManager::~MapManager()
{
    qDeleteAll(m_baseMaps);
    qDeleteAll(m_layerMaps);
}

void MapManager::loadSettings()
{
    if (!QFileInfo::exists(m_settingsFile))
        return;
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return;
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        Map *map = readMap(settings, group);
        if (!addMap(map))
            delete map;
    }
}

Map *MapManager::readMap(QSettings &settings, const QString &group) const
{
    settings.beginGroup(group);
    Map *map = newMap(WMSManager::nameOfGroup(group),
                      WMSManager::readText(settings, QStringLiteral("type")));
    // A server may offer a layer under one name in several grids: the map's is the one.
    const int epsg = settings.value(QStringLiteral("epsg")).toInt();
    map->setEpsg(epsg);

    const QList<int> entries = WMSManager::arrayIndices(settings, QStringLiteral("layer"));
    settings.beginReadArray(QStringLiteral("layer"));
    for (int i : entries) {
        settings.setArrayIndex(i);
        const Layer *layer
            = m_wmsManager->layer(WMSManager::readText(settings, QStringLiteral("wms")),
                                  WMSManager::readText(settings, QStringLiteral("name")), epsg);
        if (layer)
            map->addLayer(*layer, readScales(settings));
    }
    settings.endArray();

    // Stored in degrees; the map keeps it from grid numbers of its final code.
    const GeoCoordinate base(settings.value(QStringLiteral("baseCoordLat")).toDouble(),
                             settings.value(QStringLiteral("baseCoordLon")).toDouble());
    if (base.isValid()) {
        const ProjectedPoint point = base.toProjected(map->epsg());
        map->setBaseCoordinate(point.easting, point.northing);
    }
    settings.endGroup();
    return map;
}

bool MapManager::saveSettings()
{
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    settings.clear();
    for (const QList<Map *> *maps : { &m_baseMaps, &m_layerMaps }) {
        for (const Map *map : *maps)
            writeMap(settings, *map);
    }
    settings.sync();
    return true;
}

void MapManager::writeMap(QSettings &settings, const Map &map)
{
    settings.beginGroup(WMSManager::groupName(map.name()));
    settings.setValue(QStringLiteral("type"), map.typeString());
    settings.setValue(QStringLiteral("epsg"), map.epsg());
    settings.setValue(QStringLiteral("baseCoordLat"), map.baseCoordinate().latitude());
    settings.setValue(QStringLiteral("baseCoordLon"), map.baseCoordinate().longitude());
    settings.beginWriteArray(QStringLiteral("layer"));
    for (int i = 0; i < map.layers().size(); ++i) {
        const Layer *layer = map.layers().at(i);
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), layer->name());
        settings.setValue(QStringLiteral("wms"),
                          layer->wmsClient() ? layer->wmsClient()->name() : QString());
        settings.setValue(QStringLiteral("scales"), layer->scaleStrings());
    }
    settings.endArray();
    settings.endGroup();
}

bool MapManager::addMap(Map *map)
{
    if (findByName(m_baseMaps, map->name()) || findByName(m_layerMaps, map->name()))
        return false;
    (map->typeString() == QLatin1String("baseMap") ? m_baseMaps : m_layerMaps).append(map);
    return true;
}

Map *MapManager::getMap(const QString &name) const
{
    Map *map = findByName(m_baseMaps, name);
    return map ? map : findByName(m_layerMaps, name);
}

Layer MapManager::getLayer(const QString &mapName, const QString &layerName, double scale) const
{
    const Map *map = getMap(mapName);
    return map ? map->layer(layerName, scale) : Layer();
}

QVariantList MapManager::mapLayers(QString mapName)
{
    QVariantList names;
    if (const Map *map = getMap(mapName)) {
        for (const Layer *layer : map->layers())
            names.append(layer->name());
    }
    return names;
}

QString MapManager::lastLayer(QString mapName)
{
    const Map *map = getMap(mapName);
    return map && !map->layers().isEmpty() ? map->layers().last()->name() : QString();
}

int MapManager::layerCount(QString mapName)
{
    const Map *map = getMap(mapName);
    return map ? map->layers().size() : 0;
}

QVariantList MapManager::baseMapNames()
{
    QVariantList names;
    for (const Map *map : qAsConst(m_baseMaps))
        names.append(map->name());
    return names;
}

QVariantList MapManager::layerMapNames(int epsg)
{
    QVariantList names;
    for (const Map *map : qAsConst(m_layerMaps)) {
        if (epsg == 0 || map->epsg() == epsg)
            names.append(map->name());
    }
    return names;
}

QVariantList MapManager::layerMapNames()
{
    return layerMapNames(0);
}

bool MapManager::createMap(QString name, bool baseMap, QVariantList layers)
{
    if (name.trimmed().isEmpty() || layers.isEmpty())
        return false;
    std::unique_ptr<Map> map(
        newMap(name, baseMap ? QStringLiteral("baseMap") : QStringLiteral("layer")));
    QList<const Layer *> chosen;
    for (const QVariant &entry : qAsConst(layers)) {
        const QVariantMap names = entry.toMap();
        const Layer *layer = m_wmsManager->layer(names.value(QStringLiteral("wms")).toString(),
                                                 names.value(QStringLiteral("name")).toString(),
                                                 names.value(QStringLiteral("epsg")).toInt());
        // A new map has no saved steps: it zooms through the whole range of each layer's hints.
        // A layer without a grid or a scale could show nothing.
        if (!layer || !layer->isValid() || layer->scale() <= 0.0 || chosen.contains(layer)
            || map->addLayer(*layer, -1.0) != 1)
            return false;
        chosen.append(layer);
    }
    // It opens mid-range: at the very ends of its hints a server may draw nothing.
    Layer *middle = map->layers().at(map->layers().size() / 2);
    middle->setScale(middle->scales().at(middle->scales().size() / 2));
    map->setMiddleLayer();
    if (!addMap(map.get()))
        return false;
    map.release();
    return true;
}
