#include "geo/workerthread.h"

#include "geo/threadhandover.h"

#include <utility>

WorkerThread::WorkerThread(const QString &name, QObject *parent)
    : QThread(parent)
{
    setObjectName(name);
}

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::start(QObject *worker, Ownership ownership)
{
    m_worker = worker;
    m_ownership = ownership;
    worker->moveToThread(this);
    QThread::start(QThread::InheritPriority);
}

void WorkerThread::stop()
{
    if (!isRunning())
        return;
    quit();
    wait();
    // QThread::wait joins under Qt's own lock.
    takeOver(this);
}

void WorkerThread::run()
{
    exec();
    if (m_ownership == Ownership::Owned)
        delete std::exchange(m_worker, nullptr);
    handOver(this);
}
