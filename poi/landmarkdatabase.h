#ifndef LANDMARKDATABASE_H
#define LANDMARKDATABASE_H

#include "poi/landmark.h"
#include "poi/landmarkcategory.h"
#include "poi/landmarkjob.h"

#include <QHash>
#include <QList>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// One connection to the landmark file: categories and landmarks, in write-ahead-log mode so that
// readers never wait for the writer. Every value is bound. Used on one thread only; each thread
// opens its own.
class LandmarkDatabase
{
public:
    static constexpr int SchemaVersion = 1;

    LandmarkDatabase() = default;
    ~LandmarkDatabase();
    LandmarkDatabase(const LandmarkDatabase &) = delete;
    LandmarkDatabase &operator=(const LandmarkDatabase &) = delete;

    // Makes the file and its tables when missing. A file of a later schema is not opened. Busy
    // waits for another connection's write end with a failure after busyTimeoutMs.
    bool open(const QString &path, int busyTimeoutMs);
    bool isOpen() const { return m_db != nullptr; }
    // The reason of the last failure.
    QString errorString() const { return m_error; }

    // Sorted by name, case-insensitively.
    bool categories(QList<LandmarkCategory> *categories);
    // The new category's id; 0 on failure, a name in use included.
    qint64 saveCategory(const QString &name);
    bool removeCategory(qint64 id);
    // -1 on failure.
    int landmarkCount(qint64 categoryId);
    // False when no landmark has the id, or on failure.
    bool landmark(qint64 id, Landmark *landmark);
    bool landmarkIds(qint64 categoryId, QList<qint64> *ids);
    bool fetch(const LandmarkFilter &filter, QList<Landmark> *landmarks);
    // A landmark without an id is added and gets one; one with an id replaces the stored one.
    bool save(Landmark *landmark);
    bool remove(const QList<qint64> &ids, int *removed);
    // An import, all or none: the landmarks are set aside as they come, in a table of this
    // connection's own that holds no lock on the file, and stored together by commitImport in one
    // short transaction. Anything but a commit leaves the file as it was.
    bool beginImport();
    bool stageImport(const QList<Landmark> &landmarks);
    // The count of landmarks stored.
    bool commitImport(qint64 categoryId, int *stored);
    void abortImport();

private:
    // -1 for a file that is no database or of a later schema.
    int schemaVersion();
    bool createSchema();
    bool exec(const char *sql);
    sqlite3_stmt *statement(const QString &sql);
    bool fail(const QString &what);
    bool finishWrite(sqlite3_stmt *statement);
    bool rollback(const QString &what);

    sqlite3 *m_db = nullptr;
    QHash<QString, sqlite3_stmt *> m_statements;
    QString m_error;
};

#endif // LANDMARKDATABASE_H
