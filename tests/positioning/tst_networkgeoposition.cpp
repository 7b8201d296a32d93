/*
 * Runs a NetworkGeoPosition against a local HTTP server and checks what it makes of each kind of
 * answer, and how many requests it sends. A test sets the server's answer, starts the source and
 * waits in the event loop for positions, messages or errors, which signal spies collect. Server
 * and source share one thread, so neither moves on unless the test waits. The NMEA lines served
 * are made once from a few known points, which are also the expected values. Tests that need a
 * single poll use an interval of 60 s, longer than any wait; those about repeated polls use 2 s.
 */
#include "positioning/networkgeoposition.h"
#include "tests/positioning/httppositionserver.h"
#include "tests/positioning/nmeafixtures.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// A poll answered within the wait; generous for a loaded machine.
constexpr int WaitMs = 30000;

// Latitude, longitude, speed in knots and course. The four points lie in the four combinations of
// north or south with east or west, so a lost sign shows up in at least one of them.
const QList<WalkPoint> Walk = {
    { 60.5, 25.25, 2.0, 90.0 },
    { -33.8688, 151.2093, 6.5, 180.5 },
    { -22.9, -43.2, 10.0, 270.0 },
    { 40.75, -73.99, 0.5, 45.0 },
};

} // namespace

class tst_NetworkGeoPosition : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots and runs none of them if it fails, so they
    // may rely on the lines it makes.
    void initTestCase();
    void validity_data();
    void validity();
    void answers_data();
    void answers();
    void httpErrorKeepsPolling();
    void hungServerHasOnePollOut();
    void slowAnswerWithinItsDeadline();
    void silentAnswersAreReported_data();
    void silentAnswersAreReported();
    void failedPollsReportedOnce_data();
    void failedPollsReportedOnce();
    void hugeBodyIsCutOff();
    void stopAbortsThePollOut();
    void slotMayRestartTheSource();

private:
    // Returns a source that is not started yet and belongs to the caller. The interval is passed
    // as text, as the constructor takes it, so tests can hand over letters or numbers out of
    // range.
    std::unique_ptr<NetworkGeoPosition> source(const QUrl &url, const QString &interval)
    {
        return std::make_unique<NetworkGeoPosition>(QStringLiteral("Net"), interval, url.toString(),
                                                    &m_manager, QString());
    }

    QNetworkAccessManager m_manager;
    QTemporaryDir m_dir;
    // Line i describes point i of Walk.
    QStringList m_walkLines;
};

void tst_NetworkGeoPosition::initTestCase()
{
    m_walkLines = gpsbabelNmea(Walk, m_dir.path());
    // One line for each point, or the indexes of the two lists would no longer match.
    QCOMPARE(m_walkLines.size(), Walk.size());
}

void tst_NetworkGeoPosition::validity_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");

    const QString good = QStringLiteral("http://127.0.0.1:9/position");
    // Valid intervals run from 2 to 86400 s (24 * 60 * 60), both included; the rows with 1 and
    // 86401 lie just outside.
    QTest::newRow("2 s") << QStringLiteral("2") << good << true;
    QTest::newRow("https, a day") << QStringLiteral("86400")
                                  << QStringLiteral("https://127.0.0.1:9/p?x=1") << true;
    QTest::newRow("1 s") << QStringLiteral("1") << good << false;
    QTest::newRow("0 s") << QStringLiteral("0") << good << false;
    QTest::newRow("letters") << QStringLiteral("ten") << good << false;
    QTest::newRow("more than a day") << QStringLiteral("86401") << good << false;
    QTest::newRow("beyond an int") << QStringLiteral("99999999999") << good << false;
    QTest::newRow("negative") << QStringLiteral("-5") << good << false;
    QTest::newRow("no scheme") << QStringLiteral("5") << QStringLiteral("foo") << false;
    QTest::newRow("file") << QStringLiteral("5") << QStringLiteral("file:///tmp/position") << false;
    // A complete address with a host is still refused when its scheme is neither http nor https.
    QTest::newRow("ftp") << QStringLiteral("5") << QStringLiteral("ftp://127.0.0.1/p") << false;
    // The scheme alone is not enough, an address needs a host too.
    QTest::newRow("no host") << QStringLiteral("5") << QStringLiteral("http://") << false;
}

