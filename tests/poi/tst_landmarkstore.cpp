/*
 * Runs a LandmarkStore against a fresh database in a temporary folder, both through its queued
 * jobs and through the calls that answer directly. A job goes in as a LandmarkJob and comes back
 * as a LandmarkResult in the finished signal; runJob joins the two ends, so that most tests read
 * as plain sequences. A category has to be saved first, because landmarks, imports and exports
 * refer to it by id. File tests start from the places of LandmarkFiles and compare with
 * LandmarkFiles::difference, whose empty string means that nothing differs.
 */
#include "poi/landmarkstore.h"
#include "tests/poi/cachesfixture.h"
#include "tests/poi/landmarkfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

using LandmarkFiles::Place;

// Lets the enum travel in a QVariant, which the "format" column of the export test needs. The
// macro has to stand at global scope, so it cannot move into the namespace below.
Q_DECLARE_METATYPE(LandmarkFileFormat)

namespace {

// Two minutes in milliseconds. It is an upper bound and not a delay: a wait ends as soon as its
// signal or condition arrives.
constexpr int WaitMs = 120000;

// Starts the job and spins the event loop until the store reports. A refused start or a timeout
// gives a default-constructed result instead of failing the test, so callers have to check what
// they get.
LandmarkResult runJob(LandmarkStore &store, const LandmarkJob &job)
{
    // Connected before the start, so that no report is missed. The spy takes a report of whatever
    // kind, so no other job may be pending on this store, or its result would be returned as this
    // one's.
    QSignalSpy finished(&store, &LandmarkStore::finished);
    // wait() counts only signals that arrive while it runs. That works because the store does not
    // report from within start(), which requestReportsOnceAfterStart checks.
    if (!store.start(job) || !finished.wait(WaitMs))
        return LandmarkResult();
    // The outer first() is the first report, the inner one its first argument.
    return finished.first().first().value<LandmarkResult>();
}

// No format is set: the store has to find it out from the file itself.
LandmarkJob importJob(const QString &path, qint64 categoryId)
{
    LandmarkJob job;
    job.kind = LandmarkJob::Import;
    job.fileName = path;
    job.categoryId = categoryId;
    return job;
}

// Fetches the category with no area set and reduces each landmark to the four values of a Place,
// so that stored landmarks can be compared with the places a file was made from.
QList<Place> storedPlaces(LandmarkStore &store, qint64 categoryId)
{
    LandmarkJob job;
    job.kind = LandmarkJob::Fetch;
    job.filter.categoryId = categoryId;
    QList<Place> places;
    // The list is a member of the returned temporary, and binding to it keeps the whole result
    // alive until the loop ends.
    for (const Landmark &landmark : runJob(store, job).landmarks)
        places.append({ landmark.name, landmark.description, landmark.coordinate.latitude(),
                        landmark.coordinate.longitude() });
    return places;
}

// Latitude comes before longitude, both in degrees. The id is left alone; the stored one is read
// from the result of the Save job.
Landmark landmarkAt(qint64 categoryId, const QString &name, double latitude, double longitude)
{
    Landmark landmark;
    landmark.categoryId = categoryId;
    landmark.name = name;
    landmark.coordinate = QGeoCoordinate(latitude, longitude);
    return landmark;
}

} // namespace

// The landmark file and its requests: the order and count of the reports, the area filter,
// the four file formats in both directions against gpsbabel and GDAL, and hostile files.
class tst_LandmarkStore : public QObject
{
    Q_OBJECT

private slots:
    void requestReportsOnceAfterStart();
    void directCallsFailFastWhileAWriterHolds();
    void laterSchemaIsNotOpened();
    void areaFilter_data();
    void areaFilter();
    void importsEveryFormat_data();
    void importsEveryFormat();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void exportsEveryFormat_data();
    void exportsEveryFormat();
};

