#include "positioning/geoposition.h"

#include "geo/pooltask.h"
#include "positioning/nmealog.h"
#include "positioning/replayqueue.h"

#include <QFileInfo>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include <limits>
#include <utility>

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
    connect(&m_pace, &QTimer::timeout, this, &GeoPosition::playPending);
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
        if (!m_queue)
            readLog();
        if (m_pending) {
            m_pace.start(0);
        } else {
            // Not within the call: the end of a log without fixes stops the source.
            m_waitingForFix = true;
            m_calls.post([this] { onFixesReady(); }, CallQueue::OnStop::Drop);
        }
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
        m_waitingForFix = false;
        // The next start plays its first fix at once.
        m_played.reset();
        // A reading under way is read again from where the replay is when it starts again.
        if (m_reading) {
            cancelReading();
            m_queue.reset();
        }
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

int GeoPosition::queuedFixes() const
{
    return m_queue ? m_queue->size() : 0;
}

void GeoPosition::readLog()
{
    m_queue = std::make_unique<ReplayQueue>(
        [this] { m_calls.post([this] { onFixesReady(); }, CallQueue::OnStop::Drop); });
    const QString path = m_filename;
    const int skip = m_taken;
    ReplayQueue *queue = m_queue.get();
    m_reading = new PoolTask<bool>(
        [path, skip, queue] {
            NmeaLog(skip, queue).read(path);
            return true;
        },
        this);
    // Posted to the task, so that the end of a reading cancelled meanwhile never arrives.
    connect(m_reading, &PoolTaskBase::finished, m_reading, [this] { readingEnded(); });
    m_reading->start();
}

// The queue holds what is left of the log.
void GeoPosition::readingEnded()
{
    m_reading->deleteLater();
    m_reading = nullptr;
}

// Wakes a reader waiting on a full queue and waits for it to end.
void GeoPosition::cancelReading()
{
    if (!m_reading)
        return;
    m_queue->cancel();
    delete m_reading;
    m_reading = nullptr;
    m_calls.clear();
}

// Takes the next fix and waits the time between it and the fix played before; with no fix
// read yet, the reader's wake-up comes back here.
void GeoPosition::playNext()
{
    const std::optional<RmcSentence> fix = m_queue->take();
    if (!fix) {
        if (m_queue->atEnd())
            logEnded();
        else
            m_waitingForFix = true;
        return;
    }
    m_waitingForFix = false;
    ++m_taken;
    m_pending = fix;
    m_pace.start(m_played ? paceMs(*m_played, *fix) : 0);
}

void GeoPosition::onFixesReady()
{
    if (isRunning() && m_waitingForFix)
        playNext();
}

void GeoPosition::playPending()
{
    const RmcSentence fix = *std::exchange(m_pending, std::nullopt);
    m_played = fix;
    acceptPosition(fix.latitude(), fix.longitude(), fix.direction(), fix.speed(), fix.time());
    // A slot that heard it may have stopped the source, or restarted it, which plays on.
    if (isRunning() && !m_pending && !m_waitingForFix)
        playNext();
}

// The source stays running at the end of the log, delivering nothing more. A log that could
// not be read, or had no fix, stops it and says so.
void GeoPosition::logEnded()
{
    QString error = m_queue->errorString();
    if (error.isEmpty() && m_taken == 0)
        error = QStringLiteral("%1 has no position fixes.").arg(m_filename);
    if (error.isEmpty())
        return;
    stop();
    reportError(error);
}
