/*
 * Tests a small HTTP server that hands out positions as NMEA text, with the password as the first
 * part of the path. initTestCase() builds one list of sources and one server that the tests share:
 * a stub HTTP server feeds the running source, whose sentence is kept as the expected answer. Some
 * tests call answer() directly with a request line, others go through real connections from curl,
 * Python or a QTcpSocket. The server lives in the test's own thread, so waiting for its answers
 * has to keep the event loop running.
 */
#include "positioning/geopositions.h"
#include "positioning/server.h"
#include "tests/positioning/httppositionserver.h"
#include "tests/positioning/nmeafixtures.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// Generous for a loaded machine; more than the server's connection time limit.
constexpr int WaitMs = 30000;

// The space makes requests carry it as %20, so the server has to decode the path before it
// compares.
const QString Password = QStringLiteral("pass word");

} // namespace

// The position server over a source list with one running network source, "Device default",
// at a position gpsbabel wrote, and one stopped source, "Idle".
class tst_Server : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();
    void curlReadsWholeAnswers_data();
    void curlReadsWholeAnswers();
    void lineInTwoPackets();
    void connectionsEndClosed_data();
    void connectionsEndClosed();
    void idleClientsNeitherHoldNorGrow();
    void passwordChange();
    void listenFailureIsReported();
    void enableTwiceListensOnce();

private:
    // Has to match the server byte for byte, bare line feeds included. The length is that of the
    // body with its two closing line feeds: "Device default" is 14 bytes, so header(16).
    QByteArray header(int length) const
    {
        return "HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Length: "
            + QByteArray::number(length) + "\n\n";
    }
    QUrl url(const QString &path) const
    {
        // arg() fills the lowest-numbered marker only, which is %1. The %20 also looks like a
        // marker and would be replaced by a second arg().
        return QUrl(QStringLiteral("http://127.0.0.1:%1/pass%20word/").arg(m_server->serverPort())
                    + path);
    }
    // What the server sent before it closed the connection.
    QByteArray exchange(const QByteArray &request);

    QNetworkAccessManager m_manager;
    HttpPositionServer m_positionServer;
    QTemporaryDir m_dir;
    QString m_sentence;
    std::unique_ptr<GeoPositions> m_sources;
    std::unique_ptr<Server> m_server;
};

void tst_Server::initTestCase()
{
    const QStringList lines = gpsbabelNmea({ { 60.5, 25.25, 2.0, 90.0 } }, m_dir.path());
    QCOMPARE(lines.size(), 1);
    m_positionServer.setAnswer({ 200, lines.first().toLatin1() + "\r\n" });
    m_sources = std::make_unique<GeoPositions>(nullptr, QString(), &m_manager);
    for (const QString &name : { QStringLiteral("Device default"), QStringLiteral("Idle") }) {
        QVERIFY(m_sources->newGeoPosition(name, QStringLiteral("Network"), QStringLiteral("60"),
                                          m_positionServer.url().toString()));
    }
    QSignalSpy fix(m_sources.get(), &GeoPositions::gotFix);
    // Only index 0, "Device default", is enabled; "Idle" stays stopped for the rows that need such
    // a source.
    QVERIFY(m_sources->enableGeoPosition(0));
    QVERIFY(fix.wait(WaitMs));
    // The expected sentence comes from the list itself, after the fix. The check below keeps the
    // "get" rows from comparing one empty text with another.
    m_sentence = m_sources->nmeaPosition(QStringLiteral("Device default"));
    QVERIFY(m_sentence.startsWith(QLatin1String("$GPRMC,")));

    m_server = std::make_unique<Server>(m_sources.get(), Password, 0, QHostAddress::LocalHost);
    m_server->enable();
    QVERIFY(m_server->enabled());
}

void tst_Server::cleanupTestCase()
{
    // The server was given a pointer to the sources, so it has to go first.
    m_server.reset();
    m_sources.reset();
}

