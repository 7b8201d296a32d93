// Starts the real program (zorviprobe) in a temporary home folder against the MapServer WMS
// fixture and checks what each start-up road shows and which files it leaves behind.

#include "tests/app/testhome.h"
#include "tests/common/ext4disk.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tests/common/temporaryfolder.h"
#include "tests/export/fusewithouthardlinks.h"
#include "tests/positioning/httppositionserver.h"
#include "tests/positioning/nmeafixtures.h"
#include "tests/positioning/socatpty.h"
#include "tests/tiles/settingsfiles.h"
#include "tiles/maptilemanager.h"

#include <QImage>
#include <QLockFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The old indexed form of "wms_settings.ini": one server "Topo" whose layer "topo" was filed in
// the old tile database as "old_topo", and a base map of the same name.
const QByteArray OldWmsSettings
    = "[General]\nuserAgent=Agent\nwmsCount=1\nwmsType_1=basemap\nwmsName_1=Topo\n"
      "wmsUrls_1=http://127.0.0.1:9/wms\nwmsLayers_1=topo\nwmsLayerNames_1=old_topo\n"
      "wmsLayerWidths_1=256\nwmsLayerEpsg_1=3067\nwmsLayerMinX_1=350000\n"
      "wmsLayerMinY_1=6650000\nwmsLayerMaxX_1=450000\nwmsLayerMaxY_1=6750000\n"
      "wmsLayerImageFormat_1=image/png\n";

// Two tiles of the backup's one layer and one of a layer it does not know.
const QByteArray OldDatabaseWithTiles
    = "CREATE TABLE tiles(layer TEXT, lower_left_x INT, lower_left_y INT, tile BLOB); "
      "INSERT INTO tiles VALUES ('old_topo', 400000, 6700000, x'89504E47'), "
      "('old_topo', 400512, 6700000, x'89504E47'), ('gone', 400000, 6700000, x'89504E47');";

// Every key of "settings.ini" that a quit on the map writes.
const QStringList SavedKeys
    = QStringLiteral("latitude longitude useWms maxTilesInMem layer scale "
                     "maxTileWidthToShowLandmarks rows cols showLandmarks baseMap showGeocaches "
                     "onlyUnfoundGeocaches portrait theme tileDatabase targetAlert "
                     "targetAlertDistance proxy/proxyType")
          .split(QLatin1Char(' '));

// The files a quit writes.
const QStringList SettingsFileNames
    = { QStringLiteral("settings.ini"), QStringLiteral("map_settings.ini"),
        QStringLiteral("wms_settings.ini"), QStringLiteral("gps_forwards.ini"),
        QStringLiteral("gps_settings.ini") };

// A loopback HTTP server that takes every connection and never answers, so that what the
// program asks of it stays open; it keeps what it has been sent.
class SilentServer
{
public:
    SilentServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this]() { accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool isListening() const { return m_server.isListening(); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // A GET of the path has come, with a query or without.
    bool received(const QByteArray &path) const
    {
        return m_received.contains("GET " + path + ' ') || m_received.contains("GET " + path + '?');
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [this, socket]() { m_received += socket->readAll(); });
        }
    }

    QTcpServer m_server;
    QByteArray m_received;
};

// The test map's steps, 6.4 to 25.6 km tiles; at the coarsest the grid is wider than the layer.
const QStringList TestScales = { QStringLiteral("35.3553390593"), QStringLiteral("70.7106781187"),
                                 QStringLiteral("141.4213562373") };

// A square of near-black pixels at least side pixels wide somewhere in the image.
bool hasBlackSquare(const QImage &image, int side)
{
    const auto black = [&image](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        return qRed(pixel) < 16 && qGreen(pixel) < 16 && qBlue(pixel) < 16;
    };
    const int step = side / 4;
    for (int top = 0; top + side <= image.height(); top += step) {
        for (int left = 0; left + side <= image.width(); left += step) {
            bool all = true;
            for (int y = top; all && y < top + side; ++y) {
                for (int x = left; all && x < left + side; ++x)
                    all = black(x, y);
            }
            if (all)
                return true;
        }
    }
    return false;
}

void createDatabase(const QString &file, const QByteArray &statements)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), { file, QString::fromLatin1(statements) });
    QVERIFY(sqlite.waitForFinished());
    QCOMPARE(sqlite.exitCode(), 0);
}

// Lets the test's servers work while the probe runs; a probe still running after the time
// allowed is killed and has exit code -1.
ProbeResult waitForProbe(QProcess &probe)
{
    const bool finished = QTest::qWaitFor(
        [&probe]() { return probe.state() == QProcess::NotRunning; }, ProbeTimeoutMs);
    if (!finished) {
        probe.kill();
        probe.waitForFinished();
    }
    return TestHome::resultOf(probe);
}

const QStringList RegistryFileNames
    = { QStringLiteral("map_settings.ini"), QStringLiteral("wms_settings.ini") };

QHash<QString, QByteArray> registryFiles(const TestHome &home)
{
    QHash<QString, QByteArray> contents;
    for (const QString &name : RegistryFileNames)
        contents.insert(name, home.content(name));
    return contents;
}

// The registries, unchanged in the run, keep their files byte for byte as the test wrote
// them (in an order and form of its own), with the test's map and server.
void verifyRegistriesKept(const TestHome &home, const QHash<QString, QByteArray> &written)
{
    QCOMPARE(registryFiles(home), written);
    QVERIFY(QSettings(home.settingsFile(QStringLiteral("map_settings.ini")), QSettings::IniFormat)
                .childGroups()
                .contains(TestMapName));
    QVERIFY(QSettings(home.settingsFile(QStringLiteral("wms_settings.ini")), QSettings::IniFormat)
                .childGroups()
                .contains(TestServerName));
}

int tileCount(const QString &database)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 { database, QStringLiteral("SELECT count(*) FROM tiles;") });
    if (!sqlite.waitForFinished() || sqlite.exitCode() != 0)
        return -1;
    return sqlite.readAllStandardOutput().trimmed().toInt();
}

// The disk the settings folder lies on.
enum class FolderDisk { Writable, RemountedReadOnly, ReadOnlyAfterError };

} // namespace

Q_DECLARE_METATYPE(FolderDisk)

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errorPage_data();
    void errorPage();
    void migrationRoad_data();
    void migrationRoad();
    void oldSettingsAreConverted();
    void emptyDatabaseCountsAsMissing();
    void malformedSettingsAreLeftAlone();
    void brokenFileIsKept_data();
    void brokenFileIsKept();
    void mapsKeepTheirLayers_data();
    void mapsKeepTheirLayers();
    void additionsSurviveAKill();
    void demoHomeKeepsAdditions();
    void showsTiles();
    void windowKeepsToItsLimit_data();
    void windowKeepsToItsLimit();
    void quitWritesEverySetting();
    void settingsAreCorrectedOnTheWay_data();
    void settingsAreCorrectedOnTheWay();
    void switchesAreRestoredAndSaved_data();
    void switchesAreRestoredAndSaved();
    void secondStartRestoresTheView();
    void emptyMapIsExplained_data();
    void emptyMapIsExplained();
    void restartOpensWhereTheMapWasLeft_data();
    void restartOpensWhereTheMapWasLeft();
    void missingTilesShowTheBackground();
    void tileQueuedBeforeQuitIsStored();
    void quitWhileBusy_data();
    void quitWhileBusy();
    void positionSourcesAreRestoredStartedAndSaved();
    void positionListsSurviveAnEnd_data();
    void positionListsSurviveAnEnd();
    void folderFailingAtQuitNamesTheFilesLost_data();
    void folderFailingAtQuitNamesTheFilesLost();
    void oneProgramPerSettingsFolder_data();
    void oneProgramPerSettingsFolder();
    void lockThatIsNoFileIsRefused_data();
    void lockThatIsNoFileIsRefused();
    void lockWithoutLiveHolderIsNoBar_data();
    void lockWithoutLiveHolderIsNoBar();
    void lockChangingWhileJudged_data();
    void lockChangingWhileJudged();
    void databaseDeletedOnlyWhenBroken_data();
    void databaseDeletedOnlyWhenBroken();
    void unusableGeocacheDatabaseIsReported_data();
    void unusableGeocacheDatabaseIsReported();
};

void tst_Startup::initTestCase()
{
    if (wmsTestServerUrl().isEmpty())
        QFAIL("The WMS test server is not running (see tests/wmsserver/README.md).");
}

void tst_Startup::errorPage_data()
{
    QTest::addColumn<bool>("withWmsSettings");
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<QStringList>("otherFiles");
    // "folder": a folder in place of the WMS settings; "full temporary folder": the program's.
    QTest::addColumn<QString>("fault");
    // %1 the database, %2 the WMS settings, %3 the temporary folder.
    QTest::addColumn<QString>("message");

    const QString databaseError = QStringLiteral("Database error. Delete \n%1\nand restart Zorvi.");
    QTest::newRow("missing WMS settings")
        << false << QByteArray() << QStringList() << QString()
        << QStringLiteral("Settings file error.\n%2\nis missing: put your WMS servers in it (the "
                          "README shows how) and restart Zorvi.");
    QTest::newRow("a folder in place of the WMS settings")
        << false << QByteArray() << QStringList() << QStringLiteral("folder")
        << QStringLiteral("Settings file error.\n%2\ncannot be read (%2: file to open is a "
                          "directory): mend that and restart Zorvi.");
    // The file is read through a copy in the temporary folder.
    QTest::newRow("WMS settings checked in a full temporary folder")
        << true << QByteArray() << QStringList() << QStringLiteral("full temporary folder")
        << QStringLiteral("Settings file error.\n%2\ncannot be read (the temporary folder %3: No "
                          "space left on device): mend that and restart Zorvi.");
    QTest::newRow("garbage database")
        << true << QByteArray("This is not an SQLite database.\n").repeated(40) << QStringList()
        << QString()
        << QStringLiteral("Database error.\nTiles could not be read from the tile database %1: "
                          "file is not a database\nDelete \n%1\nand restart Zorvi.");
    QTest::newRow("old layout database")
        << true << QByteArray("CREATE TABLE wms (id INTEGER, url TEXT);") << QStringList()
        << QString() << databaseError;
    // The migration road is taken by the names alone; a backup in today's form stops it.
    QTest::newRow("migration of a backup that is not the old form")
        << true << QByteArray()
        << QStringList { QStringLiteral("wms_settings.ini-old"), QStringLiteral("wms.db-old") }
        << QString() << QStringLiteral("Wrong WMS settings format.");
}

