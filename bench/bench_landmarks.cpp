// Landmarks on a file of 10 000: the area fetch of 100 through the store's thread against the
// bare prepared SELECT; the import of 10 000 waypoints against a bare parse and one bare insert
// transaction; the export against a bare read and write; the GUI thread's longest stall while
// the model imports against the same wait without an import.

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

void storeAreaFetch(benchmark::State &state)
{
    LandmarkStore store(files().store());
    LandmarkJob job;
    job.kind = LandmarkJob::Fetch;
    job.filter = viewFilter(files().categoryId);
    LandmarkResult result;
    for (auto _ : state)
        result = runJob(store, job);
    state.counters["rows"] = result.landmarks.size();
}

// The same SELECT at its barest: prepared once, bound, stepped, each column read.
void bareAreaSelect(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(files().store()).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT id, category, name, description, latitude, longitude FROM landmarks "
        "WHERE category = ?1 AND latitude BETWEEN ?2 AND ?3 AND longitude BETWEEN ?4 AND ?5 "
        "ORDER BY (latitude - ?6) * (latitude - ?6) + ?7 * (longitude - ?8) * (longitude - ?8) "
        "LIMIT ?9",
        -1, &statement, nullptr);
    const LandmarkFilter filter = viewFilter(files().categoryId);
    int rows = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(statement, 1, filter.categoryId);
        sqlite3_bind_double(statement, 2, filter.south);
        sqlite3_bind_double(statement, 3, filter.north);
        sqlite3_bind_double(statement, 4, filter.west);
        sqlite3_bind_double(statement, 5, filter.east);
        sqlite3_bind_double(statement, 6, CentreLatitude);
        sqlite3_bind_double(statement, 7, 0.25);
        sqlite3_bind_double(statement, 8, CentreLongitude);
        sqlite3_bind_int(statement, 9, filter.limit);
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 6; ++column)
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
            ++rows;
        }
        sqlite3_reset(statement);
    }
    state.counters["rows"] = rows;
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

void storeImport(benchmark::State &state)
{
    int stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto store = std::make_unique<LandmarkStore>(dir.filePath(QStringLiteral("l.db")));
        LandmarkJob job;
        job.kind = LandmarkJob::Import;
        job.fileName = files().gpx();
        job.categoryId = store->saveCategory(QStringLiteral("c"));
        state.ResumeTiming();
        stored = runJob(*store, job).count;
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["landmarks"] = stored;
}

// The file read and parsed with no checks, then one prepared insert in one transaction.
void bareParseAndInsert(benchmark::State &state)
{
    int stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        LandmarkDatabase schema;
        schema.open(dir.filePath(QStringLiteral("l.db")), 5000);
        const qint64 category = schema.saveCategory(QStringLiteral("c"));
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("l.db"))).constData(), &db);
        state.ResumeTiming();

        QFile file(files().gpx());
        file.open(QIODevice::ReadOnly);
        QXmlStreamReader xml(file.readAll());
        struct Row
        {
            double lat, lon;
            QString name, desc;
        };
        QVector<Row> rows;
        xml.readNextStartElement();
        while (xml.readNextStartElement()) {
            Row row { xml.attributes().value(QLatin1String("lat")).toDouble(),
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
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO landmarks (category, name, description, latitude, "
                           "longitude) VALUES (?, ?, ?, ?, ?)",
                           -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const Row &row : qAsConst(rows)) {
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
        stored = rows.size();

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["landmarks"] = stored;
}

void storeExport(benchmark::State &state)
{
    LandmarkStore store(files().store());
    QTemporaryDir dir;
    LandmarkJob job;
    job.kind = LandmarkJob::Export;
    job.fileName = dir.filePath(QStringLiteral("out.gpx"));
    job.categoryId = files().categoryId;
    int written = 0;
    for (auto _ : state)
        written = runJob(store, job).count;
    state.counters["landmarks"] = written;
}

// Every row read by a bare statement and written as GPX waypoints straight into the file.
void bareReadAndWrite(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(files().store()).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name, description, latitude, longitude FROM landmarks "
                       "WHERE category = ? ORDER BY id",
                       -1, &select, nullptr);
    QTemporaryDir dir;
    int written = 0;
    for (auto _ : state) {
        QFile file(dir.filePath(QStringLiteral("out.gpx")));
        file.open(QIODevice::WriteOnly);
        QXmlStreamWriter xml(&file);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("gpx"));
        sqlite3_bind_int64(select, 1, files().categoryId);
        written = 0;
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
    }
    state.counters["landmarks"] = written;
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// The model imports the file while the GUI thread's loop runs; its longest stall.
void stallDuringImport(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        Landmarks landmarks(nullptr, nullptr, dir.filePath(QStringLiteral("landmarks.db")));
        QEventLoop loop;
        QObject::connect(&landmarks, &Landmarks::importFinished, &loop, &QEventLoop::quit);
        const StallProbe probe;
        if (landmarks.importLandmarks(files().gpx()))
            loop.exec();
        state.counters["stall_ms"]
            = std::max(state.counters["stall_ms"].value, double(probe.longestStallMs()));
    }
}

// The same loop for as long, with nothing to do.
void stallIdle(benchmark::State &state)
{
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        const StallProbe probe;
        loop.exec();
        state.counters["stall_ms"]
            = std::max(state.counters["stall_ms"].value, double(probe.longestStallMs()));
    }
}

BENCHMARK(storeAreaFetch)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bareAreaSelect)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(storeAreaFetch)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bareAreaSelect)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(storeImport)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareParseAndInsert)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(storeImport)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareParseAndInsert)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(storeExport)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareReadAndWrite)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(storeExport)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareReadAndWrite)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(stallDuringImport)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(stallIdle)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()