void tst_Server::answers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray unknown = header(18) + "Unknown command.\n\n";
    const QByteArray sentence = m_sentence.toLatin1();
    // "Idle" is missing from the answer: only running sources are named.
    QTest::newRow("names") << QByteArray("GET /pass%20word/names HTTP/1.1\r\n")
                           << header(16) + "Device default\n\n";
    // The protocol part may be missing, and a bare line feed ends the line as well as CR LF.
    QTest::newRow("names without protocol")
        << QByteArray("GET /pass%20word/names\n") << header(16) + "Device default\n\n";
    QTest::newRow("get") << QByteArray("GET /pass%20word/get/Device%20default HTTP/1.1\r\n")
                         << header(sentence.size() + 2) + sentence + "\n\n";
    // A stopped source, an unknown name and an empty name give the same answer, a body of just two
    // line feeds, so a client cannot tell them apart.
    QTest::newRow("get a stopped source")
        << QByteArray("GET /pass%20word/get/Idle HTTP/1.1\r\n") << header(2) + "\n\n";
    QTest::newRow("get an unknown name")
        << QByteArray("GET /pass%20word/get/Nobody HTTP/1.1\r\n") << header(2) + "\n\n";
    QTest::newRow("get an empty name")
        << QByteArray("GET /pass%20word/get/ HTTP/1.1\r\n") << header(2) + "\n\n";
    // The slash opens one more, empty, segment, and get takes exactly one name: that makes it an
    // unknown command.
    QTest::newRow("get with a slash after the name")
        << QByteArray("GET /pass%20word/get/Idle/ HTTP/1.1\r\n") << unknown;
    QTest::newRow("get without a name")
        << QByteArray("GET /pass%20word/get HTTP/1.1\r\n") << unknown;
    QTest::newRow("other command") << QByteArray("GET /pass%20word/put HTTP/1.1\r\n") << unknown;
    // From here on an empty array is expected: requests that are malformed or lack the password
    // get no bytes at all, not even an error.
    QTest::newRow("wrong method") << QByteArray("POST /pass%20word/names HTTP/1.1\r\n")
                                  << QByteArray();
    QTest::newRow("lower case method")
        << QByteArray("get /pass%20word/names HTTP/1.1\r\n") << QByteArray();
    QTest::newRow("tab separator") << QByteArray("GET\t/pass%20word/names\n") << QByteArray();
    QTest::newRow("no path") << QByteArray("GET\r\n") << QByteArray();
    QTest::newRow("too few segments")
        << QByteArray("GET /pass%20word HTTP/1.1\r\n") << QByteArray();
    QTest::newRow("wrong password")
        << QByteArray("GET /password/names HTTP/1.1\r\n") << QByteArray();
    // The size is given because the literal would otherwise be cut at the zero. What stands before
    // it would be a good request, but it has no line feed left to end it, and nothing is answered.
    QTest::newRow("zero byte cuts the line")
        << QByteArray("GET /pass%20word/names\0 HTTP/1.1\r\n", 35) << QByteArray();
}

// The exact bytes; Content-Length counts what follows the blank line.
void tst_Server::answers()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    QCOMPARE(m_server->answer(line), answer);
}

void tst_Server::curlReadsWholeAnswers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");

    QTest::newRow("names") << "names"
                           << "Device default\n\n";
    QTest::newRow("get") << "get/Device%20default" << m_sentence + QStringLiteral("\n\n");
    QTest::newRow("unknown") << "what"
                             << "Unknown command.\n\n";
}

// curl fails an answer shorter than its Content-Length with exit code 18.
void tst_Server::curlReadsWholeAnswers()
{
    QFETCH(QString, path);
    QFETCH(QString, body);

    QProcess curl;
    curl.start(QStringLiteral("curl"),
               { QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("30"),
                 url(path).toString(QUrl::FullyEncoded) });
    // qWaitFor() keeps events running while curl waits. QProcess::waitForFinished() would block
    // the thread the server answers in, and curl would time out.
    QVERIFY(QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, WaitMs));
    QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());
    QCOMPARE(QString::fromLatin1(curl.readAllStandardOutput()), body);
}

QByteArray tst_Server::exchange(const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server->serverPort());
    if (!socket.waitForConnected(WaitMs))
        return "not connected";
    socket.write(request);
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    if (!closed.wait(WaitMs))
        return "still open";
    return received + socket.readAll();
}

// The request line comes in two TCP packets, a moment apart, from another process.
void tst_Server::lineInTwoPackets()
{
    QProcess client;
    // As in url(), %20 survives the single arg(). TCP_NODELAY and the pause keep the two halves
    // from being sent as one, so the server has to hold the first until the line feed comes.
    client.start(QStringLiteral("python3"),
                 { QStringLiteral("-c"),
                   QStringLiteral("import socket, sys, time\n"
                                  "s = socket.create_connection(('127.0.0.1', %1))\n"
                                  "s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)\n"
                                  "s.sendall(b'GET /pass%20wo')\n"
                                  "time.sleep(0.5)\n"
                                  "s.sendall(b'rd/names HTTP/1.1\\r\\n')\n"
                                  "data = b''\n"
                                  "while True:\n"
                                  "    chunk = s.recv(4096)\n"
                                  "    if not chunk: break\n"
                                  "    data += chunk\n"
                                  "sys.stdout.buffer.write(data)\n")
                       .arg(m_server->serverPort()) });
    QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, WaitMs));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(client.readAllStandardOutput(), header(16) + "Device default\n\n");
}

