#include "positioning/nmealog.h"

#include "positioning/nmealinesplitter.h"

#include <QFile>

namespace {

constexpr qint64 ChunkBytes = 64 * 1024;

} // namespace

NmeaLog NmeaLog::read(const QString &path, const std::atomic_bool &cancelled)
{
    NmeaLog log;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.m_error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return log;
    }
    NmeaLineSplitter lines;
    while (!cancelled.load(std::memory_order_relaxed)) {
        const QByteArray chunk = file.read(ChunkBytes);
        if (chunk.isEmpty())
            break;
        for (const QByteArray &line : lines.feed(chunk))
            log.takeLine(line);
    }
    if (file.error() != QFileDevice::NoError)
        log.m_error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    else
        log.takeLine(lines.finish());
    return log;
}

void NmeaLog::takeLine(const QByteArray &line)
{
    // Every RMC address ends so; the other lines need not be parsed.
    if (!line.contains("RMC"))
        return;
    if (const std::optional<RmcSentence> fix = RmcSentence::fromText(QString::fromLatin1(line)))
        m_fixes.append(*fix);
}
