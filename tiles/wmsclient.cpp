#include "tiles/wmsclient.h"

WMSClient::WMSClient(QNetworkAccessManager *networkManager, const QString &version, QObject *parent)
    : QObject(parent)
    , m_version(version)
    , m_networkManager(networkManager)
{ }

WMSClient::~WMSClient() = default;

void WMSClient::setUrl(const QString &) { }
QList<Layer *> WMSClient::layers(int) const
{
    return m_layers;
}
Layer *WMSClient::layer(const QString &) const
{
    return nullptr;
}
void WMSClient::setLayers(QList<Layer *> layers)
{
    m_layers = layers;
}
void WMSClient::addLayer(Layer *) { }
void WMSClient::prepareHeaders() { }
void WMSClient::getCapabilities() { }
void WMSClient::getMap(MapTile *) { }
void WMSClient::abortRequests() { }
