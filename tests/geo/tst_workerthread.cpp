#include "geo/callqueue.h"
#include "geo/workerthread.h"

#include <QTest>

#include <atomic>

namespace {

// Tells on which thread it was deleted.
class Worker : public QObject
{
public:
    explicit Worker(std::atomic<QThread *> *deletedOn)
        : m_deletedOn(deletedOn)
    { }
    ~Worker() override { *m_deletedOn = QThread::currentThread(); }

private:
    std::atomic<QThread *> *m_deletedOn;
};

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void ownedWorkerGoesOnItsThread();
    void workerNotOwnedStaysAndRunsAgain();
};

void TestWorkerThread::ownedWorkerGoesOnItsThread()
{
    std::atomic<QThread *> deletedOn { nullptr };
    WorkerThread thread(QStringLiteral("test worker"));
    auto *worker = new Worker(&deletedOn);
    thread.start(worker, WorkerThread::Ownership::Owned);
    QCOMPARE(worker->thread(), &thread);
    thread.stop();
    QCOMPARE(deletedOn.load(), &thread);
    QVERIFY(!thread.isRunning());
}

// A worker that is not owned survives the stop and takes work again after a new start.
void TestWorkerThread::workerNotOwnedStaysAndRunsAgain()
{
    std::atomic<QThread *> deletedOn { nullptr };
    Worker worker(&deletedOn);
    WorkerThread thread(QStringLiteral("test worker"));
    auto *calls = new CallQueue(&worker);
    for (int run = 0; run < 2; ++run) {
        thread.start(&worker, WorkerThread::Ownership::NotOwned);
        std::atomic<QThread *> ranOn { nullptr };
        calls->post([&ranOn] { ranOn = QThread::currentThread(); });
        while (!ranOn)
            QThread::yieldCurrentThread();
        QCOMPARE(ranOn.load(), &thread);
        thread.stop();
    }
    QCOMPARE(deletedOn.load(), nullptr);
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_workerthread.moc"
