#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>

class QTemporaryFile;

// One INI settings file of the program, judged after a whole read and written whole.
//
// QSettings parses a section only when it is first read, so a bad line inside one shows in
// status() only after that; and its sync() merges with what the file holds on disk. So a file
// is judged once every section has been read, and written by rendering the whole content
// through QSettings aside and replacing the file with it in one step.
class SettingsFile
{
public:
    enum Status { Missing, Readable, Broken, Unreadable };

    explicit SettingsFile(const QString &path);

    const QString &path() const { return m_path; }
    // The verdict on the file as it is now, after every section has been read. Qt keeps a
    // parsed file for the process and reports a bad line only to the first reader of its
    // section, so the verdict comes from a copy that nothing has read before. For Unreadable,
    // `why` (if given) gets the path that failed, the file or the temporary folder, and the
    // system's reason, for the user.
    Status status(QString *why = nullptr) const;

    // The text QSettings writes in INI form for what `write` sets; false when it could not be
    // made whole.
    static bool render(const std::function<void(QSettings &)> &write, QByteArray *content);
    // Replaces the file with the content: a reader sees the old file or the new one, never a
    // part. False, with the reason in `error` and the file as it was, when that fails.
    bool replace(const QByteArray &content, QString *error) const;
    // A name beside the file, free now, under which a broken file can be kept.
    QString asideName() const;
    // Renames the file to asideName(); the name it got, empty when that failed.
    QString moveAside() const;
    // Notes what `write` sets as what the file holds: what was read from it, rendered anew.
    void noteHeld(const std::function<void(QSettings &)> &write);
    // What `write` sets is what the file held when noted or last saved: nothing of it changed
    // in this run, and the file may keep its own bytes (a comment, an order of its own).
    bool stillHolds(const std::function<void(QSettings &)> &write) const;
    // Replaces the file with what `write` sets; a file that holds it already is not written, so
    // that nothing is lost where nothing can be written. A broken file (`*broken`) is moved
    // aside first and `*broken` cleared; where it went, or why nothing was saved, goes to
    // `notice`, for the user. `holds` names the content, as in "the file now holds your maps".
    bool save(const std::function<void(QSettings &)> &write, const QString &holds, bool *broken,
              QString *notice);

private:
    bool alreadyHolds(const QByteArray &content) const;
    bool copyForReading(QTemporaryFile *copy, QString *why) const;
    static bool isWhole(const QByteArray &content, QStringList keys);

    QString m_path;
    // Empty is a content too: no maps, read from a missing file.
    QByteArray m_held;
    bool m_heldKnown = false;
};

#endif // SETTINGSFILE_H
