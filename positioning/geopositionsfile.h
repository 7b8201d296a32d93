#ifndef GEOPOSITIONSFILE_H
#define GEOPOSITIONSFILE_H

#include "tiles/settingsfile.h"

#include <QList>
#include <QString>
#include <QVariantHash>

// A file that keeps positioning entries across runs ("gps_settings.ini", "gps_forwards.ini"):
// an INI file of numbered keys ("name_1", "type_1", ...) and their "count". An entry is read as
// the hash of its keys without the number, so that an entry this build cannot use is written
// back as it was.
//
// The file is judged as the other settings files are: a file that does not parse, or holds
// keys without a count of entries, is not ours. It is left as it is until something is saved
// in its place, and then kept beside it as "<name>.broken". A file that cannot be read is never
// written.
class GeoPositionsFile
{
public:
    // `holds` names the entries for the user, as in "GPS sources".
    GeoPositionsFile(const QString &path, const QString &holds);

    // The entries in file order, numbered 1 to "count" and only those present. False, with
    // the reason for the user in errorString(), when the file is unreadable or not ours.
    bool load();
    const QList<QVariantHash> &entries() const { return m_entries; }
    // Why the file was refused; empty when it was not.
    const QString &errorString() const { return m_error; }
    // The entries as the owner made them of a file just loaded, in the order it saves them.
    void noteLoaded(const QList<QVariantHash> &entries);
    // The entries are what the file held when loaded (or last saved): nothing changed this run.
    bool stillHolds(const QList<QVariantHash> &entries) const;
    // The user has changed the entries: a file that is not ours may now give way to them.
    void markChanged() { m_changed = true; }
    // Replaces the file with the entries. A file that could not be read is never written; one
    // that is not ours stays as it is until markChanged(), for what the start-up adds by itself
    // is not worth losing it, and is then moved aside first. Where it went, or why nothing was
    // saved, goes to `notice`. False only when the file was to be written and could not be; it
    // is then as it was. A file missing at load that cannot be made loses nothing until the
    // user changes the entries.
    bool save(const QList<QVariantHash> &entries, QString *notice);

private:
    bool refuseBroken();

    SettingsFile m_file;
    QString m_holds;
    QList<QVariantHash> m_entries;
    QString m_error;
    bool m_broken = false;
    bool m_unreadable = false;
    bool m_missing = false;
    bool m_changed = false;
};

#endif // GEOPOSITIONSFILE_H
