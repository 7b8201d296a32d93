// End to end in the program, on an X display (the window is grabbed as shown): a walk replayed from
// an NMEA log as the own source is recorded through the menu's track button and drawn over the
// MapServer fixture's 3067 and 900913 layers, where a grab of the window finds it at the walk's
// pixels after pans and zooms, also once recording is off and once the source is gone. The
// track page saves the walk through the program's save dialog; xmllint and gpsbabel read the file.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "positioning/geoposition.h"
#include "positioning/geopositions.h"
#include "tests/common/wmstestserver.h"
#include "tests/tracks/gpxpeers.h"
#include "tests/tracks/onmapfixture.h"
#include "tracks/track.h"
#include "tracks/trackmanager.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace onmap;
using namespace program;

namespace {

const QString MercatorMap = QStringLiteral("Mercator map");
const QString MercatorLayer = QStringLiteral("raster_900913");
const QString GridMap = QStringLiteral("Test map");
const QString GridLayer = QStringLiteral("raster_3067");
constexpr double Scale50m = 70.7106781187;
constexpr double Scale25m = 35.3553390593;

} // namespace

class tst_TrackOnMap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsAndDrawsTheWalk();

private:
    // The points of the walk that the window does not show in the track's colour.
    QStringList missingPoints() const;
    // "Save GPS track" on the track page, the save dialog answered with file.
    void saveFromTheTrackPage(const QString &file);
    void showMap(const QString &map, const QString &layer, double scale,
                 const GeoCoordinate &centre);

    QTemporaryDir m_logDir;
    QList<GeoCoordinate> m_walk;
};

void tst_TrackOnMap::initTestCase()
{
    QVERIFY(applicationView());
    QVERIFY2(wmsTestServerUrl().isValid(), "the WMS fixture is not running");
    m_walk = walk();
}

QStringList tst_TrackOnMap::missingPoints() const
{
    QQuickView *view = applicationView();
    // What the platform shows: the software scene graph grabs nothing offscreen.
    const QImage grab = view->screen()->grabWindow(view->winId()).toImage();
    auto *map = contextObject<MapAreaModel>("mapAreaModel");
    const auto *grid = qobject_cast<QQuickItem *>(rootChild("pinchArea"));
    const QColor trackColour(Qt::darkGreen);
    QStringList missing;
    const QPoint arrow
        = grid->mapToScene(QPointF(map->view()->geoCoordinateToPixelCoordinate(m_walk.last())))
              .toPoint();
    for (const GeoCoordinate &point : m_walk) {
        const QPoint pixel = map->view()->geoCoordinateToPixelCoordinate(point);
        const QPoint at = grid->mapToScene(QPointF(pixel)).toPoint();
        // The own position's arrow covers the line there.
        if ((at - arrow).manhattanLength() < 40)
            continue;
        if (!grab.rect().adjusted(1, 1, -1, -1).contains(at)) {
            missing << QStringLiteral("(%1, %2) off the window")
                           .arg(point.latitude())
                           .arg(point.longitude());
            continue;
        }
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy) {
            for (int dx = -1; dx <= 1 && !found; ++dx)
                found = grab.pixelColor(at + QPoint(dx, dy)) == trackColour;
        }
        if (!found) {
            missing << QStringLiteral("(%1, %2) at %3,%4: %5")
                           .arg(point.latitude())
                           .arg(point.longitude())
                           .arg(at.x())
                           .arg(at.y())
                           .arg(grab.pixelColor(at).name());
        }
    }
    return missing;
}

void tst_TrackOnMap::showMap(const QString &map, const QString &layer, double scale,
                             const GeoCoordinate &centre)
{
    contextObject<MapAreaModel>("mapAreaModel")
        ->applyMap(centre.latitude(), centre.longitude(), map, layer, scale);
}

