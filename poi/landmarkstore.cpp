#include "poi/landmarkstore.h"

#include "geo/workerthread.h"
#include "poi/landmarkstoreworker.h"

LandmarkStore::LandmarkStore(const QString &path, QObject *parent)
    : QObject(parent)
    , m_closing(std::make_shared<std::atomic<bool>>(false))
    , m_mailbox(std::make_shared<LandmarkMailbox>())
{
    qRegisterMetaType<LandmarkResult>("LandmarkResult");
    if (!m_direct.open(path, DirectBusyTimeoutMs))
        return;
    m_thread = new WorkerThread(QStringLiteral("landmark store"));
    auto *worker = new LandmarkStoreWorker(path, m_closing, m_mailbox);
    connect(m_thread, &QThread::started, worker, &LandmarkStoreWorker::open);
    connect(this, &LandmarkStore::jobRequested, worker, &LandmarkStoreWorker::runNext);
    // By name: a functor's slot object would be freed on the store's thread with the worker,
    // after this thread called it, ordered only by locks of Qt's that ThreadSanitizer does not
    // see.
    connect(worker, SIGNAL(done()), this, SLOT(takeResults()));
    m_thread->start(worker, WorkerThread::Ownership::Owned);
}

// The worker runs what is still queued and closes its connection on its own thread as the thread
// ends.
LandmarkStore::~LandmarkStore()
{
    if (!m_thread)
        return;
    *m_closing = true;
    m_thread->stop();
    delete m_thread;
}

bool LandmarkStore::start(const LandmarkJob &job)
{
    if (!m_thread || m_active.at(job.kind))
        return false;
    m_active[job.kind] = true;
    {
        const std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        m_mailbox->jobs.push_back(job);
    }
    emit jobRequested();
    return true;
}

void LandmarkStore::takeResults()
{
    for (;;) {
        LandmarkResult result;
        {
            const std::lock_guard<std::mutex> lock(m_mailbox->mutex);
            if (m_mailbox->results.empty())
                return;
            result = std::move(m_mailbox->results.front());
            m_mailbox->results.pop_front();
        }
        m_active[result.kind] = false;
        emit finished(result);
    }
}
