#ifndef OSRMTESTSERVER_H
#define OSRMTESTSERVER_H

// The loopback OSRM-style server of tests/tracks/osrmserver.py, started by the test that
// holds it and stopped with it. ZORVI_OSRM_SERVER names the script.

#include "geo/geocoordinate.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVector>

class OsrmTestServer
{
public:
    OsrmTestServer() = default;
    ~OsrmTestServer()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    OsrmTestServer(const OsrmTestServer &) = delete;
    OsrmTestServer &operator=(const OsrmTestServer &) = delete;

    // Starts the server and waits until it listens; false when it does not come up.
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral("python3"),
            { QStringLiteral(ZORVI_OSRM_SERVER), QStringLiteral("--work-dir"), m_dir.path() });
        while (!m_process.canReadLine() && m_process.waitForReadyRead(120000)) { }
        m_port = m_process.readLine().trimmed().toInt();
        return m_port > 0;
    }

    quint16 port() const { return quint16(m_port); }

    // The routing host of a mode, as osm.routing.host takes it.
    QString host(const QString &mode) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/route/v1/driving/").arg(m_port).arg(mode);
    }

    // The mode that the host of mode "switch" answers in.
    bool setSwitchedMode(const QString &mode) const
    {
        QFile file(m_dir.filePath(QStringLiteral("switch.txt")));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(mode.toUtf8()) == mode.toUtf8().size();
    }

    // Every request logged so far, in the order they came.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> entries;
        QFile log(m_dir.filePath(QStringLiteral("requests.log")));
        if (!log.open(QIODevice::ReadOnly))
            return entries;
        while (!log.atEnd())
            entries << QJsonDocument::fromJson(log.readLine()).object();
        return entries;
    }

    static QVector<GeoCoordinate> points(const QJsonArray &pairs)
    {
        QVector<GeoCoordinate> result;
        for (const QJsonValue &pair : pairs)
            result << GeoCoordinate(pair.toArray().at(0).toDouble(),
                                    pair.toArray().at(1).toDouble());
        return result;
    }

    // A port on 127.0.0.1 that nobody listens on.
    static quint16 closedPort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

#endif // OSRMTESTSERVER_H
