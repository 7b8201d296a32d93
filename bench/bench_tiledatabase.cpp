// BatchedInsert: rows per second through the batched insert of downloaded tiles in a burst:
// queueTile on this thread, the insert runs on the database thread, until the last row is
// committed. Each round also writes the same rows in one bare sqlite3 transaction into a fresh
// file; the counter "ratio" (bare time / queued time, so rows per second against the bare rate)
// has the goal >= 0.7.
//
// TrickledInsert: 300 tiles queued at 100 a second, as downloads arrive, until the last is
// committed. The counter "commits" (transactions for the 300 tiles) has the goal <= 5; "tail_ms"
// is the time from the last tile queued to its commit. Each round also writes the tiles as they
// come without the window, one bare transaction each, for "bare_commits" and "bare_tail_ms".

#include "bench/qtbenchmarkmain.h"
#include "tiles/maptiledatabasemanager.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>

namespace {

constexpr int Rows = 2000;

QByteArray tilePng(int shade)
{
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x)
            image.setPixel(x, y, qRgb((x + shade) % 256, (y * 3) % 256, shade % 256));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QList<QueuedTile> rows()
{
    QList<QueuedTile> list;
    const QList<QByteArray> pngs { tilePng(10), tilePng(90), tilePng(170) };
    for (int i = 0; i < Rows; ++i) {
        list.append({ pngs.at(i % pngs.size()),
                      QStringLiteral("bench"),
                      QStringLiteral("base"),
                      { 6600000.0 + (i / 100) * 1000.0, 300000.0 + (i % 100) * 1000.0 },
                      3.0 });
    }
    return list;
}

// The manager on a database thread of its own, its rows and commits counted at each commit there.
class WatchedManager
{
public:
    explicit WatchedManager(const QString &fileName)
        : m_manager(new MapTileDatabaseManager(fileName))
    {
        m_manager->init();
        m_connection = m_manager->connection();
        sqlite3_commit_hook(
            m_connection,
            [](void *data) {
                auto *watched = static_cast<WatchedManager *>(data);
                watched->m_rows.store(sqlite3_total_changes(watched->m_connection));
                ++watched->m_commits;
                return 0;
            },
            this);
        m_manager->moveToThread(&m_thread);
        m_thread.start();
    }

    ~WatchedManager()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_manager;
    }

    void queue(const QueuedTile &row)
    {
        m_manager->queueTile(row.png, row.wms, row.layer, row.lowerLeft, row.scale);
    }

    // Returns once `rows` rows are committed and on disk: the hook runs before the commit is.
    void waitForRows(int rows)
    {
        while (m_rows.load() < rows)
            QThread::yieldCurrentThread();
        QMetaObject::invokeMethod(
            m_manager, [] {}, Qt::BlockingQueuedConnection);
    }

    int commits() const { return m_commits.load(); }

private:
    QThread m_thread;
    MapTileDatabaseManager *m_manager;
    sqlite3 *m_connection = nullptr;
    std::atomic<int> m_rows { 0 };
    std::atomic<int> m_commits { 0 };
};

// Waits until the moment that lies index periods after start.
void paceTo(const QElapsedTimer &start, int index, int periodMs)
{
    const qint64 due = qint64(index) * periodMs;
    while (start.elapsed() < due)
        QThread::usleep(500);
}

qint64 queuedInsertNs(const QString &fileName, const QList<QueuedTile> &list)
{
    WatchedManager watched(fileName);
    QElapsedTimer timer;
    timer.start();
    for (const QueuedTile &row : list)
        watched.queue(row);
    watched.waitForRows(list.size());
    return timer.nsecsElapsed();
}

