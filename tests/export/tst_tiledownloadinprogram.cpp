// End to end in the program, on an X display, against the MapServer fixture: the tile download
// page opened from the menu, three layers picked at one scale and two corners tapped on the map.
// The notices count down to the success notice, the database holds every tile of the area for
// each layer as the server sends it, and the same download again sends no GetMap. Against a
// server too slow for the screen, the map says its timeouts and the download still moves.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "export/maptiledownloader.h"
#include "geo/scales.h"
#include "tests/common/missingasroot.h"
#include "tests/common/programfixture.h"
#include "tests/common/programsettings.h"
#include "tests/common/smallfilesystem.h"
#include "tests/common/wmstestserver.h"
#include "tests/tiles/httppeer.h"
#include "tests/tiles/pngtile.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsclient.h"
#include "view/mapview.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <cmath>

using namespace program;

namespace {

constexpr int WaitMs = 240000;
// A width no other test of the fixture asks for, so that its log tells this test's requests.
constexpr double TileWidth = 750.0;
const QStringList Layers { QStringLiteral("raster_3067"), QStringLiteral("no_scalehint"),
                           QStringLiteral("roads") };
const QString Success = QStringLiteral("Map tiles downloaded successfully.");
// The view's centre, in the middle of the fixture's 3067 raster.
constexpr double CentreEasting = 400000;
constexpr double CentreNorthing = 6700000;

// One map of the three layers at 500 m and 750 m tiles, the view on 500 m tiles, so that the
// view itself stores none of the 750 m tiles that the download is to fetch.
bool writeSettings(const QString &folder)
{
    QByteArray wms = "[test]\nurl=" + wmsTestServerUrl().toString().toUtf8()
        + "\nversion=1.1.1\nlayer\\size=3\n";
    QByteArray map = "[Test%20map]\ntype=baseMap\nepsg=3067\nlayer\\size=3\n";
    for (int i = 0; i < Layers.size(); ++i) {
        const QByteArray prefix = "layer\\" + QByteArray::number(i + 1) + "\\";
        wms += wmsLayerEntry(i + 1, Layers.at(i), 3067,
                             QStringLiteral("340000 6640000 450000 6750000"));
        map += prefix + "name=" + Layers.at(i).toUtf8() + "\n" + prefix + "wms=test\n" + prefix
            + "scales=" + scaleText(500) + ", " + scaleText(TileWidth) + "\n";
    }
    const GeoCoordinate centre(CentreEasting, CentreNorthing, 3067);
    return writeFile(folder + QStringLiteral("/wms_settings.ini"), wms)
        && writeFile(folder + QStringLiteral("/map_settings.ini"), map)
        && writeFile(folder + QStringLiteral("/settings.ini"),
                     testMapViewSettings(centre, QStringLiteral("raster_3067"), 500));
}

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return "failed: " + process.readAllStandardError();
    return process.readAllStandardOutput().trimmed();
}

QStringList getMapsOf(const QString &layer)
{
    return wmsTestServerGetMaps(layer, TileWidth);
}

// The server's count of GetMap requests so far, by layer.
QHash<QString, int> getMapCounts()
{
    QHash<QString, int> counts;
    for (const QString &layer : Layers)
        counts.insert(layer, getMapsOf(layer).size());
    return counts;
}

} // namespace

class tst_TileDownloadInProgram : public QObject
{
    Q_OBJECT

public slots:
    void recordNotice() { m_notices.append(noticeLines()); }

private slots:
    void initTestCase();
    void areaOfThreeLayersFromThePage();
    void fullDiskStopsWithTheReason();
    void mapAndDownloadOnATooSlowServer_data();
    void mapAndDownloadOnATooSlowServer();

private:
    void downloadFromThePage();
    void startDownloadFromThePage();
    void tapAt(double easting, double northing);
    QString databaseFile() const;

    QStringList m_notices;
};

