#include "tiles/getcapabilitiesxmlhandler.h"

#include "geo/layer.h"

GetCapabilitiesXMLHandler::~GetCapabilitiesXMLHandler()
{
    qDeleteAll(m_collectedLayers);
}

bool GetCapabilitiesXMLHandler::parse(const QByteArray &)
{
    return false;
}

QList<Layer *> GetCapabilitiesXMLHandler::takeLayers()
{
    return std::exchange(m_collectedLayers, {});
}
