#include "positioning/geopositionforward.h"
#include "positioning/networkgeoposition.h"
#include "positioning/rmcsentence.h"
#include "tests/positioning/gpsbabelreader.h"
#include "tests/positioning/httppositionserver.h"
#include "tests/positioning/linesource.h"
#include "tests/positioning/nmeafixtures.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Generous for a loaded machine: several intervals of 2 s.
constexpr int WaitMs = 30000;

const WalkPoint Where = { 60.5, 25.25, 2.0, 90.0 };

// What the receiving server does for a while.
enum class Receiver { Refusing, Failing, Hanging, Answering };

struct Phase
{
    Receiver receiver;
    // Failures said from the start up to the end of this phase.
    int notices;
    // The forward is disabled and enabled again as the phase begins.
    bool reenabled = false;
};

// False when the port could not be opened again.
bool setReceiver(HttpPositionServer *server, Receiver receiver)
{
    if (receiver == Receiver::Failing)
        server->setAnswer({ 500, QByteArray("broken") });
    else
        server->setAnswer({ 200, QByteArray("ok"), 0, receiver == Receiver::Hanging });
    return server->setRefusing(receiver == Receiver::Refusing);
}

} // namespace

Q_DECLARE_METATYPE(QList<Phase>)

// A forward of a network source that polls one loopback server, sending to another.
class tst_GeoPositionForward : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validity_data();
    void validity();
    void sendsTheSourcesSentence();
    void sourceWithoutFixSendsTheBareAddress();
    void deadServerHasOneRequestOut();
    void failedRequestKeepsForwarding();
    void failuresSaidOnce_data();
    void failuresSaidOnce();
    void enablingTwiceKeepsTheTimer();
    void sourceDestroyed();

private:
    std::unique_ptr<NetworkGeoPosition> startedSource(const QByteArray &answer)
    {
        m_positionServer.setAnswer({ 200, answer });
        auto source = std::make_unique<NetworkGeoPosition>(
            QStringLiteral("Net"), QStringLiteral("2"), m_positionServer.url().toString(),
            &m_manager, QString());
        if (!source->start())
            return nullptr;
        return source;
    }
    std::unique_ptr<GeoPositionForward> forward(AbstractGeoPosition *source, const QUrl &url,
                                                const QString &interval = QStringLiteral("2"))
    {
        return std::make_unique<GeoPositionForward>(QStringLiteral("Fwd"), source, interval,
                                                    url.toString(), &m_manager);
    }

    QNetworkAccessManager m_manager;
    HttpPositionServer m_positionServer;
    QTemporaryDir m_dir;
    QString m_sentence;
};

void tst_GeoPositionForward::initTestCase()
{
    const QStringList lines = gpsbabelNmea({ Where }, m_dir.path());
    QCOMPARE(lines.size(), 1);
    m_sentence = lines.first().trimmed();
}

void tst_GeoPositionForward::validity_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");

    const QString good = QStringLiteral("http://127.0.0.1:9/in?pos=");
    QTest::newRow("2 s") << "2" << good << true;
    QTest::newRow("https, a day") << "86400"
                                  << "https://example.org/in" << true;
    QTest::newRow("1 s") << "1" << good << false;
    QTest::newRow("letters") << "ten" << good << false;
    QTest::newRow("more than a day") << "86401" << good << false;
    QTest::newRow("empty url") << "5"
                               << "" << false;
    QTest::newRow("no scheme") << "5"
                               << "127.0.0.1/in" << false;
    QTest::newRow("file") << "5"
                          << "file:///tmp/in" << false;
    QTest::newRow("no host") << "5"
                             << "http://" << false;
    // The sentence would land in the fragment, which is never sent.
    QTest::newRow("fragment") << "5"
                              << "http://127.0.0.1:9/in#pos=" << false;
}

void tst_GeoPositionForward::validity()
{
    QFETCH(QString, interval);
    QFETCH(QString, url);
    QFETCH(bool, valid);

    NetworkGeoPosition source(QStringLiteral("Net"), QStringLiteral("2"),
                              QStringLiteral("http://127.0.0.1:9/"), &m_manager, QString());
    GeoPositionForward forward(QStringLiteral("Fwd"), &source, interval, url, &m_manager);
    QCOMPARE(forward.isValid(), valid);
    QCOMPARE(forward.enableForwarding(), valid);
    QCOMPARE(forward.isEnabled(), valid);
    // The info keeps the address as typed.
    QCOMPARE(forward.info(), QStringLiteral("Net to %1 (%2 s)").arg(url).arg(interval.toInt()));
}

