#include "positioning/geopositionsfile.h"

#include <QFileInfo>
#include <QMap>
#include <QSettings>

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

} // namespace

GeoPositionsFile::GeoPositionsFile(const QString &path)
    : m_path(path)
{ }

// The count bounds the entries but does not drive the loop: a count of 2147483647 costs no
// more than the entries present.
bool GeoPositionsFile::load()
{
    m_entries.clear();
    m_error.clear();
    if (!QFileInfo::exists(m_path))
        return true;
    QSettings file(m_path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return refuse(QStringLiteral("cannot be read"));
    QMap<int, QVariantHash> numbered;
    for (const QString &key : file.allKeys()) {
        const QPair<QString, int> split = splitKey(key);
        if (split.second > 0)
            numbered[split.second].insert(split.first, file.value(key));
    }
    bool countOk = false;
    const int count = file.value(CountKey).toInt(&countOk);
    if (!numbered.isEmpty() && (!countOk || count < 0))
        return refuse(QStringLiteral("has a count that is not a number of entries"));
    for (auto entry = numbered.cbegin(); entry != numbered.cend() && entry.key() <= count; ++entry)
        m_entries.append(entry.value());
    return true;
}

bool GeoPositionsFile::save(const QList<QVariantHash> &entries)
{
    if (!m_error.isEmpty())
        return false;
    QSettings file(m_path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return false;
    file.clear();
    file.setValue(CountKey, entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantHash &entry = entries.at(i);
        for (auto value = entry.cbegin(); value != entry.cend(); ++value)
            file.setValue(value.key() + QLatin1Char('_') + QString::number(i + 1), value.value());
    }
    file.sync();
    return file.status() == QSettings::NoError;
}

bool GeoPositionsFile::refuse(const QString &why)
{
    m_error = QStringLiteral("%1 %2; it is left as it is.").arg(QFileInfo(m_path).fileName(), why);
    return false;
}
