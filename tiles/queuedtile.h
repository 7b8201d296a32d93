#ifndef QUEUEDTILE_H
#define QUEUEDTILE_H

#include "geo/projectedpoint.h"

#include <QByteArray>
#include <QString>

// One row of the table tiles as it travels to an insert: the PNG bytes exactly as the server
// sent them, the server and layer names, the lower-left corner in the layer's grid and the scale.
struct QueuedTile
{
    QByteArray png;
    QString wms;
    QString layer;
    ProjectedPoint lowerLeft;
    double scale = 0.0;
};

#endif // QUEUEDTILE_H
