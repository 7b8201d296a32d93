#ifndef BOUNDEDREADDEVICE_H
#define BOUNDEDREADDEVICE_H

#include <QIODevice>

#include <atomic>
#include <functional>

// A read-only stream over a source of bytes that fails once more than the cap has arrived, or
// once the flag (set from any thread) is raised, so that a reader never takes more than the cap
// nor reads on after a cancel. After a failure it reads as ended; failed() and errorString() say
// why.
class BoundedReadDevice : public QIODevice
{
    Q_OBJECT

public:
    // Up to maxSize bytes into data; 0 at the end, -1 with the reason on an error.
    using Source = std::function<qint64(char *data, qint64 maxSize, QString *error)>;

    BoundedReadDevice(Source source, qint64 cap, const std::atomic<bool> *cancelled);

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_ended && QIODevice::atEnd(); }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool wasCancelled() const;
    qint64 fail(const QString &reason);

    Source m_source;
    qint64 m_cap = 0;
    const std::atomic<bool> *m_cancelled = nullptr;
    qint64 m_arrived = 0;
    bool m_ended = false;
    bool m_failed = false;
};

#endif // BOUNDEDREADDEVICE_H
