/*
 * Passes reads on to the source while counting what arrives, and checks the cancel flag before
 * each call to it. The end and a failure are both final: the source is not called again.
 */
#include "poi/boundedreaddevice.h"

#include <algorithm>
#include <utility>

BoundedReadDevice::BoundedReadDevice(Source source, qint64 cap, const std::atomic<bool> *cancelled)
    : m_source(std::move(source))
    , m_cap(cap)
    , m_cancelled(cancelled)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool BoundedReadDevice::wasCancelled() const
{
    return m_cancelled && m_cancelled->load(std::memory_order_relaxed);
}

// One byte more than the cap is asked for, so that a source of exactly the cap is whole.
qint64 BoundedReadDevice::readData(char *data, qint64 maxSize)
{
    if (m_ended)
        return m_failed ? -1 : 0;
    if (wasCancelled())
        return fail(QStringLiteral("cancelled"));
    QString error;
    // With the cap reached, one byte is still asked for: 0 means the source ended there, 1 means
    // it is too large.
    const qint64 got = m_source(data, std::min(maxSize, m_cap - m_arrived + 1), &error);
    if (got < 0)
        return fail(error);
    m_arrived += got;
    if (m_arrived > m_cap)
        return fail(QStringLiteral("larger than %1 MiB").arg(m_cap >> 20));
    m_ended = got == 0;
    return got;
}

qint64 BoundedReadDevice::fail(const QString &reason)
{
    setErrorString(reason);
    m_ended = true;
    m_failed = true;
    return -1;
}
