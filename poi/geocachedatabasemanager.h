#ifndef GEOCACHEDATABASEMANAGER_H
#define GEOCACHEDATABASEMANAGER_H

#include "poi/geocache.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class BoundingBox;
struct sqlite3;
struct sqlite3_stmt;

// Read-only access to the other program's geocache database. That file is never created,
// written or given an index: it is opened read-only and asked through two statements prepared
// at the open, whose values are always bound.
//
// One connection, used by the thread that opened it only; a reader for another thread is a
// second object; another thread reaches it only through the cancel flag.
class GeocacheDatabaseManager : public QObject
{
    Q_OBJECT

public:
    // While the other program writes, a statement waits up to busyTimeoutMs for it (0: fails at
    // once). The flag, set from any thread, ends a statement under way, or its wait for the
    // other program, soon with a failure, and every later one; it must outlive the manager.
    GeocacheDatabaseManager(const QString &path, int busyTimeoutMs,
                            const std::atomic<bool> *cancelled = nullptr,
                            QObject *parent = nullptr);
    ~GeocacheDatabaseManager() override;

    // Something is at the path; opens nothing.
    bool databaseExists() const;
    // Opens and prepares both statements, which rejects a file that is not a geocache
    // database; false with databaseError otherwise. Only a regular file is opened: a named
    // pipe would block the open for good.
    bool openDatabase();
    void closeDatabase();
    bool isOpen() const { return m_connection != nullptr; }
    // The text of the latest failure.
    const QString &lastError() const { return m_lastError; }

    // The full record of the cache, or an invalid one when there is none or it cannot be read.
    Geocache getGeocache(const QString &name);
    // The caches inside the box (a box across ±180° included), at most limit of them, nearest to
    // its centre first. False with databaseError when the file could not be read: nothing of a
    // partial read is given.
    bool getGeocaches(const BoundingBox &box, bool showFound, bool showInactive, int limit,
                      QList<Geocache> *geocaches);

signals:
    void databaseError(QString errorMessage);

private:
    struct ConnectionCloser
    {
        void operator()(sqlite3 *connection) const;
    };
    struct StatementFinalizer
    {
        void operator()(sqlite3_stmt *statement) const;
    };
    using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    static int waitForWriter(void *self, int count);
    static int checkCancelled(void *self);
    bool cancelled() const;

    Statement prepare(const char *text);
    bool bindArea(const BoundingBox &box, bool showFound, bool showInactive, int limit);
    QString reason() const;
    bool isRegularFile();
    bool failOpen();
    QString cannotRead(const QString &why) const;
    QString notGeocacheDatabase(const QString &why) const;
    bool failRead(const QString &what);
    void report(const QString &error);

    QString m_path;
    int m_busyTimeoutMs = 0;
    const std::atomic<bool> *m_cancelled = nullptr;
    QString m_lastError;
    Connection m_connection;
    Statement m_single;
    Statement m_area;
};

#endif // GEOCACHEDATABASEMANAGER_H
