// End to end in the program, on an X display, against the MapServer fixture: what the shell does
// in the program's own window, with a route loaded, a replayed NMEA log as a position source
// and a forward of it to a loopback server, both from the settings files as the README gives
// them. Pictures of each moment, in both themes, are saved when ZORVI_SHELL_SCREENSHOTS names a
// folder.

#include "app/mapareamodel.h"
#include "positioning/abstractgeoposition.h"
#include "positioning/geopositionforwards.h"
#include "positioning/geopositions.h"
#include "positioning/rmcsentence.h"
#include "tests/common/programfixture.h"
#include "tests/common/programsettings.h"
#include "tests/common/wmstestserver.h"
#include "tiles/maptilemanager.h"
#include "tracks/routemanager.h"
#include "view/mapview.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cmath>

using namespace program;

namespace {

constexpr int WaitMs = 240000;
constexpr double TileWidth = 500.0;
// The view's centre, near the south-west corner of the fixture's 3067 raster, so that pictures
// show where the map stands.
constexpr double CentreEasting = 350300;
constexpr double CentreNorthing = 6650200;
const QString ReplayName = QStringLiteral("Replay walk");
const QString ForwardName = QStringLiteral("Home server");

// The loopback port that the forward sends to; the test listens there.
quint16 forwardPort()
{
    return quint16(20000 + QCoreApplication::applicationPid() % 20000);
}

// A walk north-east from the view's centre, one sentence a second.
QByteArray nmeaLog()
{
    const QDateTime start(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    QByteArray log;
    for (int second = 0; second < 60; ++second) {
        const GeoCoordinate at(CentreEasting + 2 * second, CentreNorthing + 2 * second, 3067);
        log += RmcSentence(at.latitude(), at.longitude(), 2.8f, 45.0f, start.addSecs(second))
                   .toText()
                   .toLatin1()
            + "\r\n";
    }
    return log;
}

// A GPX route through ground points of grid 3067.
QByteArray gpxRoute(const QList<QPointF> &ground)
{
    QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\"><trk><trkseg>\n";
    for (const QPointF &point : ground) {
        const GeoCoordinate at(point.x(), point.y(), 3067);
        gpx += "<trkpt lat=\"" + QByteArray::number(at.latitude(), 'f', 7) + "\" lon=\""
            + QByteArray::number(at.longitude(), 'f', 7) + "\"/>\n";
    }
    return gpx + "</trkseg></trk></gpx>\n";
}

bool writeSettings(const QString &folder)
{
    const QByteArray wms = "[test]\nurl=" + wmsTestServerUrl().toString().toUtf8()
        + "\nversion=1.1.1\nlayer\\size=1\n"
        + wmsLayerEntry(1, QStringLiteral("raster_3067"), 3067,
                        QStringLiteral("340000 6640000 450000 6750000"));
    const QByteArray map = "[Test%20map]\ntype=baseMap\nepsg=3067\nlayer\\size=1\n"
                           "layer\\1\\name=raster_3067\nlayer\\1\\wms=test\nlayer\\1\\scales="
        + scaleText(TileWidth) + "\n";
    const GeoCoordinate centre(CentreEasting, CentreNorthing, 3067);
    const QString log = folder + QStringLiteral("/walk.nmea");
    // The lines of the README.
    const QByteArray sources = "[General]\ncount=1\nname_1=" + ReplayName.toUtf8()
        + "\ntype_1=Simulation\nfilename_1=" + log.toUtf8() + "\ncolor_1=blue\nownGps_1=true\n";
    const QByteArray forwards = "[General]\ncount=1\nname_1=" + ForwardName.toUtf8()
        + "\ngpsSourceName_1=" + ReplayName.toUtf8() + "\nsendInterval_1=2\nurl_1=http://127.0.0.1:"
        + QByteArray::number(forwardPort()) + "/position?nmea=\n";
    return writeFile(folder + QStringLiteral("/wms_settings.ini"), wms)
        && writeFile(folder + QStringLiteral("/map_settings.ini"), map)
        && writeFile(folder + QStringLiteral("/settings.ini"),
                     testMapViewSettings(centre, QStringLiteral("raster_3067"), TileWidth))
        && writeFile(log, nmeaLog())
        && writeFile(folder + QStringLiteral("/gps_settings.ini"), sources)
        && writeFile(folder + QStringLiteral("/gps_forwards.ini"), forwards);
}

// Menu entries below the window's edge come up by scrolling their column; the map stays.
void scrollIntoView(QQuickItem *item)
{
    for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable")
            || parent->objectName() == QLatin1String("mapArea"))
            continue;
        auto *content = qvariant_cast<QQuickItem *>(parent->property("contentItem"));
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal maxY = qMax(0.0, parent->property("contentHeight").toReal() - parent->height());
        parent->setProperty("contentY",
                            qBound(0.0, y - (parent->height() - item->height()) / 2, maxY));
        return;
    }
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void click(QQuickItem *item)
{
    scrollIntoView(item);
    QTest::mouseClick(applicationView(), Qt::LeftButton, {}, centreOf(item));
}

// Tiles of the raster's colour cover at least a tile's worth of the window.
bool showsTiles()
{
    const QImage image = applicationView()->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QRgb colour = wmsTestRaster(3067).colour | 0xff000000;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour ? 1 : 0;
    }
    return count >= 256 * 256;
}