void tst_TileDownloadInProgram::initTestCase()
{
    QVERIFY(applicationView());
    QVERIFY2(wmsTestServerUrl().isValid(), "the WMS fixture is not running");
    connect(rootChild("notice"), SIGNAL(fullTextChanged()), this, SLOT(recordNotice()));
}

QString tst_TileDownloadInProgram::databaseFile() const
{
    QString file;
    QMetaObject::invokeMethod(contextObject<QObject>("app"), "databaseFilename",
                              Q_RETURN_ARG(QString, file));
    return file;
}

void tst_TileDownloadInProgram::tapAt(double easting, double northing)
{
    auto *model = contextObject<MapAreaModel>("mapAreaModel");
    const QPoint pixel
        = model->view()->geoCoordinateToPixelCoordinate(GeoCoordinate(easting, northing, 3067));
    const QPoint at = rootItem("pinchArea")->mapToScene(QPointF(pixel)).toPoint();
    QTest::mouseClick(applicationView(), Qt::LeftButton, {}, at);
}

// Opens the page from the menu, picks the three layers at 750 m and taps the corners of an
// area of 2 x 2 tiles; returns when the download has ended.
void tst_TileDownloadInProgram::downloadFromThePage()
{
    startDownloadFromThePage();
    if (QTest::currentTestFailed())
        return;
    auto *downloader = contextObject<MapTileDownloader>("downloader");
    QTRY_VERIFY_WITH_TIMEOUT(!downloader->isInProgress()
                                 && (m_notices.contains(Success)
                                     || m_notices.filter(QStringLiteral("Map downloading")).size()),
                             WaitMs);
}

void tst_TileDownloadInProgram::startDownloadFromThePage()
{
    auto *downloader = contextObject<MapTileDownloader>("downloader");
    QVERIFY(QMetaObject::invokeMethod(rootItem("menu"), "openInMapArea",
                                      Q_ARG(QVariant, QStringLiteral("TileDownloader.qml")),
                                      Q_ARG(QVariant, QStringLiteral("hideAllAndFreezeMapArea"))));
    QTRY_VERIFY(rootItem("tileDownloadLayerSelector")
                && rootItem("tileDownloadLayerSelector")->isVisible());
    QQuickItem *selector = rootItem("tileDownloadLayerSelector");
    const QStringList items = selector->property("items").toStringList();
    for (const QString &layer : Layers) {
        const int index = items.indexOf(layer + QStringLiteral(" / 750"));
        QVERIFY2(index >= 0, qPrintable(items.join(QLatin1String("; "))));
        QVERIFY(QMetaObject::invokeMethod(selector, "entryClicked", Q_ARG(QVariant, index)));
    }
    QVERIFY(QMetaObject::invokeMethod(selector, "reportSelection"));
    QTRY_VERIFY(rootItem("tileDownloadCornerSelector")
                && rootItem("tileDownloadCornerSelector")->isVisible());
    tapAt(CentreEasting - 700, CentreNorthing - 600);
    QTRY_VERIFY(downloader->lowerLeftSet());
    tapAt(CentreEasting + 700, CentreNorthing + 600);
}

