// End to end in the program, on an X display (the window is grabbed as shown): GPX files, one in
// the program's own track form and two written by gpsbabel, are loaded through the route page's
// file chooser over the MapServer fixture's 3067 layer; the map moves to the route's start, a
// grab of the window finds the route at its points' pixels, and "Clear routes" takes it away.
// Then routes are calculated through waypoints tapped on the waypoint page, by the loopback
// OSRM-style server that the test home's settings name.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "tests/common/wmstestserver.h"
#include "tests/tracks/onmapfixture.h"
#include "tests/tracks/osrmtestserver.h"
#include "tracks/gpxtrackwriter.h"
#include "tracks/routemanager.h"

#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QProcess>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cmath>

using namespace onmap;
using namespace program;

namespace {

// Where the map is before each load: the route lies off the window.
const GeoCoordinate Elsewhere(60.29, 24.62);

// The walk saved as the program saves a recorded track, a second apart.
bool saveOwnTrackFile(const QString &path, const QList<GeoCoordinate> &points)
{
    QVector<QDateTime> times;
    QDateTime time(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    for (int i = 0; i < points.size(); ++i)
        times << time.addSecs(i);
    return GpxTrackWriter(points.toVector(), times).write(path);
}

bool runGpsbabel(const QString &folder, const QStringList &arguments)
{
    QProcess gpsbabel;
    gpsbabel.setWorkingDirectory(folder);
    gpsbabel.start(QStringLiteral("gpsbabel"), arguments);
    return gpsbabel.waitForFinished(60000) && gpsbabel.exitCode() == 0;
}

bool appendFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(content) == content.size();
}

// Started before the program, whose settings name it.
OsrmTestServer *osrm = nullptr;

} // namespace

class tst_RouteOnMap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsShowsAndClears_data();
    void loadsShowsAndClears();
    void calculatesThroughTappedWaypoints();
    void failedCalculationAddsNothing();

public slots:
    void recordNotice() { m_notices.append(noticeLines()); }

private:
    QPoint onWindow(const GeoCoordinate &point) const;
    // The points of the walk that the window shows in the route's colour.
    int shownPoints() const { return shownPoints(m_walk.toVector()); }
    int shownPoints(const QVector<GeoCoordinate> &points) const;
    QObject *routePage() const;
    QObject *waypointPage() const;
    void choose(int choice);
    // Opens the waypoint page, taps the points on the window and presses OK.
    void tapWaypoints(const QList<QPoint> &taps);

    QTemporaryDir m_files;
    QList<GeoCoordinate> m_walk;
    QStringList m_notices;
};

void tst_RouteOnMap::initTestCase()
{
    QVERIFY(applicationView());
    QVERIFY2(wmsTestServerUrl().isValid(), "the WMS fixture is not running");
    m_walk = walk();
    const QDir dir(m_files.path());
    QVERIFY(saveOwnTrackFile(dir.filePath(QStringLiteral("ours.gpx")), m_walk));
    const QStringList read { QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("gpx"),
                             QStringLiteral("-f"), QStringLiteral("ours.gpx") };
    QVERIFY(runGpsbabel(m_files.path(),
                        read
                            + QStringList { QStringLiteral("-x"), QStringLiteral("track,split=5m"),
                                            QStringLiteral("-o"), QStringLiteral("gpx"),
                                            QStringLiteral("-F"), QStringLiteral("split.gpx") }));
    QVERIFY(runGpsbabel(m_files.path(),
                        read
                            + QStringList { QStringLiteral("-o"), QStringLiteral("gpx,gpxver=1.1"),
                                            QStringLiteral("-F"), QStringLiteral("gpx11.gpx") }));
}

QPoint tst_RouteOnMap::onWindow(const GeoCoordinate &point) const
{
    auto *map = contextObject<MapAreaModel>("mapAreaModel");
    const auto *grid = qobject_cast<QQuickItem *>(rootChild("pinchArea"));
    return grid->mapToScene(QPointF(map->view()->geoCoordinateToPixelCoordinate(point))).toPoint();
}

int tst_RouteOnMap::shownPoints(const QVector<GeoCoordinate> &points) const
{
    QQuickView *view = applicationView();
    // What the platform shows: the software scene graph grabs nothing offscreen.
    const QImage grab = view->screen()->grabWindow(view->winId()).toImage();
    const QColor routeColour(Qt::darkGreen);
    int shown = 0;
    for (const GeoCoordinate &point : points) {
        const QPoint at = onWindow(point);
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy) {
            for (int dx = -1; dx <= 1 && !found; ++dx) {
                const QPoint pixel = at + QPoint(dx, dy);
                found = grab.rect().contains(pixel) && grab.pixelColor(pixel) == routeColour;
            }
        }
        shown += found ? 1 : 0;
    }
    return shown;
}

