#ifndef POOLTASK_H
#define POOLTASK_H

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// A function run once on the global thread pool, its result handed back to the thread that
// made the task. finished() comes there through the event loop, never inside the call that
// started the task; waitForFinished() blocks until the function has returned. A task deleted
// before the pool took it up is taken back and never runs; one under way is waited for.
//
// Qt's pool and event queue pass work between threads under locks inside Qt that
// ThreadSanitizer cannot see; the function and its result cross under hand-overs of ours
// instead, so that the sanitizer checks what the function itself touches.
class PoolTaskBase : public QObject
{
    Q_OBJECT

public:
    // Returns at once for a task never started.
    void waitForFinished();

signals:
    void finished();

protected:
    explicit PoolTaskBase(QObject *parent);
    // Runs body on the pool; the task must outlive it (the derived destructor waits).
    void start(std::function<void()> body);
    void takeBackOrWait();

    mutable std::mutex m_mutex;

private:
    class Runnable;
    void markFinished();

    std::condition_variable m_finishedChanged;
    // Alive while the function has not finished: the pool deletes it after that.
    Runnable *m_runnable = nullptr;
    bool m_started = false;
    bool m_finished = false;
};

template<typename Result> class PoolTask : public PoolTaskBase
{
public:
    // The work gets its input by value: what it captured is all it may use.
    PoolTask(std::function<Result()> work, QObject *parent)
        : PoolTaskBase(parent)
        , m_work(std::move(work))
    { }
    // The function writes into the task.
    ~PoolTask() override { takeBackOrWait(); }

    // Once, after connecting to finished().
    void start()
    {
        PoolTaskBase::start([this] {
            Result result = m_work();
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_result = std::move(result);
        });
    }
    // The function's answer; valid after finished() or waitForFinished().
    Result result() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return *m_result;
    }

private:
    const std::function<Result()> m_work;
    std::optional<Result> m_result;
};

#endif // POOLTASK_H
