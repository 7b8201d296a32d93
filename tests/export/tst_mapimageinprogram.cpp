// End to end in the program, on an X display, against the MapServer fixture: the map image page
// opened from the menu makes an image of an area across the south-west corner of the 3067 raster
// with a route loaded from a GPX file drawn on it; GDAL reading its calibration file finds the
// raster's edges, and in a second image the fixture's road crossing, where the pixels show them.
// The same export again, with the tiles in the database, sends no GetMap.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "export/mapmaker.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/scales.h"
#include "tests/common/programfixture.h"
#include "tests/common/programsettings.h"
#include "tests/common/wmstestserver.h"
#include "tests/export/gdalmapinfo.h"
#include "tiles/mapmanager.h"
#include "tiles/maptilemanager.h"
#include "tracks/gpxtrackwriter.h"
#include "tracks/routemanager.h"
#include "view/mapview.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace program;

namespace {

const QString GridMap = QStringLiteral("Test map");
const QString RoadsMap = QStringLiteral("Roads map");
constexpr int WaitMs = 240000;
constexpr double TileWidth = 1000.0;
constexpr double UnitsPerPixel = TileWidth / 256;
const QString Done = QStringLiteral("Map making done. Saving map to ");
// The raster's south-west corner.
constexpr double CornerEasting = 350000;
constexpr double CornerNorthing = 6650000;
constexpr QRgb White = qRgb(255, 255, 255);

// The raster at 500 m and 1000 m tiles, the roads as an overlay map, the view at the raster's
// corner with 500 m tiles. The layers' bounds reach beyond the raster's south-west corner, so
// that the map shows it.
bool writeSettings(const QString &folder)
{
    const QString bounds = QStringLiteral("340000 6640000 450000 6750000");
    const GeoCoordinate centre(CornerEasting, CornerNorthing, 3067);
    return writeFile(folder + QStringLiteral("/wms_settings.ini"),
                     "[test]\nurl=" + wmsTestServerUrl().toString().toUtf8()
                         + "\nversion=1.1.1\nlayer\\size=2\n"
                         + wmsLayerEntry(1, QStringLiteral("raster_3067"), 3067, bounds)
                         + wmsLayerEntry(2, QStringLiteral("roads"), 3067, bounds))
        && writeFile(folder + QStringLiteral("/map_settings.ini"),
                     "[Test%20map]\ntype=baseMap\nepsg=3067\nlayer\\size=1\n"
                     "layer\\1\\name=raster_3067\nlayer\\1\\wms=test\nlayer\\1\\scales="
                         + scaleText(500) + ", " + scaleText(TileWidth)
                         + "\n[Roads%20map]\ntype=layer\nepsg=3067\nlayer\\size=1\n"
                           "layer\\1\\name=roads\nlayer\\1\\wms=test\nlayer\\1\\scales="
                         + scaleText(TileWidth) + "\n")
        && writeFile(folder + QStringLiteral("/settings.ini"),
                     testMapViewSettings(centre, QStringLiteral("raster_3067"), 500));
}

// GetMap requests of the fixture's log for 1000 m tiles of the layer.
int getMapsOf(const QString &layer)
{
    return wmsTestServerGetMaps(layer, TileWidth).size();
}

// The points of grid 3067 as a GPX track, a second apart.
bool writeGpx(const QString &path, const QList<QPointF> &ground)
{
    QVector<GeoCoordinate> points;
    QVector<QDateTime> times;
    const QDateTime start(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    for (const QPointF &p : ground) {
        points.append(GeoCoordinate(p.x(), p.y(), 3067));
        times.append(start.addSecs(times.size()));
    }
    return GpxTrackWriter(points, times).write(path);
}

// An image and where its calibration puts its upper-left corner.
struct SavedMap
{
    QImage image;
    QPointF upperLeft;

    QPoint pixelOf(double easting, double northing) const
    {
        return QPoint(int(std::floor((easting - upperLeft.x()) / UnitsPerPixel)),
                      int(std::floor((upperLeft.y() - northing) / UnitsPerPixel)));
    }
};

} // namespace

class tst_MapImageInProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void areaImageFromThePage();

private:
    QString waitForImage();
    SavedMap readMap(const QString &imagePath);
    void tapAt(double easting, double northing);
    void exportDirectly(const QString &map, const QString &layer, QPointF lowerLeft,
                        QPointF upperRight);

    QStringList m_messages;
};

void tst_MapImageInProgram::initTestCase()
{
    QVERIFY(applicationView());
    QVERIFY2(wmsTestServerUrl().isValid(), "the WMS fixture is not running");
    connect(contextObject<MapMaker>("mapMaker"), &MapMaker::info, this,
            [this](const QString &message) { m_messages.append(message); });
}

