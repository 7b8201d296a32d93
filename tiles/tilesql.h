#ifndef TILESQL_H
#define TILESQL_H

#include "tiles/queuedtile.h"

#include <QImage>
#include <QList>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;
class MapTile;

// The statements and the small steps of the tile database that its worker and its GUI-side
// lookups share. Keys are stored in single precision; every reader and writer binds them here.
namespace TileSql {

extern const char CreateWms[];
extern const char CreateLayers[];
extern const char CreateTiles[];
extern const char CreateIndex[];
extern const char InsertWms[];
extern const char InsertLayer[];
extern const char SelectTile[];
extern const char SelectTileExists[];
extern const char DeleteTile[];
extern const char SelectOldTiles[];

struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
struct ConnectionCloser
{
    void operator()(sqlite3 *connection) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

Statement prepare(sqlite3 *connection, const char *text);
int bindText(sqlite3_stmt *statement, int index, const QString &text);
// Binds the five key columns from parameter 1 on.
int bindKey(sqlite3_stmt *statement, const QueuedTile &key);
QByteArray columnBytes(sqlite3_stmt *statement, int column);
QString errorOf(sqlite3 *connection);
// The layer numbers as the registry stores them: single precision, six decimals.
double registryNumber(double value);

// The key columns of a tile, without its bytes. Reads the tile's layer and server: on the
// thread that owns them.
QueuedTile keyOf(const MapTile &tile);
int tileSizeOf(const MapTile &tile);

// How long a statement of a connection made here waits for another writer's lock.
constexpr int BusyTimeoutMs = 5000;

// Serialized mode, so that the connection may be handed between threads. The text of a failure
// goes to error.
sqlite3 *openConnection(const QString &fileName, int flags, QString *error);
// The file as it is, with no lock: for a file or folder that cannot be written.
sqlite3 *openUnchangeable(const QString &fileName, QString *error);
// A connection to a file of the current layout, made when missing; null with error set when
// the file does not open or its tables cannot be made.
sqlite3 *openTileFile(const QString &fileName, QString *error);
// The actual open is deferred to the first statement: this makes it happen.
bool canRead(sqlite3 *connection, int *rc);
// A file that cannot be written, or whose folder cannot hold its journal or log.
bool isReadOnlyPlace(int rc);
// Readers then never wait for the writer. A folder that cannot hold the log keeps the file in
// its own mode, which still reads.
void useWriteAheadLog(sqlite3 *connection);
// Another connection holds the write lock: the same work may succeed later.
bool isBusy(int rc);

// What became of rows written in one transaction: count is -1 when nothing was committed; the
// first failure, also of a single row, is in failure and error.
struct WrittenRows
{
    int count = -1;
    int failure = 0;
    QString error;
};
// One transaction for all rows, taking the write lock at once. Rows whose key is stored already
// are skipped, as is a row whose values cannot be bound. A row the file refuses (a full disk)
// ends the batch: then, as after a failed BEGIN or COMMIT, nothing of the rows is stored and
// the transaction is closed.
WrittenRows writeRows(sqlite3 *connection, const QList<QueuedTile> &rows);

enum class Lookup { Found, Unfound, Broken, Failed };
// Reads the stored PNG of the key with the statement SelectTile. A row whose bytes are not a PNG
// of the tile size is Broken: as good as none, and the caller removes it, or it would keep the
// tile fetched again out.
Lookup lookUp(sqlite3_stmt *statement, const QueuedTile &key, int tileSize, QImage *image);

} // namespace TileSql

#endif // TILESQL_H
