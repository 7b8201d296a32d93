// End to end in the program, on an X display (the window is grabbed as shown): GPX files, one in
// the program's own track form and two written by gpsbabel, are loaded through the route page's
// file chooser over the MapServer fixture's 3067 layer; the map moves to the route's start, a
// grab of the window finds the route at its points' pixels, and "Clear routes" takes it away.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "tests/common/wmstestserver.h"
#include "tests/tracks/onmapfixture.h"
#include "tracks/gpxtrackwriter.h"
#include "tracks/routemanager.h"

#include <QDir>
#include <QProcess>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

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

} // namespace

class tst_RouteOnMap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsShowsAndClears_data();
    void loadsShowsAndClears();

private:
    QPoint onWindow(const GeoCoordinate &point) const;
    // The points of the walk that the window shows in the route's colour.
    int shownPoints() const;
    QObject *routePage() const;
    void choose(int choice);

    QTemporaryDir m_files;
    QList<GeoCoordinate> m_walk;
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

int tst_RouteOnMap::shownPoints() const
{
    QQuickView *view = applicationView();
    // What the platform shows: the software scene graph grabs nothing offscreen.
    const QImage grab = view->screen()->grabWindow(view->winId()).toImage();
    const QColor routeColour(Qt::darkGreen);
    int shown = 0;
    for (const GeoCoordinate &point : m_walk) {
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
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(), QStringLiteral("Route opened successfully."), WaitMs);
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
    QCOMPARE(noticeText(), QStringLiteral("Routes cleared."));
    QCOMPARE(list->routeCount(), 0);
    QVERIFY(QMetaObject::invokeMethod(routePage(), "closed"));
    QTRY_VERIFY(!routePage());
    QTRY_COMPARE_WITH_TIMEOUT(shownPoints(), 0, WaitMs);
}

int main(int argc, char *argv[])
{
    return runOnTheRasters<tst_RouteOnMap>(argc, argv, Elsewhere);
}

#include "tst_routeonmap.moc"
