#ifndef SELECTIONPOINT_H
#define SELECTIONPOINT_H

#include <QObject>
#include <QPointF>
#include <QString>

class Geocaches;
class GeoPositions;
class Landmarks;
class MapView;

// The selected point and the navigation target. Nothing is selected yet; the target alert
// settings are real.
class SelectionPoint : public QObject
{
    Q_OBJECT

public:
    SelectionPoint(MapView *map, GeoPositions *sources, Landmarks *landmarks, Geocaches *geocaches);

public slots:
    void setTargetAlertDistance(int meters);
    int targetAlertDistance();
    void setTargetAlert(bool on);
    bool targetAlert();
    QPointF latLon();
    QString coordinateText();
    float azimuthFrom(double lat, double lon);
    void setToCoordinate(double lat, double lon);
    void setToLandmark(QString localId);
    void setToGeocache(QString name);
    void setToGeoPosition(QString name);

signals:
    void pixelPosChanged(int pixelX, int pixelY);
    void coordinateChanged(double lat, double lon);
    void infoTextChanged(QString info);
    void targetReached(int distance);
    void targetSet();
    void targetCleared();

private:
    int m_targetAlertDistance = 300;
    bool m_targetAlert = false;
};

#endif // SELECTIONPOINT_H