// The receiver gets one request per interval, and gpsbabel reads the source's position in it.
void tst_GeoPositionForward::sendsTheSourcesSentence()
{
    auto source = startedSource(m_sentence.toLatin1() + "\r\n");
    QVERIFY(source);
    QSignalSpy fix(source.get(), &AbstractGeoPosition::gotFix);
    QVERIFY(fix.wait(WaitMs));

    HttpPositionServer receiver;
    QUrl url = receiver.url();
    url.setQuery(QStringLiteral("pos="));
    auto fwd = forward(source.get(), url);
    QSignalSpy errors(fwd.get(), &GeoPositionForward::error);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(fwd->enableForwarding());
    QCOMPARE(receiver.requests(), 0); // the first goes one interval after enabling
    QTRY_VERIFY_WITH_TIMEOUT(receiver.requests() >= 3, WaitMs);
    // One per interval, never sooner (timers may fire a little early).
    QVERIFY2(clock.elapsed() >= 3 * 2000 * 95 / 100, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(errors.isEmpty());

    const QByteArray target = receiver.targets().first();
    QVERIFY2(target.startsWith("/position?pos=$GPRMC,"), target.constData());
    const QString sentence = QString::fromLatin1(target.mid(target.indexOf('$')));
    const auto positions = positionsByGpsbabel({ sentence });
    QCOMPARE(positions.size(), 1);
    QCOMPARE(positions.first().first, Where.latitude);
    QCOMPARE(positions.first().second, Where.longitude);

    QVERIFY(fwd->disableForwarding());
    QVERIFY(fwd->disableForwarding());
    QVERIFY(!fwd->isEnabled());
}

void tst_GeoPositionForward::sourceWithoutFixSendsTheBareAddress()
{
    auto source = startedSource("MSG,no fix yet\r\n");
    QVERIFY(source);
    HttpPositionServer receiver;
    auto fwd = forward(source.get(), receiver.url());
    QVERIFY(fwd->enableForwarding());
    QTRY_VERIFY_WITH_TIMEOUT(receiver.requests() >= 1, WaitMs);
    QCOMPARE(receiver.targets().first(), QByteArray("/position"));
}

// A server that never answers: each request is given up at the next tick and reported, so
// there is never more than one out and no burst comes when the server recovers.
void tst_GeoPositionForward::deadServerHasOneRequestOut()
{
    auto source = startedSource(m_sentence.toLatin1() + "\r\n");
    QVERIFY(source);
    HttpPositionServer receiver;
    receiver.setAnswer({ 200, QByteArray(), 0, true });
    auto fwd = forward(source.get(), receiver.url());
    QSignalSpy errors(fwd.get(), &GeoPositionForward::error);
    QVERIFY(fwd->enableForwarding());
    QTRY_VERIFY_WITH_TIMEOUT(receiver.requests() >= 3, 60000);
    // The second request given up says nothing new.
    QCOMPARE(errors.count(), 1);
    QVERIFY(fwd->errorString().startsWith(QLatin1String("No answer from ")));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.open() <= 1, WaitMs);
    QVERIFY(receiver.maxOpen() <= 2);
    QCOMPARE(fwd->errorCode(), 0);
    QVERIFY(fwd->isEnabled());

    receiver.setAnswer({ 200, QByteArray("ok") });
    const int before = receiver.requests();
    const int errorsBefore = errors.count();
    QTRY_VERIFY_WITH_TIMEOUT(receiver.requests() >= before + 2, WaitMs);
    // One request per tick: at most the one given up at the first tick after the change.
    QVERIFY(errors.count() <= errorsBefore + 1);
    QVERIFY(receiver.requests() <= before + 3);
}

