#ifndef GEOPOSITION_H
#define GEOPOSITION_H

#include "geo/callqueue.h"
#include "positioning/abstractgeoposition.h"
#include "positioning/rmcsentence.h"

#include <QTimer>

#include <memory>
#include <optional>

class QGeoPositionInfo;
class QGeoPositionInfoSource;
class ReplayQueue;
template<typename Result> class PoolTask;

// A source fed by the platform's positioning ("Device default"), or the replay of an NMEA log
// at the pace of the times recorded in it ("Simulation"). The platform source is this object's.
//
// A replay reads its log on the global thread pool, as the serial and network sources read
// their lines, into a bounded queue (ReplayQueue) from which a timer on the GUI thread plays
// the fixes as they come: the first fix comes at once and memory stays flat, whatever the
// log's size. A stop ends the reading; a later start goes on where the stop left off. Only a
// regular file is replayed, and a log without a fix stops the replay with an error.
class GeoPosition : public AbstractGeoPosition
{
    Q_OBJECT

public:
    // The handset's default source; not valid when the platform has none.
    GeoPosition(const QString &name, const QString &color, QObject *parent = nullptr);
    // A replay of the log; not valid without a file name.
    GeoPosition(const QString &name, const QString &filename, const QString &color,
                QObject *parent = nullptr);
    // Ends a reading of the log under way.
    ~GeoPosition() override;

    // A replay whose file is not a readable regular file does not start, with an error.
    bool start() override;
    bool stop() override;
    bool isValid() const override;
    void setUpdateInterval(int milliseconds) override;
    QString typeName() const override;
    QStringList argumentValues() const override;
    QList<QPair<QString, QString>> argumentPairs() const override;
    QString info() const override;

    // While a replay's reader is under way; it waits whenever its queue is full.
    bool isReadingLog() const { return m_reading != nullptr; }
    // The fixes read and not yet played.
    int queuedFixes() const;

protected slots:
    void positionUpdated(const QGeoPositionInfo &info);

private:
    bool isReplay() const { return !m_filename.isEmpty(); }
    bool checkLog();
    void readLog();
    void readingEnded();
    void cancelReading();
    void playNext();
    void onFixesReady();
    void playPending();
    void logEnded();

    QGeoPositionInfoSource *m_source = nullptr;
    QString m_filename;
    // Carries the reader's wake-ups to the GUI thread.
    CallQueue m_calls;
    std::unique_ptr<ReplayQueue> m_queue;
    PoolTask<bool> *m_reading = nullptr;
    // Fixes taken from the log so far: a reading after a stop skips them.
    int m_taken = 0;
    // The fix the pace timer waits to play, and the one played last.
    std::optional<RmcSentence> m_pending;
    std::optional<RmcSentence> m_played;
    // The queue was empty when the player looked: the reader's wake-up plays on.
    bool m_waitingForFix = false;
    QTimer m_pace;
};

#endif // GEOPOSITION_H
