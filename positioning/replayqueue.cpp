/*
 * A bounded hand-over between two threads: the reader blocks on m_taken while the queue is full,
 * whereas the player never waits for fixes but leaves m_playerWaits set to be woken.
 */
#include "positioning/replayqueue.h"

#include <utility>

ReplayQueue::ReplayQueue(std::function<void()> wake)
    : m_wake(std::move(wake))
{ }

bool ReplayQueue::push(const RmcSentence &fix)
{
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_taken.wait(lock, [this] { return m_cancelled || int(m_fixes.size()) < Capacity; });
        if (m_cancelled)
            return false;
        m_fixes.push_back(fix);
        // Clearing the flag with the push gives one wake for each time the player found nothing,
        // not one per fix.
        wake = std::exchange(m_playerWaits, false);
    }
    // Called after the lock is released: the mutex is not recursive, so a wake that called take()
    // directly would deadlock.
    if (wake)
        m_wake();
    return true;
}

void ReplayQueue::finish(const QString &error)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_error = error;
        wake = std::exchange(m_playerWaits, false);
    }
    if (wake)
        m_wake();
}

bool ReplayQueue::isCancelled() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

void ReplayQueue::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_taken.notify_all();
}

std::optional<RmcSentence> ReplayQueue::take()
{
    std::optional<RmcSentence> fix;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fixes.empty()) {
            // Set under the lock that saw the queue empty, so no push can slip in between and
            // leave the player asleep.
            m_playerWaits = !m_finished;
            return std::nullopt;
        }
        fix = m_fixes.front();
        m_fixes.pop_front();
    }
    m_taken.notify_one();
    return fix;
}

bool ReplayQueue::atEnd() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished && m_fixes.empty();
}

QString ReplayQueue::errorString() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

int ReplayQueue::size() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_fixes.size());
}
