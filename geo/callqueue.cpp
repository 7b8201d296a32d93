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
    if (takeNext(&call, Taker::Loop))
        call.run();
}

void CallQueue::hold()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
}

void CallQueue::runLeftOver()
{
    Call call;
    while (takeNext(&call, Taker::LeftOver)) {
        if (call.onStop == OnStop::Run)
            call.run();
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
}

void CallQueue::clear()
{
    std::deque<Call> dropped;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_calls);
    }
}

bool CallQueue::takeNext(Call *call, Taker taker)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_calls.empty() || (taker == Taker::Loop && m_held))
        return false;
    *call = std::move(m_calls.front());
    m_calls.pop_front();
    return true;
}