QObject *tst_RouteOnMap::routePage() const
{
    return rootChild("defaultLoader")->property("item").value<QObject *>();
}

QObject *tst_RouteOnMap::waypointPage() const
{
    const auto *loader
        = applicationView()->rootObject()->property("inMapAreaLoader").value<QObject *>();
    return loader->property("item").value<QObject *>();
}

void tst_RouteOnMap::choose(int choice)
{
    QVERIFY(routePage());
    QTRY_COMPARE(routePage()->property("state").toString(), QStringLiteral("show"));
    QVERIFY(QMetaObject::invokeMethod(routePage(), "selected", Q_ARG(int, choice)));
}

void tst_RouteOnMap::loadsShowsAndClears_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("our own track file") << "ours.gpx";
    QTest::newRow("gpsbabel, split at 5 minutes") << "split.gpx";
    QTest::newRow("gpsbabel, GPX 1.1") << "gpx11.gpx";
}

void tst_RouteOnMap::loadsShowsAndClears()
{
    QFETCH(QString, file);

    auto *map = contextObject<MapAreaModel>("mapAreaModel");
    auto *list = contextObject<RouteManager>("routes");
    map->setCenterToLatLon(Elsewhere.latitude(), Elsewhere.longitude());
    QTRY_COMPARE_WITH_TIMEOUT(shownPoints(), 0, WaitMs);

    QVERIFY(QMetaObject::invokeMethod(rootChild("menu"), "openInBox",
                                      Q_ARG(QVariant, QStringLiteral("RouteManager.qml"))));
    choose(0);
    QObject *chooser = nullptr;
    QTRY_VERIFY((chooser = rootChild("routeFileChooser")));
    chooser->setProperty("folder", QUrl::fromLocalFile(m_files.path()));
    const QUrl url = QUrl::fromLocalFile(QDir(m_files.path()).filePath(file));
    QVERIFY(QMetaObject::invokeMethod(chooser, "open", Q_ARG(QVariant, file), Q_ARG(QVariant, url),
                                      Q_ARG(QVariant, false)));
    QTRY_VERIFY2_WITH_TIMEOUT(noticeShows(QStringLiteral("Route opened successfully.")),
                              qPrintable(noticeText()), WaitMs);
    QTRY_VERIFY(!routePage());
    QCOMPARE(list->routeCount(), 1);
    QCOMPARE(list->routeCoordinates(0).size(), WalkPoints);

    // The map moves so that the start shows in the middle of the window.
    const QPoint middle(applicationView()->width() / 2, applicationView()->height() / 2);
    QTRY_VERIFY_WITH_TIMEOUT((onWindow(m_walk.first()) - middle).manhattanLength() < 8, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(shownPoints(), WalkPoints, WaitMs);

    QVERIFY(QMetaObject::invokeMethod(rootChild("menu"), "openInBox",
                                      Q_ARG(QVariant, QStringLiteral("RouteManager.qml"))));
    choose(1);
    // Its turn comes once the notice of the opening has been read.
    QTRY_VERIFY2_WITH_TIMEOUT(noticeShows(QStringLiteral("Routes cleared.")),
                              qPrintable(noticeText()), WaitMs);
    QCOMPARE(list->routeCount(), 0);
    QVERIFY(QMetaObject::invokeMethod(routePage(), "closed"));
    QTRY_VERIFY(!routePage());
    QTRY_COMPARE_WITH_TIMEOUT(shownPoints(), 0, WaitMs);
}

void tst_RouteOnMap::tapWaypoints(const QList<QPoint> &taps)
{
    QQuickView *view = applicationView();
    QVERIFY(QMetaObject::invokeMethod(rootChild("menu"), "openInMapArea",
                                      Q_ARG(QVariant, QStringLiteral("RouteAdder.qml")),
                                      Q_ARG(QVariant, QStringLiteral("hideAllButZoom"))));
    QTRY_VERIFY2_WITH_TIMEOUT(noticeShows(QStringLiteral("Select waypoints and click OK.")),
                              qPrintable(noticeText()), WaitMs);
    QObject *page = nullptr;
    QTRY_VERIFY((page = waypointPage()));
    QTRY_COMPARE(page->property("opacity").toDouble(), 1.0);
    for (int i = 0; i < taps.size(); ++i) {
        QTest::mouseClick(view, Qt::LeftButton, {}, taps.at(i));
        QTRY_VERIFY2(noticeShows(QStringLiteral("%1. waypoint added").arg(i + 1)),
                     qPrintable(noticeText()));
    }
    const auto *ok = qobject_cast<QQuickItem *>(rootChild("routeAdderOkButton"));
    QVERIFY(ok);
    // A quick answer may replace the notice while the click is being delivered.
    m_notices.clear();
    QQmlProperty(rootChild("notice"), QStringLiteral("fullText"))
        .connectNotifySignal(this, SLOT(recordNotice()));
    QTest::mouseClick(view, Qt::LeftButton, {},
                      ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
    disconnect(rootChild("notice"), nullptr, this, nullptr);
    QCOMPARE(m_notices.value(0), QStringLiteral("Calculating route..."));
    QTRY_VERIFY(!waypointPage());
}

// Three taps and OK: the request carries the three points in tap order, the route is the
// server's line with its length, and the window shows it.
void tst_RouteOnMap::calculatesThroughTappedWaypoints()
{
    auto *list = contextObject<RouteManager>("routes");
    list->clearRoutes();
    contextObject<MapAreaModel>("mapAreaModel")
        ->setCenterToLatLon(WalkStart.latitude(), WalkStart.longitude());
    const QPoint middle(applicationView()->width() / 2, applicationView()->height() / 2);
    QTRY_VERIFY_WITH_TIMEOUT((onWindow(WalkStart) - middle).manhattanLength() < 8, WaitMs);
    const QList<QPoint> taps { middle + QPoint(-200, 120), middle + QPoint(-60, -150),
                               middle + QPoint(220, 90) };
    const int before = osrm->requests().size();

    tapWaypoints(taps);
    QTRY_VERIFY_WITH_TIMEOUT(noticeText().contains(QLatin1String("Route calculated.")), WaitMs);
    const QList<QJsonObject> requests = osrm->requests().mid(before);
    QCOMPARE(requests.size(), 1);
    const QVector<GeoCoordinate> waypoints
        = OsrmTestServer::points(requests.at(0).value(QStringLiteral("waypoints")).toArray());
    QCOMPARE(waypoints.size(), 3);
    // The program names itself to the service.
    QCOMPARE(requests.at(0).value(QStringLiteral("userAgent")).toString(),
             QStringLiteral("Zorvi/4.0.0"));
    for (int i = 0; i < 3; ++i)
        QVERIFY2((onWindow(waypoints.at(i)) - taps.at(i)).manhattanLength() <= 2,
                 qPrintable(QString::number(i)));
    const double distance = requests.at(0).value(QStringLiteral("distance")).toDouble();
    // Under 100 km, to the whole metre.
    QVERIFY(distance < 100000);
    const QString calculated = QStringLiteral("Route calculated. Length %1 km")
                                   .arg(QString::number(std::round(distance) / 1000, 'g',
                                                        QLocale::FloatingPointShortest));
    QVERIFY2(noticeShows(calculated), qPrintable(noticeText()));
    const QVector<GeoCoordinate> answer
        = OsrmTestServer::points(requests.at(0).value(QStringLiteral("answer")).toArray());
    QCOMPARE(list->routeCount(), 1);
    const QList<GeoCoordinate> route = list->routeCoordinates(0);
    QCOMPARE(route.size(), answer.size());
    for (int i = 0; i < route.size(); ++i) {
        QVERIFY(std::abs(route.at(i).latitude() - answer.at(i).latitude()) < 1e-9);
        QVERIFY(std::abs(route.at(i).longitude() - answer.at(i).longitude()) < 1e-9);
    }
    QTRY_COMPARE_WITH_TIMEOUT(shownPoints(answer), answer.size(), WaitMs);
}

// A server error after two taps: the failure, with its reason, replaces the calculating notice,
// and nothing is added.
void tst_RouteOnMap::failedCalculationAddsNothing()
{
    auto *list = contextObject<RouteManager>("routes");
    const int routes = list->routeCount();
    QVERIFY(osrm->setSwitchedMode(QStringLiteral("http500")));
    const QPoint middle(applicationView()->width() / 2, applicationView()->height() / 2);
    tapWaypoints({ middle + QPoint(-150, 100), middle + QPoint(150, 100) });
    QTRY_VERIFY2_WITH_TIMEOUT(
        noticeShows(QStringLiteral(
            "Failed to calculate route: the server replied: Internal Server Error.")),
        qPrintable(noticeText()), WaitMs);
    QCOMPARE(list->routeCount(), routes);
    QVERIFY(osrm->setSwitchedMode(QStringLiteral("ok")));
}

int main(int argc, char *argv[])
{
    OsrmTestServer server;
    if (!server.start())
        return 1;
    osrm = &server;
    return runInTheProgram<tst_RouteOnMap>(argc, argv, [&server](const QString &folder) {
        return writeSettings(folder, Elsewhere)
            && appendFile(folder + QStringLiteral("/settings.ini"),
                          "[routing]\nosm.routing.host="
                              + server.host(QStringLiteral("switch")).toUtf8() + "\ntimeout=60\n");
    });
}

#include "tst_routeonmap.moc"
