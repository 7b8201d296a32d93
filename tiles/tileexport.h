#ifndef TILEEXPORT_H
#define TILEEXPORT_H

#include "geo/boundingbox.h"
#include "geo/layer.h"

#include <QList>
#include <QMetaType>
#include <QString>

// What an export of stored tiles copies: the area, the layers with the names of their servers,
// and the destination file. The layers are copies, so the export needs nothing of the registry
// while it runs on the database thread.
struct TileExport
{
    BoundingBox bounds;
    QList<Layer> layers;
    // The server of each layer, in the same order.
    QList<QString> servers;
    QString destination;
};

Q_DECLARE_METATYPE(TileExport)

#endif // TILEEXPORT_H
