// End to end in the program, on an X display (the window is grabbed as shown): GPX files, one in
// the program's own track form and two written by gpsbabel, are loaded through the route page's
// file chooser over the MapServer fixture's 3067 layer; the map moves to the route's start, a
// grab of the window finds the route at its points' pixels, and "Clear routes" takes it away.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "tests/common/wmstestserver.h"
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

namespace {

const GeoCoordinate WalkStart(60.25, 24.75);
// Where the map is before each load: the route lies off the window.
const GeoCoordinate Elsewhere(60.29, 24.62);
constexpr int WalkPoints = 20;
constexpr int WaitMs = 120000;

QByteArray layerEntry(int index, const WmsTestRaster &raster)
{
    const QByteArray prefix = "layer\\" + QByteArray::number(index) + "\\";
    return prefix + "name=" + raster.layerName.toUtf8() + "\n" + prefix + "title=Raster\n" + prefix
        + "epsg=" + QByteArray::number(raster.epsg) + "\n" + prefix + "scaleHintMin="
        + QByteArray::number(wmsTestScaleHint(WmsTestMinScaleDenominator), 'f', 10) + "\n" + prefix
        + "scaleHintMax="
        + QByteArray::number(wmsTestScaleHint(WmsTestMaxScaleDenominator), 'f', 10) + "\n" + prefix
        + "imageFormat=image/png\n" + prefix + "minx=" + QByteArray::number(raster.minx, 'f', 0)
        + "\n" + prefix + "miny=" + QByteArray::number(raster.miny, 'f', 0) + "\n" + prefix
        + "maxx=" + QByteArray::number(raster.maxx, 'f', 0) + "\n" + prefix
        + "maxy=" + QByteArray::number(raster.maxy, 'f', 0) + "\n";
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// A start on the 3067 raster away from the walk.
bool writeSettings(const QString &folder)
{
    return writeFile(folder + QStringLiteral("/wms_settings.ini"),
                     "[test]\nurl=" + wmsTestServerUrl().toString().toUtf8()
                         + "\nversion=1.1.1\nlayer\\size=1\n" + layerEntry(1, wmsTestRaster(3067)))
        && writeFile(folder + QStringLiteral("/map_settings.ini"),
                     "[Test%20map]\ntype=baseMap\nepsg=3067\nlayer\\size=1\n"
                     "layer\\1\\name=raster_3067\nlayer\\1\\wms=test\nlayer\\1\\scales="
                     "35.3553390593, 70.7106781187, 141.4213562373\n")
        && writeFile(folder + QStringLiteral("/settings.ini"),
                     "[General]\nlatitude=" + QByteArray::number(Elsewhere.latitude(), 'f', 7)
                         + "\nlongitude=" + QByteArray::number(Elsewhere.longitude(), 'f', 7)
                         + "\nbaseMap=Test map\nlayer=raster_3067\nscale=70.7106781187\n"
                           "useWms=true\n");
}

// A walk of 150 m steps to the north-east, then east.
QList<GeoCoordinate> walk()
{
    QList<GeoCoordinate> points;
    for (int i = 0; i < WalkPoints; ++i) {
        const int east = i < 12 ? i : 11 + 2 * (i - 11);
        points << GeoCoordinate(WalkStart.latitude() + std::min(i, 11) * 0.001,
                                WalkStart.longitude() + east * 0.0018);
    }
    return points;
}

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

QQuickView *applicationView()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            return view;
    }
    return nullptr;
}

template<typename T> T *contextObject(const char *name)
{
    return qobject_cast<T *>(
        applicationView()->rootContext()->contextProperty(QLatin1String(name)).value<QObject *>());
}

QObject *rootChild(const char *name)
{
    return applicationView()->rootObject()->findChild<QObject *>(QLatin1String(name));
}

QString noticeText()
{
    return rootChild("notice")->property("fullText").toString();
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
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("MyDocs/.zorvi"));
    if (!writeSettings(home.path() + QStringLiteral("/MyDocs/.zorvi")))
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("QT_QTESTLIB_RUNNING", "1");
    Zorvi app(argc, argv);
    app.setup();
    tst_RouteOnMap test;
    const int failures = QTest::qExec(&test, argc, argv);
    // Ends through the program's own quit road, which frees what the set-up made.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return failures;
}

#include "tst_routeonmap.moc"