void tst_Startup::errorPage()
{
    QFETCH(bool, withWmsSettings);
    QFETCH(QByteArray, database);
    QFETCH(QStringList, otherFiles);
    QFETCH(QString, fault);
    QFETCH(QString, message);

    TestHome home;
    if (withWmsSettings)
        home.writeGoodSettings(true);
    for (const QString &name : otherFiles)
        home.write(name, "[test]\nurl=http://127.0.0.1/wms\n");
    const QString databaseFile = home.settingsFile(QStringLiteral("wms.db"));
    if (database.startsWith("CREATE")) {
        createDatabase(databaseFile, database);
        if (QTest::currentTestFailed())
            return;
    } else if (!database.isEmpty()) {
        home.write(QStringLiteral("wms.db"), database);
    }
    if (fault == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(home.settingsFile(QStringLiteral("wms_settings.ini"))));
    const SmallFileSystem disk(256 * 1024);
    std::unique_ptr<TemporaryFolder> temporary;
    if (fault == QLatin1String("full temporary folder")) {
        if (geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        QVERIFY2(disk.isMounted(), "A small tmpfs could not be mounted");
        QVERIFY(disk.fill());
        temporary = std::make_unique<TemporaryFolder>(disk.path());
    }
    const QStringList before = home.snapshot();

    const ProbeResult result = home.run({ QStringLiteral("--error") });
    temporary.reset();
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(
        result.output,
        QString(message)
            .replace(QLatin1String("%1"), databaseFile)
            .replace(QLatin1String("%2"), home.settingsFile(QStringLiteral("wms_settings.ini")))
            .replace(QLatin1String("%3"), disk.path()));
    QCOMPARE(home.snapshot(), before);
}

void tst_Startup::migrationRoad_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QByteArray>("oldDatabase");
    QTest::addColumn<QString>("message");

    QTest::newRow("copied") << 1 << OldDatabaseWithTiles
                            << QStringLiteral("Database update ready.\n2 tiles copied.");
    QTest::newRow("old database without tiles")
        << 1 << QByteArray("CREATE TABLE other(x);") << QStringLiteral("Database update failed.");
    // The import keeps the servers of the records before the one it refuses.
    QTest::newRow("second record refused")
        << 2 << OldDatabaseWithTiles << QStringLiteral("Error opening settings file.");
}

// The road always ends on the error page; only the copy is written, and quit saves nothing.
// The backup's server asks a server that never answers for its cookie, and the quit comes
// while that request is open.
void tst_Startup::migrationRoad()
{
    QFETCH(int, records);
    QFETCH(QByteArray, oldDatabase);
    QFETCH(QString, message);

    SilentServer cookieServer;
    QVERIFY(cookieServer.isListening());
    TestHome home;
    home.writeGoodSettings(true);
    QByteArray oldSettings = OldWmsSettings + "wmsCookieUrl_1="
        + cookieServer.url(QStringLiteral("/cookie")).toEncoded() + "\nwmsCookieName_1=session\n";
    oldSettings.replace("wmsCount=1", "wmsCount=" + QByteArray::number(records));
    home.write(QStringLiteral("wms_settings.ini-old"), oldSettings);
    createDatabase(home.settingsFile(QStringLiteral("wms.db-old")), oldDatabase);
    if (QTest::currentTestFailed())
        return;
    const QStringList before = home.snapshot();

    const std::unique_ptr<QProcess> probe = home.start({ QStringLiteral("--quit-on-input") });
    QTRY_VERIFY_WITH_TIMEOUT(
        cookieServer.received("/cookie") || probe->state() == QProcess::NotRunning, ProbeTimeoutMs);
    QVERIFY(cookieServer.received("/cookie"));
    probe->write("quit\n");
    const ProbeResult result = waitForProbe(*probe);
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(result.output, message);
    QStringList after = home.snapshot();
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const QString &entry) {
                                   return entry.startsWith(QLatin1String("wms.db-new "));
                               }),
                after.end());
    QCOMPARE(after, before);
    if (message.endsWith(QLatin1String("copied.")))
        QCOMPARE(tileCount(home.settingsFile(QStringLiteral("wms.db-new"))), 2);
}

// The start goes on over the converted file; the old one stays beside it, and the imported map
// joins the maps of the own file.
void tst_Startup::oldSettingsAreConverted()
{
    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("wms_settings.ini"), OldWmsSettings);

    const ProbeResult result = home.run({ QStringLiteral("--error") });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QString());
    QCOMPARE(home.content(QStringLiteral("wms_settings.ini-old")), OldWmsSettings);
    const QSettings servers(home.settingsFile(QStringLiteral("wms_settings.ini")),
                            QSettings::IniFormat);
    QVERIFY(!servers.contains(QStringLiteral("wmsCount")));
    QCOMPARE(servers.childGroups().size(), 1);
    QCOMPARE(QSettings(home.settingsFile(QStringLiteral("map_settings.ini")), QSettings::IniFormat)
                 .childGroups(),
             QStringList({ TestMapName, QStringLiteral("Topo") }));
}

void tst_Startup::emptyDatabaseCountsAsMissing()
{
    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("wms.db"), QByteArray());

    const ProbeResult result = home.run({ QStringLiteral("--error") });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QString());
    QCOMPARE(tileCount(home.settingsFile(QStringLiteral("wms.db"))), 0);
}

void tst_Startup::malformedSettingsAreLeftAlone()
{
    TestHome home;
    home.writeGoodSettings(false);
    const QByteArray malformed("[General\nrows=3\n");
    home.write(QStringLiteral("settings.ini"), malformed);

    const ProbeResult result = home.run({ QStringLiteral("--error") });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QString());
    QCOMPARE(home.content(QStringLiteral("settings.ini")), malformed);
}

namespace {

const QStringList SettingsFiles
    = { QStringLiteral("settings.ini"), QStringLiteral("wms_settings.ini"),
        QStringLiteral("map_settings.ini") };

// The three settings files byte for byte, in the order of SettingsFiles.
QList<QByteArray> settingsContents(const TestHome &home)
{
    QList<QByteArray> contents;
    for (const QString &name : SettingsFiles)
        contents << home.content(name);
    return contents;
}

// "key: value" lines of the probe's --state.
QString stateValue(const ProbeResult &result, const QString &key)
{
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(key + QLatin1String(": ")))
            return QStringList(lines.mid(i)).join(QLatin1Char('\n')).mid(key.size() + 2);
    }
    return QString();
}

} // namespace

void tst_Startup::brokenFileIsKept_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents");

    const QList<QPair<const char *, QByteArray>> broken = brokenSettingsFiles();
    for (const QString &file : SettingsFiles) {
        for (int i = 0; i < 2; ++i) {
            QTest::addRow("%s, %s", qPrintable(file), broken.at(i).first)
                << file << broken.at(i).second;
        }
    }
}

// A settings file that does not parse is left as it is, the others are written back as they
// were (no empty map, no centre of 0, 0), and the user is told which file it is.
void tst_Startup::brokenFileIsKept()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);

    TestHome home;
    home.writeGoodSettings(false);
    // A first run leaves every file in the program's own form.
    QCOMPARE(home.run().exitCode, 0);
    home.write(file, contents);
    const QList<QByteArray> before = settingsContents(home);

    const ProbeResult result = home.run({ QStringLiteral("--state") });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(settingsContents(home), before);
    const QString notice = stateValue(result, QStringLiteral("notice"));
    QVERIFY2(
        notice.contains(home.settingsFile(file) + QLatin1String(" is not a valid settings file")),
        qPrintable(result.output));
    QCOMPARE(stateValue(result, QStringLiteral("map")).section(QLatin1Char('\n'), 0, 0), QString());
}

void tst_Startup::mapsKeepTheirLayers_data()
{
    QTest::addColumn<QByteArray>("servers");
    QTest::addColumn<QString>("lacking");

    QTest::newRow("empty server file")
        << QByteArray() << QStringLiteral("has no WMS server \"test\"");
    QTest::newRow("broken server file")
        << brokenSettingsFiles().first().second << QStringLiteral("has no WMS server \"test\"");
    QTest::newRow("another server only") << QByteArray("[other]\nurl=http://127.0.0.1:9/wms\n")
                                         << QStringLiteral("has no WMS server \"test\"");
    QTest::newRow("the server without the layer")
        << QByteArray("[test]\nurl=http://127.0.0.1:9/wms\nlayer\\size=0\n")
        << QStringLiteral("the WMS server \"test\" has no layer \"raster_3067\"");
}

// Without the map's server the map is not shown and the user hears which server it lacks; its
// entry and the chosen map stay as they were, and with the server back the map shows again.
void tst_Startup::mapsKeepTheirLayers()
{
    QFETCH(QByteArray, servers);
    QFETCH(QString, lacking);

    TestHome home;
    home.writeGoodSettings(false);
    QCOMPARE(home.run().exitCode, 0);
    const QByteArray goodServers = home.content(QStringLiteral("wms_settings.ini"));
    const QByteArray maps = home.content(QStringLiteral("map_settings.ini"));
    const QByteArray settings = home.content(QStringLiteral("settings.ini"));
    home.write(QStringLiteral("wms_settings.ini"), servers);

    const ProbeResult result = home.run({ QStringLiteral("--state") });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(stateValue(result, QStringLiteral("map")).section(QLatin1Char('\n'), 0, 0), QString());
    const QString notice = stateValue(result, QStringLiteral("notice"));
    QVERIFY2(notice.contains(QLatin1String("Map \"Test map\"")) && notice.contains(lacking),
             qPrintable(notice));
    QCOMPARE(home.content(QStringLiteral("map_settings.ini")), maps);
    QCOMPARE(home.content(QStringLiteral("settings.ini")), settings);

    home.write(QStringLiteral("wms_settings.ini"), goodServers);
    const ProbeResult restored = home.run({ QStringLiteral("--state") });
    QVERIFY2(restored.exitCode == 0, qPrintable(restored.errors));
    QCOMPARE(stateValue(restored, QStringLiteral("map")).section(QLatin1Char('\n'), 0, 0),
             TestMapName);
}

