#include "positioning/geopositions.h"

#include "positioning/abstractgeoposition.h"

GeoPositions::GeoPositions(MapView *, const QString &, QNetworkAccessManager *) { }

GeoPositions::~GeoPositions()
{
    qDeleteAll(m_sources);
}

void GeoPositions::saveSettings() { }

int GeoPositions::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant GeoPositions::data(const QModelIndex &, int) const
{
    return QVariant();
}

QHash<int, QByteArray> GeoPositions::roleNames() const
{
    return { { CoordinateRole, "coordinate" },
             { PixelCoordinateRole, "pixelCoordinate" },
             { NameRole, "name" },
             { DirectionRole, "direction" },
             { OwnGeoPositionRole, "ownGeoPosition" },
             { GeoPositionColorRole, "geoPositionColor" },
             { UseCompassRole, "useCompass" } };
}

bool GeoPositions::addGeoPosition(AbstractGeoPosition *pos, bool ownGeoPos)
{
    if (!pos || !pos->isValid())
        return refuse(pos ? pos->name() : QString(), QStringLiteral("Unknown error."));
    for (const AbstractGeoPosition *source : qAsConst(m_sources)) {
        if (source->name() == pos->name())
            return refuse(pos->name(), QStringLiteral("Name already exists."));
    }
    if (ownGeoPos && m_own)
        return refuse(pos->name(), QStringLiteral("Own GPS already set."));
    beginResetModel();
    m_sources.append(pos);
    if (ownGeoPos)
        m_own = pos;
    endResetModel();
    emit addFinished(pos->name(), true, QString());
    return true;
}

bool GeoPositions::addGeoPosition(AbstractGeoPosition *pos)
{
    return addGeoPosition(pos, false);
}

bool GeoPositions::enableOwnGeoPosition()
{
    return false;
}

bool GeoPositions::disableOwnGeoPosition()
{
    return false;
}

bool GeoPositions::refuse(const QString &name, const QString &error)
{
    emit addFinished(name, false, error);
    return false;
}
