/*
 * Stores landmarks and their categories in an SQLite file through one connection. open must
 * succeed first; it sets up the connection and the tables. Most calls then take a prepared
 * statement from the cache in statement, bind their values, step it and reset it for its next use.
 * Failures leave their text in m_error by way of fail, exec or rollback, each of which returns
 * false. An import is one transaction spread over calls: beginImport, stageImport as often as
 * needed, then commitImport or abortImport.
 */
#include "poi/landmarkdatabase.h"

#include <QFile>

#include <cmath>
#include <sqlite3.h>

namespace {

// readLandmark picks the columns by position, so this order and its indexes change together.
const char *const LandmarkColumns = "SELECT id, category, name, description, latitude, longitude "
                                    "FROM landmarks ";

// The byte count keeps text with an embedded NUL whole; a NULL column gives an empty string.
QString columnText(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when this
    // returns. An empty or null QString is bound as empty text, not NULL, and so satisfies the NOT
    // NULL columns.
    sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

Landmark readLandmark(sqlite3_stmt *statement)
{
    Landmark landmark;
    landmark.id = sqlite3_column_int64(statement, 0);
    landmark.categoryId = sqlite3_column_int64(statement, 1);
    landmark.name = columnText(statement, 2);
    landmark.description = columnText(statement, 3);
    landmark.coordinate
        = QGeoCoordinate(sqlite3_column_double(statement, 4), sqlite3_column_double(statement, 5));
    return landmark;
}

// The order by nearness to the box's middle, in degrees with the longitude shrunk by the
// latitude, across ±180° as well.
QString fetchSql(const LandmarkFilter &filter)
{
    // "WHERE 1" lets each condition that follows begin with AND. The filter shapes give only six
    // different texts, so few statements end up in the cache.
    QString sql = QString::fromLatin1(LandmarkColumns) + QLatin1String("WHERE 1 ");
    if (filter.categoryId > 0)
        sql += QLatin1String("AND category = ?1 ");
    if (filter.useBox) {
        sql += QLatin1String("AND latitude BETWEEN ?2 AND ?3 ");
        // A west edge greater than the east edge means a box across ±180°: from 170 to -170 it
        // takes longitudes from 170 up and those up to -170.
        sql += filter.west <= filter.east
            ? QLatin1String("AND longitude BETWEEN ?4 AND ?5 ")
            : QLatin1String("AND (longitude >= ?4 OR longitude <= ?5) ");
        // The CASE takes the short way round: with the middle at 179 and a landmark at -179 the
        // difference is -358, which becomes 2. SQLite needs no square root here, as squared
        // distances sort alike.
        sql += QLatin1String(
            "ORDER BY (latitude - ?6) * (latitude - ?6) + ?8 * "
            "(CASE WHEN longitude - ?7 > 180 THEN longitude - ?7 - 360 "
            "WHEN longitude - ?7 < -180 THEN longitude - ?7 + 360 ELSE longitude - ?7 END) * "
            "(CASE WHEN longitude - ?7 > 180 THEN longitude - ?7 - 360 "
            "WHEN longitude - ?7 < -180 THEN longitude - ?7 + 360 ELSE longitude - ?7 END) ");
    } else {
        sql += QLatin1String("ORDER BY id ");
    }
    // The numbered parameter ?9 makes SQLite count nine parameters even when the text leaves
    // others out, so bindFilter can bind all nine whatever the filter.
    return sql + QLatin1String("LIMIT ?9");
}

void bindFilter(sqlite3_stmt *statement, const LandmarkFilter &filter)
{
    const double middleLatitude = (filter.north + filter.south) / 2;
    // Across ±180° the plain mean lies on the far side of the globe and is turned by half a
    // circle: 170 and -170 give 0, then 180; 170 and -160 give 5, then -175.
    double middleLongitude = (filter.west + filter.east) / 2;
    if (filter.west > filter.east)
        middleLongitude += middleLongitude > 0 ? -180 : 180;
    // A degree of longitude shortens with the cosine of the latitude. It is squared because the
    // query multiplies it with a squared difference: at 60° the cosine is 0.5 and the factor 0.25.
    const double shrink = std::cos(middleLatitude * M_PI / 180);
    sqlite3_bind_int64(statement, 1, filter.categoryId);
    sqlite3_bind_double(statement, 2, filter.south);
    sqlite3_bind_double(statement, 3, filter.north);
    sqlite3_bind_double(statement, 4, filter.west);
    sqlite3_bind_double(statement, 5, filter.east);
    sqlite3_bind_double(statement, 6, middleLatitude);
    sqlite3_bind_double(statement, 7, middleLongitude);
    sqlite3_bind_double(statement, 8, shrink * shrink);
    sqlite3_bind_int(statement, 9, filter.limit);
}

} // namespace

LandmarkDatabase::~LandmarkDatabase()
{
    // The statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (sqlite3_stmt *statement : qAsConst(m_statements))
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

bool LandmarkDatabase::open(const QString &path, int busyTimeoutMs)
{
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails; the message is read from it
        // before it is closed.
        m_error = QStringLiteral("Cannot open %1: %2")
                      .arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Set before the statements below, which may already have to wait for another connection's
    // lock.
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    // SQLite enforces foreign keys per connection and only when asked. Without this a category
    // could be removed while landmarks still refer to it.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA foreign_keys=ON") || !createSchema()) {
        m_error = QStringLiteral("Cannot open %1: %2").arg(path, m_error);
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

int LandmarkDatabase::schemaVersion()
{
    sqlite3_stmt *version = nullptr;
    sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &version, nullptr);
    // A new file has the version 0. If the prepare failed, stepping the null statement is an error
    // too, which gives -1.
    const int found = sqlite3_step(version) == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
    sqlite3_finalize(version);
    if (found < 0 || found > SchemaVersion)
        m_error = found < 0 ? QString::fromUtf8(sqlite3_errmsg(m_db))
                            : QStringLiteral("written by a later version (schema %1)").arg(found);
    return found;
}

// The tables are made once, under the write lock, by whichever connection comes first.
bool LandmarkDatabase::createSchema()
{
    // The first look takes no write lock, so opening a finished file does not wait for a writer.
    int found = schemaVersion();
    if (found != 0)
        return found == SchemaVersion;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    // Looked up again under the lock, as another connection may have made the tables since the
    // first look. The version is then 1, the creation is skipped and an empty transaction is
    // committed.
    found = schemaVersion();
    if (found < 0 || found > SchemaVersion)
        return rollback(m_error);
    // The version is written in the same transaction as the tables, so no connection sees one
    // without the other; its literal 1 has to match SchemaVersion. The index serves lookups by
    // category alone, by category with a latitude range, and the foreign key check when a category
    // is removed.
    if (found == 0
        && (!exec("CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)")
            || !exec("CREATE TABLE landmarks (id INTEGER PRIMARY KEY, "
                     "category INTEGER NOT NULL REFERENCES categories(id), name TEXT NOT NULL, "
                     "description TEXT NOT NULL, latitude REAL NOT NULL, "
                     "longitude REAL NOT NULL)")
            || !exec("CREATE INDEX landmarks_area ON landmarks (category, latitude)")
            || !exec("PRAGMA user_version = 1")))
        return rollback(m_error);
    // A COMMIT that fails, as when busy, can leave the transaction open, so it is ended
    // explicitly.
    return exec("COMMIT") || rollback(m_error);
}

bool LandmarkDatabase::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // SQLite allocates the message, which is why sqlite3_free releases it; it may be null, and the
    // connection's own text is used then.
    m_error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
    sqlite3_free(message);
    return false;
}

// Returns the one cached statement for this text, ready to bind; the cache keeps ownership, so
// callers reset it but never finalize it. Asking for the same text again resets it, so a loop over
// its rows must be finished first.
sqlite3_stmt *LandmarkDatabase::statement(const QString &sql)
{
    sqlite3_stmt *statement = m_statements.value(sql);
    if (statement) {
        sqlite3_reset(statement);
        // A reset alone keeps the old values; clearing them makes a parameter that is not bound
        // NULL instead of a leftover.
        sqlite3_clear_bindings(statement);
        return statement;
    }
    if (sqlite3_prepare_v3(m_db, sql.toUtf8().constData(), -1, SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr)
        != SQLITE_OK) {
        fail(QStringLiteral("prepare"));
        return nullptr;
    }
    m_statements.insert(sql, statement);
    return statement;
}

// Takes SQLite's latest message, so it is called before other work on the connection can replace
// it. It returns false for use in a return statement; a caller's text replaces the "prepare" one
// set by statement.
bool LandmarkDatabase::fail(const QString &what)
{
    m_error = m_db ? QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db)))
                   : QStringLiteral("%1: the landmark database is not open").arg(what);
    return false;
}