// What the user adds is in the files when the program is killed right after.
void tst_Startup::additionsSurviveAKill()
{
    TestHome home;
    home.writeGoodSettings(false);
    const std::unique_ptr<QProcess> probe = home.start(
        { QStringLiteral("--add"), QStringLiteral("added"), wmsTestServerUrl().toString(),
          QStringLiteral("raster_3006"), QStringLiteral("Added map") });
    QTRY_VERIFY_WITH_TIMEOUT(probe->canReadLine() || probe->state() == QProcess::NotRunning,
                             ProbeTimeoutMs);
    QCOMPARE(probe->readLine(), QByteArray("added\n"));
    probe->kill();
    QVERIFY(probe->waitForFinished());

    const ProbeResult result = home.run({ QStringLiteral("--state") });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(stateValue(result, QStringLiteral("servers")).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("added,test"));
    QCOMPARE(stateValue(result, QStringLiteral("maps")).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Added map,Test map"));
}

namespace {

// The demo's settings as scripts/run.sh prepares them before each start.
void prepareDemoHome(const TestHome &home, const QString &url)
{
    QProcess prepare;
    prepare.start(QStringLiteral("python3"),
                  { QStringLiteral(ZORVI_WMS_SERVER_SCRIPT), QStringLiteral("demo-settings"),
                    QStringLiteral("--url"), url, QStringLiteral("--settings-dir"),
                    home.settingsFile(QString()) });
    QVERIFY(prepare.waitForFinished(ProbeTimeoutMs));
    QVERIFY2(prepare.exitCode() == 0, prepare.readAllStandardError().constData());
}

} // namespace

// A server and a map added in the demo are there at its next start, which changes only the
// demo servers' address (their port changes from run to run).
void tst_Startup::demoHomeKeepsAdditions()
{
    TestHome home;
    const QString firstUrl = QStringLiteral("http://127.0.0.1:1/wms");
    prepareDemoHome(home, firstUrl);
    if (QTest::currentTestFailed())
        return;
    const std::unique_ptr<QProcess> probe = home.start(
        { QStringLiteral("--add"), QStringLiteral("added"), wmsTestServerUrl().toString(),
          QStringLiteral("raster_3006"), QStringLiteral("Added map") });
    QTRY_VERIFY_WITH_TIMEOUT(probe->canReadLine() || probe->state() == QProcess::NotRunning,
                             ProbeTimeoutMs);
    QCOMPARE(probe->readLine(), QByteArray("added\n"));
    probe->kill();
    QVERIFY(probe->waitForFinished());
    const QList<QByteArray> added = settingsContents(home);
    QVERIFY(added.at(1).contains("[added]"));

    prepareDemoHome(home, QStringLiteral("http://127.0.0.1:2/wms"));
    QList<QByteArray> expected = added;
    expected[1].replace("url=" + firstUrl.toUtf8(), "url=http://127.0.0.1:2/wms");
    QCOMPARE(settingsContents(home), expected);
    QCOMPARE(added.at(1).count("url=" + firstUrl.toUtf8()), 4);
}

void tst_Startup::showsTiles()
{
    TestHome home;
    home.writeGoodSettings(true);
    const QString grab = home.settingsFile(QStringLiteral("grab.png"));
    const QColor tileColour(wmsTestRaster(3067).colour);

    const ProbeResult result = home.run({ QStringLiteral("--grab"), grab, tileColour.name() });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QVERIFY(!QImage(grab).isNull());
}

void tst_Startup::windowKeepsToItsLimit_data()
{
    QTest::addColumn<bool>("withWmsSettings");
    QTest::addColumn<QSize>("display");
    QTest::addColumn<QString>("sizes");

    QTest::newRow("map on a wide screen")
        << true << QSize(1280, 800) << QStringLiteral("1024x768 1024x768");
    QTest::newRow("error page on a wide screen")
        << false << QSize(1280, 800) << QStringLiteral("1024x768 1024x768");
    QTest::newRow("map on a small screen")
        << true << QSize(800, 480) << QStringLiteral("800x480 800x480");
}

// The pages ask for the whole screen; on a display without a window manager only the program
// holds the window to 1024 x 768.
void tst_Startup::windowKeepsToItsLimit()
{
    QFETCH(bool, withWmsSettings);
    QFETCH(QSize, display);
    QFETCH(QString, sizes);

    TestHome home;
    if (withWmsSettings)
        home.writeGoodSettings(false);
    const ProbeResult result = home.run({ QStringLiteral("--size") }, display);
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(result.output, sizes);
}

void tst_Startup::quitWritesEverySetting()
{
    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("settings.ini"), QByteArray());
    const QHash<QString, QByteArray> written = registryFiles(home);

    QCOMPARE(home.run().exitCode, 0);
    for (const QString &key : SavedKeys)
        QVERIFY2(home.setting(key).isValid(), qPrintable(key));
    QCOMPARE(home.setting(QStringLiteral("rows")).toInt(), 5);
    QCOMPARE(home.setting(QStringLiteral("cols")).toInt(), 7);
    QCOMPARE(home.setting(QStringLiteral("maxTilesInMem")).toInt(),
             MapTileManager::DefaultMaxTilesInMem);
    QCOMPARE(home.setting(QStringLiteral("theme")).toInt(), 1);
    QCOMPARE(home.setting(QStringLiteral("targetAlertDistance")).toInt(), 300);
    QCOMPARE(home.setting(QStringLiteral("tileDatabase")).toString(),
             home.settingsFile(QStringLiteral("wms.db")));
    // The network manager's own proxy: the default one, which the next start treats as none.
    QCOMPARE(home.setting(QStringLiteral("proxy/proxyType")).toInt(), 0);

    verifyRegistriesKept(home, written);
}

void tst_Startup::settingsAreCorrectedOnTheWay_data()
{
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("written");

    QTest::newRow("rows 0: the default grid")
        << QByteArray("rows=0\ncols=9\n") << QStringLiteral("cols") << QVariant(7);
    QTest::newRow("grid of 3 by 11 is kept")
        << QByteArray("rows=3\ncols=11\n") << QStringLiteral("cols") << QVariant(11);
    QTest::newRow("negative cache size: the default")
        << QByteArray("maxTilesInMem=-5\n") << QStringLiteral("maxTilesInMem")
        << QVariant(MapTileManager::DefaultMaxTilesInMem);
    QTest::newRow("unknown theme: the page's own")
        << QByteArray("theme=5\n") << QStringLiteral("theme") << QVariant(0);
    QTest::newRow("relative database name: in the settings folder")
        << QByteArray("tileDatabase=tiles.db\n") << QStringLiteral("tileDatabase")
        << QVariant(QStringLiteral("tiles.db"));
    QTest::newRow("http proxy") << QByteArray("[proxy]\nproxyType=3\nproxyHost=proxy.example\n"
                                              "proxyPort=3128\n")
                                << QStringLiteral("proxy/proxyPort") << QVariant(3128);
    QTest::newRow("proxy type outside the known types: no proxy")
        << QByteArray("[proxy]\nproxyType=9\nproxyHost=proxy.example\nproxyPort=3128\n")
        << QStringLiteral("proxy/proxyType") << QVariant(0);
    QTest::newRow("proxy port beyond 16 bits: no proxy")
        << QByteArray("[proxy]\nproxyType=3\nproxyHost=proxy.example\nproxyPort=68664\n")
        << QStringLiteral("proxy/proxyType") << QVariant(0);
}

void tst_Startup::settingsAreCorrectedOnTheWay()
{
    QFETCH(QByteArray, saved);
    QFETCH(QString, key);
    QFETCH(QVariant, written);

    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("settings.ini"), "[General]\nbaseMap=Test map\n" + saved);

    QCOMPARE(home.run().exitCode, 0);
    if (key == QLatin1String("tileDatabase")) {
        const QString file = home.settingsFile(written.toString());
        QVERIFY(QFileInfo::exists(file));
        written = file;
    }
    QCOMPARE(home.setting(key).toString(), written.toString());
}

void tst_Startup::switchesAreRestoredAndSaved_data()
{
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<bool>("geocacheDatabase");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("landmarks and target alert")
        << QByteArray("showLandmarks=true\ntargetAlert=true\ntargetAlertDistance=150\n") << false
        << QStringList { QStringLiteral("showLandmarks=true"), QStringLiteral("targetAlert=true"),
                         QStringLiteral("targetAlertDistance=150") };
    QTest::newRow("geocaches over their database")
        << QByteArray("showGeocaches=true\nonlyUnfoundGeocaches=true\n") << true
        << QStringList { QStringLiteral("showGeocaches=true"),
                         QStringLiteral("onlyUnfoundGeocaches=true") };
    QTest::newRow("geocaches without their database")
        << QByteArray("showGeocaches=true\nonlyUnfoundGeocaches=true\n") << false
        << QStringList { QStringLiteral("showGeocaches=false"),
                         QStringLiteral("onlyUnfoundGeocaches=false") };
    QTest::newRow("only unfound without geocaches")
        << QByteArray("onlyUnfoundGeocaches=true\n") << true
        << QStringList { QStringLiteral("showGeocaches=false"),
                         QStringLiteral("onlyUnfoundGeocaches=false") };
}

void tst_Startup::switchesAreRestoredAndSaved()
{
    QFETCH(QByteArray, saved);
    QFETCH(bool, geocacheDatabase);
    QFETCH(QStringList, written);

    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("settings.ini"), "[General]\nbaseMap=Test map\n" + saved);
    if (geocacheDatabase) {
        // The other program's database, in the home folder itself: its table without rows.
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".agtl")));
        QCOMPARE(QProcess::execute(
                     QStringLiteral("sqlite3"),
                     { home.path() + QStringLiteral("/.agtl/caches.db"),
                       QStringLiteral("CREATE TABLE geocaches (name, title, lat, lon, type, found, "
                                      "logs, terrain, owner, size, desc, status, difficulty, "
                                      "hints, shortdesc);") }),
                 0);
    }

    QCOMPARE(home.run().exitCode, 0);
    QStringList settings;
    for (const QString &entry : written) {
        const QString key = entry.section(QLatin1Char('='), 0, 0);
        settings << key + QLatin1Char('=') + home.setting(key).toString();
    }
    QCOMPARE(settings, written);
}

void tst_Startup::secondStartRestoresTheView()
{
    TestHome home;
    home.writeGoodSettings(false);
    // A point of raster_3067 away from its middle (E 380000, N 6680000).
    const double latitude = 60.23900753;
    const double longitude = 24.83268976;

    QCOMPARE(home.run({ QStringLiteral("--move"), QString::number(latitude, 'f', 8),
                        QString::number(longitude, 'f', 8) })
                 .exitCode,
             0);
    const auto saved
        = [&home](const char *key) { return home.setting(QLatin1String(key)).toString(); };
    const QStringList first = { saved("latitude"), saved("longitude"), saved("baseMap"),
                                saved("layer"), saved("scale") };
    QVERIFY(qAbs(first.at(0).toDouble() - latitude) < 0.01);
    QVERIFY(qAbs(first.at(1).toDouble() - longitude) < 0.02);
    QCOMPARE(first.mid(2), QStringList({ TestMapName, TestLayerName, TestScale }));

    QCOMPARE(home.run().exitCode, 0);
    const QStringList second = { saved("latitude"), saved("longitude"), saved("baseMap"),
                                 saved("layer"), saved("scale") };
    QCOMPARE(second, first);
}