void tst_TileDownloadInProgram::areaOfThreeLayersFromThePage()
{
    auto *tiles = contextObject<MapTileManager>("tileManager");
    QTRY_VERIFY_WITH_TIMEOUT(tiles->requestCount() == 0, WaitMs);
    QHash<QString, int> before = getMapCounts();

    downloadFromThePage();
    QVERIFY2(m_notices.last() == Success, qPrintable(m_notices.join(QLatin1Char('\n'))));
    // Countdown: the tiles left of each layer only fall, down to 0.
    const QRegularExpression left(QStringLiteral("^Got a new tile \\((.*)\\)\\. (\\d+) left\\.$"));
    QHash<QString, QList<int>> counts;
    for (const QString &notice : qAsConst(m_notices)) {
        const QRegularExpressionMatch match = left.match(notice);
        if (match.hasMatch())
            counts[match.captured(1)].append(match.captured(2).toInt());
    }
    QVERIFY2(!counts.isEmpty(), qPrintable(m_notices.join(QLatin1Char('\n'))));
    for (const QList<int> &figures : qAsConst(counts)) {
        for (int i = 1; i < figures.size(); ++i)
            QVERIFY(figures.at(i) < figures.at(i - 1));
    }

    const QString file = databaseFile();
    const QString base = wmsTestServerUrl().toString(QUrl::RemovePath);
    for (const QString &layer : Layers) {
        QCOMPARE(run(QStringLiteral("sqlite3"),
                     { file,
                       QStringLiteral("SELECT count(*) FROM tiles WHERE layer='%1' AND "
                                      "abs(scale - %2) < 0.001")
                           .arg(layer)
                           .arg(scaleForTileWidth(TileWidth, 256), 0, 'f', 6) }),
                 QByteArray("4"));
        const QStringList getMaps = getMapsOf(layer);
        QCOMPARE(getMaps.size() - before.value(layer), 4);
        for (const QString &path : getMaps.mid(before.value(layer))) {
            const QStringList box = QUrlQuery(QUrl(path).query())
                                        .queryItemValue(QStringLiteral("BBOX"))
                                        .split(QLatin1Char(','));
            const QByteArray stored
                = run(QStringLiteral("sqlite3"),
                      { file,
                        QStringLiteral(
                            "SELECT hex(tile) FROM tiles WHERE layer='%1' AND "
                            "abs(lower_left_x - %2) < 0.5 AND abs(lower_left_y - %3) < 0.5 AND "
                            "abs(scale - %4) < 0.001")
                            .arg(layer, box.value(0), box.value(1))
                            .arg(scaleForTileWidth(TileWidth, 256), 0, 'f', 6) });
            QCOMPARE(QByteArray::fromHex(stored),
                     run(QStringLiteral("curl"), { QStringLiteral("-sf"), base + path }));
        }
    }

    // Again: the database holds it all. The log now holds curl's requests too.
    before = getMapCounts();
    tiles->clearCache();
    m_notices.clear();
    downloadFromThePage();
    QVERIFY2(m_notices.last() == Success, qPrintable(m_notices.join(QLatin1Char('\n'))));
    for (const QString &layer : Layers)
        QCOMPARE(getMapsOf(layer).size(), before.value(layer));
}

