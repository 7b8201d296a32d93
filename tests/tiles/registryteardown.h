#ifndef REGISTRYTEARDOWN_H
#define REGISTRYTEARDOWN_H

#include "geo/layer.h"
#include "geo/map.h"
#include "tiles/mapmanager.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QSet>

#include <memory>

// The registries never delete what they hold: in the program the clients, their layers and the
// maps live until the process ends. A test that makes a registry frees them with it, once the
// registry has saved on its way out.

inline void deleteWithContents(WMSManager *registry)
{
    const QList<WMSClient *> clients = registry->clients();
    const QList<Map *> maps = registry->importedMaps();
    QSet<Layer *> layers;
    for (const WMSClient *client : clients) {
        for (Layer *layer : client->layers())
            layers.insert(layer);
    }
    // An imported layer that only widened its namesake on the server is held by this table alone.
    for (const OldLayerEntry &entry : registry->oldLayers())
        layers.insert(entry.layer);
    delete registry;
    qDeleteAll(maps);
    qDeleteAll(layers);
    qDeleteAll(clients);
}

inline void deleteWithContents(MapManager *registry)
{
    QList<Map *> maps;
    QVariantList names = registry->baseMapNames();
    names.append(registry->layerMapNames());
    for (const QVariant &name : qAsConst(names))
        maps.append(registry->getMap(name.toString()));
    delete registry;
    qDeleteAll(maps);
}

struct RegistryDeleter
{
    template<typename Registry> void operator()(Registry *registry) const
    {
        deleteWithContents(registry);
    }
};

template<typename Registry> using OwningRegistry = std::unique_ptr<Registry, RegistryDeleter>;

#endif // REGISTRYTEARDOWN_H
