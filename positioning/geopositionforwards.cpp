#include "positioning/geopositionforwards.h"

GeoPositionForwards::GeoPositionForwards(GeoPositions *, const QString &, QNetworkAccessManager *)
{ }

int GeoPositionForwards::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant GeoPositionForwards::data(const QModelIndex &, int) const
{
    return QVariant();
}

void GeoPositionForwards::saveSettings() { }