QString tst_MapImageInProgram::waitForImage()
{
    auto *maker = contextObject<MapMaker>("mapMaker");
    const bool ended = QTest::qWaitFor(
        [&] {
            return !maker->isInProgress() && !m_messages.isEmpty()
                && m_messages.last().startsWith(QLatin1String("Map making done"));
        },
        WaitMs);
    if (!ended)
        qWarning("%s", qPrintable(m_messages.join(QLatin1Char('\n'))));
    return ended ? m_messages.last().mid(Done.size()) : QString();
}

SavedMap tst_MapImageInProgram::readMap(const QString &imagePath)
{
    SavedMap saved;
    saved.image = QImage(imagePath);
    GdalMapInfo gdal(imagePath.chopped(4) + QStringLiteral(".map"));
    if (!gdal.isValid() || gdal.size() != saved.image.size())
        return {};
    const QList<QPointF> corner = gdal.toGrid({ QPointF(0, 0) }, 3067);
    saved.upperLeft = corner.value(0);
    return saved;
}

void tst_MapImageInProgram::tapAt(double easting, double northing)
{
    auto *model = contextObject<MapAreaModel>("mapAreaModel");
    const QPoint pixel
        = model->view()->geoCoordinateToPixelCoordinate(GeoCoordinate(easting, northing, 3067));
    const QPoint at = rootItem("pinchArea")->mapToScene(QPointF(pixel)).toPoint();
    QTest::mouseClick(applicationView(), Qt::LeftButton, {}, at);
}

void tst_MapImageInProgram::exportDirectly(const QString &map, const QString &layer,
                                           QPointF lowerLeft, QPointF upperRight)
{
    auto *maker = contextObject<MapMaker>("mapMaker");
    QVERIFY(maker->setLayer(map, layer, scaleForTileWidth(TileWidth, 256)));
    QVERIFY(maker->setLowerLeft(int(lowerLeft.x()), int(lowerLeft.y())));
    QVERIFY(maker->setUpperRight(int(upperRight.x()), int(upperRight.y())));
    maker->makeMap();
}

