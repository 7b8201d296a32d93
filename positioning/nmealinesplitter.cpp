/*
 * Partial text is kept in m_line between feed calls, and one shared step turns it into a line at a
 * line feed or at the stream's end.
 */
#include "positioning/nmealinesplitter.h"

QList<QByteArray> NmeaLineSplitter::feed(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    int from = 0;
    while (from < bytes.size()) {
        const int end = bytes.indexOf('\n', from);
        const int stop = end < 0 ? bytes.size() : end;
        if (!m_tooLong) {
            m_line.append(bytes.constData() + from, stop - from);
            // The flag stays set until the next line feed, so a line's tail is dropped too: 1024
            // bytes pass, 1025 do not.
            if (m_line.size() > MaxLineBytes) {
                m_line.clear();
                m_tooLong = true;
            }
        }
        if (end < 0)
            break;
        const QByteArray line = takeLine();
        if (!line.isEmpty())
            lines.append(line);
        from = end + 1;
    }
    return lines;
}

QByteArray NmeaLineSplitter::finish()
{
    return takeLine();
}

void NmeaLineSplitter::clear()
{
    m_line.clear();
    m_tooLong = false;
}

QByteArray NmeaLineSplitter::takeLine()
{
    const QByteArray line = m_tooLong ? QByteArray() : m_line;
    clear();
    const int zero = line.indexOf('\0');
    return zero >= 0 ? line.left(zero) : line;
}
