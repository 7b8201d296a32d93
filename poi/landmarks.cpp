#include "poi/landmarks.h"

Landmarks::Landmarks(MapView *, GeoPositions *) { }

int Landmarks::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant Landmarks::data(const QModelIndex &, int) const
{
    return QVariant();
}

QHash<int, QByteArray> Landmarks::roleNames() const
{
    return { { PixelCoordinateRole, "pixelCoordinate" }, { LocalIdRole, "localId" } };
}

bool Landmarks::enable()
{
    if (m_enabled)
        return true;
    m_enabled = true;
    emit enabled();
    return true;
}

void Landmarks::disable()
{
    m_enabled = false;
    emit disabled();
}

bool Landmarks::isEnabled()
{
    return m_enabled;
}

void Landmarks::updateLandmarks(bool) { }

void Landmarks::wait() { }
