/*
 * Reads geocache records from a SQLite file through two prepared statements that live as long as
 * the connection. openDatabase checks the file, opens it, installs two callbacks and prepares the
 * statements; a read then binds its values, steps, copies the rows out and resets the statement
 * for its next use. Failures go through report, which stores the text before it emits the signal,
 * so that a slot can already find it in lastError. The callbacks run inside SQLite's calls on the
 * reading thread and get the manager as their context pointer.
 */
#include "poi/geocachedatabasemanager.h"

#include "geo/boundingbox.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The columns of the full record, in the order of Geocache::Full. "desc" is a keyword.
constexpr char SingleQuery[]
    = "SELECT name, title, lat, lon, type, found, logs, terrain, owner, size, \"desc\", status, "
      "difficulty, hints, shortdesc FROM geocaches WHERE name = :name;";

// The nearest caches of an area in one or two ranges of longitude; a value without a flag
// (NULL) counts as 0. Distances are compared on a plane scaled by the cosine of the latitude,
// across the antimeridian too.
constexpr char AreaQuery[]
    = "SELECT name, title, lat, lon, type, found, terrain, size, status, difficulty "
      "FROM geocaches WHERE lat > :south AND lat < :north "
      "AND ((lon > :west AND lon < :east) OR (lon > :westAcross AND lon < :eastAcross)) "
      "AND (:showFound OR IFNULL(found, 0) != 1) AND (:showInactive OR IFNULL(status, 0) != 1) "
      "ORDER BY (lat - :lat) * (lat - :lat) "
      "+ (min(abs(lon - :lon), 360 - abs(lon - :lon)) * :lonScale) "
      "* (min(abs(lon - :lon), 360 - abs(lon - :lon)) * :lonScale) "
      "LIMIT :limit;";

// How often a statement waiting for the other program looks again.
constexpr int BusyRetryMs = 10;
// Virtual machine steps between two looks at the cancel flag.
constexpr int CancelCheckSteps = 1000;
// Beyond every longitude, in both directions.
constexpr double AllLongitudes = 181.0;

// Copies the text, because SQLite's pointer holds only until the next step or reset. NULL comes as
// a null pointer with zero bytes and gives an empty string.
QString columnText(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

bool columnFlag(sqlite3_stmt *statement, int column)
{
    return sqlite3_column_int(statement, column) != 0;
}

// The numbers are positions in SingleQuery: a column put into the middle of that query shifts
// every number after it here. A NULL number reads as 0.
Geocache fullRecord(sqlite3_stmt *s)
{
    Geocache::Full columns;
    columns.name = columnText(s, 0);
    columns.title = columnText(s, 1);
    columns.latitude = sqlite3_column_double(s, 2);
    columns.longitude = sqlite3_column_double(s, 3);
    columns.type = columnText(s, 4);
    columns.found = columnFlag(s, 5);
    columns.logs = columnText(s, 6);
    columns.terrain = sqlite3_column_int(s, 7);
    columns.owner = columnText(s, 8);
    columns.size = sqlite3_column_int(s, 9);
    columns.desc = columnText(s, 10);
    columns.status = columnFlag(s, 11);
    columns.difficulty = sqlite3_column_int(s, 12);
    columns.hints = columnText(s, 13);
    columns.shortdesc = columnText(s, 14);
    return Geocache(columns);
}

// The positions are those of AreaQuery and differ from fullRecord's: terrain is column 6 here and
// 7 there, as this query has no logs.
Geocache shortRecord(sqlite3_stmt *s)
{
    return Geocache(columnText(s, 0), columnText(s, 1), sqlite3_column_double(s, 2),
                    sqlite3_column_double(s, 3), columnText(s, 4), columnFlag(s, 5),
                    sqlite3_column_int(s, 6), sqlite3_column_int(s, 7), columnFlag(s, 8),
                    sqlite3_column_int(s, 9));
}

// A name the statement does not know has index 0, which SQLite refuses with an error code, so a
// misspelt parameter shows in the result.
int bind(sqlite3_stmt *statement, const char *name, double value)
{
    return sqlite3_bind_double(statement, sqlite3_bind_parameter_index(statement, name), value);
}

// Brings a longitude into -180 to 180, for example 185 to -175. AreaQuery folds a difference d to
// min(d, 360 - d), which is meant for differences up to 360.
double normalisedLongitude(double longitude)
{
    return std::remainder(longitude, 360.0);
}

// The box's longitudes as one or two ranges inside -180 to 180: {west, east, west, east}.
std::array<double, 4> longitudeRanges(double west, double east)
{
    // A box around the whole earth: the first range takes every longitude, and the second, with
    // its west above its east, matches nothing.
    if (east - west >= 360.0)
        return { -AllLongitudes, AllLongitudes, AllLongitudes, -AllLongitudes };
    // West -190 and east -170 become 170 to 181 and -181 to -170. The outer ends lie past 180
    // because the query compares strictly and would otherwise lose a cache at exactly 180.
    if (west < -180.0)
        return { west + 360.0, AllLongitudes, -AllLongitudes, east };
    if (east > 180.0)
        return { west, AllLongitudes, -AllLongitudes, east - 360.0 };
    // No crossing, so the second range is again an inverted one that adds no rows.
    return { west, east, AllLongitudes, -AllLongitudes };
}

} // namespace

