#include "geo/callqueue.h"

CallQueue::CallQueue(QObject *parent)
    : QObject(parent)
{ }

// The queue may go on its own thread: a post that another thread made before must have let go
// of it.
CallQueue::~CallQueue()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
}

void CallQueue::post(std::function<void()> call)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
    // By name: a functor would itself cross the threads under a lock of Qt's.
    QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
}

void CallQueue::runNext()
{
    std::function<void()> call;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_calls.empty())
            return;
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    call();
}
