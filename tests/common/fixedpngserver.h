#ifndef FIXEDPNGSERVER_H
#define FIXEDPNGSERVER_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

// bench/fixedpngserver.py in a process of its own: every GET on 127.0.0.1 gets the one PNG, at
// once and from several threads, and the server logs every request path. Being out of the
// caller's process, it answers while the caller's thread is busy. Stopped when this goes out
// of scope.
class FixedPngServer
{
public:
    ~FixedPngServer()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }

    // script: the path of fixedpngserver.py. Waits until the server listens.
    bool start(const QString &script, const QByteArray &png)
    {
        QFile file(m_dir.filePath(QStringLiteral("tile.png")));
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
            return false;
        file.close();
        const QString portFile = m_dir.filePath(QStringLiteral("port"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        { script, file.fileName(), logFile(), portFile });
        // Python starts slowly on a loaded machine; the deadline only ends a server that hangs.
        const QDeadlineTimer deadline(120000);
        while (!QFile::exists(portFile) && m_process.state() != QProcess::NotRunning
               && !deadline.hasExpired())
            QThread::msleep(10);
        QFile port(portFile);
        if (!port.open(QIODevice::ReadOnly))
            return false;
        m_url = QUrl(
            QStringLiteral("http://127.0.0.1:%1/wms").arg(QString::fromLatin1(port.readAll())));
        return true;
    }

    QUrl url() const { return m_url; }
    QString logFile() const { return m_dir.filePath(QStringLiteral("requests.log")); }

    // The request paths logged since the last call, in the order served.
    QList<QByteArray> newPaths()
    {
        QFile log(logFile());
        if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logRead))
            return {};
        QByteArray text = log.readAll();
        text.truncate(text.lastIndexOf('\n') + 1);
        m_logRead += text.size();
        QList<QByteArray> paths = text.split('\n');
        paths.removeLast();
        return paths;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_url;
    qint64 m_logRead = 0;
};

#endif // FIXEDPNGSERVER_H