void GeocacheDatabaseManager::ConnectionCloser::operator()(sqlite3 *connection) const
{
    sqlite3_close(connection);
}

void GeocacheDatabaseManager::StatementFinalizer::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

GeocacheDatabaseManager::GeocacheDatabaseManager(const QString &path, int busyTimeoutMs,
                                                 const std::atomic<bool> *cancelled,
                                                 QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_busyTimeoutMs(busyTimeoutMs)
    , m_cancelled(cancelled)
{ }

GeocacheDatabaseManager::~GeocacheDatabaseManager()
{
    closeDatabase();
}

bool GeocacheDatabaseManager::databaseExists() const
{
    return QFileInfo::exists(m_path);
}

bool GeocacheDatabaseManager::openDatabase()
{
    // A repeated call is a cheap success, so a caller may open before each read.
    if (isOpen())
        return true;
    if (!isRegularFile())
        return false;
    sqlite3 *connection = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &connection,
                                   SQLITE_OPEN_READONLY, nullptr);
    // SQLite hands out a connection even when the open fails, unless memory ran out. It is taken
    // over before the result is looked at, so that failOpen can read its message and close it.
    m_connection.reset(connection);
    if (rc != SQLITE_OK)
        return failOpen();
    // Installed before the statements are prepared, since preparing reads the schema and can
    // already meet the other program's lock.
    if (m_busyTimeoutMs > 0)
        sqlite3_busy_handler(connection, &GeocacheDatabaseManager::waitForWriter, this);
    sqlite3_progress_handler(connection, CancelCheckSteps, &GeocacheDatabaseManager::checkCancelled,
                             this);
    // SQLite reads the file's content only now, so a foreign file or a missing column shows here
    // rather than at the open. After a failure the second statement is not tried, which keeps the
    // first one's error for failOpen, and testing m_area alone covers both.
    m_single = prepare(SingleQuery);
    m_area = m_single ? prepare(AreaQuery) : Statement();
    if (!m_area)
        return failOpen();
    return true;
}

// The statements go first: sqlite3_close refuses to close a connection that still has any. Also
// used after a half-finished open, where some of the pointers are null.
void GeocacheDatabaseManager::closeDatabase()
{
    m_single.reset();
    m_area.reset();
    m_connection.reset();
}

// The result code is not needed: on failure the statement stays null and the error stays with the
// connection.
GeocacheDatabaseManager::Statement GeocacheDatabaseManager::prepare(const char *text)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(m_connection.get(), text, -1, &statement, nullptr);
    return Statement(statement);
}

// The message belongs to the latest call on the connection, so this has to be asked before another
// SQLite call replaces it.
QString GeocacheDatabaseManager::reason() const
{
    return m_connection ? QString::fromUtf8(sqlite3_errmsg(m_connection.get()))
                        : QStringLiteral("out of memory");
}

// SQLite's open of a named pipe would wait for a writer for good, on the GUI thread: the file is
// looked at first through a descriptor opened without waiting.
bool GeocacheDatabaseManager::isRegularFile()
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    // status is filled only when this is true, so both tests of its mode below depend on it. A
    // directory opens without error and is turned away by its mode.
    const bool looked = fd >= 0 && ::fstat(fd, &status) == 0;
    // Taken before the close, which may change errno. The text means something only when the look
    // failed.
    const QString error = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    if (!looked)
        report(cannotRead(error));
    else if (!S_ISREG(status.st_mode))
        report(notGeocacheDatabase(tr("not a regular file")));
    return looked && S_ISREG(status.st_mode);
}

// Closes what the open left. A file SQLite cannot take as a database, or without the table and
// columns asked for, is not the other program's; anything else (locked, an I/O failure) may pass.
bool GeocacheDatabaseManager::failOpen()
{
    // The low byte is the primary code, so an extended code is judged by its family: 267 & 0xff is
    // 11, SQLITE_CORRUPT.
    const int rc = m_connection ? sqlite3_errcode(m_connection.get()) & 0xff : SQLITE_NOMEM;
    const bool notOurs = rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_ERROR;
    // The reason is read from the connection, so the report comes before the close.
    report(notOurs ? notGeocacheDatabase(reason()) : cannotRead(reason()));
    closeDatabase();
    return false;
}

QString GeocacheDatabaseManager::cannotRead(const QString &why) const
{
    return tr("The geocache database %1 cannot be read: %2.").arg(m_path, why);
}

