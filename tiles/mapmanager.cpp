#include "tiles/mapmanager.h"

MapManager::MapManager(const QString &settingsFile, WMSManager *wmsManager)
    : m_settingsFile(settingsFile)
    , m_wmsManager(wmsManager)
{
}

MapManager::~MapManager() = default;

// Placeholders until the registry lands.
void MapManager::loadSettings() { }
bool MapManager::saveSettings() { return false; }
bool MapManager::addMap(Map *) { return false; }
Map *MapManager::getMap(const QString &) const { return nullptr; }
Layer MapManager::getLayer(const QString &, const QString &, double) const { return Layer(); }
QVariantList MapManager::baseMapNames() { return {}; }
QVariantList MapManager::layerMapNames(int) { return {}; }
