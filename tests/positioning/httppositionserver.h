#ifndef HTTPPOSITIONSERVER_H
#define HTTPPOSITIONSERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

// A loopback HTTP server on 127.0.0.1 at a free port that answers every GET with the answer
// set last: a status, extra header lines and a body, optionally followed by padding bytes
// streamed as the client takes them, after a delay or not at all. "@@" in the body and the
// header lines becomes the number of the request, as a session token changes at every request.
// It counts the requests it has and those still open, and keeps the target of each request line
// as it came. It may close its port for a while, refusing connections as a server that is down.
class HttpPositionServer : public QObject
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        // Bytes of spaces sent after the body, as the client reads them.
        qint64 padding = 0;
        bool hang = false;
    };

    HttpPositionServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost);
        m_port = m_server.serverPort();
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/position").arg(m_port)); }
    // Closes the port, or opens it again; requests already open stay.
    bool setRefusing(bool refusing)
    {
        if (!refusing)
            return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_port);
        m_server.close();
        return true;
    }
    void setAnswer(const Answer &answer) { m_answer = answer; }
    // Header lines for every answer, each ended by "\r\n".
    void setHeaders(const QByteArray &headers) { m_headers = headers; }
    // Answers go out this long after their request.
    void setDelay(int milliseconds) { m_delayMs = milliseconds; }
    int requests() const { return m_requests; }
    const QList<QByteArray> &targets() const { return m_targets; }
    // Requests neither answered in full nor given up by the client.
    int open() const { return m_open; }
    int maxOpen() const { return m_maxOpen; }
    qint64 bytesSent() const { return m_bytesSent; }
    // Closes every request still open without an answer, as a restarted server would.
    void closeOpen()
    {
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            finish(socket);
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto *request = new QByteArray;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
                *request += socket->readAll();
                if (request->contains("\r\n\r\n") && !socket->property("asked").toBool()) {
                    socket->setProperty("asked", true);
                    socket->setProperty("request", *request);
                    received(socket);
                }
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, request] {
                if (socket->property("open").toBool())
                    --m_open;
                socket->setProperty("open", false);
                delete request;
                socket->deleteLater();
            });
        }
    }

    void received(QTcpSocket *socket)
    {
        ++m_requests;
        const QList<QByteArray> words = socket->property("request").toByteArray().split(' ');
        m_targets.append(words.value(1));
        ++m_open;
        m_maxOpen = std::max(m_maxOpen, m_open);
        socket->setProperty("open", true);
        if (m_answer.hang)
            return;
        const QByteArray token = QByteArray::number(m_requests);
        const Answer answer = m_answer;
        if (m_delayMs > 0) {
            QTimer::singleShot(m_delayMs, socket, [this, socket, answer, token] {
                if (socket->property("open").toBool())
                    respond(socket, answer, token);
            });
            return;
        }
        respond(socket, answer, token);
    }

    void respond(QTcpSocket *socket, const Answer &answer, const QByteArray &token)
    {
        const QByteArray body = QByteArray(answer.body).replace("@@", token);
        const QByteArray headers = QByteArray(m_headers).replace("@@", token);
        const qint64 length = body.size() + answer.padding;
        send(socket,
             "HTTP/1.1 " + QByteArray::number(answer.status)
                 + " Answer\r\nContent-Type: text/plain\r\nConnection: close\r\n" + headers
                 + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + body);
        auto left = std::make_shared<qint64>(answer.padding);
        const auto pad = [this, socket, left] {
            while (*left > 0 && socket->bytesToWrite() < 256 * 1024) {
                const qint64 chunk = std::min<qint64>(*left, 64 * 1024);
                send(socket, QByteArray(int(chunk), ' '));
                *left -= chunk;
            }
            if (*left == 0 && socket->bytesToWrite() == 0)
                finish(socket);
        };
        connect(socket, &QTcpSocket::bytesWritten, this, pad);
        pad();
    }

    void send(QTcpSocket *socket, const QByteArray &bytes)
    {
        m_bytesSent += bytes.size();
        socket->write(bytes);
    }

    void finish(QTcpSocket *socket)
    {
        if (!socket->property("open").toBool())
            return;
        socket->setProperty("open", false);
        --m_open;
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    quint16 m_port = 0;
    Answer m_answer;
    QByteArray m_headers;
    int m_delayMs = 0;
    int m_requests = 0;
    QList<QByteArray> m_targets;
    int m_open = 0;
    int m_maxOpen = 0;
    qint64 m_bytesSent = 0;
};

#endif // HTTPPOSITIONSERVER_H