void tst_TrackOnMap::saveFromTheTrackPage(const QString &file)
{
    QVERIFY(QMetaObject::invokeMethod(rootChild("menu"), "openInBox",
                                      Q_ARG(QVariant, QStringLiteral("TrackManager.qml"))));
    QObject *page = rootChild("trackManagerBox");
    QVERIFY(page);
    // The dialog is modal: it is answered from the event loop it runs.
    QTimer answer;
    answer.setInterval(50);
    connect(&answer, &QTimer::timeout, this, [&answer, &file]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        dialog->selectFile(file);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start();
    QVERIFY(QMetaObject::invokeMethod(page, "selected", Q_ARG(int, 0)));
    QVERIFY(!answer.isActive());
    QTRY_VERIFY2_WITH_TIMEOUT(
        noticeShows(QStringLiteral("GPS track saved successfully to ") + file),
        qPrintable(noticeText()), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rootChild("trackManagerBox"), WaitMs);
}

void tst_TrackOnMap::recordsAndDrawsTheWalk()
{
    const QString log = writeNmeaLog(m_logDir.path(), QStringLiteral("walk"), m_walk);
    QVERIFY(!log.isEmpty());
    auto *sources = contextObject<GeoPositions>("geoPositions");
    auto *tracks = contextObject<TrackManager>("trackManager");
    auto *source = new GeoPosition(QStringLiteral("walk"), log, QStringLiteral("blue"));
    QVERIFY(sources->addGeoPosition(source, false));
    QVERIFY(sources->setToOwnGeoPosition(sources->getGeoPositions().indexOf(source)));

    QVERIFY(QMetaObject::invokeMethod(rootChild("menu"), "toggleOwnTrack"));
    // Its turn may come after the notices before it.
    QTRY_VERIFY2_WITH_TIMEOUT(noticeShows(QStringLiteral("GPS track enabled.")),
                              qPrintable(noticeText()), WaitMs);
    Track *track = tracks->ownGeoPositionTrack();
    QVERIFY(track);
    QVERIFY(applicationView()->engine()->imageProvider(Track::RecordedImageProvider));
    QVERIFY(sources->enableOwnGeoPosition());

    // The bottom-left box shows the length as it grows.
    const auto *box = qobject_cast<QQuickItem *>(rootChild("lowLeftInfo"));
    const auto lengthText = [box]() {
        // The repeater's texts are the box's items, not its QObject children.
        for (const QQuickItem *item : box->childItems()) {
            const QString text = item->property("text").toString();
            if (text.endsWith(QLatin1String(" km")))
                return text;
        }
        return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(track->coordinateCount() >= 3, WaitMs);
    const double lengthSoFar = lengthText().chopped(3).toDouble();
    QVERIFY(lengthSoFar > 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(track->coordinateCount(), WalkPoints, WaitMs);
    QVERIFY(lengthText().chopped(3).toDouble() > lengthSoFar);
    QCOMPARE(lengthText(),
             QString::number(qRound(track->length()) / 1000.0) + QStringLiteral(" km"));
    for (int i = 0; i < WalkPoints; ++i)
        QVERIFY(track->coordinates().at(i).distanceTo(m_walk.at(i)) < 3.0);

    QTRY_COMPARE_WITH_TIMEOUT(missingPoints(), QStringList(), WaitMs);
    // A pan, a zoom, the other projection.
    showMap(GridMap, GridLayer, Scale50m, GeoCoordinate(60.255, 24.77));
    QTRY_COMPARE_WITH_TIMEOUT(missingPoints(), QStringList(), WaitMs);
    showMap(GridMap, GridLayer, Scale25m, GeoCoordinate(60.255, 24.77));
    QTRY_COMPARE_WITH_TIMEOUT(missingPoints(), QStringList(), WaitMs);
    showMap(MercatorMap, MercatorLayer, Scale50m, GeoCoordinate(60.255, 24.77));
    QTRY_COMPARE_WITH_TIMEOUT(missingPoints(), QStringList(), WaitMs);
    showMap(MercatorMap, MercatorLayer, Scale50m, GeoCoordinate(60.26, 24.78));
    QTRY_COMPARE_WITH_TIMEOUT(missingPoints(), QStringList(), WaitMs);

    // Recording off: the line stays on its ground.
    QVERIFY(QMetaObject::invokeMethod(rootChild("menu"), "toggleOwnTrack"));
    QTRY_VERIFY2_WITH_TIMEOUT(noticeShows(QStringLiteral("GPS track disabled.")),
                              qPrintable(noticeText()), WaitMs);
    showMap(GridMap, GridLayer, Scale50m, GeoCoordinate(60.25, 24.76));
    QTRY_COMPARE_WITH_TIMEOUT(missingPoints(), QStringList(), WaitMs);

    // Saved from the track page, read back by the schema and gpsbabel with the UTC seconds.
    const QString saved = m_logDir.filePath(QStringLiteral("saved walk.gpx"));
    saveFromTheTrackPage(saved);
    const QString schemaErrors = gpx10SchemaErrors(saved);
    QVERIFY2(schemaErrors.isEmpty(), qPrintable(schemaErrors));
    const QVector<PeerPoint> peer
        = trackPointsByGpsbabel(saved, m_logDir.filePath(QStringLiteral("peer.gpx")));
    QCOMPARE(peer.size(), WalkPoints);
    for (int i = 0; i < WalkPoints; ++i) {
        QVERIFY(std::abs(peer.at(i).latitude - track->coordinates().at(i).latitude()) <= 5e-8);
        QVERIFY(std::abs(peer.at(i).longitude - track->coordinates().at(i).longitude()) <= 5e-8);
        QCOMPARE(peer.at(i).time.toSecsSinceEpoch(),
                 track->coordinateTimes().at(i).toSecsSinceEpoch());
    }

    QVERIFY(sources->removeGeoPosition(source));
    QTRY_VERIFY2_WITH_TIMEOUT(noticeShows(QStringLiteral("Track disabled: GPS source deleted.")),
                              qPrintable(noticeText()), WaitMs);
    QCOMPARE(track->coordinateCount(), WalkPoints);
    showMap(GridMap, GridLayer, Scale50m, GeoCoordinate(60.257, 24.775));
    QTRY_COMPARE_WITH_TIMEOUT(missingPoints(), QStringList(), WaitMs);
}

int main(int argc, char *argv[])
{
    return runOnTheRasters<tst_TrackOnMap>(argc, argv, WalkStart);
}

#include "tst_trackonmap.moc"
