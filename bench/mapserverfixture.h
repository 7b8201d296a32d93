#ifndef MAPSERVERFIXTURE_H
#define MAPSERVERFIXTURE_H

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// The MapServer test server in a temporary work folder, stopped when this goes out of scope;
// its log tells which GetMap boxes came in since the last look. With demo it serves the demo map
// (one layer "demo") instead of the test layers.
class MapServerFixture
{
public:
    explicit MapServerFixture(bool demo = false)
        : m_demo(demo)
    { }
    ~MapServerFixture()
    {
        if (m_started)
            run(QStringLiteral("stop"));
    }

    bool start()
    {
        m_started = m_workDir.isValid() && run(QStringLiteral("start"));
        return m_started;
    }

    QUrl url() const
    {
        QFile file(m_workDir.filePath(QStringLiteral("url.txt")));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QUrl();
        return QUrl(QString::fromUtf8(file.readLine()).trimmed(), QUrl::StrictMode);
    }

    QString logFile() const { return m_workDir.filePath(QStringLiteral("server.log")); }

    // The boxes of the GetMap requests logged since the last call, to the centimetre, sorted.
    QStringList newGetMapBoxes()
    {
        QFile log(m_workDir.filePath(QStringLiteral("server.log")));
        if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logRead))
            return {};
        const QByteArray text = log.readAll();
        const int complete = text.lastIndexOf('\n') + 1;
        m_logRead += complete;
        static const QRegularExpression box(
            QStringLiteral("REQUEST=GetMap.*BBOX=([-0-9.eE+]+)(?:,|%2C)([-0-9.eE+]+)(?:,|%2C)"
                           "([-0-9.eE+]+)(?:,|%2C)([-0-9.eE+]+)"),
            QRegularExpression::CaseInsensitiveOption);
        QStringList boxes;
        for (const QByteArray &line : text.left(complete).split('\n')) {
            const QRegularExpressionMatch match = box.match(QString::fromLatin1(line));
            if (!match.hasMatch())
                continue;
            QStringList corners;
            for (int i = 1; i <= 4; ++i)
                corners.append(QString::number(match.captured(i).toDouble(), 'f', 2));
            boxes.append(corners.join(QLatin1Char(',')));
        }
        boxes.sort();
        return boxes;
    }

private:
    bool run(const QString &command)
    {
        QProcess process;
        // Its messages say what is missing when the server does not start.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments { QStringLiteral(ZORVI_SOURCE_DIR "/tests/wmsserver/wmsserver.py"),
                                command, QStringLiteral("--work-dir"), m_workDir.path() };
        if (m_demo && command == QLatin1String("start"))
            arguments.append(QStringLiteral("--demo"));
        process.start(QStringLiteral("python3"), arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QTemporaryDir m_workDir;
    bool m_demo = false;
    bool m_started = false;
    qint64 m_logRead = 0;
};

#endif // MAPSERVERFIXTURE_H