bool LandmarkDatabase::finishWrite(sqlite3_stmt *statement)
{
    const int result = sqlite3_step(statement);
    // The reset also follows a failed step, since SQLite refuses new bindings on a statement that
    // is still running. The values stay bound until they are bound anew.
    sqlite3_reset(statement);
    return result == SQLITE_DONE;
}

bool LandmarkDatabase::rollback(const QString &what)
{
    // Callers pass m_error itself by reference, and a failing ROLLBACK overwrites it, for instance
    // when SQLite has already ended the transaction. The copy keeps the first reason.
    const QString error = what;
    exec("ROLLBACK");
    m_error = error;
    return false;
}

bool LandmarkDatabase::categories(QList<LandmarkCategory> *categories)
{
    categories->clear();
    // NOCASE makes "Lakes" and "lakes" equal for sorting, and the id then settles their order.
    sqlite3_stmt *query = m_db ? statement(QStringLiteral(
                              "SELECT id, name FROM categories ORDER BY name COLLATE NOCASE, id"))
                               : nullptr;
    if (!query)
        return fail(QStringLiteral("Cannot list categories"));
    int result;
    while ((result = sqlite3_step(query)) == SQLITE_ROW)
        categories->append({ sqlite3_column_int64(query, 0), columnText(query, 1) });
    sqlite3_reset(query);
    // Rows read before an error stay in the list, so only a true result means that it is complete.
    return result == SQLITE_DONE || fail(QStringLiteral("Cannot list categories"));
}

