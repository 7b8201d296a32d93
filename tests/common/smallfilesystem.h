#ifndef SMALLFILESYSTEM_H
#define SMALLFILESYSTEM_H

// A small tmpfs mounted over a folder of the test's, for writers that meet a full disk. Mounting
// needs root (as the tests run in CI); elsewhere isMounted() is false and the test says so.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

class SmallFileSystem
{
public:
    explicit SmallFileSystem(qint64 bytes)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        m_mounted = m_dir.isValid() && geteuid() == 0
            && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                       options.constData())
                == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Takes every free block but `leaveBytes` (rounded up to whole blocks) with a filler file.
    bool fill(qint64 leaveBytes = 0) const
    {
        QFile filler(m_dir.filePath(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (freeBytes() >= leaveBytes + block.size()) {
            if (filler.write(block) != block.size())
                break;
        }
        return true;
    }

    // Frees what fill() took.
    bool release() const { return QFile::remove(m_dir.filePath(QStringLiteral(".filler"))); }

    qint64 freeBytes() const
    {
        struct statvfs stats
        {
        };
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &stats) != 0)
            return 0;
        return qint64(stats.f_bavail) * qint64(stats.f_frsize);
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

#endif // SMALLFILESYSTEM_H
