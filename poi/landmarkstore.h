#ifndef LANDMARKSTORE_H
#define LANDMARKSTORE_H

#include "geo/workerthread.h"
#include "poi/landmarkdatabase.h"
#include "poi/landmarkjob.h"

#include <QObject>

#include <array>

class LandmarkStoreWorker;

// The landmark file "landmarks.db": direct calls on the calling (GUI) thread over a connection
// of its own, which never waits long for the writer and then fails clearly, and requests run
// in order on the store's thread. One request of each kind runs at a time; start() refuses a
// second. Each started request ends with exactly one finished(), on this object's thread,
// never from inside start().
class LandmarkStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int DirectBusyTimeoutMs = 200;

    explicit LandmarkStore(const QString &path, QObject *parent = nullptr);
    // Ends a file being read and lets a transaction under way finish; the saves, removals
    // and exports still queued are carried out (a save the user was told of is kept); imports
    // still queued read nothing, and fetches are dropped. Joins the thread; requests still out
    // are not reported.
    ~LandmarkStore() override;

    bool isOpen() const { return m_direct.isOpen(); }
    // The reason of the last direct failure, or why the store did not open.
    QString errorString() const { return m_direct.errorString(); }

    bool categories(QList<LandmarkCategory> *categories) { return m_direct.categories(categories); }
    qint64 saveCategory(const QString &name) { return m_direct.saveCategory(name); }
    bool removeCategory(qint64 id) { return m_direct.removeCategory(id); }
    int landmarkCount(qint64 categoryId) { return m_direct.landmarkCount(categoryId); }
    bool landmark(qint64 id, Landmark *landmark) { return m_direct.landmark(id, landmark); }
    bool landmarkIds(qint64 categoryId, QList<qint64> *ids)
    {
        return m_direct.landmarkIds(categoryId, ids);
    }

    bool start(const LandmarkJob &job);
    bool isActive(LandmarkJob::Kind kind) const { return m_active.at(kind); }

signals:
    void finished(LandmarkResult result);
    // A request went to the store's thread.
    void jobRequested();

private:
    void takeResult(const LandmarkResult &result);

    LandmarkDatabase m_direct;
    WorkerThread m_thread { QStringLiteral("landmark store") };
    // Lives on the store's thread, and is used only there; none when the store did not open.
    LandmarkStoreWorker *m_worker = nullptr;
    std::array<bool, LandmarkJob::KindCount> m_active {};
};

#endif // LANDMARKSTORE_H
