#include "poi/landmarkstore.h"

#include "poi/landmarkstoreworker.h"

namespace {

// The saves, edits, removals and exports the user was told are under way are carried out before
// the thread is joined; an import is answered that the store is closing, its file left unread;
// a fetch has nobody left to answer.
WorkerThread::OnStop onStop(LandmarkJob::Kind kind)
{
    return kind == LandmarkJob::Fetch ? WorkerThread::OnStop::Drop : WorkerThread::OnStop::Run;
}

} // namespace

LandmarkStore::LandmarkStore(const QString &path, QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<LandmarkResult>("LandmarkResult");
    if (!m_direct.open(path, DirectBusyTimeoutMs))
        return;
    m_worker = new LandmarkStoreWorker(path, m_thread.cancelFlag());
    m_thread.start(m_worker, WorkerThread::Ownership::Owned);
}

// The worker closes its connection on its own thread as the thread ends.
LandmarkStore::~LandmarkStore()
{
    m_thread.stop();
}

bool LandmarkStore::start(const LandmarkJob &job)
{
    if (!m_worker || m_active.at(job.kind))
        return false;
    m_active[job.kind] = true;
    m_thread.request([worker = m_worker, job] { return worker->run(job); },
                     [this](const LandmarkResult &result) { takeResult(result); },
                     onStop(job.kind));
    emit jobRequested();
    return true;
}

void LandmarkStore::takeResult(const LandmarkResult &result)
{
    m_active[result.kind] = false;
    emit finished(result);
}
