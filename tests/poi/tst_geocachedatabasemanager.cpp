/*
 * Opens geocache database files through the manager and checks what it reports and returns. Each
 * test makes its own file in a temporary folder, opens it and asks for the caches in a box. The
 * table of bad files sends missing, foreign, locked and non-regular files through one sequence, in
 * which opening, area reads and single lookups must agree and one error must be reported. The
 * other tests compare the caches returned with those the box has to hold, at a very close edge and
 * around longitude 180.
 */
#include "geo/boundingbox.h"
#include "poi/geocachedatabasemanager.h"
#include "tests/poi/cachesfixture.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A writer of the named pipe that opens it once a reader has and closes it at once, so that a
// reader waiting in its open, as SQLite's would, goes on and meets the pipe's end.
class PipeWriter
{
public:
    explicit PipeWriter(const QString &path)
        : m_path(QFile::encodeName(path))
        , m_thread([this]() {
            // A write-only open of a pipe blocks until someone opens it for reading, so it has a
            // thread of its own.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        })
    { }
    // A reader that never came is stood in for, which lets the writer's open return.
    ~PipeWriter()
    {
        // With O_NONBLOCK a read-only open returns at once even without a writer, and it is enough
        // to wake a writer blocked in its open.
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The descriptor stays open until the join: a thread that had not yet reached its open
        // would otherwise find no reader, block, and hold up the join for good.
        m_thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    // The thread's lambda keeps the this pointer, so the object has to stay where it was made.
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

private:
    // Members are initialised in the order of declaration, and the thread reads the path as soon
    // as it starts, so the path comes first.
    const QByteArray m_path;
    std::thread m_thread;
};

} // namespace

// The reader on the other program's files: bad ones fail clearly, areas are read with their
// bounds as given, across the antimeridian too.
class tst_GeocacheDatabaseManager : public QObject
{
    Q_OBJECT

private slots:
    void badFiles_data();
    void badFiles();
    void boundsKeepFullPrecision_data();
    void boundsKeepFullPrecision();
    void areaAcrossTheAntimeridian_data();
    void areaAcrossTheAntimeridian();
};

void tst_GeocacheDatabaseManager::badFiles_data()
{
    QTest::addColumn<QString>(
        "file"); // fixture, absent, directory, pipe, held, or the script's kind
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("error"); // %1 for the path; empty: it opens

    // Each message is filled in two steps. The two-argument arg() replaces both places at once, so
    // putting "%1" into %1 keeps that place open while %2 gets the reason; badFiles() then puts in
    // the path, which is not known here.
    const QString unreadable = QStringLiteral("The geocache database %1 cannot be read: %2.");
    const QString notOurs = QStringLiteral("%1 is not a geocache database: %2.");
    QTest::newRow("absent") << QStringLiteral("absent") << QString()
                            << unreadable.arg(QStringLiteral("%1"),
                                              QStringLiteral("No such file or directory"));
    // SQLite takes a file of 0 bytes for an empty database, so it fails only when the table is
    // asked for, unlike the text file below.
    QTest::newRow("0 bytes") << QStringLiteral("empty") << QString()
                             << notOurs.arg(QStringLiteral("%1"),
                                            QStringLiteral("no such table: geocaches"));
    QTest::newRow("text") << QStringLiteral("text") << QString()
                          << notOurs.arg(QStringLiteral("%1"),
                                         QStringLiteral("file is not a database"));
    QTest::newRow("no table") << QStringLiteral("no-table") << QString()
                              << notOurs.arg(QStringLiteral("%1"),
                                             QStringLiteral("no such table: geocaches"));
    // Expected from opening already: the columns have to be checked there, not just the table's
    // presence.
    QTest::newRow("no hints column")
        << QStringLiteral("no-hints") << QString()
        << notOurs.arg(QStringLiteral("%1"), QStringLiteral("no such column: hints"));
    QTest::newRow("directory") << QStringLiteral("directory") << QString()
                               << notOurs.arg(QStringLiteral("%1"),
                                              QStringLiteral("not a regular file"));
    // SQLite's open would wait for a writer for good.
    QTest::newRow("named pipe") << QStringLiteral("pipe") << QString()
                                << notOurs.arg(QStringLiteral("%1"),
                                               QStringLiteral("not a regular file"));
    // The file itself is a good one, so the message must be of the kind that says it cannot be
    // read, not that it is something else.
    QTest::newRow("held by a writer")
        << QStringLiteral("held") << QString()
        << unreadable.arg(QStringLiteral("%1"), QStringLiteral("database is locked"));
    QTest::newRow("non-ASCII home")
        << QStringLiteral("fixture") << QStringLiteral("J\u00fcrgen \u00c5str\u00f6m \u6771")
        << QString();
}

void tst_GeocacheDatabaseManager::badFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, home);
    QFETCH(QString, error);

