/*
 * Answers one area query at a time: it reads the caches of a box, gives them their distances,
 * sorts them and projects them in that final order.
 */
#include "poi/geocachequeryworker.h"

#include "geo/boundingbox.h"
#include "poi/geocachedatabasemanager.h"

#include <algorithm>

GeocacheQueryWorker::GeocacheQueryWorker(const QString &databasePath,
                                         const std::atomic<bool> *cancelled)
    : m_database(new GeocacheDatabaseManager(databasePath, BusyTimeoutMs, cancelled, this))
{ }

GeocacheQueryResult GeocacheQueryWorker::run(const GeocacheQuery &query)
{
    GeocacheQueryResult result;
    result.generation = query.generation;
    result.epsg = query.epsg;
    const BoundingBox box = BoundingBox::fromCenter(query.centre, query.radius);
    // The open does nothing once it has succeeded, and after a failure the next query tries it
    // again.
    result.success = m_database->openDatabase()
        && m_database->getGeocaches(box, query.showFound, query.showInactive, query.limit,
                                    &result.geocaches);
    if (!result.success) {
        result.error = m_database->lastError();
        return result;
    }
    for (Geocache &geocache : result.geocaches)
        geocache.setDistance(query.centre.distanceTo(geocache.coordinate()));
    // The database ordered by a flat approximation in degrees; this order follows the distances
    // just set.
    std::stable_sort(result.geocaches.begin(), result.geocaches.end());
    result.projected.reserve(result.geocaches.size());
    for (const Geocache &geocache : qAsConst(result.geocaches))
        result.projected.append(geocache.coordinate().toProjected(query.epsg));
    return result;
}