void tst_Startup::emptyMapIsExplained_data()
{
    QTest::addColumn<bool>("withServers");
    QTest::addColumn<bool>("withMaps");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("tilesStored");
    QTest::addColumn<QString>("hint");

    const QString noServers
        = QStringLiteral("No map to show. Add a WMS server and create a map in Settings.");
    const QString noMaps = QStringLiteral("No map to show. Create a map in Settings.");
    const QString noneChosen = QStringLiteral("No map chosen. Choose a base map in Settings.");
    const QString noTiles = QStringLiteral(
        "No stored tiles of this map here. Switch WMS on in the menu to download them.");
    const auto onMap = [](bool useWms) {
        return "[General]\nlatitude=" + QByteArray::number(TestLatitude, 'f', 7)
            + "\nlongitude=" + QByteArray::number(TestLongitude, 'f', 7)
            + "\nbaseMap=Test map\nlayer=raster_3067\nscale=" + TestScale.toUtf8()
            + "\nuseWms=" + (useWms ? "true" : "false") + "\n";
    };
    const QByteArray online = onMap(true);
    const QByteArray offline = onMap(false);
    QTest::newRow("first start: no servers")
        << false << false << QByteArray() << false << noServers;
    QTest::newRow("first start: servers, no maps")
        << true << false << QByteArray() << false << noMaps;
    QTest::newRow("maps, none chosen") << true << true << QByteArray() << false << noneChosen;
    QTest::newRow("chosen map is not there")
        << true << true << QByteArray("[General]\nbaseMap=Gone\nuseWms=true\n") << false
        << noneChosen;
    QTest::newRow("offline, nothing stored") << true << true << offline << false << noTiles;
    QTest::newRow("offline over stored tiles") << true << true << offline << true << QString();
    QTest::newRow("online") << true << true << online << false << QString();
}

// A start that would show a blank map tells the user what to do.
void tst_Startup::emptyMapIsExplained()
{
    QFETCH(bool, withServers);
    QFETCH(bool, withMaps);
    QFETCH(QByteArray, settings);
    QFETCH(bool, tilesStored);
    QFETCH(QString, hint);

    TestHome home;
    home.writeGoodSettings(true);
    if (tilesStored)
        QCOMPARE(home.run({ QStringLiteral("--all-tiles") }).exitCode, 0);
    if (!withServers)
        home.write(QStringLiteral("wms_settings.ini"), QByteArray());
    if (!withMaps)
        QVERIFY(QFile::remove(home.settingsFile(QStringLiteral("map_settings.ini"))));
    home.write(QStringLiteral("settings.ini"), settings);

    const ProbeResult result = home.run({ QStringLiteral("--notice") });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(result.output, hint);
}

void tst_Startup::restartOpensWhereTheMapWasLeft_data()
{
    QTest::addColumn<QString>("scale");
    for (const QString &scale : TestScales)
        QTest::newRow(qPrintable(scale)) << scale;
}

// Offline, where the view is shown before the page exists: the map opens with the saved
// centre in the middle of the screen at every step, and a restart leaves it there.
void tst_Startup::restartOpensWhereTheMapWasLeft()
{
    QFETCH(QString, scale);
    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("settings.ini"),
               home.content(QStringLiteral("settings.ini"))
                   .replace("scale=" + TestScale.toUtf8(), "scale=" + scale.toUtf8()));
    // A point of raster_3067 away from its middle (E 380000, N 6680000).
    const double latitude = 60.23900753;
    const double longitude = 24.83268976;
    QCOMPARE(home.run({ QStringLiteral("--move"), QString::number(latitude, 'f', 8),
                        QString::number(longitude, 'f', 8) })
                 .exitCode,
             0);
    QCOMPARE(home.setting(QStringLiteral("scale")).toString(), scale);

    for (int start = 0; start < 2; ++start) {
        const ProbeResult shown = home.run({ QStringLiteral("--centre") });
        QVERIFY2(shown.exitCode == 0, qPrintable(shown.errors));
        const QStringList centre = shown.output.split(QLatin1Char(' '));
        QCOMPARE(centre.size(), 2);
        // Within two pixels of the largest step (100 m).
        QVERIFY2(qAbs(centre.at(0).toDouble() - latitude) * 111000 < 200, qPrintable(shown.output));
        QVERIFY2(qAbs(centre.at(1).toDouble() - longitude) * 55000 < 200, qPrintable(shown.output));
        QVERIFY(qAbs(home.setting(QStringLiteral("latitude")).toDouble() - latitude) < 1e-6);
        QVERIFY(qAbs(home.setting(QStringLiteral("longitude")).toDouble() - longitude) < 1e-6);
        QCOMPARE(home.setting(QStringLiteral("scale")).toString(), scale);
    }
}

// Offline without a stored tile, at the step where the grid reaches beyond the layer: cells
// without a tile show the map's background, not black squares.
void tst_Startup::missingTilesShowTheBackground()
{
    TestHome home;
    home.writeGoodSettings(false);
    // West of the middle, so that the screen reaches past the layer's west bound.
    home.write(QStringLiteral("settings.ini"),
               "[General]\nlatitude=60.23900753\nlongitude=24.83268976\nbaseMap=Test map\n"
               "layer=raster_3067\nscale="
                   + TestScales.last().toUtf8() + "\nuseWms=false\n");
    const QString grab = home.settingsFile(QStringLiteral("grab.png"));

    const ProbeResult result = home.run({ QStringLiteral("--grab-shown"), grab });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    const QImage image(grab);
    QVERIFY(!image.isNull());
    QVERIFY(!hasBlackSquare(image, 96));
}

void tst_Startup::tileQueuedBeforeQuitIsStored()
{
    TestHome home;
    home.writeGoodSettings(true);

    QCOMPARE(home.run({ QStringLiteral("--first-tile") }).exitCode, 0);
    QVERIFY(tileCount(home.settingsFile(QStringLiteral("wms.db"))) > 0);
}

void tst_Startup::quitWhileBusy_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("quit") << QStringLiteral("quit");
    QTest::newRow("window closed") << QStringLiteral("close");
}

// The map's server and a server that wants a cookie never answer: at quit tiles are out, a
// cookie request is open and tiles the database holds are being looked up. The quit saves as
// any quit on the map does, and the database keeps its tiles.
void tst_Startup::quitWhileBusy()
{
    QFETCH(QString, how);

    TestHome home;
    // The 3 × 3 block around the centre, from the fixture: part of the 5 × 7 grid the next
    // start shows there.
    home.writeGoodSettings(true);
    home.write(QStringLiteral("settings.ini"),
               home.content(QStringLiteral("settings.ini")) + "rows=3\ncols=3\n");
    QCOMPARE(home.run({ QStringLiteral("--all-tiles") }).exitCode, 0);
    const QString database = home.settingsFile(QStringLiteral("wms.db"));
    const int stored = tileCount(database);
    QVERIFY(stored > 0);

    SilentServer silent;
    QVERIFY(silent.isListening());
    const QString cookieUrl = silent.url(QStringLiteral("/cookie")).toString();
    home.writeGoodSettings(true, silent.url(QStringLiteral("/wms")));
    home.addServer(QStringLiteral("cookie"), silent.url(QStringLiteral("/wms")),
                   "cookieUrl=" + cookieUrl.toUtf8() + "\ncookieName=session\n");
    const QHash<QString, QByteArray> written = registryFiles(home);

    const std::unique_ptr<QProcess> probe = home.start({ QStringLiteral("--quit-busy"), how });
    const ProbeResult result = waitForProbe(*probe);
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    for (const QString &key : SavedKeys)
        QVERIFY2(home.setting(key).isValid(), qPrintable(key));
    QCOMPARE(home.setting(QStringLiteral("useWms")).toBool(), true);
    verifyRegistriesKept(home, written);
    const QSettings servers(home.settingsFile(QStringLiteral("wms_settings.ini")),
                            QSettings::IniFormat);
    QCOMPARE(servers.value(QStringLiteral("cookie/cookieUrl")).toString(), cookieUrl);
    QCOMPARE(servers.value(QStringLiteral("cookie/cookieValue")).toString(), QString());
    QCOMPARE(tileCount(database), stored);
}

namespace {

// What the probe has printed so far, its lines read as they come.
class ProbeLines
{
public:
    explicit ProbeLines(QProcess *probe)
        : m_probe(probe)
    { }

    bool has(const QString &line)
    {
        m_text += QString::fromUtf8(m_probe->readAllStandardOutput());
        return m_text.split(QLatin1Char('\n')).contains(line);
    }
    int count(const QString &start)
    {
        m_text += QString::fromUtf8(m_probe->readAllStandardOutput());
        const QStringList lines = m_text.split(QLatin1Char('\n'));
        return int(std::count_if(lines.cbegin(), lines.cend(),
                                 [&start](const QString &line) { return line.startsWith(start); }));
    }
    const QString &text() const { return m_text; }

private:
    QProcess *m_probe;
    QString m_text;
};

QString positionLine(const QString &name, const WalkPoint &point)
{
    return QStringLiteral("position %1 %2 %3 %4")
        .arg(name)
        .arg(point.latitude, 0, 'f', 6)
        .arg(point.longitude, 0, 'f', 6)
        .arg(point.knots * MetresPerSecondPerKnot, 0, 'f', 4);
}

} // namespace

