/*
 * Feeds a file chunk by chunk through the line splitter, and pushes each fix found until the file
 * ends or the queue is cancelled.
 */
#include "positioning/nmealog.h"

#include "positioning/nmealinesplitter.h"
#include "positioning/replayqueue.h"

#include <QFile>

namespace {

constexpr qint64 ChunkBytes = 64 * 1024;

} // namespace

NmeaLog::NmeaLog(int skip, ReplayQueue *queue)
    : m_skip(skip)
    , m_queue(queue)
{ }

void NmeaLog::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_queue->finish(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return;
    }
    NmeaLineSplitter lines;
    // Checked at each chunk too: a long stretch without fixes pushes nothing.
    while (!m_queue->isCancelled()) {
        const QByteArray chunk = file.read(ChunkBytes);
        if (chunk.isEmpty())
            break;
        for (const QByteArray &line : lines.feed(chunk)) {
            // Only a cancelled queue gives false, and then nobody needs the end reported.
            if (!takeLine(line))
                return;
        }
    }
    // An empty chunk means the end or a read error; the file's error state tells which.
    if (file.error() != QFileDevice::NoError)
        m_queue->finish(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    else if (takeLine(lines.finish()))
        m_queue->finish(QString());
}

bool NmeaLog::takeLine(const QByteArray &line)
{
    // Every RMC address ends so; the other lines need not be parsed.
    if (!line.contains("RMC"))
        return true;
    const std::optional<RmcSentence> fix = RmcSentence::fromText(QString::fromLatin1(line));
    if (!fix)
        return true;
    // Counts parsed fixes, not lines: with a skip of 2, the third fix is the first pushed.
    if (m_skip > 0) {
        --m_skip;
        return true;
    }
    return m_queue->push(*fix);
}