// The route's points drawn on the map; repeated items are in the visual tree only.
int shownRouteImages(QQuickItem *within)
{
    int count = 0;
    for (QQuickItem *item : within->childItems()) {
        if (!item->isVisible())
            continue;
        if (item->property("source").toString().startsWith(QLatin1String("image://routes")))
            ++count;
        count += shownRouteImages(item);
    }
    return count;
}

int shownRouteImages()
{
    return shownRouteImages(rootItem("mapArea"));
}

QPointF contentPosition(QQuickItem *mapArea)
{
    return QPointF(mapArea->property("contentX").toReal(), mapArea->property("contentY").toReal());
}

// Where the window shows the ground at the coordinate: the map item's place, scale and rotation
// and its content position together.
QPointF drawnAt(QQuickItem *mapArea, const MapView *view, const GeoCoordinate &where)
{
    auto *content = mapArea->property("contentItem").value<QQuickItem *>();
    return content->mapToScene(QPointF(view->geoCoordinateToPixelCoordinate(where)));
}

} // namespace

class tst_ShellInProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noticesComingTogetherAreEachRead();
    void noticeKeepsUpWithTheOnlineSwitch();
    void mapStaysPutWhenAPageOpens_data();
    void mapStaysPutWhenAPageOpens();
    void tapOnNoticeLeavesTheRouteButton();
    void routeShownWhileCornersArePicked();
    void landmarkAdderShowsTheInfoBoxCoordinate();
    void replayAndForwardFromTheSettingsFiles();

private:
    void screenshot(const QString &name);
    void dismissNotices();
    void openFromMenu(const char *button);
    void closeMapPage(const char *closeButton);

    QTemporaryDir m_gpxFolder;
    QTcpServer m_forwardServer;
};

void tst_ShellInProgram::initTestCase()
{
    QVERIFY(applicationView());
    QVERIFY2(wmsTestServerUrl().isValid(), "the WMS fixture is not running");
    QVERIFY(m_forwardServer.listen(QHostAddress::LocalHost, forwardPort()));
    auto *tiles = contextObject<MapTileManager>("tileManager");
    QTRY_VERIFY_WITH_TIMEOUT(showsTiles() && tiles->requestCount() == 0, WaitMs);
}

void tst_ShellInProgram::screenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("ZORVI_SHELL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QObject *root = applicationView()->rootObject();
    const QVariant theme = root->property("selectedTheme");
    for (int selected : { 0, 1 }) {
        root->setProperty("selectedTheme", selected);
        QTest::qWait(500); // pictures only: let the fades end
        QVERIFY(applicationView()->grabWindow().save(
            QStringLiteral("%1/%2-theme%3.png").arg(folder, name).arg(selected + 1)));
    }
    root->setProperty("selectedTheme", theme);
}

// Taps every notice away, those waiting their turn too.
void tst_ShellInProgram::dismissNotices()
{
    QObject *notice = rootChild("notice");
    while (notice->property("showing").toBool())
        QVERIFY(QMetaObject::invokeMethod(notice, "dismiss"));
}

void tst_ShellInProgram::openFromMenu(const char *button)
{
    click(rootItem("menuHandle"));
    QTRY_COMPARE(rootItem("menu")->x(), 0.0);
    QQuickItem *item = rootItem(button);
    QTRY_VERIFY(fullyShown(item));
    click(item);
}

void tst_ShellInProgram::closeMapPage(const char *closeButton)
{
    QQuickItem *close = rootItem(closeButton);
    QVERIFY(close);
    click(close);
    auto *loader = qvariant_cast<QObject *>(rootItem("mapArea")->property("loader"));
    QTRY_COMPARE(loader->property("source").toUrl(), QUrl());
    dismissNotices();
}

