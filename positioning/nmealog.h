#ifndef NMEALOG_H
#define NMEALOG_H

#include "positioning/rmcsentence.h"

#include <QString>
#include <QVector>

#include <atomic>

// The position fixes of an NMEA log file, read line by line as the serial and network sources
// read their lines: a line ends at its line feed (or the end of the file) and at its first zero
// byte, longer lines than MaxLineBytes are dropped whole, and only RMC sentences that
// RmcSentence takes are fixes. So a log gives the same fixes whichever way it arrives.
// Plain data: read on any thread.
class NmeaLog
{
public:
    static constexpr int MaxLineBytes = 1024;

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
