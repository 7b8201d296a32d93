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
    explicit CallQueue(QObject *parent = nullptr);
    ~CallQueue() override;

    void post(std::function<void()> call);

private:
    Q_INVOKABLE void runNext();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

#endif // CALLQUEUE_H