void tst_NetworkGeoPosition::validity()
{
    QFETCH(QString, interval);
    QFETCH(QString, url);
    QFETCH(bool, valid);

    const auto net = source(QUrl(url), interval);
    QCOMPARE(net->isValid(), valid);
    // start() reports whether the source could be set going, not whether a server answers; no
    // answer is waited for here.
    QCOMPARE(net->start(), valid);
    QCOMPARE(net->isRunning(), valid);
    if (valid) {
        QCOMPARE(net->info(), url + QLatin1Char('@') + interval);
        // In each pair the value comes first and its key second.
        QCOMPARE(net->argumentPairs(),
                 (QList<QPair<QString, QString>> { { interval, QStringLiteral("pollingInterval") },
                                                   { url, QStringLiteral("url") } }));
    }
    // Interval and address are good here, so the null network manager alone makes the source
    // invalid.
    QVERIFY(NetworkGeoPosition(QStringLiteral("Net"), QStringLiteral("5"),
                               QStringLiteral("http://127.0.0.1/"), nullptr, QString())
                .isValid()
            == false);
}

void tst_NetworkGeoPosition::answers_data()
{
    QTest::addColumn<QByteArray>("body");
    // Index into Walk of the position expected at the end, or -1 when the answer holds a message
    // and no position.
    QTest::addColumn<int>("point");
    QTest::addColumn<QString>("message");

    for (int i = 0; i < Walk.size(); ++i) {
        QTest::addRow("gpsbabel point %d", i) << m_walkLines.at(i).toLatin1() + "\r\n"
                                              << i << QString();
    }
    // When the answer has ended, a last line without a line end still counts.
    QTest::newRow("no line end") << m_walkLines.at(1).toLatin1() << 1 << QString();
    // Line by line: another sentence before, and the last position counts.
    QTest::newRow("several lines")
        << "$GPGGA,100000,6030.000,N,02515.000,E,1,08,1.0,10.0,M,,,,*00\r\n"
            + m_walkLines.at(0).toLatin1() + "\r\n" + m_walkLines.at(2).toLatin1() + "\n"
        << 2 << QString();
    // Reading stops at the zero byte. The line behind it holds point 0, so a source that read on
    // would end at the wrong place.
    QTest::newRow("zero byte ends the body") << m_walkLines.at(3).toLatin1() + "\r\n"
            + QByteArray(1, '\0') + m_walkLines.at(0).toLatin1()
                                             << 3 << QString();
    QTest::newRow("message") << QByteArray("MSG,Meet at the hut\r\n") << -1
                             << QStringLiteral("Meet at the hut");
}

void tst_NetworkGeoPosition::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, point);
    QFETCH(QString, message);

    HttpPositionServer server;
    server.setAnswer({ 200, body, 0, false });
    // The next poll would be due after 60 s, beyond the wait of 30 s, so the result can only come
    // from the first one.
    const auto net = source(server.url(), QStringLiteral("60"));
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QSignalSpy messages(net.get(), &AbstractGeoPosition::newMessage);
    QVERIFY(net->start());
    // The first poll goes out at once, not a minute later.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 1, WaitMs);
    if (point >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), WaitMs);
        const WalkPoint &expected = Walk.at(point);
        // NMEA gives positions in degrees and minutes with a limited number of decimals, so exact
        // equality cannot be expected. 1e-6 degrees of latitude is about 0.1 m.
        QVERIFY(std::abs(net->coordinate().latitude() - expected.latitude) < 1e-6);
        QVERIFY(std::abs(net->coordinate().longitude() - expected.longitude) < 1e-6);
        // The sentence carries knots and the source reports metres per second: 2 knots are about
        // 1.03 m/s.
        QVERIFY(std::abs(net->speed() - expected.knots * MetresPerSecondPerKnot) < 1e-4);
        QVERIFY(std::abs(net->direction() - expected.course) < 1e-3);
        QVERIFY(net->hasFix());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, WaitMs);
        QCOMPARE(net->lastMessage(), message);
        // A message alone must not pass for a position.
        QVERIFY(positions.isEmpty());
    }
}

