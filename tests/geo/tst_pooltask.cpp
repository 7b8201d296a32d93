#include "geo/pooltask.h"

#include "tests/common/rununtil.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

class TestPoolTask : public QObject
{
    Q_OBJECT

private slots:
    void answersThroughTheEventLoop();
    void deletingWaitsForTheWork();
    void neverStartedIsNoWait();
};

// The work runs on a pool thread with its own copy of the input; its answer arrives on the
// thread that made the task, never inside start().
void TestPoolTask::answersThroughTheEventLoop()
{
    QString input = QStringLiteral("tile");
    Qt::HANDLE worker = nullptr;
    PoolTask<QString> task(
        [input, &worker] {
            worker = QThread::currentThreadId();
            return input + input;
        },
        nullptr);
    input.clear();
    int answers = 0;
    Qt::HANDLE answeredOn = nullptr;
    connect(&task, &PoolTaskBase::finished, this, [&answers, &answeredOn] {
        ++answers;
        answeredOn = QThread::currentThreadId();
    });
    task.start();
    task.waitForFinished();
    QCOMPARE(answers, 0);
    QVERIFY(runUntil([&answers] { return answers == 1; }, 10000));
    QCOMPARE(answeredOn, QThread::currentThreadId());
    QCOMPARE(task.result(), QStringLiteral("tiletile"));
    QVERIFY(worker != QThread::currentThreadId());
}

// A task deleted while its work runs waits for it: the work writes its answer into the task.
void TestPoolTask::deletingWaitsForTheWork()
{
    std::atomic<bool> deleting { false };
    std::atomic<bool> returned { false };
    auto task = std::make_unique<PoolTask<int>>(
        [&deleting, &returned] {
            while (!deleting)
                QThread::yieldCurrentThread();
            returned = true;
            return 1;
        },
        nullptr);
    task->start();
    deleting = true;
    task.reset();
    QVERIFY(returned);
}

void TestPoolTask::neverStartedIsNoWait()
{
    PoolTask<int> task([] { return 1; }, nullptr);
    task.waitForFinished();
}

QTEST_GUILESS_MAIN(TestPoolTask)
#include "tst_pooltask.moc"