// Starts jobs back to back without returning to the event loop, to see which are accepted and in
// what order they report, then follows a landmark and its category through to removal.
void tst_LandmarkStore::requestReportsOnceAfterStart()
{
    QTemporaryDir dir;
    LandmarkStore store(dir.filePath(QStringLiteral("landmarks.db")));
    QVERIFY2(store.isOpen(), qPrintable(store.errorString()));
    const qint64 category = store.saveCategory(QStringLiteral("c"));
    QVERIFY(category > 0);
    // Names are unique: a second category "c" gives 0, the value for failure, where a stored one
    // has a positive id.
    QCOMPARE(store.saveCategory(QStringLiteral("c")), 0);

    QSignalSpy finished(&store, &LandmarkStore::finished);
    LandmarkJob save;
    save.kind = LandmarkJob::Save;
    save.landmark = landmarkAt(category, QStringLiteral("origin"), 0.0, 0.0);
    QVERIFY(store.start(save));
    QVERIFY(store.isActive(LandmarkJob::Save));
    // A second Save is refused while the first is unreported, whereas the Fetch below is accepted
    // beside it.
    QVERIFY(!store.start(save));
    LandmarkJob fetch;
    fetch.kind = LandmarkJob::Fetch;
    QVERIFY(store.start(fetch));
    // The event loop has not run since the first start, so a report here would have come from
    // inside start().
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, WaitMs);
    // Requests end in order: a second report of either would come before this one's.
    QVERIFY(store.start(fetch));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, WaitMs);
    QCOMPARE(finished.at(2).first().value<LandmarkResult>().kind, LandmarkJob::Fetch);
    QVERIFY(!store.isActive(LandmarkJob::Save));

    const auto saved = finished.at(0).first().value<LandmarkResult>();
    QCOMPARE(saved.kind, LandmarkJob::Save);
    QVERIFY(saved.success);
    QCOMPARE(saved.landmarks.size(), 1);
    const Landmark stored = saved.landmarks.first();
    QVERIFY(stored.isStored());
    Landmark read;
    QVERIFY(store.landmark(stored.id, &read));
    // Latitude 0, longitude 0 is a real position and must not be taken for a missing one.
    QCOMPARE(read.coordinate, QGeoCoordinate(0.0, 0.0));
    // The fetch ran after the save, in order.
    QCOMPARE(finished.at(1).first().value<LandmarkResult>().landmarks.size(), 1);

    // A category that still holds a landmark cannot be removed; once the landmark is gone, the
    // same call succeeds.
    QVERIFY(!store.removeCategory(category));
    LandmarkJob remove;
    remove.kind = LandmarkJob::Remove;
    remove.ids = { stored.id };
    QCOMPARE(runJob(store, remove).count, 1);
    QVERIFY(!store.landmark(stored.id, &read));
    QVERIFY(store.removeCategory(category));
}

void tst_LandmarkStore::directCallsFailFastWhileAWriterHolds()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("landmarks.db"));
    LandmarkStore store(path);
    QVERIFY(store.saveCategory(QStringLiteral("before")) > 0);
    // Taken only after "before" is saved, since that save needs the write lock too.
    CachesDb::Writer writer(path);
    QVERIFY(writer.isHolding());
    // The writer holds on until released: the call gives up by itself.
    QCOMPARE(store.saveCategory(QStringLiteral("during")), 0);
    // SQLite's own message for a busy file is "database is locked"; looking for that word rules
    // out failure for another reason.
    QVERIFY2(store.errorString().contains(QLatin1String("locked")),
             qPrintable(store.errorString()));
    // Reading goes on beside the writer.
    QList<LandmarkCategory> categories;
    QVERIFY(store.categories(&categories));
    // Just "before": the refused "during" left nothing behind.
    QCOMPARE(categories.size(), 1);
    writer.release();
    QVERIFY(store.saveCategory(QStringLiteral("after")) > 0);
}

// Raises the version number in a database the store made itself, so that the number is the one
// thing that can make the second opening fail.
void tst_LandmarkStore::laterSchemaIsNotOpened()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("landmarks.db"));
    {
        // The scope creates the file with its schema and closes the store before the raw
        // connection changes it.
        LandmarkStore store(path);
    }
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // user_version is an integer in the SQLite file header that SQLite leaves to the application.
    QCOMPARE(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    LandmarkStore store(path);
    QVERIFY(!store.isOpen());
    QVERIFY2(store.errorString().contains(QLatin1String("later version")),
             qPrintable(store.errorString()));
    // A store that did not open refuses jobs at once, so nobody waits for a report.
    QVERIFY(!store.start(LandmarkJob()));
}

