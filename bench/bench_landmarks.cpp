// Landmarks on a file of 10 000, ours against a bare baseline in interleaved pairs (the median
// of the per-pair ratios with their min and max, and the machine's load): the area fetch of 100
// through the store's thread against the bare prepared SELECT, which binds and reads the
// coordinates as doubles; the import of 10 000 waypoints against a bare parse and one bare
// insert transaction; the export against a bare read and write; the GUI thread's longest stall
// while the model imports against the same wait without an import.
//
// Run by hand: bench_landmarks [Google Benchmark options].

#include "bench/barestatement.h"
#include "bench/pairedratio.h"
#include "bench/qtbenchmarkmain.h"
#include "poi/landmarkdatabase.h"
#include "poi/landmarks.h"
#include "poi/landmarkstore.h"
#include "tests/common/stallprobe.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <memory>
#include <sqlite3.h>

namespace {

constexpr int Landmarks10k = 10000;
constexpr double CentreLatitude = 60.2;
constexpr double CentreLongitude = 24.9;

// The view: about 400 of the landmarks lie inside, of which the 100 nearest the middle are asked.
LandmarkFilter viewFilter(qint64 categoryId)
{
    return { categoryId,
             true,
             CentreLatitude + 0.05,
             CentreLatitude - 0.05,
             CentreLongitude - 0.1,
             CentreLongitude + 0.1,
             Landmarks::FetchLimit };
}

// 10 000 waypoints over half a degree by one around the centre, in a fixed pseudo-random order.
QByteArray waypointsGpx()
{
    QByteArray gpx;
    QXmlStreamWriter xml(&gpx);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
    xml.writeStartElement(QStringLiteral("gpx"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("bench"));
    quint32 seed = 1;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int i = 0; i < Landmarks10k; ++i) {
        xml.writeStartElement(QStringLiteral("wpt"));
        xml.writeAttribute(QStringLiteral("lat"),
                           QString::number(CentreLatitude - 0.25 + 0.5 * next(), 'f', 6));
        xml.writeAttribute(QStringLiteral("lon"),
                           QString::number(CentreLongitude - 0.5 + next(), 'f', 6));
        xml.writeTextElement(QStringLiteral("name"), QStringLiteral("Landmark %1").arg(i));
        xml.writeTextElement(QStringLiteral("desc"), QStringLiteral("Description of %1").arg(i));
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return gpx;
}

// The generated files, made once: the GPX and a store holding it.
struct Files
{
    Files()
    {
        QFile file(gpx());
        file.open(QIODevice::WriteOnly);
        file.write(waypointsGpx());
        file.close();
        LandmarkDatabase database;
        database.open(store(), 5000);
        categoryId = database.saveCategory(QStringLiteral("bench"));
        QList<Landmark> landmarks;
        QXmlStreamReader xml(waypointsGpx());
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("wpt"))
                continue;
            Landmark landmark;
            landmark.coordinate
                = QGeoCoordinate(xml.attributes().value(QLatin1String("lat")).toDouble(),
                                 xml.attributes().value(QLatin1String("lon")).toDouble());
            landmark.name = QStringLiteral("l");
            landmarks.append(landmark);
            xml.skipCurrentElement();
        }
        int stored = 0;
        database.beginImport();
        database.stageImport(landmarks);
        database.commitImport(categoryId, &stored);
    }
    QString gpx() const { return dir.filePath(QStringLiteral("waypoints.gpx")); }
    QString store() const { return dir.filePath(QStringLiteral("landmarks.db")); }

    QTemporaryDir dir;
    qint64 categoryId = 0;
};

const Files &files()
{
    static const Files generated;
    return generated;
}

LandmarkResult runJob(LandmarkStore &store, const LandmarkJob &job)
{
    LandmarkResult result;
    QEventLoop loop;
    const QMetaObject::Connection done
        = QObject::connect(&store, &LandmarkStore::finished, &loop, [&](const LandmarkResult &r) {
              result = r;
              loop.quit();
          });
    if (store.start(job))
        loop.exec();
    QObject::disconnect(done);
    return result;
}

// The area's statement, prepared once.
struct BareAreaSelect
{
    BareStatement select { files().store(),
                           "SELECT id, category, name, description, latitude, longitude FROM "
                           "landmarks WHERE category = ?1 AND latitude BETWEEN ?2 AND ?3 AND "
                           "longitude BETWEEN ?4 AND ?5 ORDER BY (latitude - ?6) * (latitude - "
                           "?6) + ?7 * (longitude - ?8) * (longitude - ?8) LIMIT ?9" };