// At a start on a settings folder that cannot be written, with landmarks shown, three notices
// come within milliseconds: the first is on screen long enough to read, then, so that none waits
// long, the two others together.
void tst_ShellInProgram::noticesComingTogetherAreEachRead()
{
    const QStringList texts {
        QStringLiteral("The settings folder /home/user/.config/zorvi cannot be written (Read-only "
                       "file system): changes made now will not be kept."),
        QStringLiteral("Tiles could not be stored in the tile database "
                       "/home/user/.config/zorvi/tiles.db: attempt to write a readonly database"),
        QStringLiteral("Landmarks are not available: unable to open database file"),
    };
    const QStringList expected { texts.at(0), texts.at(1) + QLatin1Char('\n') + texts.at(2) };
    dismissNotices();
    QQuickItem *notice = rootItem("notice");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QMetaObject::invokeMethod(contextObject<QObject>("app"), "settingsFileFailed",
                                      Q_ARG(QString, texts.at(0))));
    QVERIFY(QMetaObject::invokeMethod(contextObject<QObject>("tileManager"), "databaseError",
                                      Q_ARG(QString, texts.at(1))));
    QVERIFY(
        QMetaObject::invokeMethod(contextObject<QObject>("landmarks"), "unavailable",
                                  Q_ARG(QString, QStringLiteral("unable to open database file"))));

    // What the window shows, looked at until the last notice is up. A look at any moment sees
    // that moment, however late a loaded machine lets the test look.
    QStringList shown;
    QStringList unreadable;
    int pictures = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const qint64 at = clock.elapsed();
            const QString text = noticeText();
            if (shown.value(shown.size() - 1) != text)
                shown.append(text);
            // The first fades in in 200 ms and then stays for at least the 3 s of a short text.
            if (at > 300 && at < 3000 && (text != texts.at(0) || notice->opacity() < 1.0))
                unreadable.append(QStringLiteral("%1 ms: %2 at opacity %3")
                                      .arg(at)
                                      .arg(text)
                                      .arg(notice->opacity()));
            if (at > 1000 && pictures < shown.size())
                screenshot(QStringLiteral("notices-together-%1").arg(++pictures));
            return at >= 3000 && text == expected.last() && notice->opacity() == 1.0;
        }(),
        WaitMs);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
    QCOMPARE(shown, expected);
    dismissNotices();
}

// Quick taps on the menu's online switch: the notice keeps up with them, and the one it shows
// last is the switch's state.
void tst_ShellInProgram::noticeKeepsUpWithTheOnlineSwitch()
{
    dismissNotices();
    click(rootItem("menuHandle"));
    QTRY_COMPARE(rootItem("menu")->x(), 0.0);
    QQuickItem *button = rootItem("connectionButton");
    QTRY_VERIFY(fullyShown(button));
    auto *tiles = contextObject<MapTileManager>("tileManager");
    const bool online = tiles->wmsInUse();
    QElapsedTimer sinceLastTap;
    for (int tap = 1; tap <= 10; ++tap) {
        click(button);
        sinceLastTap.start();
        // The next tap once this one is taken, so that two are never one double tap.
        QTRY_VERIFY_WITH_TIMEOUT(tiles->wmsInUse() == (online == (tap % 2 == 0)), WaitMs);
    }
    const QString state = online ? QStringLiteral("Online mode.") : QStringLiteral("Offline mode.");
    // Looked at until the notices are gone, each look noting when the text last changed.
    QObject *notice = rootChild("notice");
    QString last;
    qint64 lastChange = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (noticeText() != last) {
                last = noticeText();
                lastChange = sinceLastTap.elapsed();
            }
            return !notice->property("showing").toBool();
        }(),
        WaitMs);
    QCOMPARE(last, state);
    // A queue of the taps' turns took some 15 s; a few seconds at most now, however loaded.
    QVERIFY2(lastChange < 8000, qPrintable(QString::number(lastChange)));
    click(rootItem("menuHandle"));
    QTRY_VERIFY(rootItem("menu")->x() < 0.0);
    dismissNotices();
}

void tst_ShellInProgram::mapStaysPutWhenAPageOpens_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("selector");
    QTest::addColumn<QByteArray>("closeButton");
    QTest::newRow("map image") << QByteArray("mapImageButton")
                               << QByteArray("mapImageLayerSelector")
                               << QByteArray("mapImageCloseButton");
    QTest::newRow("tile download")
        << QByteArray("downloadButton") << QByteArray("tileDownloadLayerSelector")
        << QByteArray("tileDownloadCloseButton");
}

