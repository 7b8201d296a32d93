#ifndef FUSEWITHOUTHARDLINKS_H
#define FUSEWITHOUTHARDLINKS_H

// A folder of the test's mounted through FUSE by withouthardlinks.py, which refuses hard links
// (EPERM) and, being libfuse 2, rename flags (EINVAL), as file systems for memory cards and cloud
// folders do; given an errno name, it refuses to set file modes with that error too, and given
// flock errors, it answers flocks on files opened read-only with them (as NFS does: EBADF for
// an exclusive one). missing() names what this machine lacks for it; the mount goes with the
// object.

#include "tests/common/fusemount.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

class FuseWithoutHardLinks
{
public:
    // script: the path of withouthardlinks.py; chmodError: "EPERM" and the like, or "" to let
    // modes through; flockErrors: "--read-only-flock-error=ENOLCK" and the like (see the
    // script). Returns once the folder is mounted, or it cannot be.
    explicit FuseWithoutHardLinks(const QString &script, const QString &chmodError = QString(),
                                  const QStringList &flockErrors = QStringList())
    {
        if (QProcess::execute(QString::fromLatin1(Python),
                              { QStringLiteral("-c"), QStringLiteral("import fusepy") })
            != 0) {
            m_missing = QStringLiteral("No fusepy for %1 (Debian package python3-fusepy).")
                            .arg(QString::fromLatin1(Python));
            return;
        }
        if (!m_folder.isValid()) {
            m_mount.fail(QStringLiteral("No temporary folder."));
            return;
        }
        QStringList arguments { script, m_folder.path() };
        if (!chmodError.isEmpty())
            arguments << QStringLiteral("--chmod-error=") + chmodError;
        arguments << flockErrors;
        if (m_mount.mount(QString::fromLatin1(Python), arguments))
            m_mount.fail(refusalsMissing(!chmodError.isEmpty(), !flockErrors.isEmpty()));
    }

    FuseWithoutHardLinks(const FuseWithoutHardLinks &) = delete;
    FuseWithoutHardLinks &operator=(const FuseWithoutHardLinks &) = delete;

    QString missing() const { return m_missing.isEmpty() ? m_mount.missing() : m_missing; }
    const QString &failure() const { return m_mount.failure(); }
    bool isMounted() const { return m_mount.isMounted(); }
    QString path() const { return m_mount.path(); }

private:
    static constexpr const char *Python = "/usr/bin/python3";

    // Straight to the kernel, past the test's own wrappers of these calls.
    QString refusalsMissing(bool modesRefused, bool locksRefused) const
    {
        const QByteArray probe = QFile::encodeName(path() + QStringLiteral("/probe"));
        const QByteArray other = QFile::encodeName(path() + QStringLiteral("/probe-2"));
        QFile file(QFile::decodeName(probe));
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        file.close();
        if ((::chmod(probe.constData(), 0644) != 0) != modesRefused)
            return QStringLiteral(
                "The FUSE folder sets modes where it should not, or the reverse.");
        // The kernel leaves flocks to the file system only where it says it takes them.
        const int readOnly = ::open(probe.constData(), O_RDONLY | O_CLOEXEC);
        const bool lockRefused = ::flock(readOnly, LOCK_EX | LOCK_NB) != 0;
        ::close(readOnly);
        if (lockRefused != locksRefused)
            return QStringLiteral("The FUSE folder takes flocks where it should not, or the "
                                  "reverse.");
        const bool linkRefused
            = ::syscall(SYS_linkat, AT_FDCWD, probe.constData(), AT_FDCWD, other.constData(), 0)
                != 0
            && errno == EPERM;
        const bool flagRefused = ::syscall(SYS_renameat2, AT_FDCWD, probe.constData(), AT_FDCWD,
                                           other.constData(), RENAME_NOREPLACE)
                != 0
            && errno == EINVAL;
        QFile::remove(QFile::decodeName(other));
        QFile::remove(QFile::decodeName(probe));
        if (!linkRefused || !flagRefused)
            return QStringLiteral("The FUSE folder makes hard links or renames with flags.");
        return QString();
    }

    QTemporaryDir m_folder;
    FuseMount m_mount;
    QString m_missing;
};

#endif // FUSEWITHOUTHARDLINKS_H
