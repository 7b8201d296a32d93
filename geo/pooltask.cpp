#include "geo/pooltask.h"

#include "geo/threadhandover.h"

#include <QRunnable>
#include <QThreadPool>

class PoolTaskBase::Runnable : public QRunnable
{
public:
    Runnable(PoolTaskBase *task, std::function<void()> body)
        : m_task(task)
        , m_body(std::move(body))
    { }

    void run() override
    {
        takeOver(this);
        m_body();
        m_task->markFinished();
    }

private:
    PoolTaskBase *m_task;
    std::function<void()> m_body;
};

PoolTaskBase::PoolTaskBase(QObject *parent)
    : QObject(parent)
{ }

void PoolTaskBase::start(std::function<void()> body)
{
    m_started = true;
    m_runnable = new Runnable(this, std::move(body));
    // The pool takes the runnable under a lock of Qt's.
    handOver(m_runnable);
    QThreadPool::globalInstance()->start(m_runnable);
}

// The lock keeps the function from finishing meanwhile, so the runnable is still there, queued
// or under way.
void PoolTaskBase::takeBackOrWait()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started || m_finished)
            return;
        if (QThreadPool::globalInstance()->tryTake(m_runnable)) {
            delete m_runnable;
            m_started = false;
            return;
        }
    }
    waitForFinished();
}

void PoolTaskBase::waitForFinished()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finishedChanged.wait(lock, [this] { return m_finished || !m_started; });
}

// The signal goes out before the flag: once the flag is set, a waiting destructor may delete
// the task.
void PoolTaskBase::markFinished()
{
    emit finished();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_finishedChanged.notify_all();
}
