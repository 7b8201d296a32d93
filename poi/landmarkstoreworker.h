#ifndef LANDMARKSTOREWORKER_H
#define LANDMARKSTOREWORKER_H

#include "poi/landmarkdatabase.h"
#include "poi/landmarkjob.h"
#include "poi/landmarkmailbox.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

// Runs the store's requests in order on the store's thread, over a connection of its own,
// and answers each with one result. Every import streams the file and stores all of it or
// nothing; every export replaces its file in one step. When the store closes, imports are
// cancelled and the other requests still queued are carried out, unanswered.
class LandmarkStoreWorker : public QObject
{
    Q_OBJECT

public:
    // How long a write waits for the other connection.
    static constexpr int BusyTimeoutMs = 5000;

    // The flag, set from any thread as the store closes, ends a file being read and refuses
    // further imports; a transaction under way is finished.
    LandmarkStoreWorker(const QString &path, const std::shared_ptr<std::atomic<bool>> &closing,
                        const std::shared_ptr<LandmarkMailbox> &mailbox);
    // Runs the requests still queued.
    ~LandmarkStoreWorker() override;

public slots:
    // On the store's thread as it starts; a request retries a failed open.
    bool open();
    // Runs the oldest request of the mailbox.
    void runNext();

signals:
    // A result waits in the mailbox.
    void done();

private:
    std::optional<LandmarkJob> takeJob();
    LandmarkResult run(const LandmarkJob &job);
    void fetch(const LandmarkJob &job, LandmarkResult *result);
    void save(const LandmarkJob &job, LandmarkResult *result);
    void remove(const LandmarkJob &job, LandmarkResult *result);
    void import(const LandmarkJob &job, LandmarkResult *result);
    void exportTo(const LandmarkJob &job, LandmarkResult *result);
    static bool mayWrite(const LandmarkJob &job, QString *error);

    QString m_path;
    std::shared_ptr<std::atomic<bool>> m_closing;
    std::shared_ptr<LandmarkMailbox> m_mailbox;
    std::unique_ptr<LandmarkDatabase> m_database;
    QString m_openError;
};

#endif // LANDMARKSTOREWORKER_H
