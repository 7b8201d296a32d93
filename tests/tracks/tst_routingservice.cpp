// The routing service's settings and its proxy, against the loopback OSRM-style server; the
// calculations themselves are tested through the route list (tst_routemanager).

#include "tests/tracks/osrmtestserver.h"
#include "tracks/routingservice.h"

#include <QGeoCoordinate>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int WaitMs = 120000;
const QList<QGeoCoordinate> Waypoints { QGeoCoordinate(60.17, 24.94),
                                        QGeoCoordinate(60.18, 24.96) };
// A host that no resolver knows: only a proxy can reach it.
const QString UnknownHost = QStringLiteral("http://routing.invalid/ok/route/v1/driving/");

} // namespace

class tst_RoutingService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsItsGroup_data();
    void readsItsGroup();
    void requestsTakeTheProgramsProxy();

private:
    OsrmTestServer m_osrm;
};

void tst_RoutingService::initTestCase()
{
    QVERIFY(m_osrm.start());
}

void tst_RoutingService::readsItsGroup_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("available");

    QTest::newRow("empty group") << QVariantMap() << "osm" << 30000 << true;
    QTest::newRow("timeout of one second")
        << QVariantMap { { QStringLiteral("timeout"), QStringLiteral("1") } } << "osm" << 1000
        << true;
    for (const char *bad : { "0", "-5", "soon", "" }) {
        QTest::newRow(qPrintable(QStringLiteral("timeout \"%1\"").arg(QLatin1String(bad))))
            << QVariantMap { { QStringLiteral("timeout"), QString::fromLatin1(bad) } } << "osm"
            << 30000 << true;
    }
    QTest::newRow("blank provider")
        << QVariantMap { { QStringLiteral("provider"), QStringLiteral(" ") } } << "osm" << 30000
        << true;
    QTest::newRow("nokia without credentials")
        << QVariantMap { { QStringLiteral("provider"), QStringLiteral("nokia") } } << "nokia"
        << 30000 << false;
    QTest::newRow("a provider that does not exist")
        << QVariantMap { { QStringLiteral("provider"), QStringLiteral("nowhere") } } << "nowhere"
        << 30000 << false;
}

// Unusable values fall back to the defaults; a provider without routing refuses every request
// and says so after the call.
void tst_RoutingService::readsItsGroup()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, provider);
    QFETCH(int, timeoutMs);
    QFETCH(bool, available);

    RoutingService service(settings);
    QCOMPARE(service.providerName(), provider);
    QCOMPARE(service.timeoutMs(), timeoutMs);
    QCOMPARE(service.isAvailable(), available);
    if (available)
        return;
    QSignalSpy failed(&service, &RoutingService::calculationFailed);
    QVERIFY(!service.calculate(Waypoints));
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("no routing service \"%1\"").arg(provider));
}

// The program's proxy, also one set after the start, carries the provider's requests: the
// server, acting as the proxy, gets the absolute URL of a host that does not resolve.
void tst_RoutingService::requestsTakeTheProgramsProxy()
{
    QNetworkAccessManager program;
    RoutingService service(
        { { QStringLiteral("osm.routing.host"), UnknownHost }, { QStringLiteral("timeout"), 60 } },
        &program);
    QSignalSpy found(&service, &RoutingService::routeFound);
    QSignalSpy failed(&service, &RoutingService::calculationFailed);

    program.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_osrm.port()));
    QVERIFY(service.calculate(Waypoints));
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, WaitMs);
    QCOMPARE(failed.count(), 0);
    QVERIFY(m_osrm.requests()
                .constLast()
                .value(QStringLiteral("target"))
                .toString()
                .startsWith(UnknownHost));

    program.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(service.calculate(Waypoints));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, WaitMs);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("host routing.invalid not found"));
    QCOMPARE(found.count(), 1);
    QCOMPARE(service.pendingCount(), 0);
}

QTEST_MAIN(tst_RoutingService)
#include "tst_routingservice.moc"