// A network source on a loopback server and a serial source on a socat pty, kept in the home's
// file: restored stopped with their colours and the own flag, started through the list, their
// positions, message and errors heard; at quit the file is written again and restored again.
void tst_Startup::positionSourcesAreRestoredStartedAndSaved()
{
    TestHome home;
    home.writeGoodSettings(false);
    QTemporaryDir dir;
    const QList<WalkPoint> walk = { { -33.8688, 151.2093, 6.5, 180.5 },
                                    { 40.75, -73.99, 0.5, 45.0 },
                                    { -22.9, -43.2, 10.0, 270.0 } };
    const QStringList lines = gpsbabelNmea(walk, dir.path());
    QCOMPARE(lines.size(), walk.size());
    HttpPositionServer server;
    server.setAnswer({ 200, lines.at(0).toLatin1() + "\r\n", 0, false });
    SocatPty pty;
    QTRY_VERIFY_WITH_TIMEOUT(pty.isReady(), 30000);
    home.write(QStringLiteral("gps_settings.ini"),
               "[General]\ncount=2\nname_1=Web\ntype_1=Network\npollingInterval_1=2\nurl_1="
                   + server.url().toString().toUtf8()
                   + "\ncolor_1=blue\nuseCompass_1=false\nname_2=Receiver\ntype_2=Serial data\n"
                     "port_2="
                   + pty.device().toUtf8() + "\ncolor_2=yellow\nownGps_2=true\n");
    const QStringList restored = { QStringLiteral("source Web|Network|blue|0|0"),
                                   QStringLiteral("source Receiver|Serial data|yellow|1|0") };

    const std::unique_ptr<QProcess> probe = home.start({ QStringLiteral("--positions") });
    ProbeLines output(probe.get());
    QTRY_VERIFY_WITH_TIMEOUT(output.has(QStringLiteral("started Receiver 1")), ProbeTimeoutMs);
    for (const QString &line : restored)
        QVERIFY2(output.has(line), qPrintable(output.text()));
    QVERIFY(output.has(QStringLiteral("started Web 1")));
    QCOMPARE(output.count(QStringLiteral("source ")), 2);

    QTRY_VERIFY_WITH_TIMEOUT(output.has(positionLine(QStringLiteral("Web"), walk.at(0))), 30000);
    QVERIFY(pty.write(lines.at(1).toLatin1() + "\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(output.has(positionLine(QStringLiteral("Receiver"), walk.at(1))),
                             30000);
    server.setAnswer({ 200, "MSG,Hello from the web\r\n", 0, false });
    QTRY_VERIFY_WITH_TIMEOUT(output.has(QStringLiteral("message Web Hello from the web")), 30000);
    server.setAnswer({ 500, "Broken", 0, false });
    QTRY_VERIFY_WITH_TIMEOUT(output.count(QStringLiteral("error Web ")) > 0, 30000);
    // The source keeps polling after the error.
    server.setAnswer({ 200, lines.at(2).toLatin1(), 0, false });
    QTRY_VERIFY_WITH_TIMEOUT(output.has(positionLine(QStringLiteral("Web"), walk.at(2))), 30000);
    QCOMPARE(server.maxOpen(), 1);

    pty.kill();
    QTRY_COMPARE_WITH_TIMEOUT(output.count(QStringLiteral("error Receiver ")), 1, 30000);
    probe->write("quit\n");
    const ProbeResult result = waitForProbe(*probe);
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(output.count(QStringLiteral("error Receiver ")), 1);

    const QSettings saved(home.settingsFile(QStringLiteral("gps_settings.ini")),
                          QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(saved.value(QStringLiteral("url_1")).toString(), server.url().toString());
    QCOMPARE(saved.value(QStringLiteral("port_2")).toString(), pty.device());
    QCOMPARE(saved.value(QStringLiteral("ownGps_2")).toBool(), true);

    const ProbeResult second = home.run({ QStringLiteral("--sources") });
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts), restored);
}

// A source and a forward added through the lists' slots are in their files however the
// program ends: killed outright, or asked to end by a signal, which quits through the normal
// road (the settings written, exit code 0).
void tst_Startup::positionListsSurviveAnEnd_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_Startup::positionListsSurviveAnEnd()
{
    QFETCH(int, signal);

    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("settings.ini"), QByteArray());
    const QString url = QStringLiteral("http://127.0.0.1:9/position");
    const std::unique_ptr<QProcess> probe
        = home.start({ QStringLiteral("--add-source"), QStringLiteral("Web"), url });
    QTRY_VERIFY_WITH_TIMEOUT(probe->canReadLine() || probe->state() == QProcess::NotRunning,
                             ProbeTimeoutMs);
    QCOMPARE(probe->readLine(), QByteArray("added\n"));
    QCOMPARE(::kill(pid_t(probe->processId()), signal), 0);
    const ProbeResult ended = waitForProbe(*probe);
    if (signal == SIGKILL) {
        QCOMPARE(probe->exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(probe->exitStatus(), QProcess::NormalExit);
        QVERIFY2(ended.exitCode == 0, qPrintable(ended.errors));
        // Written only by the quit.
        for (const QString &key : SavedKeys)
            QVERIFY2(home.setting(key).isValid(), qPrintable(key));
    }

    const ProbeResult restarted = home.run({ QStringLiteral("--sources") });
    QVERIFY2(restarted.exitCode == 0, qPrintable(restarted.errors));
    QVERIFY2(restarted.output.contains(QStringLiteral("source Web|Network|green|0|0")),
             qPrintable(restarted.output));
    const QSettings forwards(home.settingsFile(QStringLiteral("gps_forwards.ini")),
                             QSettings::IniFormat);
    QCOMPARE(forwards.value(QStringLiteral("count")).toInt(), 1);
    QCOMPARE(forwards.value(QStringLiteral("name_1")).toString(),
             QStringLiteral("Forward for Web"));
    QCOMPARE(forwards.value(QStringLiteral("gpsSourceName_1")).toString(), QStringLiteral("Web"));
    QCOMPARE(forwards.value(QStringLiteral("url_1")).toString(), url);
}

void tst_Startup::folderFailingAtQuitNamesTheFilesLost_data()
{
    QTest::addColumn<bool>("fills");
    // How the files differ from what a quit left: "comment" (a line the program does not write
    // back, in each), "demo" (the lists as the demo script writes them), "no map file".
    QTest::addColumn<QString>("handEdit");
    // Made in the run, after the folder has failed: "map_settings.ini" for a new map.
    QTest::addColumn<QStringList>("edited");

    const QStringList maps { QStringLiteral("map_settings.ini") };
    for (const bool fills : { true, false }) {
        const char *folder = fills ? "full disk" : "read-only";
        QTest::addRow("%s, nothing changed", folder) << fills << QString() << QStringList();
        QTest::addRow("%s, a comment in each file", folder)
            << fills << QStringLiteral("comment") << QStringList();
        QTest::addRow("%s, the demo's lists", folder)
            << fills << QStringLiteral("demo") << QStringList();
        QTest::addRow("%s, no map file", folder)
            << fills << QStringLiteral("no map file") << QStringList();
    }
    QTest::newRow("full disk, a comment in each file, the maps edited")
        << true << QStringLiteral("comment") << maps;
    // A card remounted read-only while the program runs.
    QTest::newRow("read-only, the maps edited") << false << QString() << maps;
}

// The settings folder fills up or turns read-only while the program runs, its files as a quit
// left them or as the user or the demo script wrote them: the quit leaves every file as it was,
// names each one that would hold a change made in the run (and only those) with the reason,
// and exits non-zero for them.
void tst_Startup::folderFailingAtQuitNamesTheFilesLost()
{
    QFETCH(bool, fills);
    QFETCH(QString, handEdit);
    QFETCH(QStringList, edited);

    SmallFileSystem disk(8 * 1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    TestHome home;
    const QString folder = home.settingsFile(QString());
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QFile::link(disk.path(), QDir::cleanPath(folder)));
    home.writeGoodSettings(false);
    home.write(QStringLiteral("gps_settings.ini"),
               "[General]\ncount=1\nname_1=Web\ntype_1=Network\npollingInterval_1=5\n"
               "url_1=http://127.0.0.1:9/position\ncolor_1=blue\n");
    const ProbeResult first = home.run();
    QVERIFY2(first.exitCode == 0, qPrintable(first.errors));
    if (handEdit == QLatin1String("comment")) {
        for (const QString &name : SettingsFileNames)
            home.write(name, home.content(name) + "; edited by hand\n");
    } else if (handEdit == QLatin1String("demo")) {
        QVERIFY(QFile::remove(home.settingsFile(QStringLiteral("wms_settings.ini"))));
        QVERIFY(QFile::remove(home.settingsFile(QStringLiteral("map_settings.ini"))));
        prepareDemoHome(home, QStringLiteral("http://127.0.0.1:1/wms"));
        if (QTest::currentTestFailed())
            return;
    } else if (handEdit == QLatin1String("no map file")) {
        QVERIFY(QFile::remove(home.settingsFile(QStringLiteral("map_settings.ini"))));
    }
    QHash<QString, QByteArray> before;
    for (const QString &name : SettingsFileNames)
        before.insert(name, home.content(name));
    const auto settingsFiles = [&home]() {
        return home.snapshot().filter(QRegularExpression(QStringLiteral("^\\w+\\.ini ")));
    };
    const QStringList unchanged = settingsFiles();

    const std::unique_ptr<QProcess> probe = home.start(
        { QStringLiteral("--positions"), edited.isEmpty() ? QString() : QStringLiteral("New") });
    ProbeLines output(probe.get());
    QTRY_VERIFY_WITH_TIMEOUT(output.has(QStringLiteral("started Web 1"))
                                 || probe->state() == QProcess::NotRunning,
                             ProbeTimeoutMs);
    QVERIFY2(probe->state() == QProcess::Running, probe->readAllStandardError().constData());
    // The program's open files keep the disk from being remounted read-only: a read-only bind
    // mount over it turns every new write away.
    const QByteArray mountPoint = QFile::encodeName(disk.path());
    bool bound = false;
    const auto unbind = qScopeGuard([&bound, &mountPoint]() {
        if (bound)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });
    if (fills) {
        QVERIFY(disk.fill());
    } else {
        bound = ::mount(mountPoint.constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr)
            == 0;
        QVERIFY(bound);
        QCOMPARE(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                         nullptr),
                 0);
    }
    // The line makes the map, then quits.
    if (edited.isEmpty())
        QCOMPARE(::kill(pid_t(probe->processId()), SIGTERM), 0);
    else
        probe->write("quit\n");
    const ProbeResult ended = waitForProbe(*probe);
    QCOMPARE(probe->exitStatus(), QProcess::NormalExit);
    for (const QString &name : SettingsFileNames) {
        QCOMPARE(home.content(name), before.value(name));
        const QString path = home.settingsFile(name);
        QVERIFY2(ended.errors.contains(path + QStringLiteral(" was not saved: "))
                     == edited.contains(name),
                 qPrintable(ended.errors));
        if (fills && edited.contains(name)) {
            const QString said = path + QStringLiteral(" was not saved: No space left on device.");
            QVERIFY2(ended.errors.contains(said), qPrintable(ended.errors));
        }
    }
    if (edited.isEmpty()) {
        QCOMPARE(settingsFiles(), unchanged);
        QVERIFY2(ended.exitCode == 0, qPrintable(ended.errors));
    } else {
        QVERIFY2(ended.exitCode == 1, qPrintable(ended.errors));
    }
}