void tst_Server::connectionsEndClosed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray none;
    QTest::newRow("wrong method") << QByteArray("PUT /pass%20word/names HTTP/1.1\r\n") << none;
    QTest::newRow("tab separator") << QByteArray("GET\t/pass%20word/names\r\n") << none;
    QTest::newRow("too few segments") << QByteArray("GET /pass%20word\r\n") << none;
    QTest::newRow("wrong password") << QByteArray("GET /secret/names\r\n") << none;
    QTest::newRow("overlong line") << QByteArray(Server::MaxLineBytes * 4, 'G') << none;
    QTest::newRow("overlong line ended") << QByteArray(Server::MaxLineBytes * 4, 'G') + "\r\n"
                                         << none;
    // With no complete line to answer, here and in the next row, it is the server's time limit
    // that ends the connection.
    QTest::newRow("nothing at all") << QByteArray() << none;
    QTest::newRow("no line end") << QByteArray("GET /pass%20word/names") << none;
    QTest::newRow("get with extra segments")
        << QByteArray("GET /pass%20word/get/Device%20default/x\r\n")
        << header(18) + "Unknown command.\n\n";
    // One connection serves one request: the second line gets no answer.
    QTest::newRow("second request on the connection")
        << QByteArray("GET /pass%20word/names\nGET /pass%20word/names\n")
        << header(16) + "Device default\n\n";
}

// Malformed requests get silence; every connection is closed within the server's time limit
// and none is left behind.
void tst_Server::connectionsEndClosed()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QCOMPARE(exchange(request), answer);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
}

// More idle clients than the server keeps: the oldest are closed, and a request is answered.
void tst_Server::idleClientsNeitherHoldNorGrow()
{
    const int clients = Server::MaxConnections * 2;
    // Pointers, because a QTcpSocket can be neither copied nor moved into the vector. The sockets
    // are not closed on this side before the test ends, so the drop to 0 below is the server's
    // doing.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int connected = 0;
    for (int i = 0; i < clients; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        connect(idle.back().get(), &QTcpSocket::connected, this, [&connected] { ++connected; });
        idle.back()->connectToHost(QHostAddress::LocalHost, m_server->serverPort());
    }
    QTRY_COMPARE_WITH_TIMEOUT(connected, clients, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), int(Server::MaxConnections), WaitMs);
    QCOMPARE(exchange("GET /pass%20word/names\n"), header(16) + "Device default\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
}

void tst_Server::passwordChange()
{
    m_server->setPassword(QStringLiteral("new"));
    QCOMPARE(m_server->password(), QStringLiteral("new"));
    QCOMPARE(m_server->answer("GET /pass%20word/names\n"), QByteArray());
    QCOMPARE(m_server->answer("GET /new/names\n"), header(16) + "Device default\n\n");
    // The server is shared, and the other tests use the old password.
    m_server->setPassword(Password);
}

void tst_Server::listenFailureIsReported()
{
    // Asks for the address and port m_server is listening on, so the listen has to fail.
    Server taken(m_sources.get(), Password, m_server->serverPort(), QHostAddress::LocalHost);
    QSignalSpy errors(&taken, &Server::error);
    taken.enable();
    QVERIFY(!taken.enabled());
    QCOMPARE(errors.count(), 1);
    QVERIFY(!errors.first().first().toString().isEmpty());
}

void tst_Server::enableTwiceListensOnce()
{
    Server server(m_sources.get(), Password, 0, QHostAddress::LocalHost);
    server.disable();
    QVERIFY(!server.enabled());
    server.enable();
    const quint16 port = server.serverPort();
    server.enable();
    // With port 0 a second listen would probably get another port, so the same number shows that
    // the first one was kept.
    QCOMPARE(server.serverPort(), port);
    QVERIFY(server.enabled());
    server.disable();
    QVERIFY(!server.enabled());
    QVERIFY(!server.isListening());
}

QTEST_MAIN(tst_Server)
#include "tst_server.moc"
