#ifndef TRACKMANAGER_H
#define TRACKMANAGER_H

#include <QAbstractListModel>
#include <QString>

class GeoPositions;
class MapView;
class QQuickImageProvider;

// The list of recorded tracks. It records no track yet; only the paused flag that the
// application's activation drives is kept.
class TrackManager : public QAbstractListModel
{
    Q_OBJECT

public:
    TrackManager(MapView *map, GeoPositions *sources);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    bool tracksPaused() const { return m_paused; }

public slots:
    void pauseTracks();
    void unpauseTracks();
    bool ownGeoPositionTrackExists();
    bool addOwnGeoPositionTrack();
    bool enableOwnGeoPositionTrack();
    bool disableOwnGeoPositionTrack();

signals:
    void newTrackModel(QObject *model, QString name);
    void newTrackImageProvider(QQuickImageProvider *provider, QString name);
    void ownGeoPositionTrackStateChanged(bool state, QString name, QObject *model);
    void lengthUpdated(QString name, double length);
    void error(QString name, int errorCode, QString errorString);

private:
    bool m_paused = false;
};

#endif // TRACKMANAGER_H