// One row as the tile database stores it, through a prepared bare INSERT.
void insertBareRow(sqlite3_stmt *insert, const QueuedTile &row)
{
    sqlite3_bind_text(insert, 1, "bench", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "base", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, double(float(row.lowerLeft.easting)));
    sqlite3_bind_double(insert, 4, double(float(row.lowerLeft.northing)));
    sqlite3_bind_double(insert, 5, double(float(row.scale)));
    sqlite3_bind_blob(insert, 6, row.png.constData(), row.png.size(), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
}

qint64 bareInsertNs(const QString &fileName, const QList<QueuedTile> &list)
{
    MapTileDatabaseManager schema(fileName);
    schema.init();
    schema.close();
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(fileName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES(?,?,?,?,?,?,?);", -1, &insert, nullptr);
    for (const QueuedTile &row : list) {
        insertBareRow(insert, row);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return timer.nsecsElapsed();
}

constexpr int TrickleRows = 300;
constexpr int TricklePeriodMs = 10;

struct TrickleResult
{
    int commits = 0;
    qint64 tailNs = 0;
};

TrickleResult trickledInsert(const QString &fileName, const QList<QueuedTile> &list)
{
    WatchedManager watched(fileName);
    QElapsedTimer start;
    start.start();
    for (int i = 0; i < list.size(); ++i) {
        paceTo(start, i, TricklePeriodMs);
        watched.queue(list.at(i));
    }
    QElapsedTimer tail;
    tail.start();
    watched.waitForRows(list.size());
    return { watched.commits(), tail.nsecsElapsed() };
}

// The tiles as they come, one bare transaction each.
TrickleResult bareTrickle(const QString &fileName, const QList<QueuedTile> &list)
{
    MapTileDatabaseManager schema(fileName);
    schema.init();
    schema.close();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(fileName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES(?,?,?,?,?,?,?);", -1, &insert, nullptr);
    QElapsedTimer start;
    start.start();
    QElapsedTimer tail;
    for (int i = 0; i < list.size(); ++i) {
        paceTo(start, i, TricklePeriodMs);
        tail.start();
        const QueuedTile &row = list.at(i);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        insertBareRow(insert, row);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const TrickleResult result { int(list.size()), tail.nsecsElapsed() };
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return result;
}

void TrickledInsert(benchmark::State &state)
{
    const QList<QueuedTile> list = rows().mid(0, TrickleRows);
    double commits = 0.0;
    double tailMs = 0.0;
    double bareCommits = 0.0;
    double bareTailMs = 0.0;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        ++round;
        const TrickleResult ours
            = trickledInsert(dir.filePath(QStringLiteral("queued%1.db").arg(round)), list);
        state.SetIterationTime((TrickleRows * TricklePeriodMs * 1e6 + ours.tailNs) / 1e9);
        const TrickleResult bare
            = bareTrickle(dir.filePath(QStringLiteral("bare%1.db").arg(round)), list);
        commits += ours.commits;
        tailMs += ours.tailNs / 1e6;
        bareCommits += bare.commits;
        bareTailMs += bare.tailNs / 1e6;
    }
    const auto average
        = [](double sum) { return benchmark::Counter(sum, benchmark::Counter::kAvgIterations); };
    state.counters["commits"] = average(commits);
    state.counters["tail_ms"] = average(tailMs);
    state.counters["bare_commits"] = average(bareCommits);
    state.counters["bare_tail_ms"] = average(bareTailMs);
}
BENCHMARK(TrickledInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BatchedInsert(benchmark::State &state)
{
    const QList<QueuedTile> list = rows();
    double ratios = 0.0;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        ++round;
        const qint64 queuedNs
            = queuedInsertNs(dir.filePath(QStringLiteral("queued%1.db").arg(round)), list);
        state.SetIterationTime(queuedNs / 1e9);
        const qint64 bareNs
            = bareInsertNs(dir.filePath(QStringLiteral("bare%1.db").arg(round)), list);
        ratios += double(bareNs) / double(queuedNs);
    }
    state.SetItemsProcessed(state.iterations() * Rows);
    state.counters["ratio"] = benchmark::Counter(ratios, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BatchedInsert)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