namespace {

// Starts a probe that adds the server NAME with a map of it and waits to be ended; returns once
// it has said "added" or ended, or killed after the time allowed.
std::unique_ptr<QProcess> startAdding(const TestHome &home, const QString &name)
{
    std::unique_ptr<QProcess> probe
        = home.start({ QStringLiteral("--add"), name, wmsTestServerUrl().toString(),
                       QStringLiteral("raster_3006"), name + QStringLiteral(" map") });
    const bool answered = QTest::qWaitFor(
        [&probe]() { return probe->canReadLine() || probe->state() == QProcess::NotRunning; },
        ProbeTimeoutMs);
    if (!answered) {
        probe->kill();
        probe->waitForFinished();
    }
    return probe;
}

// The home's settings folder made a link to a folder on another disk.
bool placeSettingsFolder(const TestHome &home, const QString &onDisk)
{
    const QString folder = home.settingsFile(QString());
    return QDir(folder).removeRecursively() && QFile::link(onDisk, QDir::cleanPath(folder));
}

// A folder seen read-only at another path (a read-only bind mount) while this object lives;
// the mount goes with it. Needs root.
class ReadOnlyView
{
public:
    ReadOnlyView(const QString &folder, const QString &at)
        : m_at(QFile::encodeName(at))
    {
        m_mounted = geteuid() == 0
            && ::mount(QFile::encodeName(folder).constData(), m_at.constData(), nullptr, MS_BIND,
                       nullptr)
                == 0;
        if (m_mounted)
            m_readOnly = ::mount(nullptr, m_at.constData(), nullptr,
                                 MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)
                == 0;
        if (!m_readOnly)
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ReadOnlyView()
    {
        if (m_mounted)
            ::umount2(m_at.constData(), MNT_DETACH);
    }
    ReadOnlyView(const ReadOnlyView &) = delete;
    ReadOnlyView &operator=(const ReadOnlyView &) = delete;

    bool isReadOnly() const { return m_readOnly; }
    // What the system said of the mount that failed.
    const QString &failure() const { return m_failure; }

private:
    QByteArray m_at;
    bool m_mounted = false;
    bool m_readOnly = false;
    QString m_failure;
};

// A file nobody can remove, root included, while this object lives (the immutable attribute).
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString &path)
        : m_file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        m_immutable = setImmutable(true);
        if (!m_immutable)
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ImmutableFile()
    {
        if (m_immutable)
            setImmutable(false);
        if (m_file >= 0)
            ::close(m_file);
    }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;

    bool isImmutable() const { return m_immutable; }
    // What the system said when the attribute could not be set.
    const QString &failure() const { return m_failure; }

private:
    bool setImmutable(bool on) const
    {
        int flags = 0;
        if (m_file < 0 || ::ioctl(m_file, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(m_file, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int m_file = -1;
    bool m_immutable = false;
    QString m_failure;
};

// How the second start meets the first program's lock.
enum class SecondStart {
    BesideRunning,
    AfterKill,
    ReadOnlyBesideRunning,
    AfterKillLockStuck,
    BesideRunningOverNfs,
    BesideRunningFlockFailing
};

} // namespace

Q_DECLARE_METATYPE(SecondStart)

void tst_Startup::oneProgramPerSettingsFolder_data()
{
    QTest::addColumn<SecondStart>("second");

    QTest::newRow("first running") << SecondStart::BesideRunning;
    // The lock the killed program left is taken over by the next start.
    QTest::newRow("first killed") << SecondStart::AfterKill;
    // A folder that cannot be written keeps a running holder's lock a bar.
    QTest::newRow("first running, folder read-only for the second")
        << SecondStart::ReadOnlyBesideRunning;
    // A dead program's lock that cannot be removed from a folder that can be written is said to
    // be one, with the system's reason, never as held by the dead process.
    QTest::newRow("first killed, its lock cannot be removed") << SecondStart::AfterKillLockStuck;
    // NFS refuses an exclusive flock on a file opened for reading (EBADF): a shared one still
    // sees the holder.
    QTest::newRow("first running, over NFS") << SecondStart::BesideRunningOverNfs;
    // An flock that fails tells nothing of a holder: the lock is kept and the start refused.
    QTest::newRow("first running, flock fails for the second")
        << SecondStart::BesideRunningFlockFailing;
}

// Each program writes its lists whole at quit: a second one on the folder ends at once, writes
// nothing and says why, and what the holder added is saved.
void tst_Startup::oneProgramPerSettingsFolder()
{
    QFETCH(SecondStart, second);

    const bool firstKilled
        = second == SecondStart::AfterKill || second == SecondStart::AfterKillLockStuck;
    TestHome home;
    // Flocks on files opened for reading answer as the row says.
    std::unique_ptr<FuseWithoutHardLinks> fuse;
    if (second == SecondStart::BesideRunningOverNfs
        || second == SecondStart::BesideRunningFlockFailing) {
        fuse = std::make_unique<FuseWithoutHardLinks>(
            QStringLiteral(ZORVI_WITHOUT_HARD_LINKS), QString(),
            QStringList { second == SecondStart::BesideRunningOverNfs
                              ? QStringLiteral("--read-only-exclusive-flock-error=EBADF")
                              : QStringLiteral("--read-only-flock-error=ENOLCK") });
        if (!fuse->missing().isEmpty())
            ZORVI_MISSING(fuse->missing());
        QVERIFY2(fuse->isMounted(), qPrintable(fuse->failure()));
        QVERIFY(placeSettingsFolder(home, fuse->path()));
    }
    // A file system that can make the lock immutable, which a tmpfs may not.
    std::unique_ptr<Ext4Disk> ext4Disk;
    if (second == SecondStart::AfterKillLockStuck) {
        ext4Disk = std::make_unique<Ext4Disk>(16 * 1024 * 1024);
        if (!ext4Disk->skipReason().isEmpty())
            QSKIP(qPrintable(ext4Disk->skipReason()));
        QVERIFY2(ext4Disk->isMounted(), qPrintable(ext4Disk->failure()));
        QVERIFY(placeSettingsFolder(home, ext4Disk->path()));
    }
    home.writeGoodSettings(false);
    const QString lockFile = home.settingsFile(QStringLiteral("zorvi.lock"));
    std::unique_ptr<QProcess> holder = startAdding(home, QStringLiteral("first"));
    QCOMPARE(holder->readLine(), QByteArray("added\n"));
    QStringList servers = { QStringLiteral("first"), TestServerName };
    if (firstKilled) {
        holder->kill();
        QVERIFY(holder->waitForFinished());
        QVERIFY(QFileInfo::exists(lockFile));
    }
    if (second == SecondStart::AfterKill) {
        holder = startAdding(home, QStringLiteral("second"));
        QCOMPARE(holder->readLine(), QByteArray("added\n"));
        servers.prepend(QStringLiteral("second"));
    }
    // However long the holder has run, its lock is kept. Both times are set: the FUSE rows'
    // file system leaves the modification time as it was when it is set alone.
    const time_t hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    const struct timeval times[2] = { { hourAgo, 0 }, { hourAgo, 0 } };
    QCOMPARE(::utimes(QFile::encodeName(lockFile).constData(), times), 0);
    QVERIFY(QFileInfo(lockFile).lastModified() < QDateTime::currentDateTime().addSecs(-3000));
    // The second start sees the folder from a home of its own, read-only, or as the first did.
    const TestHome elsewhere;
    std::unique_ptr<ReadOnlyView> readOnlyView;
    if (second == SecondStart::ReadOnlyBesideRunning) {
        readOnlyView = std::make_unique<ReadOnlyView>(home.settingsFile(QString()),
                                                      elsewhere.settingsFile(QString()));
        if (geteuid() != 0)
            QSKIP("A read-only bind mount needs root");
        QVERIFY2(readOnlyView->isReadOnly(), qPrintable(readOnlyView->failure()));
    }
    std::unique_ptr<ImmutableFile> stuckLock;
    if (second == SecondStart::AfterKillLockStuck) {
        stuckLock = std::make_unique<ImmutableFile>(lockFile);
        QVERIFY2(stuckLock->isImmutable(), qPrintable(stuckLock->failure()));
    }
    const TestHome &starter = readOnlyView ? elsewhere : home;
    const QString starterLock = starter.settingsFile(QStringLiteral("zorvi.lock"));
    // Over FUSE the kernel writes the holder's mapped pages of SQLite's shared memory back
    // when it likes, which moves those files' times.
    const auto written = [&home, &fuse]() {
        QStringList files = home.snapshot();
        if (fuse)
            files = files.filter(QRegularExpression(QStringLiteral("^(?!\\S*-shm )")));
        return files;
    };
    const QStringList before = written();

    const ProbeResult refused = starter.run({ QStringLiteral("--error") });
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.output, QString());
    QCOMPARE(written(), before);
    if (stuckLock) {
        const QString stuck = QStringLiteral("Zorvi cannot take over this settings folder: the "
                                             "lock %1 of a program that has ended cannot be "
                                             "removed: Operation not permitted.\n")
                                  .arg(starterLock);
        QVERIFY2(refused.errors.contains(stuck), qPrintable(refused.errors));
        QVERIFY2(!refused.errors.contains(QLatin1String("already running"))
                     && !refused.errors.contains(QLatin1String("held by process")),
                 qPrintable(refused.errors));
        return;
    }
    if (second == SecondStart::BesideRunningFlockFailing) {
        const QString cannotTell
            = QStringLiteral("Zorvi cannot tell whether it is already running with this settings "
                             "folder: its lock %1 cannot be locked: No locks available.\n")
                  .arg(starterLock);
        QVERIFY2(refused.errors.contains(cannotTell), qPrintable(refused.errors));
    } else {
        QVERIFY2(refused.errors.contains(
                     QLatin1String("Zorvi is already running with this settings folder.\n")),
                 qPrintable(refused.errors));
        // The way out when the holder is not Zorvi: the file to delete and the process it names.
        const QString held = QStringLiteral("Its lock %1 is held by process %2 on ")
                                 .arg(starterLock)
                                 .arg(holder->processId());
        QVERIFY2(refused.errors.contains(held), qPrintable(refused.errors));
    }

    holder->terminate();
    QCOMPARE(waitForProbe(*holder).exitCode, 0);
    QVERIFY(!QFileInfo::exists(lockFile));
    QStringList saved
        = QSettings(home.settingsFile(QStringLiteral("wms_settings.ini")), QSettings::IniFormat)
              .childGroups();
    saved.sort();
    servers.sort();
    QCOMPARE(saved, servers);
}

void tst_Startup::lockThatIsNoFileIsRefused_data()
{
    // Where the lock's link points, in a folder of the test's; what the refusal calls it.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("kind");

    QTest::newRow("dangling symbolic link")
        << QStringLiteral("gone") << QStringLiteral("a symbolic link");
    // One that QLockFile cannot open for writing, so it cannot remove it either.
    QTest::newRow("symbolic link to a folder")
        << QStringLiteral("folder") << QStringLiteral("a symbolic link");
}

// A lock path that is not a file is never followed nor removed, and never tried again and
// again: the start ends at once, naming it and what to do.
void tst_Startup::lockThatIsNoFileIsRefused()
{
    QFETCH(QString, target);
    QFETCH(QString, kind);

    TestHome home;
    home.writeGoodSettings(false);
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkdir(QStringLiteral("folder")));
    // Long made, so that it is not refused as a lock just made.
    const struct timeval hourAgo[2]
        = { { std::time(nullptr) - 3600, 0 }, { std::time(nullptr) - 3600, 0 } };
    QCOMPARE(::utimes(QFile::encodeName(elsewhere.filePath(QStringLiteral("folder"))).constData(),
                      hourAgo),
             0);
    const QString lockFile = home.settingsFile(QStringLiteral("zorvi.lock"));
    QVERIFY(QFile::link(elsewhere.filePath(target), lockFile));

    // A start that never ends (no window, deaf to SIGTERM) is killed once it has had ample time
    // to refuse.
    const std::unique_ptr<QProcess> probe = home.start({ QStringLiteral("--state") });
    if (!probe->waitForFinished(60000)) {
        probe->kill();
        probe->waitForFinished();
    }
    const ProbeResult refused = TestHome::resultOf(*probe);
    QVERIFY2(refused.exitCode == 1, qPrintable(refused.errors));
    QCOMPARE(refused.output, QString());
    const QString notAFile = QStringLiteral("Zorvi cannot take over this settings folder: its "
                                            "lock %1 is %2, not a file.\nMove it away or delete "
                                            "it, and start again.\n")
                                 .arg(lockFile, kind);
    QVERIFY2(refused.errors.contains(notAFile), qPrintable(refused.errors));
    QCOMPARE(QFileInfo(lockFile).symLinkTarget(), elsewhere.filePath(target));
}

void tst_Startup::lockWithoutLiveHolderIsNoBar_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<FolderDisk>("disk");
    QTest::addColumn<bool>("addsServer");
    // A start killed while it took a lock over left the lock under which it removes one.
    QTest::addColumn<bool>("removalLockLeft");

