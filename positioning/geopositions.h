#ifndef GEOPOSITIONS_H
#define GEOPOSITIONS_H

#include "geo/geocoordinate.h"
#include "positioning/geopositionsfile.h"

#include <QAbstractListModel>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class AbstractGeoPosition;
class MapView;
class QNetworkAccessManager;

// The list of position sources, with the own source (the user's position, from which
// distances and azimuths are measured) and the followed source (the map recentres on it). It
// owns its sources, relays their signals with their names, and shows them as a list model
// whose rows the map draws as arrows. The model is switched on while some source runs or a
// page shows it; switched off it reports no rows and does not follow the map. GUI thread only.
class GeoPositions : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CoordinateRole = Qt::UserRole + 1,
        PixelCoordinateRole,
        EtrsCoordinateRole,
        NameRole,
        TypeRole,
        LogsRole,
        DistanceRole,
        DirectionRole,
        OwnGeoPositionRole,
        GeoPositionEnabledRole,
        FixRole,
        GeoPositionColorRole,
        AzimuthFromOwnGeoPosRole,
        InfoRole,
        UseCompassRole,
    };

    // The map may be null: nothing is then drawn or followed. The sources of the settings file
    // are restored, stopped; without a file name nothing is read or written.
    GeoPositions(MapView *map, const QString &settingsFile, QNetworkAccessManager *networkManager);
    // Deletes every source directly, so that their users hear of it during the quit.
    ~GeoPositions() override;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<AbstractGeoPosition *> &getGeoPositions() const { return m_sources; }
    // The first source of that name, or null.
    AbstractGeoPosition *getGeoPositionByName(const QString &name) const;
    AbstractGeoPosition *getOwnGeoPosition() const { return m_own; }
    // Writes the settings file, unless it could not be read at start, or was not ours and the
    // user has changed nothing since. The pages' changes (a source made, removed, coloured or made
    // the own one) are saved at once. False when the file could not be written; it then stays as it
    // was, and `failure` (if given) gets which file and why.
    bool saveSettings(QString *failure = nullptr);
    // At quit, before the sources are deleted: saveSettings, unless the list is as the file gave it
    // (or as last saved), so that a file unchanged in this run keeps its bytes.
    bool saveIfChanged(QString *failure);
    // What went wrong with the settings file at start: the file refused, or entries not
    // restored. Empty when nothing did.
    const QString &settingsFileErrorString() const { return m_settingsReport; }

public slots:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    bool enable();
    void disable();
    void disableIfNoneEnabled();
    bool enabled() const { return m_enabled; }
    QStringList types() const;
    // "" for an unknown name.
    QString nmeaPosition(const QString &geoPosName) const;
    // The labels of a type's arguments, as a QStringList.
    QVariant arguments(const QString &type) const;

    // Makes a source of the type from texts and adds it; addFinished tells how it went.
    bool newGeoPosition(const QString &name, const QString &type, const QString &arg,
                        const QString &arg2, const QString &arg3, const QString &color,
                        bool ownGeoPos, bool useCompass);
    bool newGeoPosition(const QString &name, const QString &type, const QString &arg,
                        const QString &arg2, const QString &arg3, const QString &color,
                        bool ownGeoPos);
    bool newGeoPosition(const QString &name, const QString &type, const QString &arg,
                        const QString &arg2, const QString &arg3, const QString &color);
    bool newGeoPosition(const QString &name, const QString &type, const QString &arg,
                        const QString &arg2, const QString &arg3);
    bool newGeoPosition(const QString &name, const QString &type, const QString &arg,
                        const QString &arg2);
    bool newGeoPosition(const QString &name, const QString &type, const QString &arg);

    // Takes the source on success; a refused or null one stays the caller's.
    bool addGeoPosition(AbstractGeoPosition *pos, bool ownGeoPos);
    bool addGeoPosition(AbstractGeoPosition *pos);
    bool removeGeoPosition(AbstractGeoPosition *pos);
    bool remove(int index);
    bool geoPositionWithTypeExists(const QString &type) const;
    bool allGeoPositionsDisabled() const;

    bool setToOwnGeoPosition(int index);
    bool ownGeoPositionExists() const { return m_own != nullptr; }
    void centerToOwnGeoPosition();
    bool enableOwnGeoPosition();
    bool disableOwnGeoPosition();
    bool ownGeoPositionEnabled() const;
    bool followOwnGeoPosition();
    // (latitude, longitude) of the own source, running or not; (0, 0) without one.
    QPointF ownGeoPositionLatLon() const;
    // Metres and degrees from the own position; 0 unless it runs with a valid position.
    double distanceFromOwnGeoPositionTo(const GeoCoordinate &coord) const;
    double distanceFromOwnGeoPositionToLatLon(double lat, double lon) const;
    float azimuthFromOwnGeoPositionTo(const GeoCoordinate &coord) const;
    float azimuthFromOwnGeoPositionToLatLon(double lat, double lon) const;

    bool enableGeoPosition(int index);
    bool disableGeoPosition(int index);
    bool useCompass(int index, bool use);
    bool follow(int index);
    void disableFollowing();
    bool following() const { return m_followed != nullptr; }
    void setColor(int index, const QString &color);
    void processBoundsChange();

