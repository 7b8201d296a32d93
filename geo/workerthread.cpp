#include "geo/workerthread.h"

#include "geo/threadhandover.h"

#include <QCoreApplication>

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
    m_cancelled = false;
    worker->moveToThread(this);
    m_requests.moveToThread(this);
    QThread::start(QThread::InheritPriority);
}

void WorkerThread::stop(Answers answers)
{
    if (!isRunning())
        return;
    // Held before the flag is raised: a request ended early by the flag is followed by none in
    // the loop.
    m_requests.hold();
    m_cancelled = true;
    quit();
    wait();
    // QThread::wait joins under Qt's own lock.
    takeOver(this);
    if (answers == Answers::Deliver)
        QCoreApplication::sendPostedEvents(&m_answers, QEvent::MetaCall);
    m_answers.clear();
}

void WorkerThread::run()
{
    exec();
    m_requests.runLeftOver();
    if (m_ownership == Ownership::Owned)
        delete std::exchange(m_worker, nullptr);
    else
        m_worker->moveToThread(thread());
    handOver(this);
}
