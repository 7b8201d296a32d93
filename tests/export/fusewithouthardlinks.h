#ifndef FUSEWITHOUTHARDLINKS_H
#define FUSEWITHOUTHARDLINKS_H

// A folder of the test's mounted through FUSE by withouthardlinks.py, which refuses hard links
// (EPERM) and, being libfuse 2, rename flags (EINVAL), as file systems for memory cards and cloud
// folders do. The file system runs in a child process and is unmounted when this goes, whatever
// the test's outcome.

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

class FuseWithoutHardLinks
{
public:
    // script: the path of withouthardlinks.py. Returns once the folder is mounted, or it cannot
    // be: skipReason() tells why where this machine lacks FUSE, else failure() does.
    explicit FuseWithoutHardLinks(const QString &script)
    {
        m_skipReason = missingFuse();
        if (!m_skipReason.isEmpty())
            return;
        if (!m_folder.isValid() || !m_mountPoint.isValid()) {
            m_failure = QStringLiteral("No temporary folder.");
            return;
        }
        m_process.start(QString::fromLatin1(Python),
                        { script, m_folder.path(), m_mountPoint.path() });
        if (!waitForMount())
            return;
        m_failure = refusalsMissing();
    }

    // Also where the file system died and left its mount behind.
    ~FuseWithoutHardLinks()
    {
        if (isMountedNow()
            && QProcess::execute(m_fusermount, { QStringLiteral("-u"), path() }) != 0)
            QProcess::execute(m_fusermount, { QStringLiteral("-uz"), path() });
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    FuseWithoutHardLinks(const FuseWithoutHardLinks &) = delete;
    FuseWithoutHardLinks &operator=(const FuseWithoutHardLinks &) = delete;

    QString skipReason() const { return m_skipReason; }
    QString failure() const { return m_failure; }
    bool isMounted() const { return m_skipReason.isEmpty() && m_failure.isEmpty(); }
    QString path() const { return m_mountPoint.path(); }

private:
    static constexpr const char *Python = "/usr/bin/python3";

    QString missingFuse()
    {
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0)
            return QStringLiteral("/dev/fuse cannot be opened: %1").arg(qt_error_string(errno));
        ::close(device);
        m_fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
        if (m_fusermount.isEmpty())
            return QStringLiteral("No fusermount (Debian package fuse).");
        if (QProcess::execute(QString::fromLatin1(Python),
                              { QStringLiteral("-c"), QStringLiteral("import fusepy") })
            != 0)
            return QStringLiteral("No fusepy for %1 (Debian package python3-fusepy).")
                .arg(QString::fromLatin1(Python));
        return QString();
    }

    // Python starts slowly on a loaded machine; the deadline only ends a mount that hangs.
    bool waitForMount()
    {
        const QDeadlineTimer deadline(120000);
        while (!isMountedNow() && !deadline.hasExpired() && !m_process.waitForFinished(10)) { }
        if (isMountedNow())
            return true;
        m_process.kill();
        m_process.waitForFinished();
        const QString said = QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
        if (said.contains(QLatin1String("not permitted"), Qt::CaseInsensitive)
            || said.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive))
            m_skipReason = QStringLiteral("FUSE mounts are not permitted here: %1").arg(said);
        else
            m_failure = QStringLiteral("The FUSE folder was not mounted: %1").arg(said);
        return false;
    }

    bool isMountedNow() const
    {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray point = QFile::encodeName(QFileInfo(path()).canonicalFilePath());
        for (const QByteArray &line : table.readAll().split('\n')) {
            if (line.split(' ').value(4) == point)
                return true;
        }
        return false;
    }

    // Straight to the kernel, past the test's own wrappers of these calls.
    QString refusalsMissing() const
    {
        const QByteArray probe = QFile::encodeName(path() + QStringLiteral("/probe"));
        const QByteArray other = QFile::encodeName(path() + QStringLiteral("/probe-2"));
        QFile file(QFile::decodeName(probe));
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        file.close();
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
    QTemporaryDir m_mountPoint;
    QProcess m_process;
    QString m_fusermount;
    QString m_skipReason;
    QString m_failure;
};

#endif // FUSEWITHOUTHARDLINKS_H