    // A power cut in the first seconds after a start leaves the lock file made but empty.
    QTest::newRow("empty, an hour old")
        << QByteArray("") << 3600 << FolderDisk::Writable << false << false;
    // Younger than the age at which QLockFile on its own judges a lock stale.
    QTest::newRow("empty, ten seconds old")
        << QByteArray("") << 10 << FolderDisk::Writable << false << false;
    // A folder on a card used by another machine; its pid is a live process here.
    QTest::newRow("another host's, an hour old")
        << QByteArray("1\nzorvi\nelsewhere.invalid\n0123456789abcdef0123456789abcdef\n"
                      "01234567-89ab-cdef-0123-456789abcdef\n")
        << 3600 << FolderDisk::Writable << false << false;
    // A card remounted read-only: the killed program's lock can be neither taken over nor
    // removed.
    QTest::newRow("killed program's, read-only folder")
        << QByteArray() << 3600 << FolderDisk::RemountedReadOnly << false << false;
    // Nothing can be removed there, by this start or any other.
    QTest::newRow("killed program's, read-only folder, a killed start's removal lock left")
        << QByteArray() << 3600 << FolderDisk::RemountedReadOnly << false << true;
    // A handset whose clock was set back since (a flat battery): the lock looks made later.
    QTest::newRow("killed program's, read-only folder, dated an hour ahead")
        << QByteArray() << -3600 << FolderDisk::RemountedReadOnly << false << false;
    // An ext4 error with errors=remount-ro: every write fails while the permission bits and the
    // mount table still say writable.
    QTest::newRow("killed program's, folder read-only after a disk error")
        << QByteArray() << 3600 << FolderDisk::ReadOnlyAfterError << false << false;
    // The quit names the files whose changes were lost, and only those.
    QTest::newRow("killed program's, folder read-only after a disk error, server added")
        << QByteArray() << 3600 << FolderDisk::ReadOnlyAfterError << true << false;
}

// A lock that no running program holds never keeps the program from starting: it is taken
// over, or left where it cannot be removed.
void tst_Startup::lockWithoutLiveHolderIsNoBar()
{
    QFETCH(QByteArray, lock);
    QFETCH(int, ageSeconds);
    QFETCH(FolderDisk, disk);
    QFETCH(bool, addsServer);
    QFETCH(bool, removalLockLeft);

    const bool readOnly = disk != FolderDisk::Writable;
    const SmallFileSystem smallDisk(1024 * 1024);
    const Ext4Disk ext4Disk(16 * 1024 * 1024);
    TestHome home;
    if (disk == FolderDisk::RemountedReadOnly) {
        if (geteuid() != 0)
            QSKIP("Mounting a small file system needs root");
        QVERIFY2(smallDisk.isMounted(), "A small tmpfs could not be mounted");
        QVERIFY(placeSettingsFolder(home, smallDisk.path()));
    }
    if (disk == FolderDisk::ReadOnlyAfterError) {
        if (!ext4Disk.skipReason().isEmpty())
            QSKIP(qPrintable(ext4Disk.skipReason()));
        QVERIFY2(ext4Disk.isMounted(), qPrintable(ext4Disk.failure()));
        QVERIFY(placeSettingsFolder(home, ext4Disk.path()));
    }
    home.writeGoodSettings(false);
    const QString lockFile = home.settingsFile(QStringLiteral("zorvi.lock"));
    if (lock.isNull()) {
        const std::unique_ptr<QProcess> holder = startAdding(home, QStringLiteral("first"));
        QCOMPARE(holder->readLine(), QByteArray("added\n"));
        holder->kill();
        QVERIFY(holder->waitForFinished());
    } else {
        home.write(QStringLiteral("zorvi.lock"), lock);
    }
    QFile file(lockFile);
    QVERIFY(file.open(QIODevice::Append));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                             QFileDevice::FileModificationTime));
    file.close();
    if (removalLockLeft) {
        home.write(QStringLiteral("zorvi.lock.rmlock"), QByteArray());
        QFile removal(lockFile + QStringLiteral(".rmlock"));
        QVERIFY(removal.open(QIODevice::Append));
        QVERIFY(removal.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
    }
    if (disk == FolderDisk::RemountedReadOnly) {
        QCOMPARE(::mount("tmpfs", QFile::encodeName(smallDisk.path()).constData(), "tmpfs",
                         MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    } else if (disk == FolderDisk::ReadOnlyAfterError) {
        QVERIFY(ext4Disk.failWithError());
    }
    const QStringList before = home.snapshot();

    if (addsServer) {
        const std::unique_ptr<QProcess> adding = startAdding(home, QStringLiteral("third"));
        QCOMPARE(adding->readLine(), QByteArray("added\n"));
        adding->terminate();
        const ProbeResult ended = waitForProbe(*adding);
        QCOMPARE(home.snapshot(), before);
        QVERIFY2(ended.exitCode == 1, qPrintable(ended.errors));
        const QStringList changed
            = { QStringLiteral("map_settings.ini"), QStringLiteral("wms_settings.ini") };
        for (const QString &name : changed
                 + QStringList { QStringLiteral("settings.ini"), QStringLiteral("gps_forwards.ini"),
                                 QStringLiteral("gps_settings.ini") }) {
            const QString lost = home.settingsFile(name)
                + QStringLiteral(" was not saved: Read-only file system.");
            QVERIFY2(ended.errors.contains(lost) == changed.contains(name),
                     qPrintable(ended.errors));
        }
        return;
    }
    const ProbeResult started = home.run({ QStringLiteral("--state") });
    QVERIFY2(!started.errors.contains(QLatin1String("already running")),
             qPrintable(started.errors));
    QVERIFY2(started.output.startsWith(QStringLiteral("map: %1\n").arg(TestMapName)),
             qPrintable(started.output));
    if (readOnly) {
        // Nothing of the run can be kept, and the start says so once; the run changed nothing,
        // so the quit has nothing lost to name.
        QCOMPARE(home.snapshot(), before);
        const QString notice
            = QStringLiteral("The settings folder %1 cannot be written (Read-only file system): "
                             "changes made now will not be kept.")
                  .arg(QDir(home.settingsFile(QString())).absolutePath());
        QCOMPARE(started.output.count(notice), 1);
        QVERIFY2(!started.errors.contains(QLatin1String("was not saved")),
                 qPrintable(started.errors));
        QVERIFY2(started.exitCode == 0, qPrintable(started.errors));
    } else {
        QVERIFY2(started.exitCode == 0, qPrintable(started.errors));
        QVERIFY(!QFileInfo::exists(lockFile));
    }
}

namespace {

// A start of the probe under gdb, stopped once QLockFile has failed to take the folder's lock,
// before the program judges the lock itself, and, with `stopAtRemoval`, again right before it
// removes the lock file; each stop lasts until resume(). The start is killed with the object.
class DebuggedStart
{
public:
    DebuggedStart(const TestHome &home, const QStringList &arguments, bool stopAtRemoval)
    {
        QStringList commands = { QStringLiteral("set breakpoint pending on"),
                                 QStringLiteral("handle SIGTERM nostop noprint pass"),
                                 QStringLiteral("break SettingsFolder::lock"),
                                 QStringLiteral("run"),
                                 QStringLiteral("info proc"),
                                 QStringLiteral("delete"),
                                 QStringLiteral("break QLockFile::tryLock(int)"),
                                 QStringLiteral("continue"),
                                 QStringLiteral("delete"),
                                 QStringLiteral("finish") };
        commands << stop(QStringLiteral("judging"));
        if (stopAtRemoval) {
            // The path is the first argument: in rdi on x86-64.
            commands << QStringLiteral("break unlink if $_streq((char *) $rdi, \"%1\")")
                            .arg(home.settingsFile(QStringLiteral("zorvi.lock")))
                     << QStringLiteral("continue") << stop(QStringLiteral("removing"))
                     << QStringLiteral("delete");
        }
        commands << QStringLiteral("continue");
        QStringList gdbArguments = { QStringLiteral("-batch"), QStringLiteral("-nx") };
        for (const QString &command : qAsConst(commands))
            gdbArguments << QStringLiteral("-ex") << command;
        gdbArguments << QStringLiteral("--args") << QStringLiteral(ZORVI_PROBE) << arguments;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // LeakSanitizer cannot work under ptrace, and would fail the probe's end in an ASan build.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS"))
                               + QStringLiteral(":detect_leaks=0"));
        m_gdb.setProcessEnvironment(environment);
        QObject::connect(&m_gdb, &QProcess::readyReadStandardOutput,
                         [this]() { m_output += m_gdb.readAllStandardOutput(); });
        QObject::connect(&m_gdb, &QProcess::readyReadStandardError,
                         [this]() { m_errors += m_gdb.readAllStandardError(); });
        m_gdb.start(QStringLiteral("gdb"), gdbArguments);
    }
    ~DebuggedStart()
    {
        // Until gdb has seen it end, the probe is its child and its pid cannot be reused.
        if (!hasEnded() && pid() > 0)
            ::kill(pid(), SIGKILL);
        m_gdb.kill();
        m_gdb.waitForFinished();
    }
    DebuggedStart(const DebuggedStart &) = delete;
    DebuggedStart &operator=(const DebuggedStart &) = delete;

    bool reachedStop(const QString &name)
    {
        return waitFor(QByteArray("\nstopped: ") + name.toLatin1() + '\n');
    }
    void resume() { m_gdb.write("\n"); }
    // The probe has said it runs ("added"), or has ended.
    bool ranOrEnded()
    {
        return QTest::qWaitFor([this]() { return ran() || hasEnded(); }, ProbeTimeoutMs);
    }
    bool ended()
    {
        return QTest::qWaitFor([this]() { return hasEnded(); }, ProbeTimeoutMs);
    }
    bool ran() const { return m_output.contains("\nadded\n"); }
    // What gdb says of the probe's end: "exited normally", "exited with code 01".
    bool exitedWith(int code) const
    {
        return m_output.contains(code == 0
                                     ? QByteArray("exited normally]")
                                     : "exited with code 0" + QByteArray::number(code, 8) + ']');
    }
    QString errors() const { return QString::fromLocal8Bit(m_errors); }
    QString log() const { return QString::fromLocal8Bit(m_output + m_errors); }

private:
    static QStringList stop(const QString &name)
    {
        return { QStringLiteral("echo \\nstopped: %1\\n").arg(name),
                 QStringLiteral("shell read line") };
    }
    bool hasEnded() const
    {
        return m_output.contains("[Inferior 1 (process") || m_gdb.state() == QProcess::NotRunning;
    }
    bool waitFor(const QByteArray &text)
    {
        return QTest::qWaitFor(
                   [this, &text]() {
                       return m_output.contains(text) || m_gdb.state() == QProcess::NotRunning;
                   },
                   ProbeTimeoutMs)
            && m_output.contains(text);
    }
    qint64 pid() const
    {
        const QRegularExpressionMatch process
            = QRegularExpression(QStringLiteral("\nprocess (\\d+)\n"))
                  .match(QString::fromLatin1(m_output));
        return process.hasMatch() ? process.captured(1).toLongLong() : 0;
    }

    QProcess m_gdb;
    QByteArray m_output;
    QByteArray m_errors;
};

// What meets the second start between QLockFile's failure and its own judgement of the lock.
enum class LockChange { RemovedByAnotherStart, HolderQuits, MadeAnew };

} // namespace

Q_DECLARE_METATYPE(LockChange)

void tst_Startup::lockChangingWhileJudged_data()
{
    QTest::addColumn<LockChange>("change");

    // A killed program's lock that a third start removes, and replaces with its own, while the
    // second is about to remove it: the second never removes the third's.
    QTest::newRow("dead lock, removed meanwhile by another start")
        << LockChange::RemovedByAnotherStart;
    // Its holder has just quit: the start is tried again and goes on.
    QTest::newRow("holder quits meanwhile") << LockChange::HolderQuits;
    // Made a moment ago by a starting program (another host's, so never taken for dead by its
    // pid) that has not yet locked it: the refusal names no process.
    QTest::newRow("made anew meanwhile, nobody holds it yet") << LockChange::MadeAnew;
}

// A lock that changes while a start judges it is never removed in the place of the one judged,
// nor taken for a running program's when it has gone.
void tst_Startup::lockChangingWhileJudged()
{
    QFETCH(LockChange, change);

    if (QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
        ZORVI_MISSING("gdb is missing: it holds the second start where the lock changes");
    TestHome home;
    home.writeGoodSettings(false);
    const QString lockFile = home.settingsFile(QStringLiteral("zorvi.lock"));
    std::unique_ptr<QProcess> holder = startAdding(home, QStringLiteral("first"));
    QCOMPARE(holder->readLine(), QByteArray("added\n"));
    // The lock under which every QLockFile removes a stale lock: held here, the second start's
    // QLockFile cannot remove the killed program's lock itself.
    QLockFile removal(lockFile + QStringLiteral(".rmlock"));
    if (change == LockChange::RemovedByAnotherStart) {
        holder->kill();
        QVERIFY(holder->waitForFinished());
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::Append));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
        lock.close();
        QVERIFY(removal.tryLock(0));
    }
    const bool racing = change == LockChange::RemovedByAnotherStart;
    DebuggedStart second(home,
                         racing ? QStringList { QStringLiteral("--add"), QStringLiteral("second"),
                                                wmsTestServerUrl().toString(),
                                                QStringLiteral("raster_3006"),
                                                QStringLiteral("second map") }
                                : QStringList { QStringLiteral("--state") },
                         racing);
    QVERIFY2(second.reachedStop(QStringLiteral("judging")), qPrintable(second.log()));
    if (racing) {
        removal.unlock();
        second.resume();
        QVERIFY2(second.reachedStop(QStringLiteral("removing")), qPrintable(second.log()));
        const std::unique_ptr<QProcess> third = startAdding(home, QStringLiteral("third"));
        second.resume();
        QVERIFY2(second.ranOrEnded(), qPrintable(second.log()));
        const bool thirdRuns = third->canReadLine();
        QVERIFY2(!(thirdRuns && second.ran()), "Both starts run with one settings folder");
        QVERIFY2(second.ran(), qPrintable(second.log()));
        const ProbeResult refused = waitForProbe(*third);
        QCOMPARE(refused.exitCode, 1);
        const QString takingOver = QStringLiteral("Another start of Zorvi is taking over the lock "
                                                  "%1 of this settings folder.\n")
                                       .arg(lockFile);
        QVERIFY2(refused.errors.contains(takingOver), qPrintable(refused.errors));
        return;
    }
    holder->terminate();
    QCOMPARE(waitForProbe(*holder).exitCode, 0);
    QVERIFY(!QFileInfo::exists(lockFile));
    if (change == LockChange::MadeAnew) {
        home.write(QStringLiteral("zorvi.lock"),
                   "1\nzorvi\nelsewhere.invalid\n0123456789abcdef0123456789abcdef\n");
    }
    second.resume();
    QVERIFY2(second.ended(), qPrintable(second.log()));
    if (change == LockChange::HolderQuits) {
        QVERIFY2(second.exitedWith(0), qPrintable(second.log()));
        QVERIFY2(second.log().contains(QStringLiteral("map: %1\n").arg(TestMapName)),
                 qPrintable(second.log()));
        return;
    }
    QVERIFY2(second.exitedWith(1), qPrintable(second.log()));
    const QString justMade = QStringLiteral("The lock %1 of this settings folder has just been "
                                            "made by a starting program.\nTry again in a moment.\n")
                                 .arg(lockFile);
    QVERIFY2(second.errors().contains(justMade), qPrintable(second.errors()));
    QVERIFY2(!second.errors().contains(QLatin1String("held by process")),
             qPrintable(second.errors()));
}

