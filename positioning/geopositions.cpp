#include "positioning/geopositions.h"

#include "positioning/abstractgeoposition.h"
#include "view/mapview.h"

#include <cmath>

namespace {

// The map shows a followed source this many pixels behind its centre along the course.
constexpr int FollowOffsetPixels = 200;

int truncatedOrZero(double value)
{
    return std::isfinite(value) && std::abs(value) < 2e9 ? int(value) : 0;
}

} // namespace

GeoPositions::GeoPositions(MapView *map, const QString &, QNetworkAccessManager *)
    : m_map(map)
{ }

GeoPositions::~GeoPositions()
{
    qDeleteAll(m_sources);
}

void GeoPositions::saveSettings() { }

int GeoPositions::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_enabled ? 0 : m_sources.size();
}

QVariant GeoPositions::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const AbstractGeoPosition *source = m_sources.at(index.row());
    const GeoCoordinate position = source->coordinate();
    const bool measurable = position.isValid() && ownPositionKnown();
    switch (role) {
    case CoordinateRole:
        return QPointF(position.longitude(), position.latitude());
    case PixelCoordinateRole:
        return pixelOf(position);
    case EtrsCoordinateRole: {
        const ProjectedPoint projected = position.toProjected(m_map ? m_map->epsg() : 0);
        return QPoint(truncatedOrZero(projected.easting), truncatedOrZero(projected.northing));
    }
    case NameRole:
        return source->name();
    case TypeRole:
        return source->typeName();
    case LogsRole:
        return QString(QLatin1String(""));
    case DistanceRole:
        return measurable ? position.distanceTo(m_own->coordinate()) : 0.0;
    case DirectionRole:
        return source->direction();
    case OwnGeoPositionRole:
        return source == m_own;
    case GeoPositionEnabledRole:
        return source->isRunning();
    case FixRole:
        return source->hasFix();
    case GeoPositionColorRole:
        return source->color();
    case AzimuthFromOwnGeoPosRole:
        return measurable ? m_own->coordinate().azimuthTo(position) : 0.0f;
    case InfoRole:
        return source->info();
    case UseCompassRole:
        return source->compassInUse();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> GeoPositions::roleNames() const
{
    return { { CoordinateRole, "coordinate" },
             { PixelCoordinateRole, "pixelCoordinate" },
             { EtrsCoordinateRole, "etrsCoordinate" },
             { NameRole, "name" },
             { TypeRole, "type" },
             { LogsRole, "logs" },
             { DistanceRole, "distance" },
             { DirectionRole, "direction" },
             { OwnGeoPositionRole, "ownGeoPosition" },
             { GeoPositionEnabledRole, "geoPositionEnabled" },
             { FixRole, "fix" },
             { GeoPositionColorRole, "geoPositionColor" },
             { AzimuthFromOwnGeoPosRole, "azimuthFromOwnGeoPos" },
             { InfoRole, "info" },
             { UseCompassRole, "useCompass" } };
}

AbstractGeoPosition *GeoPositions::getGeoPositionByName(const QString &name) const
{
    for (AbstractGeoPosition *source : m_sources) {
        if (source->name() == name)
            return source;
    }
    return nullptr;
}

bool GeoPositions::enable()
{
    if (m_enabled)
        return false;
    switchModel(true);
    return true;
}

void GeoPositions::disable()
{
    if (m_enabled)
        switchModel(false);
}

void GeoPositions::disableIfNoneEnabled()
{
    if (allGeoPositionsDisabled())
        disable();
}

QStringList GeoPositions::types() const
{
    QStringList kinds = AbstractGeoPosition::types();
    if (geoPositionWithTypeExists(QStringLiteral("Device default")))
        kinds.removeAll(QStringLiteral("Device default"));
    return kinds;
}

QString GeoPositions::nmeaPosition(const QString &geoPosName) const
{
    const AbstractGeoPosition *source
        = geoPosName.isEmpty() ? nullptr : getGeoPositionByName(geoPosName);
    return source ? source->nmeaPosition() : QString();
}

bool GeoPositions::addGeoPosition(AbstractGeoPosition *pos, bool ownGeoPos)
{
    // QML may hand in null.
    if (!pos || !pos->isValid())
        return refuse(pos ? pos->name() : QString(), QStringLiteral("Unknown error."));
    if (getGeoPositionByName(pos->name()))
        return refuse(pos->name(), QStringLiteral("Name already exists."));
    if (ownGeoPos && m_own)
        return refuse(pos->name(), QStringLiteral("Own GPS already set."));
    beginResetModel();
    m_sources.append(pos);
    if (ownGeoPos)
        m_own = pos;
    endResetModel();
    if (ownGeoPos) {
        emit ownGeoPositionSourceChanged(pos->hasFix());
        emit ownGeoPositionStateChanged(pos->isRunning());
    }
    connectSource(pos);
    emit addFinished(pos->name(), true, QString());
    return true;
}

bool GeoPositions::addGeoPosition(AbstractGeoPosition *pos)
{
    return addGeoPosition(pos, false);
}

bool GeoPositions::removeGeoPosition(AbstractGeoPosition *pos)
{
    const int row = m_sources.indexOf(pos);
    return row >= 0 && remove(row);
}

bool GeoPositions::remove(int index)
{
    if (!isRow(index))
        return false;
    beginResetModel();
    AbstractGeoPosition *source = m_sources.takeAt(index);
    endResetModel();
    if (m_sources.isEmpty())
        disable();
    if (source == m_own) {
        m_own = nullptr;
        emit ownGeoPositionSourceChanged(false);
        emit ownGeoPositionStateChanged(false);
    }
    if (source == m_followed)
        disableFollowing();
    disconnect(source, nullptr, this, nullptr);
    emit removeFinished(source->name(), true);
    source->deleteLater();
    return true;
}

bool GeoPositions::geoPositionWithTypeExists(const QString &type) const
{
    for (const AbstractGeoPosition *source : m_sources) {
        if (source->typeName() == type)
            return true;
    }
    return false;
}

bool GeoPositions::allGeoPositionsDisabled() const
{
    for (const AbstractGeoPosition *source : m_sources) {
        if (source->isRunning())
            return false;
    }
    return true;
}

// The new own source's state and position are announced, so that the button and the speed
// shown are the new source's.
bool GeoPositions::setToOwnGeoPosition(int index)
{
    if (!isRow(index))
        return false;
    beginResetModel();
    m_own = m_sources.at(index);
    endResetModel();
    emit ownGeoPositionSourceChanged(m_own->hasFix());
    emit ownGeoPositionStateChanged(m_own->isRunning());
    announceOwnPosition();
    return true;
}

void GeoPositions::centerToOwnGeoPosition()
{
    if (ownGeoPositionEnabled() && m_map)
        m_map->setCenterToGeoCoordinate(m_own->coordinate(), 0, 0);
}

bool GeoPositions::enableOwnGeoPosition()
{
    return m_own && enableGeoPosition(m_sources.indexOf(m_own));
}

bool GeoPositions::disableOwnGeoPosition()
{
    return m_own && disableGeoPosition(m_sources.indexOf(m_own));
}

bool GeoPositions::ownGeoPositionEnabled() const
{
    return m_own && m_own->isRunning();
}

bool GeoPositions::followOwnGeoPosition()
{
    if (!m_own)
        return false;
    m_followed = m_own;
    emit followingStateChanged(m_own->name(), true, true);
    return true;
}

QPointF GeoPositions::ownGeoPositionLatLon() const
{
    if (!m_own)
        return QPointF();
    const GeoCoordinate position = m_own->coordinate();
    return QPointF(position.latitude(), position.longitude());
}

double GeoPositions::distanceFromOwnGeoPositionTo(const GeoCoordinate &coord) const
{
    return ownPositionKnown() ? coord.distanceTo(m_own->coordinate()) : 0.0;
}

double GeoPositions::distanceFromOwnGeoPositionToLatLon(double lat, double lon) const
{
    return distanceFromOwnGeoPositionTo(GeoCoordinate(lat, lon));
}

float GeoPositions::azimuthFromOwnGeoPositionTo(const GeoCoordinate &coord) const
{
    return ownPositionKnown() ? m_own->coordinate().azimuthTo(coord) : 0.0f;
}

float GeoPositions::azimuthFromOwnGeoPositionToLatLon(double lat, double lon) const
{
    return ownPositionKnown() ? m_own->coordinate().azimuthTo(lat, lon) : 0.0f;
}

bool GeoPositions::enableGeoPosition(int index)
{
    if (!isRow(index))
        return false;
    AbstractGeoPosition *source = m_sources.at(index);
    if (!source->start())
        return false;
    if (!m_enabled)
        switchModel(true);
    relayPosition(source);
    if (source == m_own)
        emit ownGeoPositionStateChanged(source->isRunning());
    return true;
}

bool GeoPositions::disableGeoPosition(int index)
{
    if (!isRow(index))
        return false;
    AbstractGeoPosition *source = m_sources.at(index);
    if (!source->stop())
        return false;
    relayPosition(source);
    if (source == m_own)
        emit ownGeoPositionStateChanged(source->isRunning());
    disableIfNoneEnabled();
    return true;
}

bool GeoPositions::useCompass(int index, bool use)
{
    return isRow(index) && m_sources.at(index)->useCompass(use);
}

bool GeoPositions::follow(int index)
{
    if (!isRow(index))
        return false;
    m_followed = m_sources.at(index);
    emit followingStateChanged(m_followed->name(), true, m_followed == m_own);
    return true;
}

void GeoPositions::disableFollowing()
{
    m_followed = nullptr;
    emit followingStateChanged(QString(), false, false);
}

void GeoPositions::setColor(int index, const QString &color)
{
    if (!isRow(index))
        return;
    m_sources.at(index)->setColor(color);
    rowChanged(m_sources.at(index));
}

void GeoPositions::processBoundsChange()
{
    if (m_own)
        emit ownGeoPositionPixelPosChanged(pixelOf(m_own->coordinate()));
    beginResetModel();
    endResetModel();
}

bool GeoPositions::refuse(const QString &name, const QString &error)
{
    emit addFinished(name, false, error);
    return false;
}

void GeoPositions::connectSource(AbstractGeoPosition *source)
{
    connect(source, &AbstractGeoPosition::positionChanged, this,
            [this, source] { relayPosition(source); });
    connect(source, &AbstractGeoPosition::gotFix, this, [this, source] {
        emit gotFix(source->name(), source == m_own);
        rowChanged(source);
    });
    connect(source, &AbstractGeoPosition::newMessage, this, [this, source] {
        rowChanged(source);
        emit gotMessage(source->name(), source->lastMessage());
    });
    connect(source, &AbstractGeoPosition::error, this,
            [this, source] { emit error(source->name(), source->errorString()); });
    connect(source, &AbstractGeoPosition::statusChanged, this,
            [this, source] { emit statusChanged(source->name(), source->statusString()); });
}

void GeoPositions::switchModel(bool on)
{
    beginResetModel();
    m_enabled = on;
    if (m_map && on)
        connect(m_map, &MapView::boundsChanged, this, &GeoPositions::processBoundsChange);
    else if (m_map)
        disconnect(m_map, &MapView::boundsChanged, this, &GeoPositions::processBoundsChange);
    endResetModel();
}

void GeoPositions::relayPosition(AbstractGeoPosition *source)
{
    if (!m_sources.contains(source))
        return;
    if (source == m_followed)
        recentreOn(source);
    if (source == m_own)
        announceOwnPosition();
    rowChanged(source);
}

// A source without a course is recentred on its position; an unset position (right after a
// start or a stop) leaves the map where it is.
void GeoPositions::recentreOn(const AbstractGeoPosition *source)
{
    const GeoCoordinate position = source->coordinate();
    if (!m_map || !position.isValid())
        return;
    if (source->direction() < 0)
        m_map->setCenterToGeoCoordinate(position, 0, 0);
    else
        m_map->setCenterToGeoCoordinate(position, FollowOffsetPixels, int(source->direction()));
}

void GeoPositions::announceOwnPosition()
{
    const GeoCoordinate position = m_own->coordinate();
    emit ownGeoPositionChanged(position.latitude(), position.longitude(), m_own->direction(),
                               m_own->speed(), m_own->compassInUse());
    emit ownGeoPositionPixelPosChanged(pixelOf(position));
}

// Views hold no rows while the model is off.
void GeoPositions::rowChanged(AbstractGeoPosition *source)
{
    const int row = m_sources.indexOf(source);
    if (m_enabled && row >= 0)
        emit dataChanged(index(row), index(row));
}

bool GeoPositions::ownPositionKnown() const
{
    return ownGeoPositionEnabled() && m_own->coordinate().isValid();
}

QPoint GeoPositions::pixelOf(const GeoCoordinate &coord) const
{
    return m_map ? m_map->geoCoordinateToPixelCoordinate(coord) : QPoint(-1, -1);
}
