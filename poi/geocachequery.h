#ifndef GEOCACHEQUERY_H
#define GEOCACHEQUERY_H

#include "geo/geocoordinate.h"
#include "geo/projectedpoint.h"
#include "poi/geocache.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>

// Everything an area query needs, copied on the GUI thread when it is asked for, so that the
// query thread reads nothing of the map or the model.
struct GeocacheQuery
{
    // Only the answer to the newest query is taken.
    quint64 generation = 0;
    GeoCoordinate centre;
    // Metres from the centre to each side of the area.
    double radius = 0.0;
    bool showFound = false;
    bool showInactive = false;
    int limit = 0;
    // The map's code, into which the caches are projected.
    int epsg = 0;
};

struct GeocacheQueryResult
{
    quint64 generation = 0;
    bool success = false;
    QString error;
    // Nearest to the query's centre first, with their distances from it.
    QList<Geocache> geocaches;
    // Each cache in the query's code, index for index.
    QVector<ProjectedPoint> projected;
    int epsg = 0;
};

Q_DECLARE_METATYPE(GeocacheQuery)

#endif // GEOCACHEQUERY_H