qint64 LandmarkDatabase::saveCategory(const QString &name)
{
    sqlite3_stmt *insert
        = m_db ? statement(QStringLiteral("INSERT INTO categories (name) VALUES (?)")) : nullptr;
    if (!insert)
        return fail(QStringLiteral("Cannot add category")), 0;
    bindText(insert, 1, name);
    // The UNIQUE constraint compares case-sensitively: a second "Lakes" fails here, while "lakes"
    // is a new category.
    if (!finishWrite(insert))
        return fail(QStringLiteral("Cannot add category %1").arg(name)), 0;
    return sqlite3_last_insert_rowid(m_db);
}

bool LandmarkDatabase::removeCategory(qint64 id)
{
    sqlite3_stmt *remove
        = m_db ? statement(QStringLiteral("DELETE FROM categories WHERE id = ?")) : nullptr;
    if (!remove)
        return fail(QStringLiteral("Cannot remove category"));
    sqlite3_bind_int64(remove, 1, id);
    // The foreign key makes this fail while landmarks are in the category. An unknown id deletes
    // nothing and still gives true.
    return finishWrite(remove) || fail(QStringLiteral("Cannot remove category"));
}

int LandmarkDatabase::landmarkCount(qint64 categoryId)
{
    sqlite3_stmt *count = m_db
        ? statement(QStringLiteral("SELECT count(*) FROM landmarks WHERE category = ?"))
        : nullptr;
    if (!count)
        return fail(QStringLiteral("Cannot count landmarks")), -1;
    sqlite3_bind_int64(count, 1, categoryId);
    // count(*) yields one row even for an unknown category, so that gives 0 and -1 is left for
    // errors.
    const int result = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
    sqlite3_reset(count);
    if (result < 0)
        fail(QStringLiteral("Cannot count landmarks"));
    return result;
}

