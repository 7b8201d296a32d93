#ifndef WORKERTHREAD_H
#define WORKERTHREAD_H

#include "geo/callqueue.h"

#include <QThread>

#include <atomic>
#include <utility>

// A thread with an event loop for one worker object, and the one way work reaches it and comes
// back. A request is a call run on the thread in the order asked, one per event; its answer is
// handed, with the value the call returned, to a call run on the thread that made this object,
// through that thread's event loop, never inside the call that asked. Both cross under locks of
// ours (CallQueue), never as the arguments of a queued signal.
//
// start() moves the worker there and lowers the cancel flag. stop() raises the flag, which the
// worker reads to end long work early, ends the loop, runs there the requests still queued that
// were asked with OnStop::Run and drops the others, and joins; the answers not taken yet are
// dropped, or taken at once when the owner asks for them. After stop() everything the thread did is
// visible to the caller. A worker given with Owned is deleted on its own thread as the thread ends
// (its connections and handles closed there), without a deferred delete that needs an event loop;
// one given with NotOwned comes back to the thread that made this object, whose owner may then call
// it directly (a timer it still runs would come along: the owner stops it with a last request).
// Requests asked after stop() wait for the next start().
class WorkerThread : public QThread
{
public:
    enum class Ownership { Owned, NotOwned };
    using OnStop = CallQueue::OnStop;

    explicit WorkerThread(const QString &name, QObject *parent = nullptr);
    // Stops.
    ~WorkerThread() override;

    // What stop() does with the answers not taken yet, those of the requests it ran included.
    enum class Answers { Drop, Deliver };

    void start(QObject *worker, Ownership ownership);
    // Also when never started; the worker then stays where it is, with its owner. Delivered
    // answers are taken here before stop() returns.
    void stop(Answers answers = Answers::Drop);

    // Set from stop() on; what the worker reads it through lives as long as this object.
    const std::atomic<bool> *cancelFlag() const { return &m_cancelled; }

    // work() runs on the thread and gets what it needs by capture; take(answer) runs here.
    template<typename Work, typename Take> void request(Work work, Take take, OnStop onStop)
    {
        m_requests.post(
            [this, work = std::move(work), take = std::move(take)] {
                auto answer = work();
                m_answers.post([take, answer = std::move(answer)] { take(answer); });
            },
            onStop);
    }

    // A request with no answer.
    void post(std::function<void()> work, OnStop onStop)
    {
        m_requests.post(std::move(work), onStop);
    }

protected:
    void run() override;

private:
    QObject *m_worker = nullptr;
    Ownership m_ownership = Ownership::NotOwned;
    std::atomic<bool> m_cancelled { false };
    // On the thread from the first start on.
    CallQueue m_requests;
    // On the thread that made this object.
    CallQueue m_answers;
};

#endif // WORKERTHREAD_H
