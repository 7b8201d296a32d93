#ifndef EXT4DISK_H
#define EXT4DISK_H

// A small ext4 image on a loop device, mounted with errors=remount-ro over a folder of the
// test's, for writers that meet a disk turned read-only by a file-system error: every write
// then fails with "Read-only file system" while the permission bits and the mount table still
// say writable; its files can also be made immutable, which a tmpfs may refuse. Needs root, a
// loop device, losetup and mkfs.ext4. Where the test does not run as root, skipReason() says
// so; as root (as in CI) a missing tool or device is a failure() naming it, so that such a
// machine cannot pass the test silently. The mount and the loop device go with the object.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

class Ext4Disk
{
public:
    explicit Ext4Disk(qint64 bytes)
    {
        if (geteuid() != 0) {
            m_skipReason = QStringLiteral("A loop device needs root");
            return;
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
            m_failure = QStringLiteral("No loop device (/dev/loop-control)");
            return;
        }
        QFile image(m_dir.filePath(QStringLiteral("disk.img")));
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkdir(QStringLiteral("mount"))
            || !image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
            m_failure = QStringLiteral("No room for the disk image");
            return;
        }
        image.close();
        if (!run(QStringLiteral("losetup"),
                 { QStringLiteral("--find"), QStringLiteral("--show"), image.fileName() },
                 &m_device))
            return;
        m_device = m_device.trimmed();
        if (!run(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), m_device }))
            return;
        m_mounted = ::mount(QFile::encodeName(m_device).constData(),
                            QFile::encodeName(path()).constData(), "ext4", 0, "errors=remount-ro")
            == 0;
        if (!m_mounted)
            m_failure = QStringLiteral("The ext4 disk could not be mounted: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~Ext4Disk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
        // A device still open (a detached mount's last user) goes once that closes.
        if (!m_device.isEmpty())
            run(QStringLiteral("losetup"), { QStringLiteral("--detach"), m_device });
    }
    Ext4Disk(const Ext4Disk &) = delete;
    Ext4Disk &operator=(const Ext4Disk &) = delete;

    bool isMounted() const { return m_mounted; }
    const QString &skipReason() const { return m_skipReason; }
    const QString &failure() const { return m_failure; }
    QString path() const { return m_dir.filePath(QStringLiteral("mount")); }

    // The error the kernel raises on a damaged disk; with errors=remount-ro no write goes
    // through any more.
    bool failWithError() const
    {
        QFile trigger(
            QStringLiteral("/sys/fs/ext4/%1/trigger_fs_error").arg(QFileInfo(m_device).fileName()));
        return trigger.open(QIODevice::WriteOnly) && trigger.write("1\n") == 2;
    }

private:
    // Runs a tool; a failure names it and what it said.
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            m_failure = process.error() == QProcess::FailedToStart
                ? QStringLiteral("%1 could not be run: %2").arg(program, process.errorString())
                : QStringLiteral("%1 failed: %2")
                      .arg(program,
                           QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
            return false;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return true;
    }

    QTemporaryDir m_dir;
    QString m_device;
    QString m_skipReason;
    QString m_failure;
    bool m_mounted = false;
};

#endif // EXT4DISK_H
