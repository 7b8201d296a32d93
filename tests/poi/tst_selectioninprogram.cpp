// End to end in the program, on an X display, on the MapServer fixture's 3067 raster: a tap
// selects a point and the info box shows it; the target image sets a target once and refuses
// without a selection; a log replayed as the own source approaching the target gives one alert;
// the arrow to the selection stays on the own position as the map moves; the compass page shows
// the last own position at once; the alert distance wheels and the coordinate wheels show and
// take what the user turns; the point menu asks the loopback routing service for a route and
// removes a landmark; a landmark chosen in the list keeps its info box shown.

#include "app/mapareamodel.h"
#include "poi/landmarks.h"
#include "poi/selectionpoint.h"
#include "positioning/geoposition.h"
#include "positioning/geopositions.h"
#include "positioning/rmcsentence.h"
#include "tests/common/strings.h"
#include "tests/tracks/onmapfixture.h"
#include "tests/tracks/osrmtestserver.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/routemanager.h"
#include "view/mapview.h"

#include <QDir>
#include <QJSValue>
#include <QLineF>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace onmap;
using namespace program;

namespace {

QQuickItem *findItem(QQuickItem *within, const QString &name)
{
    for (QQuickItem *child : within->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *item(const char *name)
{
    return findItem(applicationView()->rootObject(), QLatin1String(name));
}

QPoint centreOf(const QQuickItem *target)
{
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
}

QString loaded(const char *loader)
{
    return rootChild(loader)->property("source").toUrl().toString();
}

// A point that NMEA sentences (minutes with three decimals) carry exactly.
GeoCoordinate onSentenceGrid(const GeoCoordinate &point)
{
    return GeoCoordinate(std::round(point.latitude() * 60000) / 60000,
                         std::round(point.longitude() * 60000) / 60000);
}

// How far north of the own position the map moves: a new grid, the own position still in view.
constexpr int NorthPixels = 300;
// The arrow follows in the same event as the marker it starts from: a wait for a loaded machine.
constexpr int ArrowWaitMs = 10000;

// Started before the program, whose settings name it.
OsrmTestServer *osrm = nullptr;

} // namespace

class tst_SelectionInProgram : public QObject
{
    Q_OBJECT

public slots:
    // Each notice shown, also the same text twice.
    void recordNotice();

private slots:
    void initTestCase();
    void noTargetWithoutASelection();
    void tapSelectsAPoint();
    void targetSetOnce();
    void alertOnApproach();
    void targetArrowFollowsTheMap_data();
    void targetArrowFollowsTheMap();
    void compassShowsTheLastPosition();
    void compassPage();
    void alertDistanceWheels();
    void menuActions();
    void landmarkChosenInTheList();
    void coordinateWheels_data();
    void coordinateWheels();

private:
    void click(QQuickItem *target);
    void doubleClick(QQuickItem *target);
    // Presses until the loader holds the page.
    void holdUntilLoaded(QQuickItem *target, const char *loader, const char *page);
    void openMenu();
    void screenshots(const QString &name);
    void startRecording();
    // The arrow to the selection sits on the own position and points at the selection.
    bool targetArrowFromOwnPosition() const;
    // The own source's position, and the point a tile and a bit north of it on the map.
    GeoCoordinate ownPosition() const;
    QPointF northOfOwnPosition() const;
    void openCompass();

    SelectionPoint *m_selection = nullptr;
    GeoPositions *m_sources = nullptr;
    MapAreaModel *m_map = nullptr;
    QStringList m_notices;
    GeoCoordinate m_target;
    QTemporaryDir m_logDir;
};

void tst_SelectionInProgram::recordNotice()
{
    QObject *notice = rootChild("notice");
    const QString text = notice->property("fullText").toString();
    if (text.isEmpty())
        return;
    // Notices that waited together show one a line.
    m_notices.append(text.split(QLatin1Char('\n')));
    notice->setProperty("fullText", QString());
}

void tst_SelectionInProgram::initTestCase()
{
    QVERIFY(applicationView());
    QVERIFY2(wmsTestServerUrl().isValid(), "the WMS fixture is not running");
    m_selection = contextObject<SelectionPoint>("selectionPoint");
    m_sources = contextObject<GeoPositions>("geoPositions");
    m_map = contextObject<MapAreaModel>("mapAreaModel");
    QVERIFY(m_selection && m_sources && m_map);
    QQmlProperty(rootChild("notice"), QStringLiteral("fullText"))
        .connectNotifySignal(this, SLOT(recordNotice()));
    // The box hangs above the window until its handle is tapped.
    click(item("infoBoxHandle"));
    QTRY_VERIFY_WITH_TIMEOUT(rootChild("infoBox")->property("y").toDouble() > 0, WaitMs);
}

void tst_SelectionInProgram::click(QQuickItem *target)
{
    QVERIFY(target);
    QTRY_VERIFY_WITH_TIMEOUT(fullyShown(target), WaitMs);
    QTest::mouseClick(applicationView(), Qt::LeftButton, {}, centreOf(target));
}

// A double click is told from a single one only when the single click's wait has ended.
void tst_SelectionInProgram::doubleClick(QQuickItem *target)
{
    QVERIFY(target);
    QTest::mouseDClick(applicationView(), Qt::LeftButton, {}, centreOf(target));
    for (QObject *timer : target->findChildren<QObject *>()) {
        if (timer->inherits("QQmlTimer") && timer->property("running").toBool()) {
            QSignalSpy triggered(timer, SIGNAL(triggered()));
            QVERIFY(triggered.wait(WaitMs));
        }
    }
}

void tst_SelectionInProgram::holdUntilLoaded(QQuickItem *target, const char *loader,
                                             const char *page)
{
    QVERIFY(target);
    const QPoint at = centreOf(target);
    QTest::mousePress(applicationView(), Qt::LeftButton, {}, at);
    QTRY_VERIFY_WITH_TIMEOUT(loaded(loader).endsWith(QLatin1String(page)), WaitMs);
    QTest::mouseRelease(applicationView(), Qt::LeftButton, {}, at);
}

// Press and hold on the selection's marker, once the map shows it.
void tst_SelectionInProgram::openMenu()
{
    QQuickItem *marker = item("selectionMarker");
    QVERIFY(marker);
    const QRect window(QPoint(0, 0), applicationView()->size());
    QTRY_VERIFY_WITH_TIMEOUT(window.contains(centreOf(marker)), WaitMs);
    holdUntilLoaded(marker, "defaultLoader", "MapPointMenu.qml");
}

// Notices show one after another: those of earlier steps are tapped away first.
void tst_SelectionInProgram::startRecording()
{
    QObject *notice = rootChild("notice");
    while (notice->property("showing").toBool())
        QVERIFY(QMetaObject::invokeMethod(notice, "dismiss"));
    m_notices.clear();
    notice->setProperty("fullText", QString());
}

// Pictures of both themes for a look by eye, when ZORVI_PAGE_SCREENSHOTS names a folder.
void tst_SelectionInProgram::screenshots(const QString &name)
{
    const QString folder = qEnvironmentVariable("ZORVI_PAGE_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QQuickView *view = applicationView();
    // The recording empties the notice's text; an empty box would hide what is behind it.
    QVERIFY(QMetaObject::invokeMethod(rootChild("notice"), "dismiss"));
    for (int theme : { 1, 0 }) {
        view->rootObject()->setProperty("selectedTheme", theme);
        QTest::qWait(500); // pictures only: let the fades end
        const QImage grab = view->screen()->grabWindow(view->winId()).toImage();
        QVERIFY(grab.save(QStringLiteral("%1/%2-theme%3.png").arg(folder, name).arg(theme + 1)));
    }
}

void tst_SelectionInProgram::noTargetWithoutASelection()
{
    QCOMPARE(m_selection->type(), -1);
    startRecording();
    doubleClick(item("targetImage"));
    QTRY_COMPARE_WITH_TIMEOUT(m_notices, strings({ "Target not set." }), WaitMs);
    click(item("targetImage"));
    QTRY_COMPARE_WITH_TIMEOUT(m_notices, strings({ "Target not set.", "Target not set." }), WaitMs);
    QVERIFY(!applicationView()->rootObject()->property("targetSet").toBool());
}

void tst_SelectionInProgram::tapSelectsAPoint()
{
    QQuickView *view = applicationView();
    // Clear of the download indicator in the middle, which takes taps while tiles load.
    const QPoint tap(view->width() / 4, view->height() * 2 / 3);
    QTest::mouseClick(view, Qt::LeftButton, {}, tap);
    QQuickItem *infoBox = item("infoBox");
    QTRY_COMPARE_WITH_TIMEOUT(m_selection->type(), 0, WaitMs);

    const auto *grid = qobject_cast<QQuickItem *>(rootChild("pinchArea"));
    const QPointF pixel = grid->mapFromScene(QPointF(tap));
    const QPointF lonLat = m_map->view()->toLatLonCoordinate(int(pixel.x()), int(pixel.y()));
    const GeoCoordinate expected(lonLat.y(), lonLat.x());
    QVERIFY(GeoCoordinate(m_selection->latLon().x(), m_selection->latLon().y()).distanceTo(expected)
            < 1.0);
    const QString text = infoBox->property("coordinateText").toString();
    QVERIFY2(text.startsWith(QLatin1String("N ")), qPrintable(text));
    QCOMPARE(text, expected.toNorthEastString(3067));
    QCOMPARE(infoBox->state(), QStringLiteral("normal"));
    QCOMPARE(findItem(infoBox, QStringLiteral("infoBoxCoordinateText"))->property("text"),
             QVariant(text));
    screenshots(QStringLiteral("info-box"));
}

// The map page announces the target; the box adds nothing of its own.
void tst_SelectionInProgram::targetSetOnce()
{
    startRecording();
    doubleClick(item("targetImage"));
    QTRY_VERIFY_WITH_TIMEOUT(applicationView()->rootObject()->property("targetSet").toBool(),
                             WaitMs);
    QCOMPARE(m_notices, strings({ "Target set." }));

    // A single tap selects the target again, silently.
    const GeoCoordinate centre = m_map->view()->center();
    m_selection->setToCoordinate(centre.latitude(), centre.longitude());
    QSignalSpy reselected(m_selection, &SelectionPoint::coordinateChanged);
    click(item("targetImage"));
    QVERIFY(reselected.wait(WaitMs));
    QCOMPARE(m_selection->type(), 0);
    QCOMPARE(m_notices, strings({ "Target set." }));
}

// The own source walks towards the target: 350 m, exactly 299.7 m, then 100 m away.
void tst_SelectionInProgram::alertOnApproach()
{
    const GeoCoordinate alertPoint = onSentenceGrid(m_map->view()->center());
    m_target = northOf(alertPoint, { -299.7 }).value(0);
    const QList<GeoCoordinate> walk = northOf(m_target, { 350.0, 299.7, 100.0 });
    QCOMPARE(walk.size(), 3);
    const QString log = writeNmeaLog(m_logDir.path(), QStringLiteral("approach"), walk);
    QVERIFY(!log.isEmpty());

    m_selection->setTargetAlert(true);
    m_selection->setToCoordinate(m_target.latitude(), m_target.longitude());
    startRecording();
    QVERIFY(m_selection->setTarget());
    auto *source = new GeoPosition(QStringLiteral("approach"), log, QStringLiteral("blue"));
    QVERIFY(m_sources->addGeoPosition(source, false));
    QVERIFY(m_sources->setToOwnGeoPosition(m_sources->getGeoPositions().indexOf(source)));
    // Before the first fix there is no own position to draw the arrow to the target from.
    QVERIFY(!item("targetArrow"));
    QVERIFY(m_sources->enableOwnGeoPosition());
    QTRY_VERIFY_WITH_TIMEOUT(source->coordinate().distanceTo(walk.last()) < 2.0, WaitMs);
    QVERIFY(item("targetArrow"));
    // The alert may wait its turn behind the source's own notices.
    QTRY_VERIFY_WITH_TIMEOUT(rootChild("notice")
                                     ->property("waiting")
                                     .value<QJSValue>()
                                     .property(QStringLiteral("length"))
                                     .toInt()
                                 == 0,
                             WaitMs);

    QStringList alerts;
    for (const QString &notice : qAsConst(m_notices)) {
        if (notice.startsWith(QLatin1String("Distance to target")))
            alerts.append(notice);
    }
    QCOMPARE(alerts, strings({ "Distance to target 299 meters." }));
}

GeoCoordinate tst_SelectionInProgram::ownPosition() const
{
    return m_sources->getOwnGeoPosition()->coordinate();
}

QPointF tst_SelectionInProgram::northOfOwnPosition() const
{
    const QPoint own = m_map->view()->geoCoordinateToPixelCoordinate(ownPosition());
    const QPointF lonLat = m_map->view()->toLatLonCoordinate(own.x(), own.y() - NorthPixels);
    return QPointF(lonLat.y(), lonLat.x());
}

bool tst_SelectionInProgram::targetArrowFromOwnPosition() const
{
    const QQuickItem *arrow = item("targetArrow");
    if (!arrow)
        return false;
    const QPointF centre(arrow->x() + arrow->width() / 2, arrow->y() + arrow->height() / 2);
    const QPoint own = m_map->view()->geoCoordinateToPixelCoordinate(ownPosition());
    const QPointF latLon = m_selection->latLon();
    const QPoint selected = m_map->view()->latLonToPixelCoordinate(latLon.x(), latLon.y());
    const double towards
        = std::atan2(centre.y() - selected.y(), centre.x() - selected.x()) * 180 / M_PI - 90;
    // The turn from the own position's azimuth and the one along the grid differ by the
    // grid's convergence, a degree or two here.
    return QLineF(centre, own).length() < 2
        && std::abs(std::remainder(arrow->rotation() - towards, 360.0)) < 5;
}

void tst_SelectionInProgram::targetArrowFollowsTheMap_data()
{
    QTest::addColumn<QString>("move");
    QTest::newRow("map dragged down") << "drag";
    QTest::newRow("route loaded") << "route";
    QTest::newRow("landmark added") << "landmark";
}

// The map moves north only, so the own arrow moves straight down the grid.
void tst_SelectionInProgram::targetArrowFollowsTheMap()
{
    QFETCH(QString, move);
    const GeoCoordinate own = ownPosition();
    QVERIFY(own.isValid());
    m_map->setCenterToLatLon(own.latitude(), own.longitude());
    m_selection->setToCoordinate(m_target.latitude(), m_target.longitude());
    QTRY_VERIFY_WITH_TIMEOUT(targetArrowFromOwnPosition(), ArrowWaitMs);
    const int ownYBefore = m_map->view()->geoCoordinateToPixelCoordinate(own).y();

    const QPointF north = northOfOwnPosition();
    if (move == QLatin1String("drag")) {
        const QPoint centre = m_map->view()->geoCoordinateToPixelCoordinate(own);
        m_map->setCenterToPixelPos(centre.x(), centre.y() - NorthPixels);
    } else if (move == QLatin1String("route")) {
        emit contextObject<RouteManager>("routes")->routeLoaded(1000.0, north.x(), north.y());
    } else {
        auto *landmarks = contextObject<Landmarks>("landmarks");
        QVERIFY(landmarks->enable());
        QSignalSpy saved(landmarks, &Landmarks::saveFinished);
        QVERIFY(landmarks->saveLandmark(QStringLiteral("spring"), QString(), north.x(), north.y()));
        QVERIFY(saved.wait(WaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(m_selection->type(), 2, WaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_map->view()->geoCoordinateToPixelCoordinate(own).y() != ownYBefore,
                             WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(targetArrowFromOwnPosition(), ArrowWaitMs);
    if (move == QLatin1String("drag")) {
        // The scale bar too, in its box in the lower left corner.
        QObject *lowLeftInfo = rootChild("lowLeftInfo");
        lowLeftInfo->setProperty("state", QStringLiteral("show"));
        screenshots(QStringLiteral("target-arrow"));
        lowLeftInfo->setProperty("state", QStringLiteral("hide"));
    }
}

void tst_SelectionInProgram::openCompass()
{
    openMenu();
    QTRY_VERIFY_WITH_TIMEOUT(item("guideHereButton"), WaitMs);
    click(item("guideHereButton"));
    QTRY_VERIFY_WITH_TIMEOUT(item("compassPage"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(loaded("defaultLoader"), QString(), WaitMs);
}

// A replayed walk with course and speed has ended: no new position comes, and the page shows
// the last one as it opens.
void tst_SelectionInProgram::compassShowsTheLastPosition()
{
    const GeoCoordinate start = ownPosition();
    const QDateTime time(QDate(2024, 5, 1), QTime(11, 0), Qt::UTC);
    const QString log = m_logDir.filePath(QStringLiteral("walk.nmea"));
    QVERIFY(writeFile(
        log,
        (RmcSentence(start.latitude(), start.longitude() - 0.005, 2.5f, 45.0f, time).toText()
         + QLatin1Char('\n'))
            .toLatin1()));
    auto *source = new GeoPosition(QStringLiteral("walk"), log, QStringLiteral("green"));
    QVERIFY(m_sources->addGeoPosition(source, false));
    QVERIFY(m_sources->setToOwnGeoPosition(m_sources->getGeoPositions().indexOf(source)));
    QVERIFY(m_sources->enableOwnGeoPosition());
    QTRY_VERIFY_WITH_TIMEOUT(source->coordinate().isValid(), WaitMs);
    QCOMPARE(source->direction(), 45.0f);
    const GeoCoordinate own = source->coordinate();
    const GeoCoordinate east(own.latitude(), own.longitude() + 0.01);
    m_map->setCenterToLatLon(east.latitude(), east.longitude());
    m_selection->setToCoordinate(east.latitude(), east.longitude());
    QSignalSpy announced(m_sources, &GeoPositions::ownGeoPositionChanged);
    openCompass();

    const QString distance = item("compassDistance")->property("text").toString();
    QVERIFY2(distance.endsWith(QLatin1String(" km")), qPrintable(distance));
    QVERIFY2(qAbs(distance.chopped(3).toDouble() * 1000
                  - m_selection->distanceTo(own.latitude(), own.longitude()))
                 < 1,
             qPrintable(distance));
    QCOMPARE(item("compassSpeed")->property("text").toString(),
             QString::number(qRound(source->speed() * 360) / 100.0) + QStringLiteral(" km/h"));
    const double needle
        = m_selection->azimuthFrom(own.latitude(), own.longitude()) - source->direction();
    QVERIFY2(std::abs(std::remainder(item("compassNeedle")->rotation() - needle, 360.0)) < 1,
             qPrintable(QString::number(item("compassNeedle")->rotation())));
    QVERIFY(announced.isEmpty());
    screenshots(QStringLiteral("compass-at-once"));

    click(item("compassClose"));
    QTRY_COMPARE_WITH_TIMEOUT(loaded("fullscreenLoader"), QString(), WaitMs);
}

void tst_SelectionInProgram::compassPage()
{
    QVERIFY(applicationView()->rootObject()->property("ownGpsFix").toBool());
    m_map->setCenterToLatLon(m_target.latitude(), m_target.longitude());
    m_selection->setToCoordinate(m_target.latitude(), m_target.longitude());
    openMenu();
    QTRY_VERIFY_WITH_TIMEOUT(item("guideHereButton"), WaitMs);
    QVERIFY(item("calculateRouteButton"));
    QVERIFY(!item("removeLandmarkButton"));
    screenshots(QStringLiteral("map-point-menu"));
    click(item("guideHereButton"));
    QTRY_VERIFY_WITH_TIMEOUT(item("compassPage"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(loaded("defaultLoader"), QString(), WaitMs);

    const GeoCoordinate own = northOf(m_target, { 1234.6 }).value(0);
    emit m_sources->ownGeoPositionChanged(own.latitude(), own.longitude(), 0.0, 1.5, false);
    QCOMPARE(item("compassDistance")->property("text").toString(), QStringLiteral("1.235 km"));
    QCOMPARE(item("compassSpeed")->property("text").toString(), QStringLiteral("5.4 km/h"));
    QCOMPARE(qRound(item("compassNeedle")->rotation()), 180);
    // A position without speed keeps the last one.
    emit m_sources->ownGeoPositionChanged(own.latitude(), own.longitude(), -1.0, -1.0, false);
    QCOMPARE(item("compassSpeed")->property("text").toString(), QStringLiteral("5.4 km/h"));
    screenshots(QStringLiteral("compass"));

    click(item("compassClose"));
    QTRY_COMPARE_WITH_TIMEOUT(loaded("fullscreenLoader"), QString(), WaitMs);
}

void tst_SelectionInProgram::alertDistanceWheels()
{
    m_selection->setTargetAlertDistance(50);
    rootChild("infoBox")->setProperty("state", QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(rootChild("infoBox")->property("y").toDouble() > 0, WaitMs);
    holdUntilLoaded(item("targetImage"), "defaultLoader", "TargetSettings.qml");
    QTRY_VERIFY_WITH_TIMEOUT(item("alertDistanceButton"), WaitMs);
    screenshots(QStringLiteral("target-settings"));

    click(item("alertDistanceButton"));
    QTRY_VERIFY_WITH_TIMEOUT(item("numberSelector"), WaitMs);
    QQuickItem *wheels = item("numberSelector");
    QCOMPARE(wheels->property("text").toString(), QStringLiteral("050"));
    click(item("up0"));
    QCOMPARE(wheels->property("text").toString(), QStringLiteral("150"));
    screenshots(QStringLiteral("number-selector"));
    click(item("numberOk"));
    QCOMPARE(m_selection->targetAlertDistance(), 150);
    QTRY_COMPARE_WITH_TIMEOUT(item("alertDistanceButton")->property("text").toString(),
                              QStringLiteral("150 m"), WaitMs);

    click(item("targetSettingsClose"));
    QTRY_COMPARE_WITH_TIMEOUT(loaded("defaultLoader"), QString(), WaitMs);
}

// A route from the own position to the selection, asked of the loopback routing service; the
// removal of a selected landmark.
void tst_SelectionInProgram::menuActions()
{
    m_selection->setToCoordinate(m_target.latitude(), m_target.longitude());
    openMenu();
    QTRY_VERIFY_WITH_TIMEOUT(item("calculateRouteButton"), WaitMs);
    startRecording();
    const int before = osrm->requests().size();
    click(item("calculateRouteButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 2, WaitMs);
    QCOMPARE(m_notices.at(0), QStringLiteral("Calculating route..."));
    QVERIFY2(m_notices.at(1).startsWith(QLatin1String("Route calculated.")),
             qPrintable(m_notices.at(1)));
    const QList<QJsonObject> requests = osrm->requests().mid(before);
    QCOMPARE(requests.size(), 1);
    const QVector<GeoCoordinate> waypoints
        = OsrmTestServer::points(requests.at(0).value(QStringLiteral("waypoints")).toArray());
    QCOMPARE(waypoints.size(), 2);
    const QPointF own = m_sources->ownGeoPositionLatLon();
    QVERIFY(waypoints.at(0).distanceTo(GeoCoordinate(own.x(), own.y())) < 1.0);
    QVERIFY(waypoints.at(1).distanceTo(m_target) < 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(loaded("defaultLoader"), QString(), WaitMs);

    auto *landmarks = contextObject<Landmarks>("landmarks");
    QSignalSpy saved(landmarks, &Landmarks::saveFinished);
    QVERIFY(landmarks->saveLandmark(QStringLiteral("cairn"), QString(), m_target.latitude(),
                                    m_target.longitude()));
    QVERIFY(saved.wait(WaitMs));
    const QString id = saved.at(0).at(1).toString();
    m_selection->setToLandmark(id);
    QCOMPARE(m_selection->type(), 2);
    openMenu();
    QTRY_VERIFY_WITH_TIMEOUT(item("removeLandmarkButton"), WaitMs);
    screenshots(QStringLiteral("map-point-menu-landmark"));
    startRecording();
    click(item("removeLandmarkButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_notices, strings({ "Landmark(s) removed successfully." }), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(loaded("defaultLoader"), QString(), WaitMs);
    QVERIFY(!landmarks->landmark(id).isStored());
}

// The list closes, the map shows the landmark, and its info box stays until the user closes it.
void tst_SelectionInProgram::landmarkChosenInTheList()
{
    auto *landmarks = contextObject<Landmarks>("landmarks");
    QVERIFY(landmarks->enable());
    const GeoCoordinate centre = m_map->view()->center();
    QSignalSpy saved(landmarks, &Landmarks::saveFinished);
    QVERIFY(landmarks->saveLandmark(QStringLiteral("tarn"), QStringLiteral("a small lake"),
                                    centre.latitude(), centre.longitude() + 0.01));
    QVERIFY(saved.wait(WaitMs));
    const QString id = saved.at(0).at(1).toString();
    QQuickItem *infoBox = item("infoBox");
    infoBox->setState(QStringLiteral("hide"));
    QTRY_VERIFY_WITH_TIMEOUT(infoBox->y() < 0, WaitMs);

    landmarks->updateLandmarks(true);
    rootChild("fullscreenLoader")
        ->setProperty("source", QUrl(QStringLiteral("qrc:/qml/LandmarkViewer.qml")));
    QTRY_VERIFY_WITH_TIMEOUT(item(qPrintable(QStringLiteral("landmarkRow-") + id)), WaitMs);
    // The list slides in from below.
    QTRY_COMPARE_WITH_TIMEOUT(item("landmarkViewer")->y(), 0.0, WaitMs);
    click(item(qPrintable(QStringLiteral("landmarkRow-") + id)));
    QTRY_COMPARE_WITH_TIMEOUT(loaded("fullscreenLoader"), QString(), WaitMs);
    QCOMPARE(m_selection->type(), 2);
    QCOMPARE(m_selection->id(), id);
    QCOMPARE(infoBox->state(), QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(infoBox->y() > 0, WaitMs);
    const QString info = infoBox->property("infoText").toString();
    QVERIFY2(info.startsWith(QLatin1String("tarn")), qPrintable(info));
    screenshots(QStringLiteral("landmark-chosen"));
}

void tst_SelectionInProgram::coordinateWheels_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("latitudePart");
    QTest::addColumn<QPointF>("start");
    QTest::addColumn<QStringList>("turns");
    // (0, 0) when the result is refused.
    QTest::addColumn<QPointF>("expected");

    QTest::newRow("minutes 70") << "DegreesMinutesWithHemisphere" << true << QPointF(60.17, 24.94)
                                << strings({ "down3", "down3", "down3", "down3" }) << QPointF();
    QTest::newRow("latitude 95") << "DegreesWithHemisphere" << true << QPointF(65.17, 24.94)
                                 << strings({ "up0", "up0", "up0" }) << QPointF();
    QTest::newRow("a latitude") << "DegreesWithHemisphere" << true << QPointF(60.17, 24.94)
                                << strings({ "up1" }) << QPointF(61.17, 24.94);
    QTest::newRow("longitude minutes")
        << "DegreesMinutesWithHemisphere" << false << QPointF(60.17, 24.94) << strings({ "up4" })
        << QPointF(60.17, 24 + 57.4 / 60);
    const GeoCoordinate start(60.25, 24.75);
    const ProjectedPoint grid = start.toProjected(3067);
    const GeoCoordinate north(int(grid.easting + 0.5), int(grid.northing + 0.5) + 100000, 3067);
    QTest::newRow("a northing") << "EPSG" << true << QPointF(start.latitude(), start.longitude())
                                << strings({ "up2" })
                                << QPointF(north.latitude(), north.longitude());
}

void tst_SelectionInProgram::coordinateWheels()
{
    QFETCH(QString, format);
    QFETCH(bool, latitudePart);
    QFETCH(QPointF, start);
    QFETCH(QStringList, turns);
    QFETCH(QPointF, expected);

    QQuickView *view = applicationView();
    QQmlComponent component(view->engine(),
                            QUrl(QStringLiteral("qrc:///qml/CoordinateSelector.qml")));
    std::unique_ptr<QObject> object(component.create(qmlContext(view->rootObject())));
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *selector = qobject_cast<QQuickItem *>(object.get());
    selector->setParentItem(view->rootObject());
    selector->setSize(QSizeF(370, 250));
    selector->setPosition(QPointF((view->width() - 370) / 2, 200));
    QSignalSpy set(selector, SIGNAL(latLonSet(double, double)));
    QVERIFY(QMetaObject::invokeMethod(selector, "start", Q_ARG(QVariant, start.x()),
                                      Q_ARG(QVariant, start.y()), Q_ARG(QVariant, format),
                                      Q_ARG(QVariant, latitudePart)));
    QTRY_COMPARE_WITH_TIMEOUT(selector->opacity(), 1.0, WaitMs);
    for (const QString &turn : qAsConst(turns))
        click(findItem(selector, turn));
    if (QLatin1String(QTest::currentDataTag()) == QLatin1String("a northing"))
        screenshots(QStringLiteral("coordinate-selector"));

    startRecording();
    click(findItem(selector, QStringLiteral("coordinateOk")));
    if (expected.isNull()) {
        QVERIFY(set.isEmpty());
        QCOMPARE(m_notices.size(), 1);
        QVERIFY2(m_notices.at(0).startsWith(QLatin1String("Invalid coordinate: ")),
                 qPrintable(m_notices.at(0)));
        QCOMPARE(selector->state(), QStringLiteral("show"));
    } else {
        QCOMPARE(set.count(), 1);
        QVERIFY(qAbs(set.at(0).at(0).toDouble() - expected.x()) < 1e-6);
        QVERIFY(qAbs(set.at(0).at(1).toDouble() - expected.y()) < 1e-6);
        QCOMPARE(selector->state(), QStringLiteral("hide"));
    }
}

int main(int argc, char *argv[])
{
    OsrmTestServer server;
    if (!server.start())
        return 1;
    osrm = &server;
    return runInTheProgram<tst_SelectionInProgram>(argc, argv, [&server](const QString &folder) {
        QFile settings(folder + QStringLiteral("/settings.ini"));
        const QByteArray routing
            = "[routing]\nosm.routing.host=" + server.host(QStringLiteral("ok")).toUtf8() + "\n";
        return writeSettings(folder, WalkStart) && settings.open(QIODevice::Append)
            && settings.write(routing) == routing.size();
    });
}

#include "tst_selectioninprogram.moc"
