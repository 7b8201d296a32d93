#ifndef LANDMARKSTOREWORKER_H
#define LANDMARKSTOREWORKER_H

#include "poi/landmarkdatabase.h"
#include "poi/landmarkjob.h"

#include <QObject>

#include <atomic>
#include <memory>

// Runs the store's requests on the store's thread, over a connection of its own, and answers
// each with one result. Every import streams the file and stores all of it or nothing; every
// export replaces its file in one step.
class LandmarkStoreWorker : public QObject
{
    Q_OBJECT

public:
    // How long a write waits for the other connection.
    static constexpr int BusyTimeoutMs = 5000;

    // The flag, set from any thread as the store closes, ends a file being read and refuses
    // further imports; a transaction under way is finished.
    LandmarkStoreWorker(const QString &path, const std::atomic<bool> *closing);

    // The connection opens at the first request; a later one retries a failed open.
    LandmarkResult run(const LandmarkJob &job);

private:
    bool open();
    void fetch(const LandmarkJob &job, LandmarkResult *result);
    void save(const LandmarkJob &job, LandmarkResult *result);
    void remove(const LandmarkJob &job, LandmarkResult *result);
    void import(const LandmarkJob &job, LandmarkResult *result);
    void exportTo(const LandmarkJob &job, LandmarkResult *result);
    static bool mayWrite(const LandmarkJob &job, QString *error);

    QString m_path;
    const std::atomic<bool> *m_closing = nullptr;
    std::unique_ptr<LandmarkDatabase> m_database;
    QString m_openError;
};

#endif // LANDMARKSTOREWORKER_H
