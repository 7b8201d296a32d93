#ifndef SETTINGSFOLDER_H
#define SETTINGSFOLDER_H

#include <QDir>
#include <QString>

#include <memory>

#include <sys/types.h>

class QLockFile;
struct stat;

// Where the program keeps its files: the user's documents folder and the settings folder in it,
// where "settings.ini", the registries' files and the default tile database lie.
class SettingsFolder
{
public:
    SettingsFolder() = default;
    SettingsFolder(const QDir &settings, const QString &documents);

    // "MyDocs" in the home folder (the home folder itself without it) and ".zorvi" in that,
    // made when missing.
    static SettingsFolder enterHome();

    // The folder's lock, held while the returned object lives, so that a second program on the
    // folder cannot write its lists over this one's. A lock left by a program that is gone is
    // taken over, whatever the file says (empty, another host's, a pid since reused). Null, with
    // what the user reads in `refusal`, when a running program holds it (holds the lock file's
    // flock), or whether one does cannot be told (the flock fails otherwise), when a starting
    // one has just made it or is removing a dead one, when a dead one cannot be removed from a
    // folder that can be written, or when the lock is not a file (a symbolic link, a folder). A
    // lock that goes while it is judged (its holder has just quit) is tried again, a few times.
    // A folder where no lock can be made, or where a dead one cannot be removed because nothing
    // can be written there, is not refused: the lock is then not held.
    std::unique_ptr<QLockFile> lock(QString *refusal) const;
    // Why no file can be made in the folder, in the system's words; empty when one can.
    QString unwritableReason() const;

    const QDir &dir() const { return m_settings; }
    QString filePath(const QString &name) const;
    // A tile database named by a path or a file URL; a relative one lies in the settings folder.
    QString databasePath(const QString &name) const;
    // The folder a file dialog opens in for a path given by QML: the documents folder for an
    // empty or relative path, else the local path of a plain path or a file URL.
    QString dialogFolder(const QString &path) const;

private:
    // What a start does after judging, itself, a lock that QLockFile could not take.
    enum class TakeOver { TryAgain, StartUnlocked, Refuse };

    QString lockFilePath() const;
    // The error that keeps a file from being made in the folder; 0 when one can be.
    int writeError() const;
    // Judged and removed under the protection QLockFile removes a stale lock with, and only
    // while it is still the file at the path: never the lock another start has just made.
    TakeOver takeOverDeadLock(QString *refusal) const;
    TakeOver removeIfDead(int file, const struct stat &judged, const QByteArray &path,
                          QString *refusal) const;
    // The process and host the lock names, and the file to delete if that is not Zorvi.
    QString runningRefusal() const;
    // The lock's flock failed for another reason than a holder.
    QString cannotTellRefusal(int error) const;
    // A lock nobody holds yet: its maker takes it in the next instant, or has just ended.
    QString justMadeRefusal() const;
    // Another start holds the lock under which a dead one is removed.
    QString takingOverRefusal() const;
    // Something else than a file at the lock's path, which no start removes.
    QString notAFileRefusal(mode_t mode) const;
    // The lock went, or was removed, each time it was judged, yet could never be taken.
    QString keepsComingBackRefusal() const;
    // The problem names the lock with %1; the system's reason follows it.
    QString cannotTakeOverRefusal(const QString &problem, int error) const;

    QDir m_settings;
    QString m_documents;
};

#endif // SETTINGSFOLDER_H
