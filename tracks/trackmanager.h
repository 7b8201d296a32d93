#ifndef TRACKMANAGER_H
#define TRACKMANAGER_H

#include "geo/geocoordinate.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QString>

class AbstractGeoPosition;
class GeoPositions;
class MapView;
class Track;
template<typename Result> class PoolTask;

// The recorded tracks, one per position source the user chose to record (in practice the own
// source). The one image provider of their tiles (Track::RecordedImageProvider) asks
// requestImage. The own track
// is the one of the source list's current own source. Tracks live as long as the manager. GUI
// thread only, but for saves: a track's file is written on the global thread pool from a copy of
// its points, and the manager waits for them when it goes.
class TrackManager : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { TrackLengthRole = Qt::UserRole + 1 };

    TrackManager(MapView *map, GeoPositions *sources, QObject *parent = nullptr);
    ~TrackManager() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool tracksPaused() const { return m_paused; }
    // The image of an id "<track id>/<row>/<key and digits>"; null for a track id not here.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize);

public slots:
    bool enable();
    void disable();
    bool enabled() const { return m_enabled; }
    int ownGeoPositionTrackIndex() const;
    bool addOwnGeoPositionTrack();
    bool enableOwnGeoPositionTrack();
    bool disableOwnGeoPositionTrack();
    bool ownGeoPositionTrackExists() const;
    Track *ownGeoPositionTrack() const;
    bool addTrack(const AbstractGeoPosition *geoPosSrc);
    bool enableTrack(int index);
    bool disableTrack(int index);
    bool clearTrack(int index);
    void pauseTracks();
    void unpauseTracks();
    QList<GeoCoordinate> trackCoords(int index) const;
    // Starts writing the row's GPX file (a path or a "file:" URL; a name without ".gpx" gets
    // it) and answers later with trackSaved or trackSaveFailed; false at once for a bad index,
    // a track without its times or a name that is empty or relative.
    bool saveTrack(int index, QString filename);

signals:
    void ownGeoPositionTrackStateChanged(bool state, QString name, QObject *model);
    void lengthUpdated(QString name, double length);
    void error(QString name, int errorCode, QString errorString);
    // The outcome of a saveTrack that started, with the path written and, when it failed, why
    // ("No space left on device").
    void trackSaved(QString filename);
    void trackSaveFailed(QString filename, QString reason);

private:
    bool isRow(int index) const { return index >= 0 && index < m_tracks.size(); }
    bool switchOwnTrack(bool on);
    void onLengthUpdated(Track *track);

    MapView *m_map = nullptr;
    GeoPositions *m_sources = nullptr;
    bool m_enabled = false;
    bool m_paused = false;
    QList<Track *> m_tracks;
    QList<PoolTask<QString> *> m_saves;
};

#endif // TRACKMANAGER_H
