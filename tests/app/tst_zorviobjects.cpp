// The program's object graph as one place builds it: every object goes before the objects it
// was given, and only an explicit save writes the registries' files.

#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "app/zorviobjects.h"
#include "export/mapmaker.h"
#include "export/maptiledownloader.h"
#include "geo/map.h"
#include "poi/geocaches.h"
#include "poi/landmarks.h"
#include "poi/selectionpoint.h"
#include "positioning/geopositionforwards.h"
#include "positioning/geopositions.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsmanager.h"
#include "tracks/routemanager.h"
#include "tracks/trackmanager.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Changes of the run that nothing has saved yet: a cookie fetched, a map the old-format import
// made.
void changeRegistries(const ZorviObjects &objects)
{
    objects.wmsManager()->clients().first()->setCookieValue(QStringLiteral("fetched"));
    auto *map = new Map;
    map->setName(QStringLiteral("Imported"));
    map->setType(QStringLiteral("baseMap"));
    QVERIFY(objects.mapManager()->addMap(map));
}

QByteArray checksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The settings of the QML tests: servers, base maps and an overlay map.
std::unique_ptr<QTemporaryDir> settingsFolder()
{
    auto folder = std::make_unique<QTemporaryDir>();
    const QDir data(QStringLiteral(ZORVI_TEST_SETTINGS));
    for (const char *name : { "wms_settings.ini", "map_settings.ini" })
        QFile::copy(data.filePath(QLatin1String(name)), folder->filePath(QLatin1String(name)));
    return folder;
}

// Another program writing the tile database: the sqlite3 shell in a process of its own, holding
// the file's write lock from lock() until release().
class OtherWriter
{
public:
    explicit OtherWriter(const QString &file)
        : m_file(file)
    { }
    ~OtherWriter() { release(); }

    bool lock()
    {
        m_shell.start(QStringLiteral("sqlite3"), { m_file });
        if (!m_shell.waitForStarted())
            return false;
        m_shell.write("BEGIN IMMEDIATE;\n");
        return QTest::qWaitFor([this] { return holdsLock(); }, 30000);
    }
    void release()
    {
        if (m_shell.state() == QProcess::NotRunning)
            return;
        m_shell.write("COMMIT;\n");
        m_shell.closeWriteChannel();
        m_shell.waitForFinished();
    }

private:
    // A writer of this process meets the lock at once.
    bool holdsLock() const
    {
        sqlite3 *probe = nullptr;
        sqlite3_open_v2(QFile::encodeName(m_file).constData(), &probe, SQLITE_OPEN_READWRITE,
                        nullptr);
        const int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(probe);
        return rc == SQLITE_BUSY;
    }

    QString m_file;
    QProcess m_shell;
};

int serverRows(const QString &file)
{
    sqlite3 *reader = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &reader, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *count = nullptr;
    sqlite3_prepare_v2(reader, "SELECT count(*) FROM wms", -1, &count, nullptr);
    const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
    sqlite3_finalize(count);
    sqlite3_close(reader);
    return rows;
}

std::unique_ptr<ZorviObjects> builtObjects(const QTemporaryDir &folder)
{
    auto objects = std::make_unique<ZorviObjects>(QDir(folder.path()),
                                                  folder.filePath(QStringLiteral("wms.db")));
    objects->databaseManager()->init();
    objects->wmsManager()->loadSettings();
    objects->build(ZorviObjects::Setup());
    return objects;
}

} // namespace

class tst_ZorviObjects : public QObject
{
    Q_OBJECT

private slots:
    void everyObjectGoesBeforeWhatItWasGiven();
    void onlyAnExplicitSaveWritesTheRegistries_data();
    void onlyAnExplicitSaveWritesTheRegistries();
    void aFullDiskLeavesEveryFileAsItWasAndSaysWhy_data();
    void aFullDiskLeavesEveryFileAsItWasAndSaysWhy();
    void tilesKeptOutOfTheDatabaseAreSaid();
    void startWhileAnotherProgramWrites_data();
    void startWhileAnotherProgramWrites();
};

