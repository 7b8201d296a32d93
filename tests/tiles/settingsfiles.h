#ifndef SETTINGSFILES_H
#define SETTINGSFILES_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Whole-file reads and writes for the tests of the settings files; an unreadable file reads
// as empty.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

#endif // SETTINGSFILES_H
