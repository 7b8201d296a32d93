#include "geo/wholefilewriter.h"

WholeFileWriter::WholeFileWriter(const QString &path)
    : m_file(path)
{ }

bool WholeFileWriter::open()
{
    // Unbuffered: a write fails where it happens, and no bytes are left to flush at the commit.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return true;
    fail();
    return false;
}

bool WholeFileWriter::write(const char *data, qint64 size)
{
    // A short write carries no reason; the next one fails with it (ENOSPC, EFBIG).
    while (m_error.isEmpty() && size > 0) {
        const qint64 written = m_file.write(data, size);
        if (written <= 0) {
            fail();
            break;
        }
        data += written;
        size -= written;
    }
    return m_error.isEmpty();
}

bool WholeFileWriter::commit()
{
    // A file that failed is never committed: QSaveFile drops what was written as it goes.
    if (!m_error.isEmpty() || !m_file.isOpen())
        return false;
    if (m_file.commit())
        return true;
    fail();
    return false;
}

bool WholeFileWriter::replace(const QString &path, const QByteArray &content, QString *error)
{
    WholeFileWriter file(path);
    if (file.open() && file.write(content) && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

// The device forgets its error as it closes, so the reason is kept here at once.
void WholeFileWriter::fail()
{
    m_error = m_file.errorString();
    if (m_error.isEmpty())
        m_error = QStringLiteral("the file could not be written");
}
