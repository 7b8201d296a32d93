#include "positioning/geoposition.h"

GeoPosition::GeoPosition(const QString &name, const QString &color, QObject *parent)
    : AbstractGeoPosition(name, color, parent)
{ }