// The bounds are in degrees, and "names" gives both the expected landmarks and their order.
void tst_LandmarkStore::areaFilter_data()
{
    QTest::addColumn<double>("north");
    QTest::addColumn<double>("south");
    QTest::addColumn<double>("west");
    QTest::addColumn<double>("east");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("names");

    // Measured from the middle of the area, "zero" is 0° away, "equator" 0.3° and "meridian" 0.5°.
    // They are saved in another order, so insertion order would not pass.
    QTest::newRow("around (0, 0), nearest first")
        << 1.0 << -1.0 << -1.0 << 1.0 << 10
        << QStringList { QStringLiteral("zero"), QStringLiteral("equator"),
                         QStringLiteral("meridian") };
    // The limit has to apply after sorting: cutting to two in saved order would keep "meridian"
    // and drop "equator".
    QTest::newRow("limit") << 1.0 << -1.0 << -1.0 << 1.0 << 2
                           << QStringList { QStringLiteral("zero"), QStringLiteral("equator") };
    // A west bound greater than the east one means the area runs across 180°. Its middle is 180°,
    // so 179.5 lies 0.5° away and -179 lies 1° away, while 160 falls outside 170.
    QTest::newRow("across 180°, nearest the middle first")
        << 10.0 << -10.0 << 170.0 << -170.0 << 10
        << QStringList { QStringLiteral("east of 180"), QStringLiteral("west of 180") };
    QTest::newRow("north") << 61.0 << 59.0 << 24.0 << 26.0 << 10
                           << QStringList { QStringLiteral("north") };
    QTest::newRow("empty") << 50.0 << 40.0 << 0.0 << 10.0 << 10 << QStringList();
}

void tst_LandmarkStore::areaFilter()
{
    QFETCH(double, north);
    QFETCH(double, south);
    QFETCH(double, west);
    QFETCH(double, east);
    QFETCH(int, limit);
    QFETCH(QStringList, names);

    QTemporaryDir dir;
    LandmarkStore store(dir.filePath(QStringLiteral("landmarks.db")));
    const qint64 shown = store.saveCategory(QStringLiteral("shown"));
    const qint64 other = store.saveCategory(QStringLiteral("other"));
    const QList<Landmark> landmarks {
        landmarkAt(shown, QStringLiteral("meridian"), 0.5, 0.0),
        landmarkAt(shown, QStringLiteral("zero"), 0.0, 0.0),
        landmarkAt(shown, QStringLiteral("equator"), 0.0, 0.3),
        landmarkAt(other, QStringLiteral("other category"), 0.0, 0.0),
        landmarkAt(shown, QStringLiteral("west of 180"), 0.0, -179.0),
        landmarkAt(shown, QStringLiteral("east of 180"), 0.0, 179.5),
        landmarkAt(shown, QStringLiteral("far east"), 0.0, 160.0),
        landmarkAt(shown, QStringLiteral("north"), 60.0, 25.0),
    };
    // One at a time, because the store refuses a second Save while one is active.
    for (const Landmark &landmark : landmarks) {
        LandmarkJob save;
        save.kind = LandmarkJob::Save;
        save.landmark = landmark;
        QVERIFY(runJob(store, save).success);
    }

    LandmarkJob fetch;
    fetch.kind = LandmarkJob::Fetch;
    // Filled by position, so the order must follow the filter's members. The four bounds are all
    // doubles, and a swapped pair would still compile.
    fetch.filter = { shown, true, north, south, west, east, limit };
    const LandmarkResult result = runJob(store, fetch);
    // Checked before the names, because the "empty" row expects an empty list, which a failed
    // fetch could also give.
    QVERIFY2(result.success, qPrintable(result.errorString));
    QStringList found;
    for (const Landmark &landmark : result.landmarks)
        found.append(landmark.name);
    QCOMPARE(found, names);
}

void tst_LandmarkStore::importsEveryFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("extension");
    QTest::newRow("GPX") << "gpx"
                         << "gpx";
    QTest::newRow("KML, placemarks in a folder") << "kml"
                                                 << "kml";
    QTest::newRow("KMZ") << "kmz"
                         << "kmz";
    QTest::newRow("LMX") << "lmx"
                         << "lmx";
    // Here format and extension disagree, so a reader chosen by file name would fail.
    QTest::newRow("KML named .gpx: the content decides") << "kml"
                                                         << "gpx";
}

void tst_LandmarkStore::importsEveryFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, extension);

    QTemporaryDir dir;
    const QList<Place> places = LandmarkFiles::places();
    const QString made = LandmarkFiles::make(QDir(dir.path()), format, places);
    QVERIFY(!made.isEmpty());
    const QString file = dir.filePath(QStringLiteral("import.") + extension);
    QVERIFY(QFile::copy(made, file));

    LandmarkStore store(dir.filePath(QStringLiteral("landmarks.db")));
    const qint64 category = store.saveCategory(QStringLiteral("imported"));
    const LandmarkResult result = runJob(store, importJob(file, category));
    QVERIFY2(result.success, qPrintable(result.errorString));
    QCOMPARE(result.count, places.size());
    QCOMPARE(result.fileName, file);
    QCOMPARE(LandmarkFiles::difference(storedPlaces(store, category), places), QString());
}

