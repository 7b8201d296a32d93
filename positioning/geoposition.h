#ifndef GEOPOSITION_H
#define GEOPOSITION_H

#include "positioning/abstractgeoposition.h"
#include "positioning/rmcsentence.h"

#include <QTimer>
#include <QVector>

#include <atomic>

class NmeaLog;
class QGeoPositionInfo;
class QGeoPositionInfoSource;
template<typename Result> class PoolTask;

// A source fed by the platform's positioning ("Device default"), or the replay of an NMEA log
// at the pace of the times recorded in it ("Simulation"). The platform source is this object's.
//
// A replay log is read on the global thread pool when the replay first starts, as the serial
// and network sources read their lines, and its fixes are then delivered on the GUI thread by
// a timer; a later start goes on where the last stop left off. Only a regular file is
// replayed, and a log without a fix stops the replay with an error.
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

protected slots:
    void positionUpdated(const QGeoPositionInfo &info);

private:
    bool isReplay() const { return !m_filename.isEmpty(); }
    bool checkLog();
    void readLog();
    void logRead();
    void cancelReading();
    void replayNext();

    QGeoPositionInfoSource *m_source = nullptr;
    QString m_filename;
    std::atomic_bool m_cancelReading { false };
    PoolTask<NmeaLog> *m_reading = nullptr;
    bool m_logRead = false;
    QVector<RmcSentence> m_fixes;
    // The fix delivered next.
    int m_next = 0;
    QTimer m_pace;
};

#endif // GEOPOSITION_H
