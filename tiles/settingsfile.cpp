/*
 * Judges, renders and replaces one INI file while QSettings works on temporary files alone; the
 * file itself is touched as raw bytes or by a rename. A save renders first, compares the result
 * with the bytes on disk, moves a broken file aside and then replaces the file. The last content
 * noted or saved stays in m_held, and stillHolds compares a fresh rendering with it byte for byte.
 */
#include "tiles/settingsfile.h"

#include "geo/wholefilewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

SettingsFile::SettingsFile(const QString &path)
    : m_path(path)
{ }

SettingsFile::Status SettingsFile::status(QString *why) const
{
    // A missing file is a verdict of its own and leaves `why` untouched.
    if (!QFileInfo::exists(m_path))
        return Missing;
    QTemporaryFile copy(QDir::temp().filePath(QStringLiteral("zorvi-settings-XXXXXX.ini")));
    // copyForReading writes its reason without a null check, so it gets a local string even when
    // the caller gave no `why`.
    QString reason;
    if (!copyForReading(&copy, &reason)) {
        if (why)
            *why = reason;
        return Unreadable;
    }
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    // Reading every key parses every section.
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        settings.value(key);
    switch (settings.status()) {
    case QSettings::NoError:
        return Readable;
    case QSettings::FormatError:
        return Broken;
    // The file itself was read completely by now, so an access error here can only concern the
    // copy.
    case QSettings::AccessError:
        break;
    }
    if (why)
        *why = QStringLiteral("the temporary folder %1: its copy cannot be read back")
                   .arg(QDir::tempPath());
    return Unreadable;
}

// A full temporary folder fails the copy, not the file: the reason names the one that failed.
bool SettingsFile::copyForReading(QTemporaryFile *copy, QString *why) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("%1: %2").arg(m_path, file.errorString());
        return false;
    }
    const QByteArray content = file.readAll();
    // readAll returns what it got before an error, so only the error state tells a short read from
    // a short file.
    if (file.error() != QFileDevice::NoError) {
        *why = QStringLiteral("%1: %2").arg(m_path, file.errorString());
        return false;
    }
    // The flush brings the bytes out of Qt's buffer, since QSettings reads the copy by its name
    // and not through this object.
    if (!copy->open() || copy->write(content) != content.size() || !copy->flush()) {
        *why = QStringLiteral("the temporary folder %1: %2")
                   .arg(QDir::tempPath(), copy->errorString());
        return false;
    }
    return true;
}

bool SettingsFile::render(const std::function<void(QSettings &)> &write, QByteArray *content)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("zorvi-settings-XXXXXX.ini")));
    if (!file.open())
        return false;
    // Closing keeps the file and its name until the object is destroyed; QSettings then writes to
    // that name.
    file.close();
    QStringList keys;
    {
        QSettings settings(file.fileName(), QSettings::IniFormat);
        write(settings);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
        // Taken while the settings object lives: isWhole compares these keys with those read back.
        keys = settings.allKeys();
    }
    // QSettings has replaced the file that the temporary one opened.
    QFile written(file.fileName());
    if (!written.open(QIODevice::ReadOnly))
        return false;
    *content = written.readAll();
    return isWhole(*content, keys);
}

// QSettings misses a write that fails at its last flush (a full temporary folder) and leaves
// a shorter file: whole content ends a line and reads back with every key set.
bool SettingsFile::isWhole(const QByteArray &content, QStringList keys)
{
    // Take the lines [General], a=1 and b=2: a cut inside b=2 fails here for want of a line end,
    // while a cut right after a=1 fails below, as b is missing. Empty content is whole only when
    // no key was set.
    if (!content.isEmpty() && !content.endsWith('\n'))
        return false;
    // A name that Qt has not parsed before, so that the content itself is read.
    QTemporaryFile copy(QDir::temp().filePath(QStringLiteral("zorvi-settings-XXXXXX.ini")));
    QString error;
    if (!copy.open() || !WholeFileWriter::replace(copy.fileName(), content, &error))
        return false;
    QStringList readBack = QSettings(copy.fileName(), QSettings::IniFormat).allKeys();
    keys.sort();
    readBack.sort();
    return readBack == keys;
}

bool SettingsFile::replace(const QByteArray &content, QString *error) const
{
    return WholeFileWriter::replace(m_path, content, error);
}

bool SettingsFile::alreadyHolds(const QByteArray &content) const
{
    QFile file(m_path);
    // The error state is asked after readAll, so a failed read counts as different. A missing file
    // does not open and so does not hold even empty content.
    return file.open(QIODevice::ReadOnly) && file.readAll() == content
        && file.error() == QFileDevice::NoError;
}

QString SettingsFile::asideName() const
{
    const QString base = m_path + QStringLiteral(".broken");
    QString name = base;
    // The names tried for x.ini are x.ini.broken, x.ini.broken-2, x.ini.broken-3 and so on.
    for (int i = 2; QFileInfo::exists(name); ++i)
        name = base + QLatin1Char('-') + QString::number(i);
    return name;
}

QString SettingsFile::moveAside() const
{
    const QString name = asideName();
    // QFile::rename does not overwrite: if the name was taken meanwhile, it fails and both files
    // stay.
    return QFile::rename(m_path, name) ? name : QString();
}

void SettingsFile::noteHeld(const std::function<void(QSettings &)> &write)
{
    // After a failed rendering stillHolds answers false until a later note or save succeeds.
    m_heldKnown = render(write, &m_held);
}

bool SettingsFile::stillHolds(const std::function<void(QSettings &)> &write) const
{
    QByteArray content;
    return m_heldKnown && render(write, &content) && content == m_held;
}

bool SettingsFile::save(const std::function<void(QSettings &)> &write, const QString &holds,
                        bool *broken, QString *notice)
{
    QByteArray content;
    QString error = QStringLiteral("cannot make its content");
    // Rendering comes before a broken file is moved, so that a failure here leaves that file in
    // place under its own name.
    if (render(write, &content)) {
        // Rewriting the same bytes gains nothing, and fails where nothing can be written.
        if (!*broken && alreadyHolds(content)) {
            m_held = content;
            m_heldKnown = true;
            return true;
        }
        if (*broken) {
            const QString aside = moveAside();
            if (aside.isEmpty()) {
                *notice = QStringLiteral("%1 was not saved: the broken file could not be moved "
                                         "aside.")
                              .arg(m_path);
                return false;
            }
            *broken = false;
            *notice = QStringLiteral("The broken %1 is kept as %2; the file now holds %3.")
                          .arg(m_path, aside, holds);
        }
        // Only a successful replacement changes what stillHolds compares with; a failure puts its
        // reason into `error` for the notice.
        if (replace(content, &error)) {
            m_held = content;
            m_heldKnown = true;
            return true;
        }
    }
    *notice = QStringLiteral("%1 was not saved: %2.").arg(m_path, error);
    return false;
}
