#include "app/settingsfolder.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUrl>

#include <cerrno>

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

std::unique_ptr<QLockFile> SettingsFolder::lock() const
{
    auto lock = std::make_unique<QLockFile>(lockFilePath());
    // QLockFile removes a stale lock only once it has its flock, which a live holder keeps
    // however long it runs: so any content, an empty one or another host's, is taken over.
    lock->setStaleLockTime(UnheldLockAgeMs);
    if (lock->tryLock(0) || lock->error() != QLockFile::LockFailedError)
        return lock;
    // A dead program's lock that cannot be removed (a folder gone read-only) keeps no one out.
    if (!QFileInfo(m_settings.absolutePath()).isWritable() && !hasLiveHolder(lockFilePath()))
        return lock;
    return nullptr;
}

QString SettingsFolder::lockRefusal() const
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
