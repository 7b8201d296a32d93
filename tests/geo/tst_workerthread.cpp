#include "geo/workerthread.h"

#include "tests/common/rununtil.h"

#include <QTest>

#include <atomic>
#include <utility>

namespace {

constexpr int WaitMs = 10000;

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

// Whatever was posted to this thread before has been delivered.
bool deliverPosted()
{
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return runUntil([&reached] { return reached; }, WaitMs);
}

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void ownedWorkerGoesOnItsThread();
    void workerNotOwnedStaysAndRunsAgain();
    void answersInOrderOnTheOwnersThread();
    void stopCarriesOutOnlyWhatMustNotBeLost_data();
    void stopCarriesOutOnlyWhatMustNotBeLost();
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

// A worker that is not owned survives the stop and takes work again after a new start, which
// lowers the cancel flag the stop raised.
void TestWorkerThread::workerNotOwnedStaysAndRunsAgain()
{
    std::atomic<QThread *> deletedOn { nullptr };
    Worker worker(&deletedOn);
    WorkerThread thread(QStringLiteral("test worker"));
    const std::atomic<bool> *cancelled = thread.cancelFlag();
    for (int run = 0; run < 2; ++run) {
        thread.start(&worker, WorkerThread::Ownership::NotOwned);
        QThread *ranOn = nullptr;
        bool cancelledThen = true;
        thread.request(
            [cancelled] { return std::make_pair(QThread::currentThread(), cancelled->load()); },
            [&ranOn, &cancelledThen](const std::pair<QThread *, bool> &answer) {
                ranOn = answer.first;
                cancelledThen = answer.second;
            },
            WorkerThread::OnStop::Drop);
        QVERIFY(runUntil([&ranOn] { return ranOn != nullptr; }, WaitMs));
        QCOMPARE(ranOn, &thread);
        QVERIFY(!cancelledThen);
        thread.stop();
        QVERIFY(cancelled->load());
        QCOMPARE(worker.thread(), QThread::currentThread());
    }
    QCOMPARE(deletedOn.load(), nullptr);
}

// Requests run on the thread in the order asked, each with what it captured; the answers come
// on the thread that asked, in the same order, never inside the call that asked.
void TestWorkerThread::answersInOrderOnTheOwnersThread()
{
    std::atomic<QThread *> deletedOn { nullptr };
    WorkerThread thread(QStringLiteral("test worker"));
    thread.start(new Worker(&deletedOn), WorkerThread::Ownership::Owned);
    QList<int> answers;
    bool allOnTheThread = true;
    bool allTakenHere = true;
    for (int i = 0; i < 50; ++i) {
        const QList<int> input { i };
        thread.request(
            [input, &thread] {
                return std::make_pair(input.first(), QThread::currentThread() == &thread);
            },
            [&](const std::pair<int, bool> &answer) {
                answers.append(answer.first);
                allOnTheThread &= answer.second;
                allTakenHere &= QThread::currentThread() == QCoreApplication::instance()->thread();
            },
            WorkerThread::OnStop::Drop);
        QVERIFY(answers.isEmpty());
    }
    QVERIFY(runUntil([&answers] { return answers.size() == 50; }, WaitMs));
    QVERIFY(allOnTheThread);
    QVERIFY(allTakenHere);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(answers.at(i), i);
}

void TestWorkerThread::stopCarriesOutOnlyWhatMustNotBeLost_data()
{
    QTest::addColumn<bool>("deliver");

    QTest::newRow("answers dropped") << false;
    QTest::newRow("answers taken before the stop returns") << true;
}

// The stop raises the cancel flag for the request under way, starts no other in the loop, carries
// out those still queued that must not be lost, in order, and drops the others; their answers
// are dropped, or taken before the stop returns when the owner asks.
void TestWorkerThread::stopCarriesOutOnlyWhatMustNotBeLost()
{
    QFETCH(bool, deliver);

    std::atomic<QThread *> deletedOn { nullptr };
    WorkerThread thread(QStringLiteral("test worker"));
    thread.start(new Worker(&deletedOn), WorkerThread::Ownership::Owned);
    const std::atomic<bool> *cancelled = thread.cancelFlag();
    // Written on the thread only; read here after the join.
    QStringList ran;
    int answers = 0;
    std::atomic<bool> underWay { false };
    const auto count = [&answers](const QString &) { ++answers; };
    const auto step = [&ran](const QString &name) {
        return [&ran, name] {
            ran.append(name);
            return name;
        };
    };
    thread.request(
        [&ran, &underWay, cancelled] {
            underWay = true;
            while (!*cancelled)
                QThread::yieldCurrentThread();
            ran.append(QStringLiteral("under way"));
            return QString();
        },
        count, WorkerThread::OnStop::Drop);
    while (!underWay)
        QThread::yieldCurrentThread();
    thread.request(step(QStringLiteral("save")), count, WorkerThread::OnStop::Run);
    thread.request(step(QStringLiteral("fetch")), count, WorkerThread::OnStop::Drop);
    thread.request(step(QStringLiteral("export")), count, WorkerThread::OnStop::Run);
    thread.stop(deliver ? WorkerThread::Answers::Deliver : WorkerThread::Answers::Drop);
    const int answersAtStop = deliver ? 3 : 0;
    QCOMPARE(answers, answersAtStop);
    QCOMPARE(ran,
             QStringList({ QStringLiteral("under way"), QStringLiteral("save"),
                           QStringLiteral("export") }));
    QCOMPARE(deletedOn.load(), &thread);
    QVERIFY(deliverPosted());
    QCOMPARE(answers, answersAtStop);
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_workerthread.moc"
