#include "positioning/geoposition.h"

#include <QFile>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>

namespace {

// Qt gives NaN, not -1, for an attribute the platform does not have.
double attributeOrAbsent(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute)
{
    return info.hasAttribute(attribute) ? info.attribute(attribute) : -1.0;
}

} // namespace

GeoPosition::GeoPosition(const QString &name, const QString &color, QObject *parent)
    : AbstractGeoPosition(name, color, parent)
    , m_source(QGeoPositionInfoSource::createDefaultSource(this))
{ }

GeoPosition::GeoPosition(const QString &name, const QString &filename, const QString &color,
                         QObject *parent)
    : AbstractGeoPosition(name, color, parent)
    , m_filename(filename)
{
    if (filename.isEmpty())
        return;
    auto *replay = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, this);
    m_log = new QFile(filename, replay);
    replay->setDevice(m_log);
    m_source = replay;
}

bool GeoPosition::start()
{
    if (isRunning())
        return true;
    if (!isValid() || !openLog())
        return false;
    // A replay keeps the pace of its log: an interval would drop the fixes recorded closer.
    m_source->setUpdateInterval(isReplay() ? 0 : updateInterval());
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this,
            &GeoPosition::positionUpdated);
    m_source->startUpdates();
    setRunning(true);
    return true;
}

bool GeoPosition::stop()
{
    resetFix();
    if (isRunning()) {
        disconnect(m_source, &QGeoPositionInfoSource::positionUpdated, this,
                   &GeoPosition::positionUpdated);
        m_source->stopUpdates();
        setRunning(false);
    }
    return true;
}

bool GeoPosition::isValid() const
{
    return m_source && !name().isEmpty();
}

void GeoPosition::setUpdateInterval(int milliseconds)
{
    if (m_source)
        m_source->setUpdateInterval(milliseconds);
    AbstractGeoPosition::setUpdateInterval(milliseconds);
}

QString GeoPosition::typeName() const
{
    return isReplay() ? QStringLiteral("Simulation") : QStringLiteral("Device default");
}

QStringList GeoPosition::argumentValues() const
{
    return { m_filename };
}

QList<QPair<QString, QString>> GeoPosition::argumentPairs() const
{
    return { { m_filename, QStringLiteral("filename") } };
}

QString GeoPosition::info() const
{
    return m_filename;
}

void GeoPosition::positionUpdated(const QGeoPositionInfo &info)
{
    if (!info.isValid())
        return;
    acceptPosition(info.coordinate().latitude(), info.coordinate().longitude(),
                   attributeOrAbsent(info, QGeoPositionInfo::Direction),
                   attributeOrAbsent(info, QGeoPositionInfo::GroundSpeed), info.timestamp());
}

// The platform would open a missing log silently and never deliver.
bool GeoPosition::openLog()
{
    if (!m_log || m_log->isOpen())
        return true;
    if (m_log->open(QIODevice::ReadOnly))
        return true;
    reportError(QStringLiteral("Cannot open %1: %2").arg(m_filename, m_log->errorString()));
    return false;
}