void tst_ZorviObjects::everyObjectGoesBeforeWhatItWasGiven()
{
    const auto folder = settingsFolder();
    auto objects = builtObjects(*folder);
    QObject *network = objects->network();
    QObject *wms = objects->wmsManager();
    QObject *database = objects->databaseManager();
    QObject *maps = objects->mapManager();
    QObject *tiles = objects->tileManager();
    QObject *view = objects->mapAreaModel();
    QObject *sources = objects->geoPositions();
    QObject *tracks = objects->trackManager();
    QObject *routes = objects->routeManager();
    QObject *landmarks = objects->landmarks();
    QObject *geocaches = objects->geocaches();
    // Each object with the objects it was given, as the start-up gives them.
    const QList<QPair<QObject *, QList<QObject *>>> uses = {
        { wms, { network } },
        { maps, { wms } },
        { tiles, { wms, database } },
        { view, { tiles, maps } },
        { sources, { view, network } },
        { tracks, { view, sources } },
        { objects->layerModel(), { view, tiles, maps } },
        { objects->layerModel2(), { view, tiles, maps } },
        { routes, { view, tracks } },
        { geocaches, { view, sources } },
        { landmarks, { view, sources } },
        { objects->mapMaker(), { maps, tiles, routes } },
        { objects->downloader(), { maps, tiles, routes } },
        { objects->selectionPoint(), { view, sources, landmarks, geocaches } },
        { objects->geoPosForwards(), { sources, network } },
    };
    QHash<QObject *, QString> names;
    QList<QObject *> gone;
    for (const auto &use : uses) {
        for (QObject *object : QList<QObject *> { use.first } + use.second) {
            if (names.contains(object))
                continue;
            names.insert(object, QLatin1String(object->metaObject()->className()));
            connect(object, &QObject::destroyed, this, [&gone, object] { gone << object; });
        }
    }
    connect(database, &QObject::destroyed, this, [&gone, database] { gone << database; });

    objects.reset();
    for (const auto &use : uses) {
        const int index = gone.indexOf(use.first);
        QVERIFY2(index >= 0, qPrintable(names.value(use.first)));
        for (QObject *used : use.second) {
            QVERIFY2(index < gone.indexOf(used),
                     qPrintable(names.value(use.first) + QStringLiteral(" outlived its ")
                                + names.value(used)));
        }
    }
}

void tst_ZorviObjects::onlyAnExplicitSaveWritesTheRegistries_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("quit") << true;
    QTest::newRow("error page") << false;
}

// Saving rewrites both files, changed in the run, whole in the program's own form; going without
// saving, as the error page does, leaves them as they were.
void tst_ZorviObjects::onlyAnExplicitSaveWritesTheRegistries()
{
    QFETCH(bool, save);
    const auto folder = settingsFolder();
    const QString wmsFile = folder->filePath(QStringLiteral("wms_settings.ini"));
    const QString mapFile = folder->filePath(QStringLiteral("map_settings.ini"));
    // A comment that no rewrite keeps.
    for (const QString &path : { wmsFile, mapFile }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("; written by hand\n");
    }
    const QByteArray wmsBefore = checksum(wmsFile);
    const QByteArray mapBefore = checksum(mapFile);
    auto objects = builtObjects(*folder);
    QVariantList baseMaps = objects->mapManager()->baseMapNames();
    const QVariantList servers = objects->wmsManager()->wmsNames();
    QVERIFY(!baseMaps.isEmpty());
    changeRegistries(*objects);
    if (save) {
        baseMaps = objects->mapManager()->baseMapNames();
        objects->save();
    }
    objects.reset();
    QCOMPARE(checksum(wmsFile) != wmsBefore, save);
    QCOMPARE(checksum(mapFile) != mapBefore, save);
    // What was saved reads back the same.
    const auto reread = builtObjects(*folder);
    QCOMPARE(reread->mapManager()->baseMapNames(), baseMaps);
    QCOMPARE(reread->wmsManager()->wmsNames(), servers);
}