// A tile database on a full file system: the download stops with SQLite's reason, and once
// there is room again the same download fetches what is missing and ends in success.
void tst_TileDownloadInProgram::fullDiskStopsWithTheReason()
{
    const SmallFileSystem disk(16 * 1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    auto *tiles = contextObject<MapTileManager>("tileManager");
    QObject *app = contextObject<QObject>("app");
    const QString previous = databaseFile();
    bool changed = false;
    QVERIFY(QMetaObject::invokeMethod(app, "changeDatabase", Q_RETURN_ARG(bool, changed),
                                      Q_ARG(QString, disk.filePath(QStringLiteral("tiles.db")))));
    QVERIFY(changed);
    const auto restore = qScopeGuard([app, &previous] {
        QMetaObject::invokeMethod(app, "changeDatabase", Q_ARG(QString, previous));
    });
    // The database thread has taken the new file over once it has recorded the server there;
    // on a disk filled before that, the switch would keep the old file.
    const QStringList servers { disk.filePath(QStringLiteral("tiles.db")),
                                QStringLiteral("SELECT name FROM wms") };
    QTRY_COMPARE_WITH_TIMEOUT(run(QStringLiteral("sqlite3"), servers), QByteArray("test"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(tiles->requestCount() == 0, WaitMs);
    QVERIFY(disk.fill());
    tiles->clearCache();
    m_notices.clear();
    downloadFromThePage();
    const QString stopped = m_notices.filter(QStringLiteral("Map downloading")).value(0);
    QVERIFY2(stopped.startsWith(QLatin1String("Map downloading stopped: "))
                 && stopped.endsWith(QLatin1String(": database or disk is full")),
             qPrintable(m_notices.join(QLatin1Char('\n'))));

    QVERIFY(disk.release());
    const QHash<QString, int> before = getMapCounts();
    tiles->clearCache();
    m_notices.clear();
    downloadFromThePage();
    QVERIFY2(m_notices.last() == Success, qPrintable(m_notices.join(QLatin1Char('\n'))));
    for (const QString &layer : Layers)
        QCOMPARE(getMapsOf(layer).size() - before.value(layer), 4);
}

void tst_TileDownloadInProgram::mapAndDownloadOnATooSlowServer_data()
{
    QTest::addColumn<int>("deadline");

    QTest::newRow("the map says its timeouts while a download moves") << 3000;
}

// The map and the download share a server that sends a byte a second, so that every tile runs
// out of time: the map says why its tiles do not come, and the download's tiles go out all the
// same.
void tst_TileDownloadInProgram::mapAndDownloadOnATooSlowServer()
{
    QFETCH(int, deadline);

    const QByteArray png = pngTile(qRgb(9, 9, 9));
    HttpPeer peer([&png](const PeerRequest &) { return tricklingPngReply(png); });
    QVERIFY(peer.isListening());
    auto *tiles = contextObject<MapTileManager>("tileManager");
    auto *downloader = contextObject<MapTileDownloader>("downloader");
    QObject *app = contextObject<QObject>("app");
    // A database of its own, so that the map's tiles are asked of the server.
    const QTemporaryDir folder;
    const QString previous = databaseFile();
    bool changed = false;
    QVERIFY(QMetaObject::invokeMethod(app, "changeDatabase", Q_RETURN_ARG(bool, changed),
                                      Q_ARG(QString, folder.filePath(QStringLiteral("tiles.db")))));
    QVERIFY(changed);
    QTRY_VERIFY_WITH_TIMEOUT(tiles->requestCount() == 0, WaitMs);
    WMSClient *client = tiles->clients().value(0);
    QVERIFY(client);
    const QString url = client->url().toString();
    const auto restore = qScopeGuard([=] {
        downloader->abort();
        tiles->abortRequests();
        client->setUrl(url);
        client->setTileDeadline(WMSClient::DefaultTileDeadline);
        QMetaObject::invokeMethod(app, "changeDatabase", Q_ARG(QString, previous));
    });
    client->setUrl(peer.url(QStringLiteral("/wms")));
    // The program's deadline, shortened for the test.
    client->setTileDeadline(deadline);
    tiles->clearCache();
    m_notices.clear();
    contextObject<MapAreaModel>("mapAreaModel")->setCenter(CentreEasting, CentreNorthing);
    startDownloadFromThePage();

    const QString said = QStringLiteral("Error downloading map tile: The server did not send the "
                                        "tile within %1 s.")
                             .arg(deadline / 1000);
    const auto downloadAsked = [&peer] {
        for (const QByteArray &target : peer.targets()) {
            const QStringList box
                = QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)))
                      .queryItemValue(QStringLiteral("BBOX"))
                      .split(QLatin1Char(','));
            if (std::abs(box.value(2).toDouble() - box.value(0).toDouble() - TileWidth) < 1e-3)
                return true;
        }
        return false;
    };
    // The download's first tile goes out within the first rounds of the map's timeouts; a
    // download starved by the screen's tiles waits many rounds.
    QTRY_VERIFY2_WITH_TIMEOUT(m_notices.contains(said) && downloadAsked(),
                              qPrintable(m_notices.join(QLatin1Char('\n'))), 4 * deadline);
}

int main(int argc, char *argv[])
{
    return runInTheProgram<tst_TileDownloadInProgram>(argc, argv, writeSettings);
}

#include "tst_tiledownloadinprogram.moc"