    // Bound, stepped, each column read as the type it is stored as; the rows read.
    int run()
    {
        sqlite3_stmt *statement = select.get();
        const LandmarkFilter filter = viewFilter(files().categoryId);
        sqlite3_bind_int64(statement, 1, filter.categoryId);
        sqlite3_bind_double(statement, 2, filter.south);
        sqlite3_bind_double(statement, 3, filter.north);
        sqlite3_bind_double(statement, 4, filter.west);
        sqlite3_bind_double(statement, 5, filter.east);
        sqlite3_bind_double(statement, 6, CentreLatitude);
        sqlite3_bind_double(statement, 7, 0.25);
        sqlite3_bind_double(statement, 8, CentreLongitude);
        sqlite3_bind_int(statement, 9, filter.limit);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
            benchmark::DoNotOptimize(sqlite3_column_int64(statement, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(statement, 2));
            benchmark::DoNotOptimize(sqlite3_column_text(statement, 3));
            benchmark::DoNotOptimize(sqlite3_column_double(statement, 4));
            benchmark::DoNotOptimize(sqlite3_column_double(statement, 5));
            ++rows;
        }
        sqlite3_reset(statement);
        return rows;
    }
};

// The area fetch of 100 through the store's thread against the same SELECT at its barest.
void areaFetch(benchmark::State &state)
{
    LandmarkStore store(files().store());
    LandmarkJob job;
    job.kind = LandmarkJob::Fetch;
    job.filter = viewFilter(files().categoryId);
    BareAreaSelect bare;
    int ours = 0;
    int bareRows = 0;
    runPairs(
        state, [&] { return secondsOf([&] { ours = runJob(store, job).landmarks.size(); }); },
        [&] { return secondsOf([&] { bareRows = bare.run(); }); })
        .report(state, std::string(), "_us", 1e6);
    state.counters["rows"] = ours;
    if (ours != bareRows)
        state.SkipWithError("the store and the bare SELECT found other rows");
}

// An empty file of the store's schema with its category; -1 when it cannot be made.
qint64 emptyStore(const QString &path)
{
    LandmarkDatabase schema;
    if (!schema.open(path, 5000))
        return -1;
    return schema.saveCategory(QStringLiteral("c"));
}

// The store's import into a new file; its seconds, the file made beforehand.
double storeImport(int *stored)
{
    QTemporaryDir dir;
    auto store = std::make_unique<LandmarkStore>(dir.filePath(QStringLiteral("l.db")));
    LandmarkJob job;
    job.kind = LandmarkJob::Import;
    job.fileName = files().gpx();
    job.categoryId = store->saveCategory(QStringLiteral("c"));
    return secondsOf([&] { *stored = runJob(*store, job).count; });
}

struct GpxRow
{
    double lat, lon;
    QString name, desc;
};

// The file read and parsed with no checks.
QVector<GpxRow> bareParse()
{
    QFile file(files().gpx());
    file.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(file.readAll());
    QVector<GpxRow> rows;
    xml.readNextStartElement();
    while (xml.readNextStartElement()) {
        GpxRow row { xml.attributes().value(QLatin1String("lat")).toDouble(),
                     xml.attributes().value(QLatin1String("lon")).toDouble(), QString(),
                     QString() };
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("name"))
                row.name = xml.readElementText();
            else
                row.desc = xml.readElementText();
        }
        rows.append(row);
    }
    return rows;
}

