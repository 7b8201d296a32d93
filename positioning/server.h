#ifndef SERVER_H
#define SERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>

class GeoPositions;
class QTcpSocket;

// A small TCP server that tells another machine the names of the running sources or the RMC
// sentence of one of them. A request is one line shaped like an HTTP GET request line, its
// path "/<password>/names" or "/<password>/get/<source name>" (segments percent-decoded); the
// answer is an HTTP/1.1 reply after which the connection is closed. A malformed request or a
// wrong password gets silence and a closed connection. A connection gets MaxLineBytes for its
// line and ConnectionTimeoutMs in all; beyond MaxConnections the oldest is closed, so idle
// clients can neither hold the server nor make it grow. GUI thread only.
class Server : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int MaxLineBytes = 1024;
    static constexpr int ConnectionTimeoutMs = 10000;
    static constexpr int MaxConnections = 64;

    // Neither the sources nor the password are checked here; the server does not listen yet.
    Server(GeoPositions *sources, const QString &password, quint16 port,
           const QHostAddress &address, QObject *parent = nullptr);
    ~Server() override;

    // The reply to one request line, line end included; empty for a request that gets none.
    QByteArray answer(const QByteArray &line) const;
    int connectionCount() const { return m_connections.size(); }

public slots:
    // Starts listening when not enabled; a failure leaves it disabled and emits error().
    void enable();
    // Stops listening when enabled; open connections are answered still.
    void disable();
    bool enabled() const { return m_enabled; }
    QString password() const { return m_password; }
    void setPassword(const QString &password__);

signals:
    void error(QString error);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void onReadyRead(QTcpSocket *socket);
    void onDisconnect(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    QByteArray namesAnswer() const;

    GeoPositions *m_sources = nullptr;
    QString m_password;
    quint16 m_port = 0;
    QHostAddress m_address;
    bool m_enabled = false;
    // Oldest first.
    QList<QTcpSocket *> m_connections;
};

#endif // SERVER_H
