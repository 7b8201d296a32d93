#include "poi/geocaches.h"

#include <QFileInfo>

Geocaches::Geocaches(MapView *, GeoPositions *, const QString &databasePath)
    : m_databasePath(databasePath)
{ }

int Geocaches::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant Geocaches::data(const QModelIndex &, int) const
{
    return QVariant();
}

QHash<int, QByteArray> Geocaches::roleNames() const
{
    return { { PixelCoordinateRole, "pixelCoordinate" },
             { NameRole, "name" },
             { FoundRole, "found" },
             { TypeRole, "type" } };
}

bool Geocaches::databaseExists()
{
    return QFileInfo(m_databasePath).isFile();
}

bool Geocaches::enable()
{
    if (m_enabled)
        return true;
    if (!databaseExists())
        return false;
    m_enabled = true;
    emit enabled();
    return true;
}

void Geocaches::disable()
{
    m_enabled = false;
    emit disabled();
}

bool Geocaches::isEnabled()
{
    return m_enabled;
}

void Geocaches::switchShowOnlyUnfound()
{
    m_onlyUnfound = !m_onlyUnfound;
}

void Geocaches::sortByDistance() { }

void Geocaches::wait() { }