// "kind" selects how the file is made and ends its name; "reason" is a part of the message the
// import must give.
void tst_LandmarkStore::refusesBadFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not XML") << "text"
                             << ":1: ";
    QTest::newRow("truncated") << "truncated"
                               << "Premature end of document";
    QTest::newRow("latitude 91") << "lat91"
                                 << "latitude 91 is out of range";
    QTest::newRow("longitude x") << "lonx"
                                 << "longitude \"x\" is not a number";
    QTest::newRow("latitude 91 after batches were read") << "latelat91"
                                                         << ":2503: latitude 91 is out of range";
    QTest::newRow("missing lat") << "nolat"
                                 << "missing latitude";
    // The file is well formed and has a track point, but track points do not count as landmarks.
    QTest::newRow("no waypoints") << "empty"
                                  << "no landmarks";
    QTest::newRow("KML point without coordinates") << "kmlnopoint"
                                                   << "missing coordinates";
    QTest::newRow("zip bomb") << "bomb"
                              << "larger than";
    QTest::newRow("encrypted entry") << "encrypted"
                                     << "encrypted";
    QTest::newRow("../ entry name") << "dotdot"
                                    << "leaves the archive";
    QTest::newRow("no .kml inside") << "nokml"
                                    << "no KML document";
    // Neither holds the reading, nor the store's end, for ever.
    QTest::newRow("named pipe without a writer") << "pipe"
                                                 << "not a regular file";
    QTest::newRow("device without end") << "device"
                                        << "not a regular file";
}