// The map under the page is the map the user left: the same ground in the middle, the same
// content position and the ground drawn where it was in the window, also after the page is
// closed.
void tst_ShellInProgram::mapStaysPutWhenAPageOpens()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, selector);
    QFETCH(QByteArray, closeButton);
    QQuickItem *mapArea = rootItem("mapArea");
    MapView *view = contextObject<MapAreaModel>("mapAreaModel")->view();
    const GeoCoordinate centre = view->center();
    const QPointF content = contentPosition(mapArea);
    const QPointF drawn = drawnAt(mapArea, view, centre);
    openFromMenu(button.constData());
    QTRY_VERIFY(rootItem(selector.constData()) && fullyShown(rootItem(selector.constData())));
    QTRY_COMPARE(mapArea->scale(), 1.0);
    screenshot(QString::fromLatin1(button) + QLatin1String("-open"));
    QCOMPARE(contentPosition(mapArea), content);
    QVERIFY(view->center().distanceTo(centre) < 1.0);
    QTRY_COMPARE(drawnAt(mapArea, view, centre), drawn);
    closeMapPage(closeButton.constData());
    QCOMPARE(contentPosition(mapArea), content);
    QVERIFY(view->center().distanceTo(centre) < 1.0);
    QTRY_COMPARE(drawnAt(mapArea, view, centre), drawn);
}

// The long notice of a finished download lies over the route button when the page is opened
// again: a tap there only dismisses the notice; the next tap switches the button.
void tst_ShellInProgram::tapOnNoticeLeavesTheRouteButton()
{
    auto *routes = contextObject<RouteManager>("routes");
    const QString gpx = m_gpxFolder.filePath(QStringLiteral("route.gpx"));
    QVERIFY(writeFile(gpx,
                      gpxRoute({ { CentreEasting - 100, CentreNorthing - 50 },
                                 { CentreEasting + 150, CentreNorthing + 20 },
                                 { CentreEasting + 80, CentreNorthing + 120 } })));
    QSignalSpy loaded(routes, &RouteManager::routeLoaded);
    QVERIFY(routes->loadRoute(gpx));
    QVERIFY(loaded.count() == 1 || loaded.wait(WaitMs));

    QVERIFY(QMetaObject::invokeMethod(contextObject<QObject>("downloader"), "done"));
    QQuickItem *notice = rootItem("notice");
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(), QStringLiteral("Map tiles downloaded successfully."),
                              WaitMs);
    openFromMenu("downloadButton");
    QTRY_VERIFY(rootItem("downloadRouteButton") && fullyShown(rootItem("downloadRouteButton")));
    QQuickItem *button = rootItem("downloadRouteButton");
    QTRY_COMPARE(notice->opacity(), 1.0);
    const QRectF overlap
        = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()))
              .intersected(button->mapRectToScene(QRectF(0, 0, button->width(), button->height())));
    QVERIFY2(overlap.height() > 10, "the notice covers the route button");
    const QPoint at = overlap.center().toPoint();
    QVERIFY(!button->property("selected").toBool());
    screenshot(QStringLiteral("notice-over-route-button"));
    QTest::mouseClick(applicationView(), Qt::LeftButton, {}, at);
    QCOMPARE(notice->opacity(), 0.0);
    QVERIFY(!button->property("selected").toBool());
    screenshot(QStringLiteral("notice-tapped-away"));
    QTest::mouseClick(applicationView(), Qt::LeftButton, {}, at);
    QVERIFY(button->property("selected").toBool());
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    QVERIFY(!button->property("selected").toBool());
    closeMapPage("tileDownloadCloseButton");
}

// While the corners of a map image are picked, the route stays on the map to pick them by.
void tst_ShellInProgram::routeShownWhileCornersArePicked()
{
    QCOMPARE(contextObject<RouteManager>("routes")->routeCount(), 1);
    QTRY_VERIFY(shownRouteImages() > 0);
    openFromMenu("mapImageButton");
    QTRY_VERIFY(rootItem("mapImageLayerSelector") && fullyShown(rootItem("mapImageLayerSelector")));
    QQuickItem *selector = rootItem("mapImageLayerSelector");
    const int index
        = selector->property("items").toStringList().indexOf(QStringLiteral("raster_3067 / 500"));
    QVERIFY(index >= 0);
    QVERIFY(QMetaObject::invokeMethod(selector, "entryClicked", Q_ARG(QVariant, index)));
    QTRY_VERIFY(rootItem("mapImageCornerSelector")
                && rootItem("mapImageCornerSelector")->isVisible());
    QCOMPARE(applicationView()->rootObject()->property("state").toString(),
             QStringLiteral("hideAllButZoom"));
    QTRY_VERIFY(shownRouteImages() > 0);
    screenshot(QStringLiteral("route-while-picking-corners"));
    closeMapPage("mapImageCloseButton");
}

