// The screen-saver layer against a session bus of its own (dbus-daemon), with and without a
// freedesktop ScreenSaver service on it.

#include "app/screensaver.h"

#include "geo/workerthread.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTest>

#include <memory>
#include <mutex>

// Stands in for the desktop's screen saver: hands out cookies and records what it was told. It
// runs on a thread and a bus connection of its own, as a separate process would.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    // Copies made under the lock: a shared list would be changed in place by the bus thread
    // once the caller's copy is gone, with no lock between the caller's reads and that change.
    QStringList applications() const
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        QStringList copy = m_applications;
        copy.detach();
        return copy;
    }
    QList<uint> inhibited() const
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        QList<uint> copy = m_inhibited;
        copy.detach();
        return copy;
    }

public slots:
    uint Inhibit(const QString &application, const QString &)
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_applications << application;
        m_inhibited << m_nextCookie;
        return m_nextCookie++;
    }
    void UnInhibit(uint cookie)
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_inhibited.removeAll(cookie);
    }

private:
    // Of the standard library, whose hand-overs ThreadSanitizer sees.
    mutable std::mutex m_mutex;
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
    auto service = std::make_unique<FakeScreenSaver>();
    WorkerThread serviceThread(QStringLiteral("screen saver"));
    serviceThread.start(service.get(), WorkerThread::Ownership::NotOwned);
    QDBusConnection bus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("screensaver"));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), service.get(),
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    {
        ScreenSaver screenSaver;
        screenSaver.setScreenSaverInhibited(true);
        screenSaver.setScreenSaverInhibited(true);
        QVERIFY(screenSaver.screenSaverInhibited());
        QTRY_VERIFY(screenSaver.heldByService());
        QCOMPARE(service->applications(), QStringList { QStringLiteral("Zorvi") });
        QCOMPARE(service->inhibited(), QList<uint> { 41 });
        screenSaver.setScreenSaverInhibited(false);
        QTRY_VERIFY(service->inhibited().isEmpty());

        screenSaver.setScreenSaverInhibited(true);
    }
    // An inhibition ends with the application, even one still being granted.
    QTRY_VERIFY(service->inhibited().isEmpty());
    QCOMPARE(service->applications().size(), 2);

    {
        // Switched off and on again before the service answered: one inhibition at a time.
        ScreenSaver screenSaver;
        screenSaver.setScreenSaverInhibited(true);
        screenSaver.setScreenSaverInhibited(false);
        QTRY_COMPARE(service->applications().size(), 3);
        QTRY_VERIFY(service->inhibited().isEmpty());
        QVERIFY(!screenSaver.heldByService());
        screenSaver.setScreenSaverInhibited(true);
        screenSaver.setScreenSaverInhibited(false);
        screenSaver.setScreenSaverInhibited(true);
        QTRY_VERIFY(screenSaver.heldByService());
        QCOMPARE(service->applications().size(), 4);
        QCOMPARE(service->inhibited(), QList<uint> { 44 });
    }
    QTRY_VERIFY(service->inhibited().isEmpty());
    bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    // The service goes first: the bus's thread reads it while it tears the connection down.
    serviceThread.stop();
    service.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("screensaver"));
}

QTEST_GUILESS_MAIN(tst_ScreenSaver)
#include "tst_screensaver.moc"