bool LandmarkDatabase::landmark(qint64 id, Landmark *landmark)
{
    sqlite3_stmt *query = m_db
        ? statement(QString::fromLatin1(LandmarkColumns) + QLatin1String("WHERE id = ?"))
        : nullptr;
    if (!query)
        return fail(QStringLiteral("Cannot read landmark"));
    sqlite3_bind_int64(query, 1, id);
    // An id matches one row at most, so a single step decides: a row, none, or an error. The
    // caller's landmark is only written when there is a row.
    const int result = sqlite3_step(query);
    if (result == SQLITE_ROW)
        *landmark = readLandmark(query);
    else if (result == SQLITE_DONE)
        m_error = QStringLiteral("No landmark has the id %1").arg(id);
    else
        fail(QStringLiteral("Cannot read landmark"));
    // The step stopped on a row, so the query is still running; the reset ends its read, which
    // would otherwise hold an old state of the file. The row has been copied by then.
    sqlite3_reset(query);
    return result == SQLITE_ROW;
}

bool LandmarkDatabase::landmarkIds(qint64 categoryId, QList<qint64> *ids)
{
    ids->clear();
    sqlite3_stmt *query = m_db
        ? statement(QStringLiteral("SELECT id FROM landmarks WHERE category = ? ORDER BY id"))
        : nullptr;
    if (!query)
        return fail(QStringLiteral("Cannot list landmarks"));
    sqlite3_bind_int64(query, 1, categoryId);
    int result;
    while ((result = sqlite3_step(query)) == SQLITE_ROW)
        ids->append(sqlite3_column_int64(query, 0));
    sqlite3_reset(query);
    return result == SQLITE_DONE || fail(QStringLiteral("Cannot list landmarks"));
}

bool LandmarkDatabase::fetch(const LandmarkFilter &filter, QList<Landmark> *landmarks)
{
    landmarks->clear();
    sqlite3_stmt *query = m_db ? statement(fetchSql(filter)) : nullptr;
    if (!query)
        return fail(QStringLiteral("Cannot read landmarks"));
    // The text and the values must come from the same filter, as its shape decides which
    // parameters the query uses.
    bindFilter(query, filter);
    int result;
    while ((result = sqlite3_step(query)) == SQLITE_ROW)
        landmarks->append(readLandmark(query));
    sqlite3_reset(query);
    return result == SQLITE_DONE || fail(QStringLiteral("Cannot read landmarks"));
}

bool LandmarkDatabase::save(Landmark *landmark)
{
    const bool stored = landmark->isStored();
    // Both texts number the shared values 1 to 5 alike, so one set of bindings serves them; only
    // the update has a sixth, the id.
    sqlite3_stmt *write = !m_db ? nullptr
        : stored ? statement(QStringLiteral("UPDATE landmarks SET category = ?1, name = ?2, "
                                            "description = ?3, latitude = ?4, longitude = ?5 "
                                            "WHERE id = ?6"))
                 : statement(QStringLiteral("INSERT INTO landmarks (category, name, description, "
                                            "latitude, longitude) VALUES (?1, ?2, ?3, ?4, ?5)"));
    if (!write)
        return fail(QStringLiteral("Cannot save landmark"));
    sqlite3_bind_int64(write, 1, landmark->categoryId);
    bindText(write, 2, landmark->name);
    bindText(write, 3, landmark->description);
    // An invalid QGeoCoordinate has NaN here, which SQLite binds as NULL; the NOT NULL columns
    // then refuse the landmark.
    sqlite3_bind_double(write, 4, landmark->coordinate.latitude());
    sqlite3_bind_double(write, 5, landmark->coordinate.longitude());
    if (stored)
        sqlite3_bind_int64(write, 6, landmark->id);
    if (!finishWrite(write))
        return fail(QStringLiteral("Cannot save landmark %1").arg(landmark->name));
    // An UPDATE that matches no row is no error to SQLite, so the count of changes tells. A row
    // saved with unchanged values still counts as 1.
    if (stored && sqlite3_changes(m_db) == 0) {
        m_error = QStringLiteral("No landmark has the id %1").arg(landmark->id);
        return false;
    }
    if (!stored)
        landmark->id = sqlite3_last_insert_rowid(m_db);
    return true;
}