// A point near the view's centre whose coordinate, taken to the nearest 0.00001 degree, reads
// another whole metre than the point itself.
GeoCoordinate pointOnAMetreEdge()
{
    const auto round5 = [](double degrees) { return std::round(degrees * 100000) / 100000; };
    for (int step = 0; step < 1000; ++step) {
        const GeoCoordinate point(CentreEasting + 0.37 * step, CentreNorthing + 0.23 * step, 3067);
        const GeoCoordinate rounded(round5(point.latitude()), round5(point.longitude()));
        if (rounded.toNorthEastString(3067) != point.toNorthEastString(3067))
            return point;
    }
    return GeoCoordinate();
}

// The landmark adder opens on the selected point's coordinate as the info box shows it.
void tst_ShellInProgram::landmarkAdderShowsTheInfoBoxCoordinate()
{
    QQuickItem *text = rootItem("infoBoxCoordinateText");
    QVERIFY(text);
    const GeoCoordinate point = pointOnAMetreEdge();
    QVERIFY(point.isValid());
    QVERIFY(QMetaObject::invokeMethod(contextObject<QObject>("selectionPoint"), "setToCoordinate",
                                      Q_ARG(double, point.latitude()),
                                      Q_ARG(double, point.longitude())));
    rootItem("infoBox")->setProperty("state", QStringLiteral("normal"));
    QTRY_COMPARE(text->property("text").toString(), point.toNorthEastString(3067));
    screenshot(QStringLiteral("info-box-coordinate"));
    QQuickItem *loader = rootItem("defaultLoader");
    loader->setProperty("source", QUrl(QStringLiteral("qrc:/qml/LandmarkAdder.qml")));
    QQuickItem *adder = qvariant_cast<QQuickItem *>(loader->property("item"));
    QVERIFY(adder);
    QTRY_COMPARE(adder->opacity(), 1.0);
    QCOMPARE(adder->property("e").toString() + QLatin1Char(',') + adder->property("n").toString(),
             point.toNorthEastString(3067));
    screenshot(QStringLiteral("landmark-adder-coordinate"));
    adder->setProperty("state", QStringLiteral("hide"));
    QTRY_COMPARE(loader->property("source").toUrl(), QUrl());
}

// A replay source and a forward written into the settings files come up in the lists; the
// source replays the log and the forward sends its sentence after the URL.
void tst_ShellInProgram::replayAndForwardFromTheSettingsFiles()
{
    auto *positions = contextObject<GeoPositions>("geoPositions");
    AbstractGeoPosition *replay = positions->getGeoPositionByName(ReplayName);
    QVERIFY2(replay, qPrintable(positions->settingsFileErrorString()));
    QCOMPARE(replay->typeName(), QStringLiteral("Simulation"));
    QCOMPARE(positions->getOwnGeoPosition(), replay);
    QVERIFY(positions->enableGeoPosition(positions->getGeoPositions().indexOf(replay)));
    QTRY_VERIFY_WITH_TIMEOUT(
        replay->coordinate().distanceTo(GeoCoordinate(CentreEasting, CentreNorthing, 3067)) < 200,
        WaitMs);

    auto *forwards = contextObject<GeoPositionForwards>("geoPosForwards");
    forwards->enable();
    QCOMPARE(forwards->rowCount(), 1);
    QCOMPARE(forwards->data(forwards->index(0), Qt::UserRole + 1).toString(), ForwardName);
    QVERIFY(forwards->enableForward(0));
    QTRY_VERIFY_WITH_TIMEOUT(m_forwardServer.hasPendingConnections(), WaitMs);
    QTcpSocket *socket = m_forwardServer.nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(socket->canReadLine(), WaitMs);
    const QByteArray request = socket->readLine();
    QVERIFY2(request.startsWith("GET /position?nmea=$GPRMC,"), request.constData());
    positions->enable();
    screenshot(QStringLiteral("replay-source-arrow"));
    forwards->disableForward(0);
}

int main(int argc, char *argv[])
{
    return runInTheProgram<tst_ShellInProgram>(argc, argv, writeSettings);
}

#include "tst_shellinprogram.moc"
