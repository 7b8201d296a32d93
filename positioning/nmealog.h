#ifndef NMEALOG_H
#define NMEALOG_H

#include <QByteArray>
#include <QString>

class ReplayQueue;

// Reads the position fixes of an NMEA log file into a replay's queue as it goes, cut into lines
// as the serial source cuts its own (NmeaLineSplitter); only the RMC sentences that RmcSentence
// takes are fixes. Runs on the reader's thread and touches nothing but the file and the queue.
class NmeaLog
{
public:
    // The first skip fixes of the file are left out: a replay read again goes on where it
    // stopped. The queue is not owned and must outlive read().
    NmeaLog(int skip, ReplayQueue *queue);

    // Pushes the fixes, waiting while the queue is full, and finishes the queue with the error
    // met, if any; stops early once the queue is cancelled.
    void read(const QString &path);

private:
    // False once the queue is cancelled.
    bool takeLine(const QByteArray &line);

    int m_skip = 0;
    ReplayQueue *m_queue = nullptr;
};

#endif // NMEALOG_H
