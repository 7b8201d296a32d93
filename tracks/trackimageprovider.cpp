/*
 * Forwards image requests to the track, ignoring the requested size; the QPointer turns null once
 * the track is destroyed.
 */
#include "tracks/trackimageprovider.h"

#include "tracks/track.h"

TrackImageProvider::TrackImageProvider(Track *track)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_track(track)
{ }

QImage TrackImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    return m_track ? m_track->requestImage(id, size) : QImage();
}