    // QTemporaryDir replaces the six X, so the row's home becomes part of a real folder name and
    // of the path given to SQLite.
    QTemporaryDir dir(QDir::temp().filePath(home + QStringLiteral("-XXXXXX")));
    const QString path = dir.filePath(QStringLiteral(".agtl/caches.db"));
    // Made for every row, so that in the absent row only the file is missing and not its folder as
    // well.
    QDir().mkpath(QFileInfo(path).path());
    // Both helpers are declared before the database object and so outlive it: the lock and the
    // pipe's writer are there during all its calls.
    std::unique_ptr<CachesDb::Writer> writer;
    std::unique_ptr<PipeWriter> pipeWriter;
    if (file == QLatin1String("fixture") || file == QLatin1String("held")) {
        QVERIFY(!CachesDb::makeFixture(path, 60.2, 24.9).isEmpty());
        if (file == QLatin1String("held")) {
            writer = std::make_unique<CachesDb::Writer>(path);
            QVERIFY(writer->isHolding());
        }
    } else if (file == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (file == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        pipeWriter = std::make_unique<PipeWriter>(path);
    } else if (file != QLatin1String("absent")) {
        // The remaining rows pass their file column on as the kind of bad file to make.
        QVERIFY(CachesDb::makeBad(file, path));
    }
    // Only regular files are read. Opening the pipe here would use up the writer that is meant for
    // the database's open.
    const QByteArray before = QFileInfo(path).isFile() ? [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }() : QByteArray();

    GeocacheDatabaseManager database(path, 0);
    QSignalSpy errors(&database, &GeocacheDatabaseManager::databaseError);
    const bool opened = database.openDatabase();
    QCOMPARE(opened, error.isEmpty());
    QCOMPARE(database.isOpen(), opened);
    QList<Geocache> geocaches;
    // Reads are tried after a failed open as well: they must fail too, and the single error
    // counted below shows that they report none of their own.
    const bool read = database.getGeocaches(
        BoundingBox::fromCenter(GeoCoordinate(60.2, 24.9), 2000), true, true, 100, &geocaches);
    QCOMPARE(read, opened);
    QCOMPARE(geocaches.size(), opened ? 30 : 0);
    QCOMPARE(database.getGeocache(QStringLiteral("GC'QUOTE")).isValid(), opened);
    if (!opened) {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), error.arg(path));
    }
    // Reader and writer are both ended before the file is looked at, so that the comparison sees
    // its final state.
    database.closeDatabase();
    writer.reset();
    // Nothing was written, not even a journal.
    if (!before.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
}

void tst_GeocacheDatabaseManager::boundsKeepFullPrecision_data()
{
    QTest::addColumn<double>("shift");
    QTest::addColumn<bool>("inside");

    // For a cache at 60.2, six digits would turn both 60.1999999 and 60.2000001 into 60.2, and one
    // of the two rows would fail.
    QTest::newRow("edge 1e-7 below the cache") << -1e-7 << true;
    QTest::newRow("edge 1e-7 above the cache") << 1e-7 << false;
}

// The box's south edge a ten-millionth of a degree from a cache: six significant digits would
// put both edges in the same place.
void tst_GeocacheDatabaseManager::boundsKeepFullPrecision()
{
    QFETCH(double, shift);
    QFETCH(bool, inside);

    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral(".agtl/caches.db"));
    const QJsonArray caches = CachesDb::makeFixture(path, 60.2, 24.9);
    const QJsonObject first = caches.first().toObject();
    // The row's expectation is about this cache by name, so the first entry has to be the one
    // whose position is used.
    QCOMPARE(first[QLatin1String("name")].toString(), QStringLiteral("GC000"));
    const double lat = first[QLatin1String("lat")].toDouble();
    const double lon = first[QLatin1String("lon")].toDouble();
    GeocacheDatabaseManager database(path, 0);
    QVERIFY(database.openDatabase());
    QList<Geocache> geocaches;
    // The other three edges are 1e-3 degrees away, which leaves the south edge alone to decide.
    QVERIFY(database.getGeocaches(
        BoundingBox(GeoCoordinate(lat + shift, lon - 1e-3), GeoCoordinate(lat + 1e-3, lon + 1e-3)),
        true, true, 100, &geocaches));
    QStringList names;
    for (const Geocache &geocache : qAsConst(geocaches))
        names.append(geocache.name());
    QCOMPARE(names.contains(QStringLiteral("GC000")), inside);
}

void tst_GeocacheDatabaseManager::areaAcrossTheAntimeridian_data()
{
    QTest::addColumn<double>("longitude");
    // At latitude 60.2, 0.005 degrees of longitude are about 280 m, so the antimeridian runs close
    // by the centre.
    QTest::newRow("west of 180") << 179.995;
    QTest::newRow("east of -180") << -179.995;
    QTest::newRow("on 180") << 180.0;
}

// The caches around a centre by the antimeridian lie on both sides of it; nearest first.
void tst_GeocacheDatabaseManager::areaAcrossTheAntimeridian()
{
    QFETCH(double, longitude);

    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral(".agtl/caches.db"));
    QVERIFY(!CachesDb::makeFixture(path, 60.2, longitude).isEmpty());
    GeocacheDatabaseManager database(path, 0);
    QVERIFY(database.openDatabase());
    const GeoCoordinate centre(60.2, longitude);
    QList<Geocache> geocaches;
    QVERIFY(
        database.getGeocaches(BoundingBox::fromCenter(centre, 2000), true, true, 100, &geocaches));
    // As many as around longitude 24.9 in badFiles(): neither side of the antimeridian may be lost
    // or counted twice.
    QCOMPARE(geocaches.size(), 30);
    QList<Geocache> nearest;
    QVERIFY(database.getGeocaches(BoundingBox::fromCenter(centre, 2000), true, true, 10, &nearest));
    QCOMPARE(nearest.size(), 10);
    double farthestKept = 0;
    for (const Geocache &geocache : qAsConst(nearest))
        farthestKept = std::max(farthestKept, centre.distanceTo(geocache.coordinate()));
    int nearer = 0;
    for (const Geocache &geocache : qAsConst(geocaches))
        nearer += centre.distanceTo(geocache.coordinate()) <= farthestKept ? 1 : 0;
    // Of all 30, exactly ten may lie within the distance of the farthest one kept. Had the twelfth
    // nearest been returned in place of the tenth, twelve would be counted. The order among the
    // ten is not checked.
    QCOMPARE(nearer, 10);
}

QTEST_GUILESS_MAIN(tst_GeocacheDatabaseManager)
#include "tst_geocachedatabasemanager.moc"
