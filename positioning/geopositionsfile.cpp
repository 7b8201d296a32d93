#include "positioning/geopositionsfile.h"

#include <QMap>
#include <QSettings>

#include <functional>

namespace {

const QString CountKey = QStringLiteral("count");

// "name_12" -> ("name", 12); (key, 0) for a key without a positive number.
QPair<QString, int> splitKey(const QString &key)
{
    const int underscore = key.lastIndexOf(QLatin1Char('_'));
    bool ok = false;
    const int number = underscore > 0 ? key.midRef(underscore + 1).toInt(&ok) : 0;
    return ok && number > 0 ? qMakePair(key.left(underscore), number) : qMakePair(key, 0);
}

// Sets the numbered keys of the entries and their count.
std::function<void(QSettings &)> writerOf(const QList<QVariantHash> &entries)
{
    return [&entries](QSettings &file) {
        file.setValue(CountKey, entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            const QVariantHash &entry = entries.at(i);
            for (auto value = entry.cbegin(); value != entry.cend(); ++value)
                file.setValue(value.key() + QLatin1Char('_') + QString::number(i + 1),
                              value.value());
        }
    };
}

} // namespace

GeoPositionsFile::GeoPositionsFile(const QString &path, const QString &holds)
    : m_file(path)
    , m_holds(holds)
{ }

// The count bounds the entries but does not drive the loop: a count of 2147483647 costs no
// more than the entries present.
bool GeoPositionsFile::load()
{
    m_entries.clear();
    m_error.clear();
    m_broken = false;
    m_unreadable = false;
    m_missing = false;
    QString why;
    switch (m_file.status(&why)) {
    case SettingsFile::Missing:
        m_missing = true;
        return true;
    case SettingsFile::Unreadable:
        m_unreadable = true;
        m_error = QStringLiteral("%1 cannot be read (%2); it is left as it is.")
                      .arg(m_file.path(), why);
        return false;
    case SettingsFile::Broken:
        return refuseBroken();
    case SettingsFile::Readable:
        break;
    }
    const QSettings file(m_file.path(), QSettings::IniFormat);
    const QStringList keys = file.allKeys();
    QMap<int, QVariantHash> numbered;
    for (const QString &key : keys) {
        const QPair<QString, int> split = splitKey(key);
        if (split.second > 0)
            numbered[split.second].insert(split.first, file.value(key));
    }
    bool countOk = false;
    const int count = file.value(CountKey).toInt(&countOk);
    // Lines of text or bytes that happen to parse: keys, but none of them ours.
    if (!keys.isEmpty() && (!countOk || count < 0))
        return refuseBroken();
    for (auto entry = numbered.cbegin(); entry != numbered.cend() && entry.key() <= count; ++entry)
        m_entries.append(entry.value());
    return true;
}

bool GeoPositionsFile::refuseBroken()
{
    m_broken = true;
    m_error = QStringLiteral("%1 is not a valid settings file. Zorvi starts without the %2 it held "
                             "and leaves the file as it is: repair it and restart Zorvi. What you "
                             "add first moves it aside to %3.")
                  .arg(m_file.path(), m_holds, m_file.asideName());
    return false;
}

void GeoPositionsFile::noteLoaded(const QList<QVariantHash> &entries)
{
    if (!m_missing && !m_broken && !m_unreadable)
        m_file.noteHeld(writerOf(entries));
}

bool GeoPositionsFile::stillHolds(const QList<QVariantHash> &entries) const
{
    return m_file.stillHolds(writerOf(entries));
}

bool GeoPositionsFile::save(const QList<QVariantHash> &entries, QString *notice)
{
    if (m_unreadable || (m_broken && !m_changed))
        return true;
    if (m_file.save(writerOf(entries), QStringLiteral("your ") + m_holds, &m_broken, notice))
        return true;
    // What the start puts into a list without a file it puts there again at the next start.
    if (m_missing && !m_changed) {
        notice->clear();
        return true;
    }
    return false;
}
