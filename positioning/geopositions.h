#ifndef GEOPOSITIONS_H
#define GEOPOSITIONS_H

#include <QAbstractListModel>
#include <QList>
#include <QString>

class AbstractGeoPosition;
class MapView;
class QNetworkAccessManager;

// The list of position sources with the own source. It keeps the sources it is given and
// refuses duplicates; it starts no source and reads and writes no file yet, so it reports no
// rows (the list shows running sources only).
class GeoPositions : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CoordinateRole = Qt::UserRole + 1,
        PixelCoordinateRole,
        NameRole = Qt::UserRole + 4,
        DirectionRole = Qt::UserRole + 8,
        OwnGeoPositionRole,
        GeoPositionColorRole = Qt::UserRole + 12,
        UseCompassRole = Qt::UserRole + 15,
    };

    GeoPositions(MapView *map, const QString &settingsFile, QNetworkAccessManager *networkManager);
    // Deletes every source.
    ~GeoPositions() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AbstractGeoPosition *ownGeoPosition() const { return m_own; }
    // Writes the settings file; called at quit before the sources are deleted.
    void saveSettings();

public slots:
    // Takes the source on success; on failure the caller keeps it.
    bool addGeoPosition(AbstractGeoPosition *pos, bool ownGeoPos);
    bool addGeoPosition(AbstractGeoPosition *pos);
    bool enableOwnGeoPosition();
    bool disableOwnGeoPosition();

signals:
    void addFinished(QString name, bool success, QString error);
    void removeFinished(QString name, bool success);
    void ownGeoPositionStateChanged(bool state);
    void ownGeoPositionSourceChanged(bool gotFix);
    void followingStateChanged(QString name, bool following, bool ownGeoPos);
    void gotFix(QString name, bool ownGeoPos);
    void ownGeoPositionChanged(double latitude, double longitude, qreal direction,
                               qreal groundSpeed, bool compass);
    void gotMessage(QString name, QString message);
    void error(QString name, QString error);

private:
    bool refuse(const QString &name, const QString &error);

    QList<AbstractGeoPosition *> m_sources;
    AbstractGeoPosition *m_own = nullptr;
};

#endif // GEOPOSITIONS_H
