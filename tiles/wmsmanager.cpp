#include "tiles/wmsmanager.h"

#include "tiles/oldsettingsimport.h"

WMSManager::WMSManager(const QString &settingsFile, QNetworkAccessManager *networkManager,
                       QObject *parent)
    : QObject(parent)
    , m_settingsFile(settingsFile)
    , m_networkManager(networkManager)
{
}

WMSManager::~WMSManager() = default;

bool WMSManager::isOldSettingsFormat(QString &path) const
{
    if (path.isEmpty())
        path = m_settingsFile;
    return OldSettingsImport::isOldFormat(path);
}

int WMSManager::convertOldSettings(QString &path, bool backup)
{
    if (path.isEmpty())
        path = m_settingsFile;
    return OldSettingsImport(this).import(path, backup);
}

// Placeholders until the registry lands.
WMSClient *WMSManager::wms(const QString &) const { return nullptr; }
bool WMSManager::addWms(WMSClient *) { return false; }
Layer *WMSManager::layer(const QString &, const QString &) const { return nullptr; }
int WMSManager::loadSettings() { return -1; }
void WMSManager::saveSettings() { }
int WMSManager::initAddWms(QString, QString, QString) { return -1; }
QVariantList WMSManager::addWmsLayers() { return {}; }
bool WMSManager::finishAddWms(QStringList) { return false; }
bool WMSManager::updateWms(QString, QString, QString, QString) { return false; }
bool WMSManager::updateLayer(QString, QString, QString, int, double, double, QString, double,
                             double, double, double)
{
    return false;
}
QVariantList WMSManager::layerNamesWidthsAndWmss(int) { return {}; }
QVariantList WMSManager::layerNames(QString) { return {}; }
QVariantList WMSManager::wmsNames() { return {}; }
QString WMSManager::referer(QString) { return {}; }
QString WMSManager::url(QString) { return {}; }
QString WMSManager::userAgent(QString) { return {}; }
QStringList WMSManager::layerInfo(QString, QString) { return {}; }
