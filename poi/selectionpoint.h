#ifndef SELECTIONPOINT_H
#define SELECTIONPOINT_H

#include "geo/geocoordinate.h"
#include "poi/geocache.h"
#include "poi/landmark.h"

#include <QObject>
#include <QPointF>
#include <QString>

class AbstractGeoPosition;
class Geocaches;
class GeoPositions;
class Landmarks;
class MapView;

// The one selected point of the map (a bare point, a position source it then follows, a
// landmark or a geocache) and the one navigation target. While the alert is on, the first own
// position closer to the target than the alert distance raises targetReached, once per target.
//
// Distances and the alert wait for the own source's first valid position: before it, a distance
// would be measured from (0, 0). GUI thread only.
class SelectionPoint : public QObject
{
    Q_OBJECT

public:
    enum Type { Nothing = -1, Point = 0, Source = 1, LandmarkType = 2, GeocacheType = 3 };

    SelectionPoint(MapView *map, GeoPositions *sources, Landmarks *landmarks, Geocaches *geocaches);

signals:
    void coordinateChanged(double lat, double lon);
    // (-1, -1) before the first place, and while a selected source has no position.
    void pixelPosChanged(int pixelX, int pixelY);
    void infoTextChanged(QString info);
    void targetSet();
    void targetCleared();
    // Whole metres, the fraction cut off.
    void targetReached(int distance);

public slots:
    QString name() const { return m_name; }
    GeoCoordinate coordinate() const { return m_coordinate; }
    QString color() const { return m_color; }
    int type() const { return m_type; }
    QString typeString() const;
    QString id() const { return m_id; }
    // Without the distance the listeners hear.
    QString infoText() const { return m_infoText; }
    QString extraInfo() const { return m_extraInfo; }
    // x latitude, y longitude.
    QPointF latLon() const;
    // In the map's grid, "N <northing>, E <easting>".
    QString coordinateText() const;
    void setName(const QString &name__) { m_name = name__; }
    void setColor(const QString &color__) { m_color = color__; }
    void setType(int type__) { m_type = type__; }
    void setId(int id__) { m_id = QString::number(id__); }
    void setInfoText(const QString &info);
    void setExtraInfo(const QString &extraInfo__) { m_extraInfo = extraInfo__; }
    // A geocache's description (0), logs (1) or hints (2); nothing for other selections.
    void setExtraInfoType(int type);
    void setToCoordinate(double lat, double lon);
    void setToGeocache(const QString &name);
    void setToLandmark(const QString &localId);
    void setToGeoPosition(const QString &name);
    // Asks the landmark model to remove a selected landmark; the selection stays.
    bool removeSelected();
    float distanceTo(double lat, double lon) const;
    float azimuthTo(double lat, double lon) const;
    float azimuthFrom(double lat, double lon) const;
    // False, storing and announcing nothing, when nothing is selected.
    bool setTarget();
    // False, changing nothing, without a target or when its source, landmark or geocache is
    // gone.
    bool loadTarget();
    void clearTarget();
    void setTargetAlertDistance(int meters) { m_targetAlertDistance = meters; }
    int targetAlertDistance() const { return m_targetAlertDistance; }
    void setTargetAlert(bool on) { m_targetAlert = on; }
    bool targetAlert() const { return m_targetAlert; }

private slots:
    void processBoundsChange();
    void processOwnGeoPositionChange();
    void onGeoPositionPositionChanged();
    void onGeoPositionDestroyed();

private:
    void reset();
    void update(bool fromOwnPosition = false);
    bool ownPositionKnown() const;
    void selectSource(AbstractGeoPosition *source);
    void selectLandmark(const Landmark &landmark);
    void selectGeocache(const Geocache &geocache);
    void place(const GeoCoordinate &coordinate, bool isPlace);
    void placeAtSource();

    QString m_name;
    GeoCoordinate m_coordinate;
    // The coordinate is a place to mark and measure to; it stays so when a lookup resets the
    // selection, as the coordinate does.
    bool m_placed = false;
    QString m_color = QStringLiteral("blue");
    QString m_id;
    QString m_infoText;
    QString m_extraInfo;
    int m_type = Nothing;
    AbstractGeoPosition *m_source = nullptr;
    Geocache m_geocache;
    Landmark m_landmark;
    MapView *m_map;
    GeoPositions *m_sources;
    Geocaches *m_geocaches;
    Landmarks *m_landmarks;
    int m_targetType = Nothing;
    QString m_targetId;
    GeoCoordinate m_targetCoordinate;
    // A source without a position made the target: there is nothing to arrive at.
    bool m_targetPlaced = false;
    int m_targetAlertDistance = 300;
    bool m_targetAlert = false;
    bool m_alerted = false;
};

#endif // SELECTIONPOINT_H
