#ifndef GEOCACHEQUERYWORKER_H
#define GEOCACHEQUERYWORKER_H

#include "poi/geocachedatabasemanager.h"
#include "poi/geocachequery.h"

#include <QObject>

// Runs the area queries of the geocache model on a thread of its own, on a connection of its
// own, and answers each with a result; what it reads comes in the query.
class GeocacheQueryWorker : public QObject
{
    Q_OBJECT

public:
    // How long a query waits for the other program's writes before it fails.
    static constexpr int BusyTimeoutMs = 5000;

    // The database is opened at the first query, on the worker's thread. The flag, set from
    // any thread, ends the query under way soon, and every later one.
    GeocacheQueryWorker(const QString &databasePath,
                        const GeocacheDatabaseManager::CancelFlag &cancelled,
                        const std::shared_ptr<GeocacheAnswer> &answer);

public slots:
    void run(const GeocacheQuery &query);

signals:
    // The answer waits in the shared place.
    void finished();

private:
    void answer(GeocacheQueryResult result);

    std::shared_ptr<GeocacheAnswer> m_answer;
    GeocacheDatabaseManager *m_database = nullptr;
};

#endif // GEOCACHEQUERYWORKER_H
