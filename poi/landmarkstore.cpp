#include "poi/landmarkstore.h"

#include "poi/landmarkstoreworker.h"

#include <QThread>

LandmarkStore::LandmarkStore(const QString &path, QObject *parent)
    : QObject(parent)
    , m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<LandmarkJob>("LandmarkJob");
    qRegisterMetaType<LandmarkResult>("LandmarkResult");
    if (!m_direct.open(path, DirectBusyTimeoutMs))
        return;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("landmark store"));
    auto *worker = new LandmarkStoreWorker(path, m_cancelled);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &LandmarkStore::jobRequested, worker, &LandmarkStoreWorker::run);
    connect(worker, &LandmarkStoreWorker::done, this, &LandmarkStore::takeResult);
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
    emit jobRequested(job);
    return true;
}

void LandmarkStore::takeResult(const LandmarkResult &result)
{
    m_active[result.kind] = false;
    emit finished(result);
}
