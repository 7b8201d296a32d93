#ifndef NMEALOG_H
#define NMEALOG_H

#include "positioning/rmcsentence.h"

#include <QString>
#include <QVector>

#include <atomic>

// The position fixes of an NMEA log file, cut into lines as the serial source cuts its own
// (NmeaLineSplitter); only the RMC sentences that RmcSentence takes are fixes.
// Plain data: read on any thread.
class NmeaLog
{
public:
    // Reads the whole file; stops early, with what it found, once `cancelled` is set.
    static NmeaLog read(const QString &path, const std::atomic_bool &cancelled);

    const QVector<RmcSentence> &fixes() const { return m_fixes; }
    // Why the file could not be read; empty when it was.
    const QString &errorString() const { return m_error; }

private:
    void takeLine(const QByteArray &line);

    QVector<RmcSentence> m_fixes;
    QString m_error;
};

#endif // NMEALOG_H
