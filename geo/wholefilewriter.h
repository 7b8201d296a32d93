#ifndef WHOLEFILEWRITER_H
#define WHOLEFILEWRITER_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// Replaces a file with new content in one step, or leaves it as it was and says why.
//
// QSaveFile alone is not enough: a buffered write whose last flush fails (a full disk) can still
// be committed, leaving a shorter file. So the file is written unbuffered, every write is
// checked whole, and a short write is retried until the system gives its reason.
class WholeFileWriter
{
public:
    explicit WholeFileWriter(const QString &path);
    WholeFileWriter(const WholeFileWriter &) = delete;
    WholeFileWriter &operator=(const WholeFileWriter &) = delete;

    [[nodiscard]] bool open();
    // All of the bytes, or false with the reason; nothing more is written after a failure.
    [[nodiscard]] bool write(const char *data, qint64 size);
    [[nodiscard]] bool write(const QByteArray &data)
    {
        return write(data.constData(), data.size());
    }
    // Puts the new file in place of the old one; false, the old file untouched, after any
    // failure.
    [[nodiscard]] bool commit();
    // Why the file was not written, as the system says it ("No space left on device").
    const QString &errorString() const { return m_error; }

    // The whole of it at once: false with the reason in `error`, the old file as it was.
    static bool replace(const QString &path, const QByteArray &content, QString *error);

private:
    void fail();

    QSaveFile m_file;
    QString m_error;
};

#endif // WHOLEFILEWRITER_H
