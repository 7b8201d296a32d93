#include "geo/callqueue.h"
#include "geo/workerthread.h"

#include "tests/common/rununtil.h"

#include <QTest>
#include <QThread>

#include <vector>

class TestCallQueue : public QObject
{
    Q_OBJECT

private slots:
    void runsInOrderOnTheQueuesThread();
    void neverInsideThePost();
    void heldCallsWaitForTheLeftOverRun();
};

// Calls posted from another thread run on the queue's thread, one per event, in the order
// posted, with what they captured.
void TestCallQueue::runsInOrderOnTheQueuesThread()
{
    CallQueue queue;
    std::vector<int> ran;
    bool elsewhere = false;
    QThread *poster = QThread::create([&queue, &ran, &elsewhere] {
        for (int i = 0; i < 100; ++i) {
            const std::vector<int> value { i };
            queue.post([&ran, &elsewhere, value] {
                elsewhere |= QThread::currentThread() != QCoreApplication::instance()->thread();
                ran.push_back(value.front());
            });
        }
    });
    poster->start();
    QVERIFY(runUntil([&ran] { return ran.size() == 100; }, 10000));
    poster->wait();
    delete poster;
    QVERIFY(!elsewhere);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(ran.at(i), i);
}

// Also posted on its own thread, a call runs later, as a queued signal's slot would.
void TestCallQueue::neverInsideThePost()
{
    CallQueue queue;
    int calls = 0;
    queue.post([&calls] { ++calls; });
    QCOMPARE(calls, 0);
    QVERIFY(runUntil([&calls] { return calls == 1; }, 10000));
}

// Held, the queue runs nothing from its loop; the run of what is left carries out the calls
// posted to run at a stop, in order, drops the others, and lets the loop run calls again.
void TestCallQueue::heldCallsWaitForTheLeftOverRun()
{
    CallQueue queue;
    QStringList ran;
    queue.post([&ran] { ran.append(QStringLiteral("save")); }, CallQueue::OnStop::Run);
    queue.post([&ran] { ran.append(QStringLiteral("fetch")); }, CallQueue::OnStop::Drop);
    queue.post([&ran] { ran.append(QStringLiteral("export")); }, CallQueue::OnStop::Run);
    queue.hold();
    bool reached = false;
    QMetaObject::invokeMethod(
        &queue, [&reached] { reached = true; }, Qt::QueuedConnection);
    QVERIFY(runUntil([&reached] { return reached; }, 10000));
    QVERIFY(ran.isEmpty());
    queue.runLeftOver();
    QCOMPARE(ran, QStringList({ QStringLiteral("save"), QStringLiteral("export") }));
    queue.post([&ran] { ran.append(QStringLiteral("later")); });
    QVERIFY(runUntil([&ran] { return ran.size() == 3; }, 10000));
}

QTEST_GUILESS_MAIN(TestCallQueue)
#include "tst_callqueue.moc"