QString GeocacheDatabaseManager::notGeocacheDatabase(const QString &why) const
{
    return tr("%1 is not a geocache database: %2.").arg(m_path, why);
}

// Leaves the connection open, so a later read can succeed once a lock is gone.
bool GeocacheDatabaseManager::failRead(const QString &what)
{
    report(tr("%1 from the geocache database %2 failed: %3.").arg(what, m_path, reason()));
    return false;
}

void GeocacheDatabaseManager::report(const QString &error)
{
    m_lastError = error;
    emit databaseError(error);
}

Geocache GeocacheDatabaseManager::getGeocache(const QString &name)
{
    if (!isOpen())
        return Geocache();
    sqlite3_stmt *statement = m_single.get();
    const QByteArray utf8 = name.toUtf8();
    Geocache record;
    if (sqlite3_bind_text(statement, 1, utf8.constData(), utf8.size(), SQLITE_TRANSIENT)
        == SQLITE_OK) {
        const int rc = sqlite3_step(statement);
        // One step is enough, as only the first row is used. A name without a row ends in
        // SQLITE_DONE and gives an invalid record without an error.
        if (rc == SQLITE_ROW)
            record = fullRecord(statement);
        else if (rc != SQLITE_DONE)
            failRead(tr("Reading the geocache %1").arg(name));
    }
    // The reset ends the read and with it the lock on the file, which would otherwise hold up the
    // other program's writes.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return record;
}

bool GeocacheDatabaseManager::bindArea(const BoundingBox &box, bool showFound, bool showInactive,
                                       int limit)
{
    sqlite3_stmt *s = m_area.get();
    const double south = box.lowerLeft().latitude();
    const double north = box.upperRight().latitude();
    const double west = box.lowerLeft().longitude();
    const double east = box.upperRight().longitude();
    const std::array<double, 4> ranges = longitudeRanges(west, east);
    const double centreLatitude = (south + north) / 2;
    // The codes are joined with |, so every bind runs and any failure leaves a value other than
    // SQLITE_OK, which is 0. The mixture is not itself a usable code. The scale makes a degree of
    // longitude count less away from the equator: half a degree of latitude at 60°.
    int rc = bind(s, ":south", south) | bind(s, ":north", north) | bind(s, ":west", ranges[0])
        | bind(s, ":east", ranges[1]) | bind(s, ":westAcross", ranges[2])
        | bind(s, ":eastAcross", ranges[3]) | bind(s, ":lat", centreLatitude)
        | bind(s, ":lon", normalisedLongitude((west + east) / 2))
        | bind(s, ":lonScale", std::cos(centreLatitude * M_PI / 180.0));
    rc |= sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":showFound"), showFound ? 1 : 0);
    rc |= sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":showInactive"),
                           showInactive ? 1 : 0);
    // SQLite takes a negative limit as no limit.
    rc |= sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":limit"), limit);
    return rc == SQLITE_OK;
}

bool GeocacheDatabaseManager::getGeocaches(const BoundingBox &box, bool showFound,
                                           bool showInactive, int limit, QList<Geocache> *geocaches)
{
    geocaches->clear();
    // A box without coordinates is an empty success on an open database; a closed one fails
    // without a signal.
    if (!isOpen() || !box.hasCoordinates())
        return isOpen();
    sqlite3_stmt *statement = m_area.get();
    // A failed bind is given an error code so that it skips the loop and ends as a failed read.
    int rc
        = bindArea(box, showFound, showInactive, limit) ? sqlite3_step(statement) : SQLITE_MISUSE;
    while (rc == SQLITE_ROW) {
        geocaches->append(shortRecord(statement));
        rc = sqlite3_step(statement);
    }
    const bool success = rc == SQLITE_DONE;
    if (!success) {
        geocaches->clear();
        failRead(tr("Reading the geocaches"));
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return success;
}

// Returning 0 lets the statement fail as busy, 1 makes SQLite try again. count is the number of
// earlier calls for the same lock: with a timeout of 5000 ms, counts 0 to 499 sleep 10 ms each and
// count 500 gives up.
int GeocacheDatabaseManager::waitForWriter(void *self, int count)
{
    auto *manager = static_cast<GeocacheDatabaseManager *>(self);
    if (manager->cancelled() || count * BusyRetryMs >= manager->m_busyTimeoutMs)
        return 0;
    sqlite3_sleep(BusyRetryMs);
    return 1;
}

// Anything but 0 interrupts the running statement, which its reader then sees as a failed step.
int GeocacheDatabaseManager::checkCancelled(void *self)
{
    return static_cast<GeocacheDatabaseManager *>(self)->cancelled() ? 1 : 0;
}

bool GeocacheDatabaseManager::cancelled() const
{
    return m_cancelled && *m_cancelled;
}
