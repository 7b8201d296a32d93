#ifndef GEOPOSITIONSFILE_H
#define GEOPOSITIONSFILE_H

#include <QList>
#include <QString>
#include <QVariantHash>

// The file that keeps the position sources across runs, "gps_settings.ini": an INI file of
// numbered keys ("name_1", "type_1", ...) and their "count". An entry is read as the hash of
// its keys without the number, so that an entry this build cannot use is written back as it
// was. A file that could not be read whole is never written: its verdict is kept, as Qt
// reports a parse error only the first time a process opens a file.
class GeoPositionsFile
{
public:
    explicit GeoPositionsFile(const QString &path);

    // The entries in file order, numbered 1 to "count" and only those present. False, with
    // an error text, when the file is unreadable, malformed or its count is not a number.
    bool load();
    const QList<QVariantHash> &entries() const { return m_entries; }
    // Why the file was refused; empty when it was not.
    const QString &errorString() const { return m_error; }
    // Replaces the file with the entries; refused after a failed load.
    bool save(const QList<QVariantHash> &entries);

private:
    bool refuse(const QString &why);

    QString m_path;
    QList<QVariantHash> m_entries;
    QString m_error;
};

#endif // GEOPOSITIONSFILE_H
