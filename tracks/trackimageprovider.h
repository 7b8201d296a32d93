#ifndef TRACKIMAGEPROVIDER_H
#define TRACKIMAGEPROVIDER_H

#include <QPointer>
#include <QQuickImageProvider>

class Track;

// The image provider of one track. The QML engine owns and deletes its providers, while the
// track belongs to its manager: the provider only forwards to the track and answers null
// images once the track is gone.
class TrackImageProvider : public QQuickImageProvider
{
public:
    explicit TrackImageProvider(Track *track);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    QPointer<Track> m_track;
};

#endif // TRACKIMAGEPROVIDER_H