signals:
    void ownGeoPositionChanged(double latitude, double longitude, qreal direction,
                               qreal groundSpeed, bool compass);
    void ownGeoPositionPixelPosChanged(QPoint xy);
    void ownGeoPositionSourceChanged(bool gotFix);
    void ownGeoPositionStateChanged(bool state);
    void addFinished(QString name, bool success, QString error);
    void removeFinished(QString name, bool success);
    void followingStateChanged(QString name, bool following, bool ownGeoPos);
    void gotFix(QString name, bool ownGeoPos);
    void gotMessage(QString name, QString message);
    void statusChanged(QString name, QString status);
    void error(QString name, QString error);
    // Once, after the start-up, when settingsFileErrorString() is not empty; and queued after
    // a save that moved a broken file aside or failed.
    void settingsFileError(QString error);

private:
    // Why a source was not added; its text is made only where it is reported.
    enum class Refusal { None, NoNameOrType, NoName, UnknownType, Unusable, NameTaken, OwnTaken };

    static QString refusalText(Refusal refusal);
    static bool isOfAnotherBuild(const QString &type, Refusal refusal);
    AbstractGeoPosition *createSource(const QString &name, const QString &type, const QString &arg,
                                      const QString &arg2, const QString &color) const;
    void loadSettings();
    void saveChanges();
    Refusal restore(const QVariantHash &entry);
    Refusal addNew(const QString &name, const QString &type, const QString &arg,
                   const QString &arg2, const QString &color, bool ownGeoPos, bool useCompass);
    Refusal add(AbstractGeoPosition *pos, bool ownGeoPos);
    // What the file keeps: the sources, then the entries kept for another build.
    QList<QVariantHash> savedEntries() const;
    QVariantHash entryOf(const AbstractGeoPosition *source) const;
    void sourceFailed(AbstractGeoPosition *source);
    bool refuse(const QString &name, Refusal refusal);
    bool isRow(int index) const { return index >= 0 && index < m_sources.size(); }
    void connectSource(AbstractGeoPosition *source);
    void switchModel(bool on);
    void relayPosition(AbstractGeoPosition *source);
    void recentreOn(const AbstractGeoPosition *source);
    void announceOwnPosition();
    void rowChanged(AbstractGeoPosition *source);
    void remeasureRows();
    void allRowsChanged(const QVector<int> &roles);
    bool ownPositionKnown() const;
    QPoint pixelOf(const GeoCoordinate &coord) const;

    MapView *m_map = nullptr;
    QNetworkAccessManager *m_networkManager = nullptr;
    GeoPositionsFile m_settingsFile;
    bool m_hasSettingsFile = false;
    bool m_loading = false;
    // Entries of types this build cannot start, written back as they were.
    QList<QVariantHash> m_keptEntries;
    QString m_settingsReport;
    bool m_enabled = false;
    QList<AbstractGeoPosition *> m_sources;
    AbstractGeoPosition *m_own = nullptr;
    AbstractGeoPosition *m_followed = nullptr;
    // Started here and not yet stopped here, to tell a source that stopped itself.
    QList<AbstractGeoPosition *> m_started;
};

#endif // GEOPOSITIONS_H