void tst_ZorviObjects::aFullDiskLeavesEveryFileAsItWasAndSaysWhy_data()
{
    QTest::addColumn<bool>("settingsFolderFull"); // else the temporary folder is full
    QTest::addColumn<qint64>("leaveBytes");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("reason");

    const QStringList all
        = { QStringLiteral("map_settings.ini"), QStringLiteral("wms_settings.ini"),
            QStringLiteral("gps_forwards.ini"), QStringLiteral("gps_settings.ini") };
    QTest::newRow("settings folder full") << true << qint64(0) << all << "No space left on device";
    // Where the content is rendered before it replaces the file: two pages hold the registries'
    // files (and the copy that checks them), but not the position lists, which keep a long entry.
    QTest::newRow("temporary folder with two pages left")
        << false << qint64(8192) << QStringList(all.mid(2)) << "cannot make its content";
}

// The quit's save on a full disk of lists changed in the run: each settings file keeps its old
// content, and the save names it with the reason.
void tst_ZorviObjects::aFullDiskLeavesEveryFileAsItWasAndSaysWhy()
{
    QFETCH(bool, settingsFolderFull);
    QFETCH(qint64, leaveBytes);
    QFETCH(QStringList, failing);
    QFETCH(QString, reason);

    SmallFileSystem fullDisk(2 * 1024 * 1024);
    if (!fullDisk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    QTemporaryDir roomyDisk;
    QTemporaryDir elsewhere;
    const QDir settings(settingsFolderFull ? fullDisk.path() : roomyDisk.path());
    const QByteArray oldTemp = qgetenv("TMPDIR");
    if (!settingsFolderFull)
        qputenv("TMPDIR", QFile::encodeName(fullDisk.path()));
    const auto restoreTemp = qScopeGuard([&oldTemp]() {
        if (oldTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemp);
    });
    const QDir data(QStringLiteral(ZORVI_TEST_SETTINGS));
    // In the order they are saved.
    const QStringList names
        = { QStringLiteral("map_settings.ini"), QStringLiteral("wms_settings.ini"),
            QStringLiteral("gps_forwards.ini"), QStringLiteral("gps_settings.ini") };
    for (const QString &name : names.mid(0, 2))
        QVERIFY(QFile::copy(data.filePath(name), settings.filePath(name)));
    // An entry this build cannot use, kept as it is.
    const QByteArray longEntry = "[General]\ncount=1\nname_1=Old\ntype_1=Unknown\n"
                                 "gpsSourceName_1=Missing\nnote_1="
        + QByteArray(9000, 'x') + "\n";
    for (const QString &name : names.mid(2)) {
        QFile file(settings.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(longEntry);
    }
    QHash<QString, QByteArray> before;
    for (const QString &name : names)
        before.insert(name, checksum(settings.filePath(name)));
    auto objects
        = std::make_unique<ZorviObjects>(settings, elsewhere.filePath(QStringLiteral("wms.db")));
    objects->databaseManager()->init();
    objects->wmsManager()->loadSettings();
    objects->build(ZorviObjects::Setup());
    QVERIFY(fullDisk.fill(leaveBytes));
    changeRegistries(*objects);
    // Saved at once, and not.
    QVERIFY(objects->geoPositions()->newGeoPosition(QStringLiteral("Web"),
                                                    QStringLiteral("Network"), QStringLiteral("5"),
                                                    QStringLiteral("http://127.0.0.1:9/p")));
    QVERIFY(objects->geoPosForwards()->newForward(QStringLiteral("Forward"), QStringLiteral("Web"),
                                                  QStringLiteral("5"),
                                                  QStringLiteral("http://127.0.0.1:9/f")));

    const QStringList failures = objects->save();
    objects.reset();
    QCOMPARE(failures.size(), failing.size());
    for (int i = 0; i < failing.size(); ++i) {
        const QString path = settings.filePath(failing.at(i));
        QCOMPARE(checksum(path), before.value(failing.at(i)));
        QCOMPARE(failures.at(i),
                 path + QStringLiteral(" was not saved: ") + reason + QLatin1Char('.'));
    }
}

// Another program holds the tile database's write lock as the program quits: the downloaded
// tile it keeps out is lost, and the save says so beside the files, the notices being gone.
void tst_ZorviObjects::tilesKeptOutOfTheDatabaseAreSaid()
{
    const auto folder = settingsFolder();
    auto objects = builtObjects(*folder);
    const QString file = folder->filePath(QStringLiteral("wms.db"));
    sqlite3 *writer = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &writer, SQLITE_OPEN_READWRITE,
                             nullptr),
             SQLITE_OK);
    const auto closeWriter = qScopeGuard([writer] { sqlite3_close(writer); });
    QCOMPARE(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    objects->databaseManager()->queueTile(QByteArray("tile"), QStringLiteral("server"),
                                          QStringLiteral("layer"), { 400000.0, 7000000.0 }, 1.0);

    const QStringList failures = objects->save();
    const QString lost = QStringLiteral("1 downloaded tile could not be stored in the tile "
                                        "database %1 before it closed: database is locked")
                             .arg(file);
    QVERIFY2(failures.contains(lost), qPrintable(failures.join(QLatin1Char('\n'))));
}

void tst_ZorviObjects::startWhileAnotherProgramWrites_data()
{
    QTest::addColumn<int>("tilesAtQuit");
    QTest::addColumn<QString>("lost");

    QTest::newRow("lock gone before the quit: the servers recorded then") << 0 << QString();
    QTest::newRow("lock held over the quit: three tiles lost")
        << 3 << "3 downloaded tiles could not be stored";
}

// Another program holds the tile database's write lock as the program starts: the objects are
// built without waiting for it, the servers are recorded once it goes, and tiles it still keeps
// out at the quit are said lost with their count.
void tst_ZorviObjects::startWhileAnotherProgramWrites()
{
    QFETCH(int, tilesAtQuit);
    QFETCH(QString, lost);

    const auto folder = settingsFolder();
    const QString file = folder->filePath(QStringLiteral("wms.db"));
    QVERIFY(MapTileDatabaseManager(file).init());
    OtherWriter writer(file);
    QVERIFY2(writer.lock(), "sqlite3 did not take the tile database's write lock");

    QElapsedTimer start;
    start.start();
    auto objects = builtObjects(*folder);
    const qint64 builtMs = start.elapsed();
    qInfo("Built in %lld ms while another program held the write lock.", builtMs);
    // The busy timeout is 5 s.
    QVERIFY2(builtMs < 2500, qPrintable(QString::number(builtMs)));
    const int servers = objects->wmsManager()->wmsNames().size();
    QVERIFY(servers > 0);
    QCOMPARE(serverRows(file), 0);

    for (int i = 0; i < tilesAtQuit; ++i) {
        objects->databaseManager()->queueTile(QByteArray("tile"), QStringLiteral("server"),
                                              QStringLiteral("layer"),
                                              { 400000.0 + i * 1000.0, 7000000.0 }, 1.0);
    }
    if (tilesAtQuit == 0) {
        writer.release();
        QTRY_COMPARE_WITH_TIMEOUT(serverRows(file), servers, 30000);
        QCOMPARE(objects->save(), QStringList());
        return;
    }
    const QStringList failures = objects->save();
    QCOMPARE(failures,
             QStringList(lost
                         + QStringLiteral(" in the tile database %1 before it closed: database is "
                                          "locked")
                               .arg(file)));
}

QTEST_GUILESS_MAIN(tst_ZorviObjects)
#include "tst_zorviobjects.moc"
