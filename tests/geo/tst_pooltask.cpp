#include "geo/pooltask.h"

#include "tests/common/rununtil.h"

#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

class TestPoolTask : public QObject
{
    Q_OBJECT

private slots:
    void answersThroughTheEventLoop();
    void deletingWaitsForTheWork();
    void deletedBeforeThePoolTookItNeverRuns();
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
    std::atomic<bool> started { false };
    std::atomic<bool> deleting { false };
    std::atomic<bool> returned { false };
    auto task = std::make_unique<PoolTask<int>>(
        [&started, &deleting, &returned] {
            started = true;
            while (!deleting)
                QThread::yieldCurrentThread();
            returned = true;
            return 1;
        },
        nullptr);
    task->start();
    while (!started)
        QThread::yieldCurrentThread();
    deleting = true;
    task.reset();
    QVERIFY(returned);
}

// With every pool thread busy, a task deleted meanwhile is taken back: its deletion does not
// wait for a thread to come free.
void TestPoolTask::deletedBeforeThePoolTookItNeverRuns()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    std::atomic<int> busy { 0 };
    std::atomic<bool> free { false };
    std::vector<std::unique_ptr<PoolTask<int>>> blockers;
    for (int i = 0; i < pool->maxThreadCount(); ++i) {
        blockers.push_back(std::make_unique<PoolTask<int>>(
            [&busy, &free] {
                ++busy;
                while (!free)
                    QThread::yieldCurrentThread();
                return 0;
            },
            nullptr));
        blockers.back()->start();
    }
    while (busy < pool->maxThreadCount())
        QThread::yieldCurrentThread();
    std::atomic<bool> ran { false };
    auto task = std::make_unique<PoolTask<int>>(
        [&ran] {
            ran = true;
            return 1;
        },
        nullptr);
    task->start();
    task.reset();
    free = true;
    blockers.clear();
    QVERIFY(!ran);
}

// Waiting for a task never started returns at once (a wrong wait hangs here), and neither the
// wait nor the task's end runs the work or answers.
void TestPoolTask::neverStartedIsNoWait()
{
    std::atomic<bool> ran { false };
    int answers = 0;
    {
        PoolTask<int> task(
            [&ran] {
                ran = true;
                return 1;
            },
            nullptr);
        connect(&task, &PoolTaskBase::finished, this, [&answers] { ++answers; });
        task.waitForFinished();
        QCoreApplication::processEvents();
        QVERIFY(!ran);
        QCOMPARE(answers, 0);
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    QCOMPARE(answers, 0);
}

QTEST_GUILESS_MAIN(TestPoolTask)
#include "tst_pooltask.moc"
