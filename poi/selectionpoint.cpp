#include "poi/selectionpoint.h"

SelectionPoint::SelectionPoint(MapView *, GeoPositions *, Landmarks *, Geocaches *) { }

void SelectionPoint::setTargetAlertDistance(int meters)
{
    m_targetAlertDistance = meters;
}

int SelectionPoint::targetAlertDistance()
{
    return m_targetAlertDistance;
}

void SelectionPoint::setTargetAlert(bool on)
{
    m_targetAlert = on;
}

bool SelectionPoint::targetAlert()
{
    return m_targetAlert;
}

QPointF SelectionPoint::latLon()
{
    return QPointF();
}

QString SelectionPoint::coordinateText()
{
    return QString();
}

float SelectionPoint::azimuthFrom(double, double)
{
    return 0;
}

void SelectionPoint::setToCoordinate(double, double) { }

void SelectionPoint::setToLandmark(QString) { }

void SelectionPoint::setToGeocache(QString) { }

void SelectionPoint::setToGeoPosition(QString) { }