void tst_GeoPositionForward::failedRequestKeepsForwarding()
{
    auto source = startedSource(m_sentence.toLatin1() + "\r\n");
    QVERIFY(source);
    HttpPositionServer receiver;
    receiver.setAnswer({ 500, QByteArray("broken") });
    auto fwd = forward(source.get(), receiver.url());
    QSignalSpy errors(fwd.get(), &GeoPositionForward::error);
    QVERIFY(fwd->enableForwarding());
    QVERIFY(errors.wait(WaitMs));
    QVERIFY(!fwd->errorString().isEmpty());
    QVERIFY(fwd->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(receiver.requests() >= 2, WaitMs);
}

// Offline, every request fails alike: that is said once, and again only when the failure
// changes, after a request that succeeded or after enabling the forward anew.
void tst_GeoPositionForward::failuresSaidOnce_data()
{
    QTest::addColumn<QList<Phase>>("phases");
    // The source has a new position at every request.
    QTest::addColumn<bool>("moving");

    QTest::newRow("connection refused") << QList<Phase> { { Receiver::Refusing, 1 } } << false;
    QTest::newRow("refused, then a server error")
        << QList<Phase> { { Receiver::Refusing, 1 }, { Receiver::Failing, 2 } } << false;
    QTest::newRow("server error, then no answer")
        << QList<Phase> { { Receiver::Failing, 1 }, { Receiver::Hanging, 2 } } << false;
    QTest::newRow("refused, a success, refused") << QList<Phase> {
        { Receiver::Refusing, 1 }, { Receiver::Answering, 1 }, { Receiver::Refusing, 2 }
    } << false;
    QTest::newRow("server error, a success, server error") << QList<Phase> {
        { Receiver::Failing, 1 }, { Receiver::Answering, 1 }, { Receiver::Failing, 2 }
    } << false;
    QTest::newRow("refused, enabled anew")
        << QList<Phase> { { Receiver::Refusing, 1 }, { Receiver::Refusing, 2, true } } << false;
    // The address requested changes with the sentence; the failure does not.
    QTest::newRow("server error while the source moves")
        << QList<Phase> { { Receiver::Failing, 1 } } << true;
}

void tst_GeoPositionForward::failuresSaidOnce()
{
    QFETCH(QList<Phase>, phases);
    QFETCH(bool, moving);

    LineSource source(QStringLiteral("Lines"));
    QVERIFY(source.start());
    const QDateTime start = QDateTime::currentDateTimeUtc();
    int moves = 0;
    const auto move = [&] {
        source.parseNmea(RmcSentence(Where.latitude + moves * 0.001, Where.longitude, 1.0f, 90.0f,
                                     start.addSecs(moves))
                             .toText());
        ++moves;
    };
    move();
    HttpPositionServer receiver;
    // The forward's own, whose finished replies count its requests, even those refused.
    QNetworkAccessManager manager;
    int finished = 0;
    connect(&manager, &QNetworkAccessManager::finished, &source, [&] {
        ++finished;
        if (moving)
            move();
    });
    GeoPositionForward fwd(QStringLiteral("Fwd"), &source, QStringLiteral("2"),
                           receiver.url().toString(), &manager);
    QSignalSpy errors(&fwd, &GeoPositionForward::error);
    QVERIFY(fwd.enableForwarding());
    for (const Phase &phase : phases) {
        QVERIFY(setReceiver(&receiver, phase.receiver));
        if (phase.reenabled) {
            QVERIFY(fwd.disableForwarding());
            QVERIFY(fwd.enableForwarding());
        }
        const int before = finished;
        QTRY_VERIFY_WITH_TIMEOUT(finished >= before + 3, WaitMs);
        QCOMPARE(errors.count(), phase.notices);
        QVERIFY(fwd.isEnabled());
    }
    QVERIFY(!fwd.errorString().contains(QLatin1String("GPRMC")));
}

void tst_GeoPositionForward::enablingTwiceKeepsTheTimer()
{
    auto source = startedSource(m_sentence.toLatin1() + "\r\n");
    QVERIFY(source);
    HttpPositionServer receiver;
    auto fwd = forward(source.get(), receiver.url());
    QVERIFY(fwd->enableForwarding());
    QVERIFY(fwd->enableForwarding());
    QTRY_VERIFY_WITH_TIMEOUT(receiver.requests() >= 1, WaitMs);
}

void tst_GeoPositionForward::sourceDestroyed()
{
    auto source = startedSource(m_sentence.toLatin1() + "\r\n");
    QVERIFY(source);
    HttpPositionServer receiver;
    auto fwd = forward(source.get(), receiver.url());
    QSignalSpy errors(fwd.get(), &GeoPositionForward::error);
    QVERIFY(fwd->enableForwarding());
    source.reset();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(fwd->errorCode(), int(GeoPositionForward::SourceDestroyed));
    QCOMPARE(fwd->errorString(), QStringLiteral("GPS source was destroyed."));
    QVERIFY(!fwd->isEnabled());
    QVERIFY(!fwd->isValid());
    QVERIFY(!fwd->enableForwarding());
}

QTEST_MAIN(tst_GeoPositionForward)
#include "tst_geopositionforward.moc"
