#ifndef REPLAYQUEUE_H
#define REPLAYQUEUE_H

#include "positioning/rmcsentence.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// The fixes a replay's reader has read and its player has not taken yet, Capacity at most: the
// reader waits while it is full, so a log of any size holds no more than that, and the player
// starts with the first fixes while the rest is still being read. The reader pushes and
// finishes on its thread, the player takes on its own; cancel() ends the reader's waits from
// any thread. Everything crosses under the queue's own lock.
class ReplayQueue
{
public:
    static constexpr int Capacity = 256;

    // wake is called on the reader's thread when a fix or the end arrives while the player
    // found the queue empty.
    explicit ReplayQueue(std::function<void()> wake);

    // Reader: waits while the queue is full; false, the fix dropped, once cancelled.
    bool push(const RmcSentence &fix);
    // Reader: no more fixes come; error is empty when the whole log was read.
    void finish(const QString &error);
    bool isCancelled() const;
    void cancel();

    // Player: the next fix; nothing while none has come yet (wake follows) or at the end.
    std::optional<RmcSentence> take();
    // Player: the reader has finished and every fix has been taken.
    bool atEnd() const;
    QString errorString() const;
    int size() const;

private:
    const std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_taken;
    std::deque<RmcSentence> m_fixes;
    QString m_error;
    bool m_playerWaits = false;
    bool m_finished = false;
    bool m_cancelled = false;
};

#endif // REPLAYQUEUE_H
