#ifndef CALLQUEUE_H
#define CALLQUEUE_H

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Calls handed to the thread of this object from any thread, run there one per event in the
// order posted, as a queued signal would run its slots. Unlike a queued signal, whose
// arguments Qt copies and hands over under its own locks, a call and what it captured cross
// under a lock of ours, which ThreadSanitizer sees. Made a child of the object it calls into, it
// moves to that object's thread with it.
class CallQueue : public QObject
{
    Q_OBJECT

public:
    // What becomes of a call still queued when the loop of the queue's thread has ended.
    enum class OnStop { Run, Drop };

    explicit CallQueue(QObject *parent = nullptr);
    ~CallQueue() override;

    void post(std::function<void()> call, OnStop onStop = OnStop::Run);
    // From any thread as the loop is asked to end: the loop starts no further call (one under
    // way finishes), so that what is left is decided by runLeftOver() alone.
    void hold();
    // On the queue's thread once its loop has ended: runs the calls still queued that were
    // posted with OnStop::Run, in order, and drops the others. The loop then runs calls again.
    void runLeftOver();
    // Drops every call still queued.
    void clear();

private:
    struct Call
    {
        std::function<void()> run;
        OnStop onStop = OnStop::Run;
    };

    enum class Taker { Loop, LeftOver };

    Q_INVOKABLE void runNext();
    bool takeNext(Call *call, Taker taker);

    std::mutex m_mutex;
    std::deque<Call> m_calls;
    bool m_held = false;
};

#endif // CALLQUEUE_H
