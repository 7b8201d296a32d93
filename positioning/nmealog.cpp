#include "positioning/nmealog.h"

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
    QByteArray line;
    bool tooLong = false;
    QByteArray chunk;
    while (!cancelled.load(std::memory_order_relaxed)) {
        chunk = file.read(ChunkBytes);
        if (chunk.isEmpty())
            break;
        int from = 0;
        while (from < chunk.size()) {
            const int end = chunk.indexOf('\n', from);
            const int stop = end < 0 ? chunk.size() : end;
            if (!tooLong) {
                line.append(chunk.constData() + from, stop - from);
                tooLong = line.size() > MaxLineBytes;
            }
            if (end < 0)
                break;
            if (!tooLong)
                log.takeLine(line);
            line.clear();
            tooLong = false;
            from = end + 1;
        }
    }
    if (file.error() != QFileDevice::NoError)
        log.m_error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    else if (!tooLong)
        log.takeLine(line);
    return log;
}

void NmeaLog::takeLine(const QByteArray &line)
{
    const int zero = line.indexOf('\0');
    const QByteArray text = zero >= 0 ? line.left(zero) : line;
    // Every RMC address ends so; the other lines need not be parsed.
    if (!text.contains("RMC"))
        return;
    if (const std::optional<RmcSentence> fix = RmcSentence::fromText(QString::fromLatin1(text)))
        m_fixes.append(*fix);
}