void bareInsert(sqlite3 *db, qint64 category, const QVector<GpxRow> &rows)
{
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO landmarks (category, name, description, latitude, "
                       "longitude) VALUES (?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const GpxRow &row : rows) {
        const QByteArray name = row.name.toUtf8();
        const QByteArray desc = row.desc.toUtf8();
        sqlite3_bind_int64(insert, 1, category);
        sqlite3_bind_text(insert, 2, name.constData(), name.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, desc.constData(), desc.size(), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 4, row.lat);
        sqlite3_bind_double(insert, 5, row.lon);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
}

// The bare parse, then one prepared insert in one transaction into a new file of the same
// schema; its seconds (-1 when the file cannot be made), the file made beforehand.
double bareParseAndInsert(int *stored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l.db"));
    const qint64 category = emptyStore(path);
    sqlite3 *db = nullptr;
    if (category < 0 || sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return -1.0;
    const double seconds = secondsOf([&] {
        const QVector<GpxRow> rows = bareParse();
        bareInsert(db, category, rows);
        *stored = rows.size();
    });
    sqlite3_close(db);
    return seconds;
}

// The import of 10 000 waypoints against a bare parse and one bare insert transaction.
void import(benchmark::State &state)
{
    int ours = 0;
    int bare = 0;
    runPairs(
        state, [&] { return storeImport(&ours); }, [&] { return bareParseAndInsert(&bare); })
        .report(state);
    state.counters["landmarks"] = ours;
    if (ours != bare)
        state.SkipWithError("the store and the bare insert stored other counts");
}

// Every row read by a bare statement and written as GPX waypoints straight into the file.
struct BareReadAndWrite
{
    BareStatement rows { files().store(),
                         "SELECT name, description, latitude, longitude FROM "
                         "landmarks WHERE category = ? ORDER BY id" };

    int run(const QString &path)
    {
        sqlite3_stmt *select = rows.get();
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QXmlStreamWriter xml(&file);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("gpx"));
        sqlite3_bind_int64(select, 1, files().categoryId);
        int written = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            xml.writeStartElement(QStringLiteral("wpt"));
            xml.writeAttribute(QStringLiteral("lat"),
                               QString::number(sqlite3_column_double(select, 2), 'f', 9));
            xml.writeAttribute(QStringLiteral("lon"),
                               QString::number(sqlite3_column_double(select, 3), 'f', 9));
            xml.writeTextElement(
                QStringLiteral("name"),
                QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0))));
            xml.writeEndElement();
            ++written;
        }
        sqlite3_reset(select);
        xml.writeEndDocument();
        file.close();
        return written;
    }
};

// The store's export against the bare read and write.
void exportAll(benchmark::State &state)
{
    LandmarkStore store(files().store());
    QTemporaryDir dir;
    LandmarkJob job;
    job.kind = LandmarkJob::Export;
    job.fileName = dir.filePath(QStringLiteral("out.gpx"));
    job.categoryId = files().categoryId;
    BareReadAndWrite bare;
    const QString barePath = dir.filePath(QStringLiteral("bare.gpx"));
    int ours = 0;
    int bareRows = 0;
    runPairs(
        state, [&] { return secondsOf([&] { ours = runJob(store, job).count; }); },
        [&] { return secondsOf([&] { bareRows = bare.run(barePath); }); })
        .report(state);
    state.counters["landmarks"] = ours;
    if (ours != bareRows)
        state.SkipWithError("the store and the bare statement wrote other counts");
}

// The model imports the file while the GUI thread's loop runs; its longest stall in ms.
double stallOfImport()
{
    QTemporaryDir dir;
    Landmarks landmarks(nullptr, nullptr, dir.filePath(QStringLiteral("landmarks.db")));
    QEventLoop loop;
    QObject::connect(&landmarks, &Landmarks::importFinished, &loop, &QEventLoop::quit);
    const StallProbe probe;
    if (!landmarks.importLandmarks(files().gpx()))
        return -1.0;
    loop.exec();
    return probe.longestStallMs();
}

// The same loop for as long, with nothing to do.
double stallOfIdle()
{
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    const StallProbe probe;
    loop.exec();
    return probe.longestStallMs();
}

// The GUI thread's longest stall while the model imports against the same wait without an
// import, in pairs. An idle loop stalls for 0 ms, so there is no ratio: the medians and the
// longest of each side.
void stallDuringImport(benchmark::State &state)
{
    QVector<double> import;
    QVector<double> idle;
    bool importFirst = true;
    for (auto _ : state) {
        const double first = importFirst ? stallOfImport() : stallOfIdle();
        const double second = importFirst ? stallOfIdle() : stallOfImport();
        import << (importFirst ? first : second);
        idle << (importFirst ? second : first);
        importFirst = !importFirst;
        if (import.last() < 0) {
            state.SkipWithError("the import did not start");
            return;
        }
    }
    state.counters["import_stall_ms"] = PairedRatio::median(import);
    state.counters["import_stall_max_ms"] = *std::max_element(import.begin(), import.end());
    state.counters["idle_stall_ms"] = PairedRatio::median(idle);
    state.counters["idle_stall_max_ms"] = *std::max_element(idle.begin(), idle.end());
    state.counters["load"] = machineLoad();
}

BENCHMARK(areaFetch)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(import)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(exportAll)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(stallDuringImport)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
