/*
 * Answers one HTTP GET line per connection, then closes it. The path holds the password, a command
 * and, for get, a source name; the sources supply the text. An accepted socket stays in
 * m_connections until it disconnects or is dropped, and its readyRead leads through answer() to
 * the write and the close. The limits on time, line length and connections all end in drop().
 */
#include "positioning/server.h"

#include "positioning/abstractgeoposition.h"
#include "positioning/geopositions.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

const QByteArray Header = "HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Length: ";

// Content-Length counts the bytes after the blank line exactly.
QByteArray reply(const QByteArray &content)
{
    return Header + QByteArray::number(content.size()) + "\n\n" + content;
}

QByteArray replyWithBody(const QString &body)
{
    // Converted before it is counted, since the length is in bytes: "a,b" gives 5 with its two
    // line feeds, "é" gives 4.
    return reply(body.toUtf8() + "\n\n");
}

QString decoded(const QString &segment)
{
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

} // namespace

Server::Server(GeoPositions *sources, const QString &password, quint16 port,
               const QHostAddress &address, QObject *parent)
    : QTcpServer(parent)
    , m_sources(sources)
    , m_password(password)
    , m_port(port)
    , m_address(address)
{ }

Server::~Server()
{
    // A socket deleted while connected says so; nobody is to hear it.
    for (QTcpSocket *socket : qAsConst(m_connections))
        disconnect(socket, nullptr, this, nullptr);
    // The sockets are created without a parent, so this list is what owns them.
    qDeleteAll(m_connections);
}

void Server::enable()
{
    if (m_enabled)
        return;
    if (!listen(m_address, m_port)) {
        emit error(QStringLiteral("Cannot listen on %1 port %2: %3")
                       .arg(m_address.toString())
                       .arg(m_port)
                       .arg(errorString()));
        return;
    }
    m_enabled = true;
}

void Server::disable()
{
    if (!m_enabled)
        return;
    // Ends the listening alone; connections already accepted are still answered.
    QTcpServer::close();
    m_enabled = false;
}

void Server::setPassword(const QString &password__)
{
    m_password = password__;
}

void Server::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // New sockets are appended, so the first is the oldest; it makes room for the newcomer.
    if (m_connections.size() >= MaxConnections)
        drop(m_connections.first());
    m_connections.append(socket);
    // The socket stops reading from the system once its buffer holds a line's worth.
    socket->setReadBufferSize(MaxLineBytes);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnect(socket); });
    // Runs from the accept and is not restarted by traffic. With the socket as context, it cannot
    // fire once the socket is deleted.
    QTimer::singleShot(ConnectionTimeoutMs, socket, [this, socket] { drop(socket); });
}

// Waits for a whole line; a line that does not end within MaxLineBytes is not one.
void Server::onReadyRead(QTcpSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= MaxLineBytes)
            drop(socket);
        return;
    }
    const QByteArray answered = answer(socket->readLine());
    // The header lines that follow the request line would otherwise be answered as further
    // requests.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (!answered.isEmpty())
        socket->write(answered);
    // Closes once the answer is written; the connection's time limit still holds.
    socket->disconnectFromHost();
}

void Server::onDisconnect(QTcpSocket *socket)
{
    m_connections.removeOne(socket);
    // The socket is still emitting the signal that led here, so it must not be deleted at once.
    socket->deleteLater();
}

// At once, whatever is left to write.
void Server::drop(QTcpSocket *socket)
{
    // Comes first because abort() can emit disconnected, which would run onDisconnect() for the
    // same socket.
    disconnect(socket, nullptr, this, nullptr);
    m_connections.removeOne(socket);
    socket->abort();
    socket->deleteLater();
}

QByteArray Server::answer(const QByteArray &line) const
{
    const int zero = line.indexOf('\0');
    const QString text = QString::fromUtf8(zero >= 0 ? line.left(zero) : line);
    static const QRegularExpression separators(QStringLiteral("[ \r\n][ \r\n]*"));
    const QStringList parts = text.split(separators);
    // The line end leaves an empty last part, so "GET /pw/names" passes with 3 parts even without
    // an HTTP version.
    if (parts.size() < 3 || parts.at(0) != QLatin1String("GET"))
        return QByteArray();
    // Split before decoding, so a "%2F" inside a password or name stays in its segment:
    // "/pw/get/a%2Fb" has 4 segments and asks for "a/b".
    const QStringList segments = parts.at(1).split(QLatin1Char('/'));
    if (segments.size() < 3 || decoded(segments.at(1)) != m_password)
        return QByteArray();
    const QString command = decoded(segments.at(2));
    if (command == QLatin1String("names"))
        return namesAnswer();
    if (command == QLatin1String("get") && segments.size() == 4)
        return replyWithBody(m_sources ? m_sources->nmeaPosition(decoded(segments.at(3)))
                                       : QString());
    return reply("Unknown command.\n\n");
}

QByteArray Server::namesAnswer() const
{
    QStringList names;
    if (m_sources) {
        for (const AbstractGeoPosition *source : m_sources->getGeoPositions()) {
            if (source->isRunning())
                names.append(source->name());
        }
    }
    return names.isEmpty() ? reply(QByteArray()) : replyWithBody(names.join(QLatin1Char(',')));
}
