#ifndef GEOPOSITION_H
#define GEOPOSITION_H

#include "positioning/abstractgeoposition.h"

// The handset's own position source. It does not reach the platform's positioning yet.
class GeoPosition : public AbstractGeoPosition
{
    Q_OBJECT

public:
    GeoPosition(const QString &name, const QString &color, QObject *parent = nullptr);

    QString typeName() const { return QStringLiteral("Device default"); }
};

#endif // GEOPOSITION_H
