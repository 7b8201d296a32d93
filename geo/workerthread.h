#ifndef WORKERTHREAD_H
#define WORKERTHREAD_H

#include <QThread>

// A thread with an event loop for one worker object. start() moves the worker there; stop()
// ends the loop and joins, after which everything the thread did is visible to the caller. A
// worker given with Owned is deleted on its own thread as the loop ends (its connections and
// handles closed there), without a deferred delete that needs an event loop.
class WorkerThread : public QThread
{
public:
    enum class Ownership { Owned, NotOwned };

    explicit WorkerThread(const QString &name, QObject *parent = nullptr);
    // Stops.
    ~WorkerThread() override;

    void start(QObject *worker, Ownership ownership);
    // Also when never started; the worker then stays where it is, with its owner.
    void stop();

protected:
    void run() override;

private:
    QObject *m_worker = nullptr;
    Ownership m_ownership = Ownership::NotOwned;
};

#endif // WORKERTHREAD_H