void tst_Startup::databaseDeletedOnlyWhenBroken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("deleteAdvised");

    QTest::newRow("not a database")
        << QStringLiteral("garbage") << QStringLiteral("file is not a database") << true;
    QTest::newRow("corrupt") << QStringLiteral("corrupt")
                             << QStringLiteral("database disk image is malformed") << true;
    QTest::newRow("folder") << QStringLiteral("folder")
                            << QStringLiteral("unable to open database file") << false;
    // A database in write-ahead-log mode needs room for its index file to be read.
    QTest::newRow("full disk") << QStringLiteral("full disk") << QStringLiteral("disk I/O error")
                               << false;
}

// The error page gives SQLite's reason, and tells the user to delete the tile database only
// when it holds nothing worth keeping: a full disk must not cost the offline tiles.
void tst_Startup::databaseDeletedOnlyWhenBroken()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(bool, deleteAdvised);

    TestHome home;
    home.writeGoodSettings(true);
    SmallFileSystem disk(256 * 1024);
    QString database = home.settingsFile(QStringLiteral("wms.db"));
    if (kind == QLatin1String("garbage")) {
        home.write(QStringLiteral("wms.db"),
                   QByteArray("This is not an SQLite database.\n").repeated(40));
    } else if (kind == QLatin1String("corrupt")) {
        createDatabase(database, "CREATE TABLE wms (name TEXT);");
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The header of the schema's page, past the file's own header.
        QVERIFY(file.seek(100));
        file.write("\xff\xff\xff\xff");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(database));
    } else {
        if (geteuid() != 0)
            QSKIP("A small file system needs root.");
        QVERIFY2(disk.isMounted(), "A small tmpfs could not be mounted");
        database = disk.filePath(QStringLiteral("wms.db"));
        createDatabase(database, "PRAGMA journal_mode=WAL; CREATE TABLE wms (name TEXT);");
        home.write(QStringLiteral("settings.ini"),
                   home.content(QStringLiteral("settings.ini"))
                       + "tileDatabase=" + database.toUtf8() + "\n");
        QVERIFY(disk.fill());
    }
    if (QTest::currentTestFailed())
        return;
    const QByteArray content = QFileInfo(database).isFile() ? [&database] {
        QFile file(database);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }() : QByteArray();

    const ProbeResult result = home.run({ QStringLiteral("--error") });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    const QString advice = QStringLiteral("Delete \n%1\nand restart Zorvi.").arg(database);
    QVERIFY2(result.output.startsWith(QLatin1String("Database error.\n"))
                 && result.output.contains(database) && result.output.contains(reason),
             qPrintable(result.output));
    QCOMPARE(result.output.endsWith(QLatin1Char('\n') + advice), deleteAdvised);
    QCOMPARE(result.output.contains(QLatin1String("Delete")), deleteAdvised);
    if (!content.isNull()) {
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void tst_Startup::unusableGeocacheDatabaseIsReported_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a named pipe
    QTest::addColumn<QString>("reason");

    // SQLite's open of a named pipe would wait for a writer for good, and the program with it.
    QTest::newRow("named pipe") << QByteArray() << QStringLiteral("not a regular file");
    QTest::newRow("text") << QByteArray("This is not an SQLite database.\n").repeated(40)
                          << QStringLiteral("file is not a database");
    QTest::newRow("0 bytes") << QByteArray("") << QStringLiteral("no such table: geocaches");
}

// A start with geocaches switched on over the other program's file that is none: the map shows,
// and the user reads why the geocaches do not.
void tst_Startup::unusableGeocacheDatabaseIsReported()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    TestHome home;
    home.writeGoodSettings(false);
    home.write(QStringLiteral("settings.ini"),
               home.content(QStringLiteral("settings.ini")) + "showGeocaches=true\n");
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".agtl")));
    const QString path = home.path() + QStringLiteral("/.agtl/caches.db");
    if (content.isNull()) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    const ProbeResult result = home.run({ QStringLiteral("--notice") });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errors));
    QCOMPARE(result.output.section(QStringLiteral("\n\n"), 0, 0),
             QStringLiteral("%1 is not a geocache database: %2.").arg(path, reason));
    QCOMPARE(home.setting(QStringLiteral("showGeocaches")).toBool(), false);
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
