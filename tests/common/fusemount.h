#ifndef FUSEMOUNT_H
#define FUSEMOUNT_H

// A folder of the test's over which a FUSE program, run as a child in the foreground, mounts
// its file system; unmounted when this goes, whatever the test's outcome. missing() names what
// this machine lacks for it (a tool, its Debian package, the device), failure() says why a
// mount that had all it needs did not come up.

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

class FuseMount
{
public:
    FuseMount()
    {
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0) {
            m_missing
                = QStringLiteral("/dev/fuse cannot be opened: %1").arg(qt_error_string(errno));
            return;
        }
        ::close(device);
        m_fusermount = program(QStringLiteral("fusermount"), QStringLiteral("fuse"));
        if (!m_mountPoint.isValid())
            m_failure = QStringLiteral("No temporary folder.");
    }

    // Also where the file system died and left its mount behind.
    ~FuseMount()
    {
        if (isMountedNow()
            && QProcess::execute(m_fusermount, { QStringLiteral("-u"), path() }) != 0)
            QProcess::execute(m_fusermount, { QStringLiteral("-uz"), path() });
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;

    // The path of a program, also one that only root's PATH has; "" with it noted as missing.
    QString program(const QString &name, const QString &package)
    {
        const QString found = QStandardPaths::findExecutable(name);
        const QString path = !found.isEmpty()
            ? found
            : QStandardPaths::findExecutable(
                name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
        if (path.isEmpty() && m_missing.isEmpty())
            m_missing = QStringLiteral("No %1 (Debian package %2).").arg(name, package);
        return path;
    }

    // Runs `program arguments... mountPoint` and returns once the folder is mounted, or it
    // cannot be.
    bool mount(const QString &program, QStringList arguments)
    {
        if (!m_missing.isEmpty() || !m_failure.isEmpty())
            return false;
        arguments << path();
        m_process.start(program, arguments);
        // A program that starts slowly on a loaded machine; the deadline only ends one that hangs.
        const QDeadlineTimer deadline(120000);
        while (!isMountedNow() && !deadline.hasExpired() && !m_process.waitForFinished(10)) { }
        m_mounted = isMountedNow();
        if (m_mounted)
            return true;
        m_process.kill();
        m_process.waitForFinished();
        const QString said = QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
        if (said.contains(QLatin1String("not permitted"), Qt::CaseInsensitive)
            || said.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive))
            m_missing = QStringLiteral("FUSE mounts are not permitted here: %1").arg(said);
        else
            m_failure = QStringLiteral("%1 did not mount: %2").arg(program, said);
        return false;
    }

    void fail(const QString &failure) { m_failure = failure; }

    const QString &missing() const { return m_missing; }
    const QString &failure() const { return m_failure; }
    bool isMounted() const { return m_mounted && m_failure.isEmpty(); }
    QString path() const { return m_mountPoint.path(); }

private:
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

    QTemporaryDir m_mountPoint;
    QProcess m_process;
    QString m_fusermount;
    QString m_missing;
    QString m_failure;
    bool m_mounted = false;
};

#endif // FUSEMOUNT_H
