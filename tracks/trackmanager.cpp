#include "tracks/trackmanager.h"

TrackManager::TrackManager(MapView *, GeoPositions *) { }

int TrackManager::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant TrackManager::data(const QModelIndex &, int) const
{
    return QVariant();
}

void TrackManager::pauseTracks()
{
    m_paused = true;
}

void TrackManager::unpauseTracks()
{
    m_paused = false;
}

bool TrackManager::ownGeoPositionTrackExists()
{
    return false;
}

bool TrackManager::addOwnGeoPositionTrack()
{
    return false;
}

bool TrackManager::enableOwnGeoPositionTrack()
{
    return false;
}

bool TrackManager::disableOwnGeoPositionTrack()
{
    return false;
}
