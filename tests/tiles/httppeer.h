#ifndef HTTPPEER_H
#define HTTPPEER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the peer received it.
struct PeerRequest
{
    QByteArray target; // path and query, as on the request line
    HeaderList headers;

    QByteArray path() const { return target.left(target.indexOf('?')); }
    bool hasHeader(const QByteArray &name) const { return indexOf(name) >= 0; }
    QByteArray header(const QByteArray &name) const
    {
        const int index = indexOf(name);
        return index < 0 ? QByteArray() : headers.at(index).second;
    }
    int indexOf(const QByteArray &name) const
    {
        for (int i = 0; i < headers.size(); ++i) {
            if (headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
};

struct PeerReply
{
    enum class Send {
        Whole, // the body with its Content-Length (unless a header gives one), after delay ms
        Silent, // nothing ever; the connection stays open
        Endless, // the body (64 KiB when empty) over and over, without a length, until the
                 // client closes
        Trickle, // one byte of the body every delay ms, without a length
    };

    int status = 200;
    HeaderList headers;
    QByteArray body;
    Send send = Send::Whole;
    int delay = 0;
};

inline PeerReply pngReply(const QByteArray &png)
{
    return { 200, { { "Content-Type", "image/png" } }, png };
}

// The PNG one byte a second: a server too slow for any tile deadline.
inline PeerReply tricklingPngReply(const QByteArray &png)
{
    PeerReply reply = pngReply(png);
    reply.send = PeerReply::Send::Trickle;
    reply.delay = 1000;
    return reply;
}

inline PeerReply redirectReply(const QByteArray &location)
{
    return { 302, { { "Location", location } }, {} };
}

inline PeerReply silentReply()
{
    PeerReply reply;
    reply.send = PeerReply::Send::Silent;
    return reply;
}

// A minimal HTTP/1.1 server on the loopback interface that records every request and answers
// it as the test's script says, one request per connection. It lives on the test's thread.
class HttpPeer
{
public:
    using Script = std::function<PeerReply(const PeerRequest &)>;

    // An endless body stops here all the same, so that the peer ends by itself.
    static constexpr qint64 EndlessCap = 256 * 1024 * 1024;

    explicit HttpPeer(Script script)
        : m_script(std::move(script))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server,
                         [this] { acceptConnections(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_server.isListening(); }
    QString url(const QString &pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery);
    }
    const QList<PeerRequest> &requests() const { return m_requests; }
    QList<QByteArray> targets() const
    {
        QList<QByteArray> result;
        for (const PeerRequest &request : m_requests)
            result.append(request.target);
        return result;
    }

private:
    void acceptConnections()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    }

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        m_buffers.remove(socket);
        PeerRequest request;
        request.target = lines.value(0).split(' ').value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.append(
                    { lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed() });
        }
        m_requests.append(request);
        answer(socket, m_script(request));
    }

    static void answer(QTcpSocket *socket, const PeerReply &reply)
    {
        switch (reply.send) {
        case PeerReply::Send::Silent:
            return;
        case PeerReply::Send::Whole:
            QTimer::singleShot(reply.delay, socket, [socket, reply] {
                socket->write(head(reply, true) + reply.body);
                socket->disconnectFromHost();
            });
            return;
        case PeerReply::Send::Endless:
            socket->write(head(reply, false));
            sendEndless(socket, reply.body.isEmpty() ? QByteArray(64 * 1024, 'x') : reply.body);
            return;
        case PeerReply::Send::Trickle:
            socket->write(head(reply, false));
            trickle(socket, reply.body, reply.delay);
            return;
        }
    }

    static QByteArray head(const PeerReply &reply, bool withLength)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        bool hasLength = false;
        for (const auto &header : reply.headers) {
            out += header.first + ": " + header.second + "\r\n";
            hasLength |= header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        if (withLength && !hasLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        return out + "Connection: close\r\n\r\n";
    }

    // Writes the chunk again whenever the socket has sent most of what it holds.
    static void sendEndless(QTcpSocket *socket, const QByteArray &chunk)
    {
        auto sent = std::make_shared<qint64>(0);
        const auto more = [socket, chunk, sent] {
            while (socket->bytesToWrite() < 2 * chunk.size() && *sent < EndlessCap) {
                socket->write(chunk);
                *sent += chunk.size();
            }
            if (*sent >= EndlessCap)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    static void trickle(QTcpSocket *socket, const QByteArray &body, int interval)
    {
        auto *timer = new QTimer(socket);
        auto next = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, body, next] {
            if (*next >= body.size()) {
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*next)++, 1));
        });
        timer->start(interval);
    }

    Script m_script;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<PeerRequest> m_requests;
    // Last, so that the sockets it takes with it still find the members above.
    QTcpServer m_server;
};

#endif // HTTPPEER_H
