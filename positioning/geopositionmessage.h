#ifndef GEOPOSITIONMESSAGE_H
#define GEOPOSITIONMESSAGE_H

#include "geo/geocoordinate.h"

#include <QDateTime>
#include <QString>

// One entry of a source's message log: the text, where the source was when it came, and when.
struct GeoPositionMessage
{
    QString text;
    GeoCoordinate position;
    QDateTime received;
};

#endif // GEOPOSITIONMESSAGE_H
