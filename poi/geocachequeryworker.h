#ifndef GEOCACHEQUERYWORKER_H
#define GEOCACHEQUERYWORKER_H

#include "poi/geocachequery.h"

#include <QObject>

#include <atomic>

class GeocacheDatabaseManager;

// Runs the area queries of the geocache model on the query thread, on a connection of its own;
// what it reads comes in the query.
class GeocacheQueryWorker : public QObject
{
    Q_OBJECT

public:
    // How long a query waits for the other program's writes before it fails.
    static constexpr int BusyTimeoutMs = 5000;

    // The database is opened at the first query, on the worker's thread. The flag, set from
    // any thread, ends the query under way soon, and every later one.
    GeocacheQueryWorker(const QString &databasePath, const std::atomic<bool> *cancelled);

    GeocacheQueryResult run(const GeocacheQuery &query);

private:
    GeocacheDatabaseManager *m_database = nullptr;
};

#endif // GEOCACHEQUERYWORKER_H
