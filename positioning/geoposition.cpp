#include "positioning/geoposition.h"

#include "geo/pooltask.h"
#include "positioning/nmealog.h"

#include <QFileInfo>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include <limits>

namespace {

// Qt gives NaN, not -1, for an attribute the platform does not have.
double attributeOrAbsent(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute)
{
    return info.hasAttribute(attribute) ? info.attribute(attribute) : -1.0;
}

// The wait between two fixes of a log: the time between them, none when it goes backwards.
int paceMs(const RmcSentence &from, const RmcSentence &to)
{
    return int(qBound<qint64>(0, from.time().msecsTo(to.time()), std::numeric_limits<int>::max()));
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
    m_pace.setSingleShot(true);
    connect(&m_pace, &QTimer::timeout, this, &GeoPosition::replayNext);
}

GeoPosition::~GeoPosition()
{
    cancelReading();
}

bool GeoPosition::start()
{
    if (isRunning())
        return true;
    if (!isValid())
        return false;
    if (isReplay()) {
        if (!checkLog())
            return false;
        setRunning(true);
        if (m_logRead)
            replayNext();
        else
            readLog();
        return true;
    }
    m_source->setUpdateInterval(updateInterval());
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this,
            &GeoPosition::positionUpdated);
    m_source->startUpdates();
    setRunning(true);
    return true;
}

bool GeoPosition::stop()
{
    resetFix();
    if (!isRunning())
        return true;
    if (isReplay()) {
        m_pace.stop();
        cancelReading();
    } else {
        disconnect(m_source, &QGeoPositionInfoSource::positionUpdated, this,
                   &GeoPosition::positionUpdated);
        m_source->stopUpdates();
    }
    setRunning(false);
    return true;
}

bool GeoPosition::isValid() const
{
    return (isReplay() || m_source) && !name().isEmpty();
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

// Opening a named pipe or a device would wait for a writer, on the GUI thread.
bool GeoPosition::checkLog()
{
    const QFileInfo log(m_filename);
    QString problem;
    if (!log.exists())
        problem = QStringLiteral("there is no such file");
    else if (!log.isFile())
        problem = QStringLiteral("it is not a regular file");
    else if (!log.isReadable())
        problem = QStringLiteral("it cannot be read");
    else
        return true;
    reportError(QStringLiteral("Cannot replay %1: %2.").arg(m_filename, problem));
    return false;
}

void GeoPosition::readLog()
{
    const QString path = m_filename;
    const std::atomic_bool *cancelled = &m_cancelReading;
    m_reading = new PoolTask<NmeaLog>([path, cancelled] { return NmeaLog::read(path, *cancelled); },
                                      this);
    connect(m_reading, &PoolTaskBase::finished, this, &GeoPosition::logRead);
    m_reading->start();
}

// A log without a fix has nothing to replay: the source stops itself and says so.
void GeoPosition::logRead()
{
    const NmeaLog log = m_reading->result();
    m_reading->deleteLater();
    m_reading = nullptr;
    QString error = log.errorString();
    if (error.isEmpty() && log.fixes().isEmpty())
        error = QStringLiteral("%1 has no position fixes.").arg(m_filename);
    if (!error.isEmpty()) {
        stop();
        reportError(error);
        return;
    }
    m_fixes = log.fixes();
    m_logRead = true;
    m_next = 0;
    replayNext();
}

// Waits for a reading under way, which stops at its next chunk.
void GeoPosition::cancelReading()
{
    if (!m_reading)
        return;
    m_cancelReading = true;
    delete m_reading;
    m_reading = nullptr;
    m_cancelReading = false;
}

// The source stays running at the end of the log, delivering nothing more.
void GeoPosition::replayNext()
{
    if (m_next >= m_fixes.size())
        return;
    const RmcSentence fix = m_fixes.at(m_next++);
    if (m_next < m_fixes.size())
        m_pace.start(paceMs(fix, m_fixes.at(m_next)));
    // Last: a slot that hears it may stop the source.
    acceptPosition(fix.latitude(), fix.longitude(), fix.direction(), fix.speed(), fix.time());
}
