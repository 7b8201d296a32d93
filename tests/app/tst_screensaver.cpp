// The screen-saver layer against a session bus of its own (dbus-daemon), with and without a
// freedesktop ScreenSaver service on it.

#include "app/screensaver.h"

#include <QDBusConnection>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>

// Stands in for the desktop's screen saver: hands out cookies and records what it was told. It
// runs on a thread and a bus connection of its own, as a separate process would.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList applications() const
    {
        QMutexLocker locker(&m_mutex);
        return m_applications;
    }
    QList<uint> inhibited() const
    {
        QMutexLocker locker(&m_mutex);
        return m_inhibited;
    }

public slots:
    uint Inhibit(const QString &application, const QString &)
    {
        QMutexLocker locker(&m_mutex);
        m_applications << application;
        m_inhibited << m_nextCookie;
        return m_nextCookie++;
    }
    void UnInhibit(uint cookie)
    {
        QMutexLocker locker(&m_mutex);
        m_inhibited.removeAll(cookie);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_applications;
    QList<uint> m_inhibited;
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
    QThread serviceThread;
    service.moveToThread(&serviceThread);
    serviceThread.start();
    QDBusConnection bus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("screensaver"));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &service,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    {
        ScreenSaver screenSaver;
        screenSaver.setScreenSaverInhibited(true);
        screenSaver.setScreenSaverInhibited(true);
        QVERIFY(screenSaver.screenSaverInhibited());
        QTRY_VERIFY(screenSaver.heldByService());
        QCOMPARE(service.applications(), QStringList { QStringLiteral("Zorvi") });
        QCOMPARE(service.inhibited(), QList<uint> { 41 });
        screenSaver.setScreenSaverInhibited(false);
        QTRY_VERIFY(service.inhibited().isEmpty());

        screenSaver.setScreenSaverInhibited(true);
    }
    // An inhibition ends with the application, even one still being granted.
    QTRY_VERIFY(service.inhibited().isEmpty());
    QCOMPARE(service.applications().size(), 2);

    {
        // Switched off and on again before the service answered: one inhibition at a time.
        ScreenSaver screenSaver;
        screenSaver.setScreenSaverInhibited(true);
        screenSaver.setScreenSaverInhibited(false);
        QTRY_COMPARE(service.applications().size(), 3);
        QTRY_VERIFY(service.inhibited().isEmpty());
        QVERIFY(!screenSaver.heldByService());
        screenSaver.setScreenSaverInhibited(true);
        screenSaver.setScreenSaverInhibited(false);
        screenSaver.setScreenSaverInhibited(true);
        QTRY_VERIFY(screenSaver.heldByService());
        QCOMPARE(service.applications().size(), 4);
        QCOMPARE(service.inhibited(), QList<uint> { 44 });
    }
    QTRY_VERIFY(service.inhibited().isEmpty());
    bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("screensaver"));
    serviceThread.quit();
    serviceThread.wait();
}

QTEST_GUILESS_MAIN(tst_ScreenSaver)
#include "tst_screensaver.moc"
