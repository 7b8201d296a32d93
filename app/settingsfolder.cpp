#include "app/settingsfolder.h"

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A starting program makes the lock file and takes its flock in the next instant; a lock that
// nobody has held for longer than this is left by a program that is gone.
constexpr int UnheldLockAgeMs = 1000;

// Each try after the first follows a lock that went, or was removed, while it was judged: more
// than a few means something keeps making it.
constexpr int LockTries = 5;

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

// What stands at the lock's path in the place of a file, for the user.
QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    return QStringLiteral("a special file");
}

bool isSameFile(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Both ways, as QLockFile judges age: a clock set back since makes a dead lock look made later.
bool isJustMade(const struct stat &file)
{
    const qint64 madeMs = qint64(file.st_mtim.tv_sec) * 1000 + file.st_mtim.tv_nsec / 1000000;
    return qAbs(QDateTime::currentMSecsSinceEpoch() - madeMs) < UnheldLockAgeMs;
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
    for (int tries = 1;; ++tries) {
        if (lock->tryLock(0) || lock->error() != QLockFile::LockFailedError)
            return lock;
        if (tries == LockTries) {
            *refusal = keepsComingBackRefusal();
            return nullptr;
        }
        switch (takeOverDeadLock(refusal)) {
        case TakeOver::TryAgain: // Removed, or gone while judged: its holder has just quit.
            break;
        case TakeOver::StartUnlocked:
            return lock;
        case TakeOver::Refuse:
            return nullptr;
        }
    }
}

SettingsFolder::TakeOver SettingsFolder::takeOverDeadLock(QString *refusal) const
{
    // Every QLockFile removes a stale lock only under this second lock: a removal outside it
    // could meet, in the place of the file it judged, the lock another start has just made.
    QLockFile removal(lockFilePath() + QStringLiteral(".rmlock"));
    removal.setStaleLockTime(UnheldLockAgeMs);
    // Where it cannot be made, or one left there cannot be removed, because nothing can be
    // written in the folder, no start removes the lock either.
    if (!removal.tryLock(UnheldLockAgeMs) && removal.error() == QLockFile::LockFailedError
        && !isUnwritableError(writeError())) {
        *refusal = takingOverRefusal();
        return TakeOver::Refuse;
    }
    const QByteArray path = QFile::encodeName(lockFilePath());
    struct stat atPath
    {
    };
    if (::lstat(path.constData(), &atPath) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return TakeOver::TryAgain;
        *refusal = cannotTakeOverRefusal(QStringLiteral("its lock %1 cannot be read"), error);
        return TakeOver::Refuse;
    }
    // A link, a folder or the like is no lock a start made: it is neither followed nor removed,
    // and trying again would meet it for good.
    if (!S_ISREG(atPath.st_mode)) {
        *refusal = notAFileRefusal(atPath.st_mode);
        return TakeOver::Refuse;
    }
    // Another start judging it as this one does removes it only while it holds its flock and
    // it is still at its path. Neither followed nor waited on, should it have been replaced.
    const int file = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat judged
    {
    };
    if (file < 0 || ::fstat(file, &judged) != 0) {
        const int error = errno;
        if (file >= 0)
            ::close(file);
        if (error == ENOENT)
            return TakeOver::TryAgain;
        *refusal = cannotTakeOverRefusal(QStringLiteral("its lock %1 cannot be read"), error);
        return TakeOver::Refuse;
    }
    const TakeOver takeOver = isSameFile(judged, atPath) ? removeIfDead(file, judged, path, refusal)
                                                         : TakeOver::TryAgain;
    ::close(file);
    return takeOver;
}

SettingsFolder::TakeOver SettingsFolder::removeIfDead(int file, const struct stat &judged,
                                                      const QByteArray &path,
                                                      QString *refusal) const
{
    // Its maker takes the flock in the next instant: one of ours meanwhile would keep it out.
    if (isJustMade(judged)) {
        *refusal = justMadeRefusal();
        return TakeOver::Refuse;
    }
    // A running program holds an flock on its lock file (QLockFile takes an exclusive one on
    // the file it makes and keeps it while the lock lives); the system drops it when the
    // program ends, however it ends. Unlike the pid and host the file names, it cannot outlive
    // its holder. A shared one shows it, and is what NFS grants on a file opened for reading;
    // taken here, it keeps a QLockFile judging the file from removing it meanwhile. One that
    // fails otherwise tells nothing of a holder: the lock is kept.
    if (::flock(file, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        *refusal = error == EWOULDBLOCK ? runningRefusal() : cannotTellRefusal(error);
        return TakeOver::Refuse;
    }
    // Gone, or replaced by a new lock (its holder has just quit, or another start took over).
    struct stat atPath
    {
    };
    if (::lstat(path.constData(), &atPath) != 0 || !isSameFile(judged, atPath))
        return TakeOver::TryAgain;
    if (::unlink(path.constData()) == 0 || errno == ENOENT)
        return TakeOver::TryAgain;
    // Nobody holds it, and it cannot be removed: what the removal meets tells why.
    const int error = errno;
    // A dead program's lock that cannot be removed from a folder where nothing can be written
    // keeps no one out: nothing of this run can be written over the other's either.
    if (isUnwritableError(error))
        return TakeOver::StartUnlocked;
    *refusal = cannotTakeOverRefusal(
        QStringLiteral("the lock %1 of a program that has ended cannot be removed"), error);
    return TakeOver::Refuse;
}

QString SettingsFolder::unwritableReason() const
{
    const int error = writeError();
    return error != 0 ? systemReason(error) : QString();
}

int SettingsFolder::writeError() const
{
    QByteArray name = QFile::encodeName(filePath(QStringLiteral(".zorvi-write-XXXXXX")));
    const int file = ::mkstemp(name.data());
    if (file < 0)
        return errno;
    ::close(file);
    ::unlink(name.constData());
    return 0;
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

QString SettingsFolder::cannotTellRefusal(int error) const
{
    return QStringLiteral("Zorvi cannot tell whether it is already running with this settings "
                          "folder: its lock %1 cannot be locked: %2.\nIf it is not, delete the "
                          "file and start again.")
        .arg(lockFilePath(), systemReason(error));
}

QString SettingsFolder::justMadeRefusal() const
{
    return QStringLiteral("The lock %1 of this settings folder has just been made by a starting "
                          "program.\nTry again in a moment.")
        .arg(lockFilePath());
}

QString SettingsFolder::takingOverRefusal() const
{
    return QStringLiteral("Another start of Zorvi is taking over the lock %1 of this settings "
                          "folder.\nTry again in a moment; if this goes on, delete %1.rmlock.")
        .arg(lockFilePath());
}

QString SettingsFolder::notAFileRefusal(mode_t mode) const
{
    return QStringLiteral("Zorvi cannot take over this settings folder: its lock %1 is %2, not a "
                          "file.\nMove it away or delete it, and start again.")
        .arg(lockFilePath(), kindOf(mode));
}

QString SettingsFolder::keepsComingBackRefusal() const
{
    return QStringLiteral("Zorvi cannot take over this settings folder: its lock %1 could not "
                          "be taken in %2 tries, though each time it went or was removed.\nTry "
                          "again in a moment; if this goes on, delete the file and start again.")
        .arg(lockFilePath())
        .arg(LockTries);
}

QString SettingsFolder::cannotTakeOverRefusal(const QString &problem, int error) const
{
    return QStringLiteral("Zorvi cannot take over this settings folder: %1: %2.\nDelete the "
                          "file, or mend what keeps it there, and start again.")
        .arg(problem.arg(lockFilePath()), systemReason(error));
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