bool LandmarkDatabase::remove(const QList<qint64> &ids, int *removed)
{
    *removed = 0;
    sqlite3_stmt *remove
        = m_db ? statement(QStringLiteral("DELETE FROM landmarks WHERE id = ?")) : nullptr;
    // When BEGIN fails there is nothing of this call to undo, so no rollback follows. That matters
    // during an import, whose open transaction makes BEGIN fail and must survive.
    if (!remove || !exec("BEGIN IMMEDIATE"))
        return fail(QStringLiteral("Cannot remove landmarks"));
    // An id that is not stored, or comes twice, adds 0: for 3, 3 and 9 with only 3 stored the
    // count is 1.
    for (const qint64 id : ids) {
        sqlite3_bind_int64(remove, 1, id);
        if (!finishWrite(remove))
            return fail(QStringLiteral("Cannot remove landmarks")) || rollback(m_error);
        *removed += sqlite3_changes(m_db);
    }
    if (!exec("COMMIT")) {
        *removed = 0;
        return rollback(QStringLiteral("Cannot remove landmarks: %1").arg(m_error));
    }
    return true;
}

bool LandmarkDatabase::beginImport()
{
    if (!m_db)
        return fail(QStringLiteral("Cannot store landmarks"));
    // A plain BEGIN takes no lock until a table is touched, and staging touches only the temporary
    // one, so other connections can write meanwhile. The DELETE makes each import start with an
    // empty table.
    if (!exec("CREATE TEMP TABLE IF NOT EXISTS imported (name TEXT NOT NULL, "
              "description TEXT NOT NULL, latitude REAL NOT NULL, longitude REAL NOT NULL)")
        || !exec("BEGIN") || !exec("DELETE FROM temp.imported"))
        return rollback(QStringLiteral("Cannot store landmarks: %1").arg(m_error));
    return true;
}

// Needs the transaction of beginImport and can be called once per batch. A failure rolls back the
// batches before it too, so the import has to begin anew.
bool LandmarkDatabase::stageImport(const QList<Landmark> &landmarks)
{
    sqlite3_stmt *insert
        = statement(QStringLiteral("INSERT INTO temp.imported (name, description, latitude, "
                                   "longitude) VALUES (?1, ?2, ?3, ?4)"));
    if (!insert)
        return fail(QStringLiteral("Cannot store landmarks")) || rollback(m_error);
    for (const Landmark &landmark : landmarks) {
        bindText(insert, 1, landmark.name);
        bindText(insert, 2, landmark.description);
        sqlite3_bind_double(insert, 3, landmark.coordinate.latitude());
        sqlite3_bind_double(insert, 4, landmark.coordinate.longitude());
        if (!finishWrite(insert))
            return fail(QStringLiteral("Cannot store landmarks")) || rollback(m_error);
    }
    return true;
}

bool LandmarkDatabase::commitImport(qint64 categoryId, int *stored)
{
    *stored = 0;
    // This is the import's first write to the file, so the wait for another writer's lock falls
    // here. Ordering by rowid gives the landmarks rising ids in the order they were staged.
    sqlite3_stmt *copy = statement(
        QStringLiteral("INSERT INTO landmarks (category, name, description, latitude, longitude) "
                       "SELECT ?1, name, description, latitude, longitude FROM temp.imported "
                       "ORDER BY rowid"));
    if (!copy)
        return fail(QStringLiteral("Cannot store landmarks")) || rollback(m_error);
    sqlite3_bind_int64(copy, 1, categoryId);
    if (!finishWrite(copy))
        return fail(QStringLiteral("Cannot store landmarks")) || rollback(m_error);
    // Read before the DELETE below, whose own count would replace it.
    const int copied = sqlite3_changes(m_db);
    if (!exec("DELETE FROM temp.imported") || !exec("COMMIT"))
        return rollback(QStringLiteral("Cannot store landmarks: %1").arg(m_error));
    *stored = copied;
    return true;
}

void LandmarkDatabase::abortImport()
{
    // Autocommit is off only inside a transaction. After a commit, or a failure that has rolled
    // back, this does nothing and m_error keeps its reason.
    if (m_db && !sqlite3_get_autocommit(m_db))
        exec("ROLLBACK");
}
