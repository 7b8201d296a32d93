// The screen-saver layer against a session bus of its own (dbus-daemon), with and without a
// freedesktop ScreenSaver service on it.

#include "app/screensaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

// Stands in for the desktop's screen saver: hands out cookies and records what it was told.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList applications;
    QList<uint> inhibited;

public slots:
    uint Inhibit(const QString &application, const QString &)
    {
        applications << application;
        inhibited << m_nextCookie;
        return m_nextCookie++;
    }
    void UnInhibit(uint cookie) { inhibited.removeAll(cookie); }

private:
    uint m_nextCookie = 41;
};

class tst_ScreenSaver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void remembersTheChoiceWithoutService();
    void inhibitsThroughTheService();

private:
    QProcess m_bus;
};

void tst_ScreenSaver::initTestCase()
{
    m_bus.start(QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address") });
    QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is missing (bash scripts/install-deps.sh)");
    QVERIFY(m_bus.waitForReadyRead());
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Before the first use of the session bus in this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void tst_ScreenSaver::cleanupTestCase()
{
    m_bus.terminate();
    m_bus.waitForFinished();
}

void tst_ScreenSaver::remembersTheChoiceWithoutService()
{
    ScreenSaver screenSaver;
    QVERIFY(!screenSaver.screenSaverInhibited());
    screenSaver.setScreenSaverInhibited(true);
    QVERIFY(screenSaver.screenSaverInhibited());
    QVERIFY(!screenSaver.heldByService());
    screenSaver.setScreenSaverInhibited(false);
    QVERIFY(!screenSaver.screenSaverInhibited());
}

void tst_ScreenSaver::inhibitsThroughTheService()
{
    FakeScreenSaver service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &service,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    {
        ScreenSaver screenSaver;
        screenSaver.setScreenSaverInhibited(true);
        screenSaver.setScreenSaverInhibited(true);
        QVERIFY(screenSaver.screenSaverInhibited());
        QVERIFY(screenSaver.heldByService());
        QCOMPARE(service.applications, QStringList { QStringLiteral("Zorvi") });
        QCOMPARE(service.inhibited, QList<uint> { 41 });
        screenSaver.setScreenSaverInhibited(false);
        QVERIFY(service.inhibited.isEmpty());

        screenSaver.setScreenSaverInhibited(true);
        QCOMPARE(service.inhibited, QList<uint> { 42 });
    }
    // A held inhibition ends with the application.
    QVERIFY(service.inhibited.isEmpty());
    bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
}

QTEST_GUILESS_MAIN(tst_ScreenSaver)
#include "tst_screensaver.moc"