void tst_NetworkGeoPosition::httpErrorKeepsPolling()
{
    HttpPositionServer server;
    server.setAnswer({ 500, "Broken", 0, false });
    const auto net = source(server.url(), QStringLiteral("2"));
    QSignalSpy errors(net.get(), &AbstractGeoPosition::error);
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QVERIFY(net->start());
    QVERIFY(errors.wait(WaitMs));
    QCOMPARE(errors.count(), 1);
    // "Answer" is the reason text the server sends with its status, so the error shows what the
    // server said.
    QVERIFY(net->errorString().contains(QStringLiteral("Answer")));
    QVERIFY(net->isRunning());

    // The source is not restarted: its next poll, at most one interval later, has to pick up the
    // new answer by itself.
    server.setAnswer({ 200, m_walkLines.at(0).toLatin1(), 0, false });
    QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), WaitMs);
    QVERIFY(net->hasFix());
}

// A hung server sees one poll at a time, whatever ticks pass meanwhile; the poll is given up
// after its deadline (10 s at an interval of 2 s) with an error, and no burst follows when the
// server answers again.
void tst_NetworkGeoPosition::hungServerHasOnePollOut()
{
    HttpPositionServer server;
    // The last field makes the server take the request and leave it without an answer.
    server.setAnswer({ 200, QByteArray(), 0, true });
    const auto net = source(server.url(), QStringLiteral("2"));
    QSignalSpy errors(net.get(), &AbstractGeoPosition::error);
    int requestsAtError = 0;
    // Counts the requests at the moment of the first error. Read after the wait, the number could
    // already include the next poll.
    connect(net.get(), &AbstractGeoPosition::error, this, [&] {
        if (requestsAtError == 0)
            requestsAtError = server.requests();
    });
    QVERIFY(net->start());
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, WaitMs);
    QCOMPARE(net->errorString(),
             QStringLiteral("No answer from %1 within 10 s.").arg(server.url().toString()));
    // The ticks at 2, 4, 6 and 8 s fell into the 10 s of the first poll, and none of them may have
    // sent a request.
    QCOMPARE(requestsAtError, 1);
    QCOMPARE(server.maxOpen(), 1);
    QVERIFY(net->isRunning());

    server.setAnswer({ 200, m_walkLines.at(0).toLatin1(), 0, false });
    const int before = server.requests();
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QVERIFY(positions.wait(WaitMs));
    // Ticks that passed during the hang are dropped and not made up for. Had they been queued,
    // more than two requests would go out before the first position.
    QVERIFY(server.requests() - before <= 2);
    QCOMPARE(server.maxOpen(), 1);
}

// A server slower than the interval still delivers: the poll has a deadline of its own.
void tst_NetworkGeoPosition::slowAnswerWithinItsDeadline()
{
    HttpPositionServer server;
    server.setAnswer({ 200, m_walkLines.at(0).toLatin1() + "\r\n", 0, false });
    // 2.5 s is longer than the interval of 2 s but well within the deadline of 10 s, so a tick
    // passes while the poll is out.
    server.setDelay(2500);
    const auto net = source(server.url(), QStringLiteral("2"));
    QSignalSpy errors(net.get(), &AbstractGeoPosition::error);
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QVERIFY(net->start());
    // The second position shows that polling goes on after a slow answer, and the check below that
    // the tick in between opened no second connection.
    QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 2, WaitMs);
    QVERIFY2(errors.isEmpty(), qPrintable(net->errorString()));
    QCOMPARE(server.maxOpen(), 1);
}

// Answers that give nothing for a wrong address say why.
void tst_NetworkGeoPosition::silentAnswersAreReported_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    // Redirects are not followed; the error names the target so the user can enter it.
    QTest::newRow("moved to http")
        << 301 << QByteArray("Location: http://127.0.0.1:9/elsewhere\r\n") << QByteArray()
        << QStringLiteral(" redirects to http://127.0.0.1:9/elsewhere; use the final address.");
    // A relative target is reported as a full address, resolved against the one asked. The %1 is
    // for the port, which is known only once the server runs.
    QTest::newRow("found, relative")
        << 302 << QByteArray("Location: /moved\r\n") << QByteArray("See /moved")
        << QStringLiteral(" redirects to http://127.0.0.1:%1/moved; use the final address.");
    QTest::newRow("moved to a file")
        << 307 << QByteArray("Location: file:///etc/passwd\r\n") << QByteArray()
        << QStringLiteral(" redirects to file:///etc/passwd; use the final address.");
    // A short body may lack its line end, but here the limit of 1000 bytes is reached before any
    // line is complete.
    QTest::newRow("no line end")
        << 200 << QByteArray() << QByteArray(4000, 'x')
        << QStringLiteral(" sent no NMEA line in the first 1000 bytes of its answer.");
}

