// The position server beside a bare QTcpServer that answers every connection with a fixed
// reply and closes it, interleaved:
// - 1000 sequential "names" requests, each on its own connection;
// - the same with 500 idle clients connected first: requests answered and connections kept.

#include "bench/qtbenchmarkmain.h"
#include "positioning/geopositions.h"
#include "positioning/server.h"
#include "tests/positioning/httppositionserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// Measures how many short requests a server answers, with or without a crowd of silent connections
// beside them. registerAll() registers requests() once for each turn, and its two arguments choose
// the server and the crowd. requests() starts the chosen server, opens the idle sockets, lets
// things settle and then calls ask() in sequence. BareServer lives on the same thread as the
// client, so the event loop inside ask() drives both ends.
constexpr int Requests = 1000;
constexpr int IdleClients = 500;

const QByteArray Line = "$GPRMC,120030.00,A,6030.0000,N,02515.0000,E,2.92,90.00,010524,,,A*6A\r\n";
const QByteArray Request = "GET /secret/names HTTP/1.1\r\n";

// Answers every connection at once with the fixed reply of one running source.
class BareServer : public QTcpServer
{
public:
    BareServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection may stand for several waiting sockets, so the queue is emptied
            // each time. A client that sends nothing never triggers readyRead and simply stays
            // connected.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // The length of 5 counts "Net" and its two newlines, the same ending that
                    // ask() looks for.
                    socket->write("HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Length: "
                                  "5\n\nNet\n\n");
                    // Closes only after the pending bytes are written, so the reply is not cut
                    // off.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// One request on a new connection; true when an answer came before the close.
bool ask(quint16 port)
{
    QTcpSocket socket;
    QEventLoop loop;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(Request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // A refused connection never reaches disconnected, so errors must end the wait too.
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    // Bounds the wait at 30 s for a server that stays silent. With the loop as its context, the
    // timer cannot fire into a loop that is already gone.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return answer.endsWith("Net\n\n");
}

// A source list with one running network source.
struct Sources
{
    Sources()
        : list(nullptr, QString(), &manager)
    {
        positionServer.setAnswer({ 200, Line });
        list.newGeoPosition(QStringLiteral("Net"), QStringLiteral("Network"), QStringLiteral("60"),
                            positionServer.url().toString());
        list.enableGeoPosition(0);
    }
    // Declared before the list, which is given its address, and therefore destroyed after it.
    QNetworkAccessManager manager;
    HttpPositionServer positionServer;
    GeoPositions list;
};

void requests(benchmark::State &state)
{
    const bool ours = state.range(0) == 1;
    const bool withIdle = state.range(1) == 1;
    Sources sources;
    Server server(&sources.list, QStringLiteral("secret"), 0, QHostAddress::LocalHost);
    BareServer bare;
    if (ours)
        server.enable();
    else
        bare.listen(QHostAddress::LocalHost);
    // Read only after the server has been started, as the bare one gets a free port from the
    // system in listen().
    const quint16 port = ours ? server.serverPort() : bare.serverPort();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; withIdle && i < IdleClients; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        // Only begins connecting; the connections are completed while the settle loop below runs.
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();
    int answered = 0;
    for (auto _ : state) {
        // Reset so that the counter covers one pass: 1000 means that every request was answered.
        answered = 0;
        for (int i = 0; i < Requests; ++i)
            answered += ask(port) ? 1 : 0;
    }
    state.counters["answered"] = answered;
    // -1 marks the bare runs, where no count is taken.
    state.counters["server_connections"] = ours ? server.connectionCount() : -1;
}

void registerAll()
{
    for (const int withIdle : { 0, 1 }) {
        // Ours and bare take turns, so that a slow drift of the machine touches both; each name
        // therefore appears twice in the results.
        for (const int ours : { 1, 0, 1, 0 }) {
            const char *name = withIdle ? (ours ? "idleClients/ours" : "idleClients/bare")
                                        : (ours ? "sequential/ours" : "sequential/bare");
            benchmark::RegisterBenchmark(name, requests)
                ->Args({ ours, withIdle })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

ZORVI_QT_BENCHMARK_MAIN_REGISTERING(registerAll)
