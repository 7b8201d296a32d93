#ifndef FUSEFATDISK_H
#define FUSEFATDISK_H

// A small FAT image mounted writable through FUSE by fusefat, as a memory card is where the
// kernel's own driver is not used: it sets no file modes (chmod: ENOSYS), makes no hard links
// (EPERM) nor symbolic ones, and knows no rename flags (EINVAL). missing() names what this
// machine lacks for it; the mount goes with the object.

#include "tests/common/fusemount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class FuseFatDisk
{
public:
    explicit FuseFatDisk(qint64 bytes)
    {
        const QString fusefat
            = m_mount.program(QStringLiteral("fusefat"), QStringLiteral("fusefat"));
        const QString mkfs
            = m_mount.program(QStringLiteral("mkfs.vfat"), QStringLiteral("dosfstools"));
        if (!m_mount.missing().isEmpty())
            return;
        const QString image = m_dir.filePath(QStringLiteral("card.img"));
        QFile file(image);
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
            m_mount.fail(QStringLiteral("No room for the card image."));
            return;
        }
        file.close();
        QProcess format;
        format.start(mkfs, { image });
        if (!format.waitForFinished() || format.exitStatus() != QProcess::NormalExit
            || format.exitCode() != 0) {
            m_mount.fail(QStringLiteral("mkfs.vfat failed: %1")
                             .arg(QString::fromLocal8Bit(format.readAllStandardError())));
            return;
        }
        // One request at a time, written back to the image.
        m_mount.mount(fusefat,
                      { QStringLiteral("-f"), QStringLiteral("-s"), QStringLiteral("-o"),
                        QStringLiteral("rw+"), image });
    }

    FuseFatDisk(const FuseFatDisk &) = delete;
    FuseFatDisk &operator=(const FuseFatDisk &) = delete;

    const QString &missing() const { return m_mount.missing(); }
    const QString &failure() const { return m_mount.failure(); }
    bool isMounted() const { return m_mount.isMounted(); }
    QString path() const { return m_mount.path(); }
    QString filePath(const QString &name) const { return QDir(path()).filePath(name); }

private:
    // The image outlives the mount over it.
    QTemporaryDir m_dir;
    FuseMount m_mount;
};

#endif // FUSEFATDISK_H
