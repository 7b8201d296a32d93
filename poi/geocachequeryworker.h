#ifndef GEOCACHEQUERYWORKER_H
#define GEOCACHEQUERYWORKER_H

#include "poi/geocachequery.h"

#include <QObject>

class GeocacheDatabaseManager;

// Runs the area queries of the geocache model on a thread of its own, on a connection of its
// own, and answers each with a result; what it reads comes in the query.
class GeocacheQueryWorker : public QObject
{
    Q_OBJECT

public:
    // How long a query waits for the other program's writes before it fails.
    static constexpr int BusyTimeoutMs = 5000;

    // The database is opened at the first query, on the worker's thread.
    explicit GeocacheQueryWorker(const QString &databasePath);

    // Any thread: the query under way ends soon, and no later one runs.
    void cancel();

public slots:
    void run(const GeocacheQuery &query);

signals:
    void finished(GeocacheQueryResult result);

private:
    GeocacheDatabaseManager *m_database = nullptr;
};

#endif // GEOCACHEQUERYWORKER_H