void tst_NetworkGeoPosition::silentAnswersAreReported()
{
    QFETCH(int, status);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    HttpPositionServer server;
    server.setAnswer({ status, body, 0, false });
    server.setHeaders(headers);
    // With 60 s between polls, exactly one poll and so exactly one error falls into the wait.
    const auto net = source(server.url(), QStringLiteral("60"));
    QSignalSpy errors(net.get(), &AbstractGeoPosition::error);
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QVERIFY(net->start());
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, WaitMs);
    QCOMPARE(net->errorString(), server.url().toString() + error.arg(server.url().port()));
    QVERIFY(positions.isEmpty());
    // A useless answer is reported but does not stop the source, as the server may be put right
    // later.
    QVERIFY(net->isRunning());
}

// A poll that fails as the one before says so once, not at every poll, and again when it comes
// back after a good answer or a restart. An answer or a redirect target that changes at every
// poll, as a session token does, is still the same failure.
void tst_NetworkGeoPosition::failedPollsReportedOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    // Its start, with %1 for the address.
    QTest::addColumn<QString>("error");

    const QString noSentence = QStringLiteral("%1 answered without any NMEA sentence.");
    // The %1 is the place for an extra form field: one row leaves it empty, another puts in a
    // field with a token. The page has line ends, so it fails for having no NMEA sentence and not
    // for the length of a line.
    const QByteArray loginPage("<!DOCTYPE html>\r\n<html><head><title>Log in</title></head>\r\n"
                               "<body><form method=\"post\"><input name=\"user\">%1</form>"
                               "</body>\r\n</html>\r\n");
    QTest::newRow("garbage") << 200 << QByteArray() << QByteArray("garbage") << noSentence;
    QTest::newRow("empty") << 200 << QByteArray() << QByteArray() << noSentence;
    // Works on a copy, since replace() changes the array it is called on and the next row needs
    // the %1 again.
    QTest::newRow("html login page")
        << 200 << QByteArray() << QByteArray(loginPage).replace("%1", "") << noSentence;
    QTest::newRow("login page with a changing token")
        << 200 << QByteArray()
        << QByteArray(loginPage).replace("%1",
                                         "<input type=\"hidden\" name=\"session\" value=\"@@\">")
        << noSentence;
    // The token stands at the very start, so even the 1000 bytes that are read differ from poll to
    // poll.
    QTest::newRow("no line end, with a changing token")
        << 200 << QByteArray() << "session=@@;" + QByteArray(4000, 'x')
        << QStringLiteral("%1 sent no NMEA line in the first 1000 bytes of its answer.");
    // The expected text stops before the token, which is why the test compares only the start of
    // the error.
    QTest::newRow("redirect to a login with a changing token")
        << 302 << QByteArray("Location: http://127.0.0.1:9/login?session=@@\r\n") << QByteArray()
        << QStringLiteral("%1 redirects to http://127.0.0.1:9/login?session=");
    QTest::newRow("server error with a changing page")
        << 500 << QByteArray() << QByteArray("Broken, request @@")
        << QStringLiteral("Error transferring %1 - server replied: Answer");
}

void tst_NetworkGeoPosition::failedPollsReportedOnce()
{
    QFETCH(int, status);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    HttpPositionServer server;
    server.setAnswer({ status, body, 0, false });
    server.setHeaders(headers);
    const auto net = source(server.url(), QStringLiteral("2"));
    QSignalSpy errors(net.get(), &AbstractGeoPosition::error);
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QVERIFY(net->start());
    // One poll is out at a time: the fourth request follows three finished polls.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests() >= 4, WaitMs);
    // At least three polls have failed the same way by now, and only the first may have been
    // reported.
    QCOMPARE(errors.count(), 1);
    const QString start = error.arg(server.url().toString());
    QVERIFY2(net->errorString().startsWith(start), qPrintable(net->errorString()));

    // A good answer ends the run of failures, so the same failure counts as new when it returns.
    server.setAnswer({ 200, m_walkLines.at(0).toLatin1() + "\r\n", 0, false });
    QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), WaitMs);
    server.setAnswer({ status, body, 0, false });
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, WaitMs);
    // Counting starts after the second report. Three more requests mean at least two more finished
    // polls, and neither may add an error.
    const int requests = server.requests();
    QTRY_VERIFY_WITH_TIMEOUT(server.requests() >= requests + 3, WaitMs);
    QCOMPARE(errors.count(), 2);
    QVERIFY(net->isRunning());

    // A restart also forgets the last failure, so the unchanged answer is reported a third time.
    QVERIFY(net->stop());
    QVERIFY(net->start());
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 3, WaitMs);
    QVERIFY2(net->errorString().startsWith(start), qPrintable(net->errorString()));
}

