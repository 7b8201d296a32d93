#ifndef SOCATPTY_H
#define SOCATPTY_H

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// A pair of pseudo-terminals joined by socat: a device for the program under test and a feed
// end the test writes, as a GPS receiver on a serial line would.
class SocatPty
{
public:
    SocatPty()
    {
        m_socat.start(QStringLiteral("socat"),
                      { QStringLiteral("pty,raw,echo=0,link=") + device(),
                        QStringLiteral("pty,raw,echo=0,link=") + feed() });
    }
    ~SocatPty()
    {
        m_feed.close();
        m_socat.kill();
        m_socat.waitForFinished();
    }

    QString device() const { return m_dir.filePath(QStringLiteral("gps")); }
    // The end the receiver writes.
    QString feed() const { return m_dir.filePath(QStringLiteral("feed")); }

    // Both ends exist and the feed end is open.
    bool isReady()
    {
        if (!QFile::exists(device()) || !QFile::exists(feed()))
            return false;
        if (!m_feed.isOpen()) {
            m_feed.setFileName(feed());
            m_feed.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        }
        return m_feed.isOpen();
    }

    bool write(const QByteArray &bytes) { return m_feed.write(bytes) == bytes.size(); }

    // The bytes the device end holds for its next reader, or -1 while it is open elsewhere.
    int deviceHolds() const
    {
        const int fd
            = ::open(QFile::encodeName(device()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return -1;
        int bytes = -1;
        if (::ioctl(fd, FIONREAD, &bytes) != 0)
            bytes = -1;
        ::close(fd);
        return bytes;
    }

    // The receiver is unplugged.
    void kill()
    {
        m_socat.kill();
        m_socat.waitForFinished();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QFile m_feed;
};

#endif // SOCATPTY_H