// Imports a good file first, then the bad one into the same category, and expects the error to
// name the file and the category to be unchanged.
void tst_LandmarkStore::refusesBadFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString gpx
        = LandmarkFiles::make(QDir(dir.path()), QStringLiteral("gpx"), LandmarkFiles::places());
    const QString kml
        = LandmarkFiles::make(QDir(dir.path()), QStringLiteral("kml"), LandmarkFiles::places());
    QFile good(gpx);
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray content = good.readAll();
    const QString file = kind == QLatin1String("device")
        ? QStringLiteral("/dev/zero")
        : dir.filePath(QStringLiteral("bad.") + kind);
    // Two lines, each ended by a newline; the line number expected for "latelat91" depends on
    // that.
    const QByteArray header("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                            "xmlns=\"http://www.topografix.com/GPX/1/1\">\n");
    // The last branch serves "encrypted" and "dotdot", which the script builds from the good KML;
    // "bomb" and "nokml" need no source. A new kind without a branch of its own would also end up
    // there.
    if (kind == QLatin1String("text"))
        QVERIFY(LandmarkFiles::write(file, "just some text\n"));
    else if (kind == QLatin1String("truncated"))
        QVERIFY(LandmarkFiles::write(file, content.left(content.size() / 2)));
    else if (kind == QLatin1String("lat91"))
        QVERIFY(LandmarkFiles::write(
            file, header + "<wpt lat=\"1\" lon=\"2\"/>\n<wpt lat=\"91\" lon=\"2\"/>\n</gpx>\n"));
    else if (kind == QLatin1String("latelat91"))
        QVERIFY(LandmarkFiles::write(file,
                                     header
                                         + QByteArray("<wpt lat=\"1\" lon=\"2\"/>\n").repeated(2500)
                                         + "<wpt lat=\"91\" lon=\"2\"/>\n</gpx>\n"));
    else if (kind == QLatin1String("lonx"))
        QVERIFY(LandmarkFiles::write(file, header + "<wpt lat=\"1\" lon=\"x\"/>\n</gpx>\n"));
    else if (kind == QLatin1String("nolat"))
        QVERIFY(
            LandmarkFiles::write(file, header + "<wpt lon=\"2\"><name>a</name></wpt>\n</gpx>\n"));
    else if (kind == QLatin1String("empty"))
        QVERIFY(LandmarkFiles::write(
            file, header + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>\n</gpx>\n"));
    else if (kind == QLatin1String("kmlnopoint"))
        QVERIFY(LandmarkFiles::write(
            file, "<kml><Folder><Placemark><name>a</name><Point/></Placemark></Folder></kml>\n"));
    else if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (kind == QLatin1String("device"))
        QVERIFY(QFileInfo(file).exists());
    else if (kind == QLatin1String("bomb") || kind == QLatin1String("nokml"))
        QVERIFY(LandmarkFiles::script({ kind, file }));
    else
        QVERIFY(LandmarkFiles::script({ kind, kml, file }));

    LandmarkStore store(dir.filePath(QStringLiteral("landmarks.db")));
    const qint64 category = store.saveCategory(QStringLiteral("kept"));
    QVERIFY(runJob(store, importJob(gpx, category)).success);
    const QList<Place> before = storedPlaces(store, category);

    const LandmarkResult result = runJob(store, importJob(file, category));
    QCOMPARE(result.kind, LandmarkJob::Import);
    QVERIFY(!result.success);
    QVERIFY2(result.errorString.startsWith(file), qPrintable(result.errorString));
    QVERIFY2(result.errorString.contains(reason), qPrintable(result.errorString));
    // An import is all or nothing: even the 2500 good waypoints ahead of the bad one in
    // "latelat91" must not stay.
    QCOMPARE(LandmarkFiles::difference(storedPlaces(store, category), before), QString());
}

void tst_LandmarkStore::exportsEveryFormat_data()
{
    QTest::addColumn<LandmarkFileFormat>("format");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("readByGdal");
    QTest::newRow("GPX") << LandmarkFileFormat::Gpx << "gpx" << false;
    QTest::newRow("KML") << LandmarkFileFormat::Kml << "kml" << true;
    QTest::newRow("KMZ") << LandmarkFileFormat::Kmz << "kmz" << true;
    QTest::newRow("LMX") << LandmarkFileFormat::Lmx << "lmx" << false;
}

void tst_LandmarkStore::exportsEveryFormat()
{
    QFETCH(LandmarkFileFormat, format);
    QFETCH(QString, extension);
    QFETCH(bool, readByGdal);

    QTemporaryDir dir;
    const QList<Place> places = LandmarkFiles::places();
    LandmarkStore store(dir.filePath(QStringLiteral("landmarks.db")));
    const qint64 category = store.saveCategory(QStringLiteral("exported"));
    const qint64 other = store.saveCategory(QStringLiteral("other"));
    const QString gpx = LandmarkFiles::make(QDir(dir.path()), QStringLiteral("gpx"), places);
    QVERIFY(runJob(store, importJob(gpx, category)).success);
    // The same places in a second category: an export that ignored the category would write them
    // twice and fail the count.
    QVERIFY(runJob(store, importJob(gpx, other)).success);

    const QString file = dir.filePath(QStringLiteral("export.") + extension);
    // The target already exists, so the export has to replace it; leftover text would spoil the
    // file for the readers below.
    QVERIFY(LandmarkFiles::write(file, "the user's old file"));
    LandmarkJob job;
    job.kind = LandmarkJob::Export;
    job.fileName = file;
    job.format = format;
    job.categoryId = category;
    const LandmarkResult result = runJob(store, job);
    QVERIFY2(result.success, qPrintable(result.errorString));
    QCOMPARE(result.count, places.size());

    // Another program reads the file, so a mistake shared by the store's own writer and reader
    // cannot hide.
    const auto babel = LandmarkFiles::readBack(QStringLiteral("gpsbabel"), file, extension);
    QVERIFY(babel);
    QCOMPARE(LandmarkFiles::difference(*babel, places), QString());
    if (readByGdal) {
        const auto gdal = LandmarkFiles::readBack(QStringLiteral("ogr"), file, extension);
        QVERIFY(gdal);
        QCOMPARE(LandmarkFiles::difference(*gdal, places), QString());
    }
    // gpsbabel may accept GPX that breaks the standard, so the file is also validated against the
    // schema.
    if (format == LandmarkFileFormat::Gpx)
        QVERIFY(LandmarkFiles::run(QStringLiteral("xmllint"),
                                   { QStringLiteral("--noout"), QStringLiteral("--schema"),
                                     QStringLiteral(ZORVI_POI_TEST_DATA "/gpx-1.1.xsd"), file }));
}

// Supplies main() with an application object, whose event loop the waits above rely on to deliver
// the store's reports.
QTEST_MAIN(tst_LandmarkStore)
#include "tst_landmarkstore.moc"
