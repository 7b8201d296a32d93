#include "poi/landmarkstore.h"

#include "poi/landmarkstoreworker.h"

#include <QThread>

LandmarkStore::LandmarkStore(const QString &path, QObject *parent)
    : QObject(parent)
    , m_cancelled(std::make_shared<std::atomic<bool>>(false))
    , m_mailbox(std::make_shared<LandmarkMailbox>())
{
    qRegisterMetaType<LandmarkResult>("LandmarkResult");
    if (!m_direct.open(path, DirectBusyTimeoutMs))
        return;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("landmark store"));
    auto *worker = new LandmarkStoreWorker(path, m_cancelled, m_mailbox);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, worker, &LandmarkStoreWorker::open);
    // Deleted on its thread as that ends, without a deferred delete that needs an event loop
    // (gone when the application object was destroyed first).
    connect(
        m_thread, &QThread::finished, m_thread, [worker] { delete worker; }, Qt::DirectConnection);
    connect(this, &LandmarkStore::jobRequested, worker, &LandmarkStoreWorker::runNext);
    connect(worker, &LandmarkStoreWorker::done, this, &LandmarkStore::takeResults);
    m_thread->start();
}

// The worker's connection closes on its own thread as the thread ends.
LandmarkStore::~LandmarkStore()
{
    if (!m_thread)
        return;
    disconnect(this, &LandmarkStore::jobRequested, nullptr, nullptr);
    *m_cancelled = true;
    m_thread->quit();
    m_thread->wait();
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
