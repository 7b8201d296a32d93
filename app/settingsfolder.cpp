#include "app/settingsfolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A starting program makes the lock file and takes its flock in the next instant; a lock that
// nobody has held for longer than this is left by a program that is gone.
constexpr int UnheldLockAgeMs = 1000;

// A running program holds an flock on its lock file (QLockFile takes one on the file it makes
// and keeps it while the lock lives); the system drops it when the program ends, however it
// ends. Unlike the pid and host the file names, it cannot outlive its holder.
bool hasLiveHolder(const QString &lockFile)
{
    const int file = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool held = ::flock(file, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(file);
    return held;
}

// What the system says of an error number, for the user.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder where nothing can be written: a file system (re)mounted read-only, or one that has
// gone read-only after an error, where the permission bits and the mount table still say
// writable.
bool isUnwritableError(int error)
{
    return error == EROFS || error == EACCES;
}

} // namespace

SettingsFolder::SettingsFolder(const QDir &settings, const QString &documents)
    : m_settings(settings)
    , m_documents(documents)
{ }

SettingsFolder SettingsFolder::enterHome()
{
    QDir folder = QDir::home();
    folder.cd(QStringLiteral("MyDocs"));
    const QString documents = folder.absolutePath();
    const QString settings = QStringLiteral(".zorvi");
    if (!folder.exists(settings))
        folder.mkdir(settings);
    folder.cd(settings);
    return SettingsFolder(folder, documents);
}

std::unique_ptr<QLockFile> SettingsFolder::lock(QString *refusal) const
{
    auto lock = std::make_unique<QLockFile>(lockFilePath());
    // QLockFile removes a stale lock only once it has its flock, which a live holder keeps
    // however long it runs: so any content, an empty one or another host's, is taken over.
    lock->setStaleLockTime(UnheldLockAgeMs);
    if (lock->tryLock(0) || lock->error() != QLockFile::LockFailedError)
        return lock;
    // As QLockFile judges age: a clock set back since makes a dead lock look made later.
    const qint64 age
        = QFileInfo(lockFilePath()).lastModified().msecsTo(QDateTime::currentDateTime());
    if (hasLiveHolder(lockFilePath()) || qAbs(age) < UnheldLockAgeMs) {
        *refusal = runningRefusal();
        return nullptr;
    }
    // Nobody holds it, and QLockFile could not remove it: what the removal meets tells why.
    if (::unlink(QFile::encodeName(lockFilePath()).constData()) == 0) {
        if (lock->tryLock(0) || lock->error() != QLockFile::LockFailedError)
            return lock;
        *refusal = runningRefusal();
        return nullptr;
    }
    const int error = errno;
    // A dead program's lock that cannot be removed from a folder where nothing can be written
    // keeps no one out: nothing of this run can be written over the other's either.
    if (isUnwritableError(error))
        return lock;
    *refusal = deadLockRefusal(systemReason(error));
    return nullptr;
}

QString SettingsFolder::unwritableReason() const
{
    QByteArray name = QFile::encodeName(filePath(QStringLiteral(".zorvi-write-XXXXXX")));
    const int file = ::mkstemp(name.data());
    if (file < 0)
        return systemReason(errno);
    ::close(file);
    ::unlink(name.constData());
    return QString();
}

QString SettingsFolder::runningRefusal() const
{
    const QString running = QStringLiteral("Zorvi is already running with this settings folder.\n");
    qint64 pid = 0;
    QString host;
    QString application;
    if (!QLockFile(lockFilePath()).getLockInfo(&pid, &host, &application))
        return running
            + QStringLiteral("If it is not, delete %1 and start again.").arg(lockFilePath());
    return running
        + QStringLiteral("Its lock %1 is held by process %2 on %3: if that is not Zorvi, delete "
                         "the file and start again.")
              .arg(lockFilePath())
              .arg(pid)
              .arg(host);
}

QString SettingsFolder::deadLockRefusal(const QString &reason) const
{
    return QStringLiteral("Zorvi cannot take over this settings folder: the lock %1 of a program "
                          "that has ended cannot be removed: %2.\nDelete the file, or mend what "
                          "keeps it there, and start again.")
        .arg(lockFilePath(), reason);
}

QString SettingsFolder::lockFilePath() const
{
    return filePath(QStringLiteral("zorvi.lock"));
}

QString SettingsFolder::filePath(const QString &name) const
{
    return m_settings.absoluteFilePath(name);
}

QString SettingsFolder::databasePath(const QString &name) const
{
    const QUrl url(name);
    return m_settings.absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : name);
}

QString SettingsFolder::dialogFolder(const QString &path) const
{
    if (path.isEmpty())
        return m_documents;
    const QUrl url(path);
    return QDir(m_documents).absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : path);
}