void tst_MapImageInProgram::areaImageFromThePage()
{
    auto *tiles = contextObject<MapTileManager>("tileManager");
    auto *routes = contextObject<RouteManager>("routes");
    QTRY_VERIFY_WITH_TIMEOUT(tiles->requestCount() == 0, WaitMs);
    const QList<QPointF> routeGround { { 349300, 6649500 },
                                       { 349800, 6649700 },
                                       { 349500, 6650450 } };
    QTemporaryDir gpxFolder;
    const QString gpxPath = gpxFolder.filePath(QStringLiteral("route.gpx"));
    QVERIFY(writeGpx(gpxPath, routeGround));
    QSignalSpy loaded(routes, &RouteManager::routeLoaded);
    QVERIFY(routes->loadRoute(gpxPath));
    QVERIFY(loaded.count() == 1 || loaded.wait(WaitMs));
    QCOMPARE(routes->routeCount(), 1);
    // The map glides to the route's start; once there, it goes back to the corner, around which
    // the taps below fit on the screen.
    const GeoCoordinate start(routeGround.first().x(), routeGround.first().y(), 3067);
    const GeoCoordinate corner(CornerEasting, CornerNorthing, 3067);
    MapView *view = contextObject<MapAreaModel>("mapAreaModel")->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->center().distanceTo(start) < 10.0, WaitMs);
    view->setCenterToGeoCoordinate(corner, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(view->center().distanceTo(corner) < 10.0, WaitMs);

    QVERIFY(QMetaObject::invokeMethod(rootItem("menu"), "openInMapArea",
                                      Q_ARG(QVariant, QStringLiteral("MapMaker.qml")),
                                      Q_ARG(QVariant, QStringLiteral("hideAllAndFreezeMapArea"))));
    QTRY_VERIFY(rootItem("mapImageLayerSelector")
                && rootItem("mapImageLayerSelector")->isVisible());
    QQuickItem *button = rootItem("saveRoutesButton");
    QVERIFY(button && button->isVisible());
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    QVERIFY(contextObject<MapMaker>("mapMaker")->isSaveRoutes());
    QQuickItem *selector = rootItem("mapImageLayerSelector");
    const QStringList items = selector->property("items").toStringList();
    const int index = items.indexOf(QStringLiteral("raster_3067 / 1000"));
    QVERIFY2(index >= 0, qPrintable(items.join(QLatin1String("; "))));
    QVERIFY(QMetaObject::invokeMethod(selector, "entryClicked", Q_ARG(QVariant, index)));
    QTRY_VERIFY(rootItem("mapImageCornerSelector")
                && rootItem("mapImageCornerSelector")->isVisible());
    const int getMapsBefore = getMapsOf(QStringLiteral("raster_3067"));
    tapAt(349200, 6649400);
    QTRY_VERIFY(contextObject<MapMaker>("mapMaker")->lowerLeftSet());
    tapAt(350800, 6650600);
    const QString imagePath = waitForImage();
    QVERIFY(!imagePath.isEmpty());
    QCOMPARE(QFileInfo(imagePath).absolutePath(),
             QDir::home().absoluteFilePath(QStringLiteral("MyDocs/.zorvi")));
    QVERIFY(QFileInfo::exists(imagePath.chopped(4) + QStringLiteral(".map")));
    QVERIFY(getMapsOf(QStringLiteral("raster_3067")) > getMapsBefore);

    const SavedMap saved = readMap(imagePath);
    QVERIFY(!saved.image.isNull());
    const QRgb blue = wmsTestRaster(3067).colour;
    // A row above the route and a column east of it, across the raster's edges.
    const QPoint row = saved.pixelOf(CornerEasting, 6650550);
    const QPoint column = saved.pixelOf(350300, CornerNorthing);
    const QPoint edge = saved.pixelOf(CornerEasting, CornerNorthing);
    for (int x = 0; x < saved.image.width(); ++x) {
        if (std::abs(x - edge.x()) <= 1)
            continue;
        QCOMPARE(saved.image.pixel(x, row.y()) | 0xff000000, x < edge.x() ? White : blue);
    }
    for (int y = 0; y < saved.image.height(); ++y) {
        if (std::abs(y - edge.y()) <= 1)
            continue;
        QCOMPARE(saved.image.pixel(column.x(), y) | 0xff000000, y > edge.y() ? White : blue);
    }
    // The route runs through its inner point and has a black ring around its end.
    const QRgb inner
        = saved.image.pixel(saved.pixelOf(routeGround.at(1).x(), routeGround.at(1).y()));
    QVERIFY(qGreen(inner) > qRed(inner) + 30);
    const QPoint end = saved.pixelOf(routeGround.last().x(), routeGround.last().y());
    QVERIFY(qRed(saved.image.pixel(end + QPoint(10, 0))) < 60);

    // The road crossing of the fixture, in an image of the overlay map.
    m_messages.clear();
    exportDirectly(RoadsMap, QStringLiteral("roads"), { 399000, 6699000 }, { 401000, 6701000 });
    const QString roadsPath = waitForImage();
    QVERIFY(!roadsPath.isEmpty());
    const SavedMap roads = readMap(roadsPath);
    QVERIFY(!roads.image.isNull());
    const QPoint crossing = roads.pixelOf(400000, 6700000);
    const QPoint away = roads.pixelOf(400500, 6700500);
    QCOMPARE(roads.image.pixel(crossing.x(), away.y()) & 0xffffff, 0u);
    QCOMPARE(roads.image.pixel(away.x(), crossing.y()) & 0xffffff, 0u);
    QVERIFY(qAlpha(roads.image.pixel(crossing.x() + 4, away.y())) == 0
            || (roads.image.pixel(crossing.x() + 4, away.y()) & 0xffffff) != 0);
    QVERIFY(qAlpha(roads.image.pixel(crossing.x() - 4, away.y())) == 0
            || (roads.image.pixel(crossing.x() - 4, away.y()) & 0xffffff) != 0);

    // Warm: the same area again comes from the database alone, into a file of its own.
    QTRY_VERIFY_WITH_TIMEOUT(tiles->requestCount() == 0, WaitMs);
    const Layer layer
        = contextObject<MapManager>("mapManager")
              ->getLayer(GridMap, QStringLiteral("raster_3067"), scaleForTileWidth(TileWidth, 256));
    QVERIFY(layer.isValid());
    const auto missing = [&] {
        QList<MapTile> area;
        for (double e = 349000; e < 351000; e += TileWidth) {
            for (double n = 6649000; n < 6651000; n += TileWidth)
                area.append(MapTile(&layer, e, n, e + TileWidth, n + TileWidth));
        }
        return tiles->missingTiles(area, false).size();
    };
    // Downloaded tiles reach the database in batches.
    QTRY_COMPARE_WITH_TIMEOUT(missing(), 0, WaitMs);
    const int getMaps = getMapsOf(QStringLiteral("raster_3067"));
    m_messages.clear();
    // The corners as tapped, from the name of the first image.
    const QStringList corners
        = QFileInfo(imagePath).baseName().section(QLatin1Char('-'), 1).split(QLatin1Char('_'));
    QCOMPARE(corners.size(), 4);
    exportDirectly(GridMap, QStringLiteral("raster_3067"),
                   { corners.at(0).toDouble(), corners.at(1).toDouble() },
                   { corners.at(2).toDouble(), corners.at(3).toDouble() });
    const QString warmPath = waitForImage();
    QCOMPARE(warmPath, imagePath.chopped(4) + QStringLiteral("-2.png"));
    QCOMPARE(QImage(warmPath).size(), saved.image.size());
    QCOMPARE(getMapsOf(QStringLiteral("raster_3067")), getMaps);
}

int main(int argc, char *argv[])
{
    return runInTheProgram<tst_MapImageInProgram>(argc, argv, writeSettings);
}

#include "tst_mapimageinprogram.moc"
