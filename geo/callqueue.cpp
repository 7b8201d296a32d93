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

void CallQueue::post(std::function<void()> call, OnStop onStop)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({ std::move(call), onStop });
    // By name: a functor would itself cross the threads under a lock of Qt's.
    QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
}

void CallQueue::runNext()
{
    Call call;
    if (takeNext(&call))
        call.run();
}

void CallQueue::runLeftOver()
{
    Call call;
    while (takeNext(&call)) {
        if (call.onStop == OnStop::Run)
            call.run();
    }
}

void CallQueue::clear()
{
    std::deque<Call> dropped;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_calls);
    }
}

bool CallQueue::takeNext(Call *call)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_calls.empty())
        return false;
    *call = std::move(m_calls.front());
    m_calls.pop_front();
    return true;
}