void tst_NetworkGeoPosition::hugeBodyIsCutOff()
{
    HttpPositionServer server;
    // 64 MiB sent after the NMEA line, far more than a position needs.
    const qint64 padding = 64 * 1024 * 1024;
    server.setAnswer({ 200, m_walkLines.at(0).toLatin1() + "\r\n", padding, false });
    const auto net = source(server.url(), QStringLiteral("60"));
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QVERIFY(net->start());
    // The position has to come from the start of the body, without waiting for its end.
    QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), WaitMs);
    // The client has gone before the server could send the rest.
    QTRY_COMPARE_WITH_TIMEOUT(server.open(), 0, WaitMs);
    // The limit of 16 MiB is generous on purpose: the server may have handed a good deal to the
    // socket buffers before it notices that the client has gone.
    QVERIFY(server.bytesSent() < padding / 4);
    QVERIFY(!net->isPolling());
}

void tst_NetworkGeoPosition::stopAbortsThePollOut()
{
    HttpPositionServer server;
    server.setAnswer({ 200, QByteArray(), 0, true });
    auto net = source(server.url(), QStringLiteral("60"));
    QSignalSpy positions(net.get(), &AbstractGeoPosition::positionChanged);
    QSignalSpy errors(net.get(), &AbstractGeoPosition::error);
    QVERIFY(net->start());
    // Waits until the request has reached the server, so that stop() really has a poll to abort.
    QTRY_COMPARE_WITH_TIMEOUT(server.open(), 1, WaitMs);
    QVERIFY(net->stop());
    // Holds directly after stop(), before the event loop runs again; the server sees the closed
    // connection only later, hence the wait that follows.
    QVERIFY(!net->isPolling());
    QTRY_COMPARE_WITH_TIMEOUT(server.open(), 0, WaitMs);

    // Deleting a source with a poll out leaves nothing behind.
    QVERIFY(net->start());
    QTRY_COMPARE_WITH_TIMEOUT(server.open(), 1, WaitMs);
    // Deletes the source without stopping it first, so its destructor has to end the poll.
    net.reset();
    QTRY_COMPARE_WITH_TIMEOUT(server.open(), 0, WaitMs);
    QVERIFY(positions.isEmpty());
    // An aborted poll ends with neither a position nor an error: the user asked for the stop and
    // should not be told of a failure.
    QVERIFY(errors.isEmpty());
}

// Everything runs on one thread: a slot may stop and start the source while it reports.
void tst_NetworkGeoPosition::slotMayRestartTheSource()
{
    HttpPositionServer server;
    // The position comes before the message in the same answer, so the slot restarts the source
    // while a line of that answer is still to be handled.
    server.setAnswer({ 200, m_walkLines.at(0).toLatin1() + "\nMSG,again\n", 0, false });
    const auto net = source(server.url(), QStringLiteral("60"));
    int restarts = 0;
    // Each restart polls at once, and its answer leads to the next restart. With an interval of 60
    // s, the second request can only come from here.
    connect(net.get(), &AbstractGeoPosition::positionChanged, this, [&] {
        net->stop();
        net->start();
        ++restarts;
    });
    QSignalSpy messages(net.get(), &AbstractGeoPosition::newMessage);
    QVERIFY(net->start());
    QTRY_VERIFY_WITH_TIMEOUT(server.requests() >= 2, WaitMs);
    // Every answer causes a restart at its first line, so a message can arrive only if the rest of
    // an answer is still handled after the slot has stopped and started the source.
    QTRY_VERIFY_WITH_TIMEOUT(restarts >= 1 && !messages.isEmpty(), WaitMs);
    QVERIFY(net->isRunning());
}

// An application without a display is enough here, as the sockets, timers and waits need only its
// event loop.
QTEST_GUILESS_MAIN(tst_NetworkGeoPosition)
#include "tst_networkgeoposition.moc"
