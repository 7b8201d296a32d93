/*
 * Runs map image jobs against a loopback WMS server and judges them by the messages they send, the
 * files they leave and the requests the server saw. A Job bundles server, tile grid, routes and
 * maker. A test sets the layer, then the corners, or names a route that supplies the area, starts
 * the job and waits for ended(). After that it reads the saved path out of the last message and
 * compares the image with what GDAL makes of the calibration file. The message list is shared by
 * all runs of a Job, so a test that starts a second run clears it first.
 */
#include "export/mapmaker.h"

#include "geo/maptile.h"
#include "geo/scales.h"
#include "positioning/geopositions.h"
#include "tests/app/gridfixture.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tests/export/faultywmsserver.h"
#include "tests/export/gdalmapinfo.h"
#include "tests/tiles/filesizelimit.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/routemanager.h"
#include "tracks/track.h"
#include "tracks/trackmanager.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

const QString MapName = QStringLiteral("Test map");
constexpr double TileWidth = 1000.0;
// 1000 m over 256 pixels is 3.90625 m a pixel; the pixel positions below are all worked out with
// it.
constexpr double UnitsPerPixel = TileWidth / 256;
// An upper limit only: the waits return as soon as their condition holds.
constexpr int WaitMs = 120000;
const QString Done = QStringLiteral("Map making done. Saving map to ");
// The client's reason follows.
const QRegularExpression
    Failed(QStringLiteral("^Failed to download tile: .+\\. Aborting\\.\\.\\.$"));

// A map maker on the fixture's tile road, served by a loopback WMS server whose tiles show
// their grid cells, with the settings folder and the route list of its own.
struct Job
{
    // tracks: where the routes find the own track.
    explicit Job(const QString &nameOfLayer = QString(), TrackManager *tracks = nullptr)
        : server(wmsTestRaster(3067).minx, wmsTestRaster(3067).miny, TileWidth)
        , grid(QUrl(server.url(QStringLiteral("/wms"))))
        , routes(nullptr, tracks)
    {
        // The layer is renamed before it goes into the map, and its final name is kept in
        // layerName, since setLayer() and routeToMapImage() find the layer by that name.
        Layer layer = grid.rasterLayer(3067, TileWidth, TileWidth);
        if (!nameOfLayer.isEmpty())
            layer.setName(nameOfLayer);
        auto *map = new Map;
        map->setName(MapName);
        map->setType(QStringLiteral("baseMap"));
        map->addLayer(layer, { scale() });
        grid.addMap(map);
        this->layerName = layer.name();
        makeMaker(settings.path());
    }

    // A new maker that saves into the folder.
    void makeMaker(const QString &settingsFolder)
    {
        // May be called again to move the job to another folder. The old maker is destroyed by the
        // assignment and its connections go with it, while messages and errors keep what it
        // reported.
        folder = settingsFolder;
        maker = std::make_unique<MapMaker>(&grid.mapManager, &grid.tileManager, QDir(folder),
                                           &routes);
        // The number of open requests is sampled only when an info message comes, so mostRequests
        // is the highest count at those moments, not a continuous peak.
        QObject::connect(maker.get(), &MapMaker::info, [this](const QString &message) {
            messages.append(message);
            mostRequests = std::max(mostRequests, grid.tileManager.requestCount());
        });
        QObject::connect(maker.get(), &MapMaker::error,
                         [this](const QString &message) { errors.append(message); });
    }

    static double scale() { return scaleForTileWidth(TileWidth, 256); }
    bool setLayer() { return maker->setLayer(MapName, layerName, scale()); }
    // Corners at these offsets (metres) from the raster's south-west corner.
    bool setCorners(double west, double south, double east, double north)
    {
        // The corners are cut to whole metres: on a raster that starts at a whole metre, an offset
        // of 10001.7 becomes 10001. If the lower-left corner is refused, the upper-right one isn't
        // tried.
        const WmsTestRaster raster = wmsTestRaster(3067);
        return maker->setLowerLeft(int(raster.minx + west), int(raster.miny + south))
            && maker->setUpperRight(int(raster.minx + east), int(raster.miny + north));
    }
    // True once the maker is idle and has reported a result: an image saved, a failed download or
    // an error. Refused input and an abort give none of these, so tests of those check the state
    // directly instead of waiting here. A result left over from an earlier run counts too, hence
    // the clearing of messages between runs.
    bool ended() const
    {
        return !maker->isInProgress()
            && (lastStartsWith(Done) || downloadFailed() || !errors.isEmpty());
    }
    bool downloadFailed() const { return !messages.filter(Failed).isEmpty(); }
    bool lastStartsWith(const QString &text) const
    {
        return !messages.isEmpty() && messages.last().startsWith(text);
    }
    // The path is whatever follows the fixed text of the last message; it is empty unless that
    // message reports a saved image.
    QString savedImage() const
    {
        return lastStartsWith(Done) ? messages.last().mid(Done.size()) : QString();
    }
    // Hidden files are listed as well, so that a temporary file with a leading dot left by a save
    // is counted.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
    void addRoute(const QList<GeoCoordinate> &points)
    {
        auto *route = new Track(nullptr, QStringLiteral("routes"));
        route->setCoordinates(points, -1);
        routes.addRoute(route);
    }

    // Members are built in this order and destroyed in reverse. The grid needs the server's
    // address, and the maker holds pointers to the grid's managers and to the routes, so it must
    // come after them and go before them.
    FaultyWmsServer server;
    GridFixture grid;
    RouteManager routes;
    QTemporaryDir settings;
    QString folder;
    QString layerName;
    std::unique_ptr<MapMaker> maker;
    QStringList messages;
    QStringList errors;
    int mostRequests = 0;
};

// Takes the same offsets as setCorners(), but keeps fractions of a metre.
GeoCoordinate rasterPoint(double east, double north)
{
    const WmsTestRaster raster = wmsTestRaster(3067);
    return GeoCoordinate(raster.minx + east, raster.miny + north, 3067);
}

} // namespace

// Each test builds a Job of its own, so server, settings folder and messages start afresh for
// every data row.
class TestMapMaker : public QObject
{
    Q_OBJECT

private slots:
    void imageSitsWhereItsCalibrationSays();
    void badInput_data();
    void badInput();
    void ownTrackToMapImage();
    void downloadCountReads_data();
    void downloadCountReads();
    void fileNamesAreSafe_data();
    void fileNamesAreSafe();
    void filesFollowTheUmask_data();
    void filesFollowTheUmask();
    void saveFailureLeavesNothing_data();
    void saveFailureLeavesNothing();
    void serverFaults_data();
    void serverFaults();
    void runningJobRefusesChangesAndAborts();
};

// Tiles of two colours after their grid cells, an area off the tile grid and a route that
// leaves the image: every pixel of the image's middle row and column shows the colour of the
// cell GDAL puts it in, nothing is transparent, the route runs through its inner point with a
// ring only at its real end. The same export again is served by the database alone and keeps
// the first files.
void TestMapMaker::imageSitsWhereItsCalibrationSays()
{
    // The area covers columns 10 to 16 and rows 10 to 14 of the tile grid, 35 tiles, and cuts
    // through the outer ones.
    Job job;
    // From west of the image to inside it.
    const GeoCoordinate routeStart = rasterPoint(8000, 12000);
    const GeoCoordinate routeMiddle = rasterPoint(12000, 12500);
    const GeoCoordinate routeEnd = rasterPoint(14000, 13000);
    job.addRoute({ routeStart, routeMiddle, routeEnd });
    QVERIFY(job.maker->switchSaveRoutes());
    QVERIFY(job.setLayer());
    QVERIFY(job.setCorners(10001.7, 10002.9, 16102.3, 14323.1));
    // WMS is switched off as a user would do it. The job has to download all the same, and WMS
    // must be off again once it has ended.
    job.grid.tileManager.disableWMS();
    job.maker->makeMap();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    const QString imagePath = job.savedImage();
    QVERIFY2(!imagePath.isEmpty(), qPrintable(job.messages.join(QLatin1Char('\n'))));
    QVERIFY(job.messages.first().endsWith(QLatin1String(" tiles needed on.")));
    QVERIFY(job.messages.at(1).endsWith(QLatin1String(" tiles need to be downloaded.")));
    QVERIFY(job.mostRequests <= MapMaker::RequestWindow);
    QVERIFY(!job.grid.tileManager.wmsInUse());
    QCOMPARE(QFileInfo(imagePath).absolutePath(), QDir(job.folder).absolutePath());
    QString mapPath = imagePath;
    mapPath.replace(QRegularExpression(QStringLiteral("\\.png$")), QStringLiteral(".map"));
    // The image and its calibration, and no temporary file beside them.
    QCOMPARE(job.files().size(), 2);

    const QImage image(imagePath);
    GdalMapInfo gdal(mapPath);
    QVERIFY2(gdal.isValid(), qPrintable(gdal.error()));
    QCOMPARE(gdal.size(), image.size());
    // The requested corners lie within half a pixel of the image's.
    const QList<QPointF> corners
        = gdal.toGrid({ { 0, double(image.height()) }, { double(image.width()), 0 } }, 3067);
    // Pixel (0, height) is the lower-left corner and (width, 0) the upper-right one, so the first
    // gives the west edge and the second the north edge. The expected values are the offsets after
    // the cut to whole metres; the tolerance is 1.95 m for half a pixel plus 1 m.
    const WmsTestRaster raster = wmsTestRaster(3067);
    QVERIFY(std::abs(corners.at(0).x() - (raster.minx + 10001)) <= UnitsPerPixel / 2 + 1);
    QVERIFY(std::abs(corners.at(1).y() - (raster.miny + 14323)) <= UnitsPerPixel / 2 + 1);

    QList<QPoint> samples;
    // One full row, 40 pixels below half the height, and one full column at half the width;
    // together they cross cell borders in both directions.
    for (int x = 0; x < image.width(); ++x)
        samples.append(QPoint(x, image.height() / 2 + 40));
    for (int y = 0; y < image.height(); ++y)
        samples.append(QPoint(image.width() / 2, y));
    // GDAL counts pixel positions from the corner of a pixel, so pixel (3, 7) has its centre at
    // (3.5, 7.5). Asking for the centre keeps a sample off the line between two pixels.
    QList<QPointF> centres;
    for (const QPoint &p : qAsConst(samples))
        centres.append(QPointF(p) + QPointF(0.5, 0.5));
    const QList<QPointF> ground = gdal.toGrid(centres, 3067);
    QCOMPARE(ground.size(), samples.size());
    for (int i = 0; i < samples.size(); ++i) {
        // Cells are counted from the south-west corner: ground 12400 m east and 10900 m north of
        // it lies in column 12, row 10.
        const qint64 column = qint64(std::floor((ground.at(i).x() - raster.minx) / TileWidth));
        const qint64 row = qint64(std::floor((ground.at(i).y() - raster.miny) / TileWidth));
        const QRgb pixel = image.pixel(samples.at(i));
        // Checked ahead of the skip below, so that it holds for pixels under the route as well.
        QVERIFY2(qAlpha(pixel) == 255, "transparent pixel");
        // The route's green may lie over a sample.
        if (qGreen(pixel) > qRed(pixel) + 20)
            continue;
        // The colours must match exactly, with no allowance at cell borders: an image shifted
        // against its calibration by a pixel shows up there.
        QVERIFY2(
            pixel == FaultyWmsServer::colourOf(column, row),
            qPrintable(
                QStringLiteral("pixel (%1, %2)").arg(samples.at(i).x()).arg(samples.at(i).y())));
    }

    // The route through its inner point, a black ring around its end, none where it enters.
    const auto pixelOf = [&](const GeoCoordinate &point) {
        // Northing grows upwards and pixel rows downwards, hence the subtraction from the north
        // edge. With the west edge at 10001 m, a point at 12000 m lies 1999 / 3.90625 = 511.7
        // pixels in, so in column 511. A point west of the image gets a negative column.
        const ProjectedPoint p = point.toProjected(3067);
        return QPoint(int((p.easting - corners.at(0).x()) / UnitsPerPixel),
                      int((corners.at(1).y() - p.northing) / UnitsPerPixel));
    };
    const QRgb middle = image.pixel(pixelOf(routeMiddle));
    QVERIFY(qGreen(middle) > qRed(middle) + 20);
    const QPoint end = pixelOf(routeEnd);
    // Ten pixels to the right of the end lies on the black ring.
    QCOMPARE(qRed(image.pixel(end + QPoint(10, 0))) < 60, true);
    // The row where the route crosses the left edge, x = 0, by linear interpolation between its
    // first two points. With edges at 10001 m and 14323 m the start is at (-512, 594) and the
    // middle at (511, 466), so the row is 594 - 128 * 512 / 1023, about 530. The factor is made a
    // double to keep the division from being an integer one.
    const double enterY = pixelOf(routeStart).y()
        + (pixelOf(routeMiddle).y() - pixelOf(routeStart).y()) * double(0 - pixelOf(routeStart).x())
            / (pixelOf(routeMiddle).x() - pixelOf(routeStart).x());
    // A dark pixel here would mean that the clipped line was given a ring where it enters, as if
    // the route began there.
    QVERIFY(qRed(image.pixel(QPoint(10, int(enterY) - 10))) > 60);
    QVERIFY(qRed(image.pixel(QPoint(10, int(enterY) + 10))) > 60);

    // Warm: no GetMap, and the first files stay as they were.
    QFile first(imagePath);
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = first.readAll();
    first.close();
    QTRY_COMPARE_WITH_TIMEOUT(job.grid.tileManager.requestCount(), 0, WaitMs);
    // Downloaded tiles reach the database in batches.
    const Layer *stored = job.grid.mapManager.getMap(MapName)->layers().first();
    // Counts the tiles of the area, columns 10 to 16 and rows 10 to 14, that the tile manager
    // still reports as missing.
    const auto missing = [&] {
        QList<MapTile> area;
        for (int column = 10; column <= 16; ++column) {
            for (int row = 10; row <= 14; ++row) {
                const double e = raster.minx + column * TileWidth;
                const double n = raster.miny + row * TileWidth;
                area.append(MapTile(stored, e, n, e + TileWidth, n + TileWidth));
            }
        }
        return job.grid.tileManager.missingTiles(area, false).size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(missing(), 0, WaitMs);
    // With the memory cache emptied, the second run can take its tiles only from the database.
    job.grid.tileManager.clearCache();
    const int getMaps = job.server.getMapCount();
    // Without this the first run's result would still be in the list when the second run is
    // judged.
    job.messages.clear();
    QVERIFY(job.setLayer());
    QVERIFY(job.setCorners(10001.7, 10002.9, 16102.3, 14323.1));
    job.maker->makeMap();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    const QString secondPath = job.savedImage();
    QVERIFY2(!secondPath.isEmpty(), qPrintable(job.messages.join(QLatin1Char('\n'))));
    QCOMPARE(job.server.getMapCount(), getMaps);
    // The tile count and the saved path. The first run had a message about downloads between them,
    // which must not come when nothing is missing.
    QCOMPARE(job.messages.size(), 2);
    QCOMPARE(secondPath, imagePath.chopped(4) + QStringLiteral("-2.png"));
    // The file is opened anew by its name, so a first image replaced by another file would be
    // noticed too.
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), firstBytes);
    // Two images, each with its calibration.
    QCOMPARE(job.files().size(), 4);
}

// The input column picks a branch of badInput(); an empty message means that the maker is to stay
// silent and only return false.
void TestMapMaker::badInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");

    QTest::newRow("corners in the wrong order") << "swapped"
                                                << "Error. Aborting...";
    QTest::newRow("upper-right corner unset") << "unset"
                                              << "Error. Aborting...";
    // The estimate from the corners says 501 tiles; the grid holds 502 columns of 2 rows.
    QTest::newRow("too many tiles")
        << "large"
        << "1004 map tiles needed on the selected area. Maximum number of map tiles is 1000. "
           "Select smaller area.";
    QTest::newRow("unknown layer") << "layer"
                                   << "";
    QTest::newRow("other scale") << "scale"
                                 << "";
    QTest::newRow("bad route index") << "route"
                                     << "Failed to get route.";
}

// Nothing is asked of the server and nothing written.
void TestMapMaker::badInput()
{
    QFETCH(QString, input);
    QFETCH(QString, message);

    Job job;
    if (input == QLatin1String("layer")) {
        QVERIFY(!job.maker->setLayer(MapName, QStringLiteral("nope"), Job::scale()));
        QVERIFY(!job.maker->setLayer(QStringLiteral("No map"), job.layerName, Job::scale()));
        // A corner is refused as long as no layer has been set, so the layer has to come first.
        QVERIFY(!job.maker->setLowerLeft(400000, 6700000));
    } else if (input == QLatin1String("scale")) {
        QVERIFY(!job.maker->setLayer(MapName, job.layerName, Job::scale() * 2));
    } else if (input == QLatin1String("route")) {
        // There are no routes, so index 5 is out of range. The second call leaves the index out
        // and asks for the own track, which this job has no track manager for.
        job.maker->routeToMapImage(MapName, job.layerName, Job::scale(), 5);
        job.maker->routeToMapImage(MapName, job.layerName, Job::scale());
    } else {
        QVERIFY(job.setLayer());
        // The large area runs from 800 to 501200 m east, which touches columns 0 to 501, and from
        // 800 to 1200 m north, which touches rows 0 and 1: 502 * 2 = 1004 tiles.
        if (input == QLatin1String("swapped"))
            QVERIFY(job.setCorners(20000, 20000, 10000, 10000));
        else if (input == QLatin1String("unset"))
            QVERIFY(job.maker->setLowerLeft(400000, 6700000));
        else
            QVERIFY(job.setCorners(800, 800, 800 + 500400, 800 + 400));
        // Corners in the wrong order are accepted one by one and only make the maker not ready. An
        // area that is too large does count as ready; makeMap() is what turns it down.
        QCOMPARE(job.maker->isReady(), input == QLatin1String("large"));
        job.maker->makeMap();
    }
    // Lets anything already queued run, so that a stray request or message would show in the
    // checks below.
    QCoreApplication::processEvents();
    QStringList expected;
    if (!message.isEmpty())
        expected << message;
    // The three-argument form names no route either.
    if (input == QLatin1String("route"))
        expected << message;
    QCOMPARE(job.messages, expected);
    QVERIFY(!job.maker->isInProgress());
    // Refused input also drops the corners that had been set.
    QVERIFY(!job.maker->lowerLeftSet());
    QCOMPARE(job.server.getMapCount(), 0);
    QCOMPARE(job.grid.tileManager.requestCount(), 0);
    QVERIFY(job.files().isEmpty());
}

// Route -1 is the own track: its area with the margin, each segment drawn, nothing drawn
// across the gap of a relocation.
void TestMapMaker::ownTrackToMapImage()
{
    // Declared before the job, so that the track manager outlives the routes that point to it.
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager tracks(nullptr, &sources);
    Job job(QString(), &tracks);
    // There is no own track yet, so the same call that works further down must fail here with a
    // message.
    job.maker->routeToMapImage(MapName, job.layerName, Job::scale());
    QCOMPARE(job.messages, QStringList { QStringLiteral("Failed to get route.") });
    job.messages.clear();

    QVERIFY(sources.addGeoPosition(new ScriptedSource, true));
    QVERIFY(tracks.addOwnGeoPositionTrack());
    Track *own = tracks.ownGeoPositionTrack();
    // Two walks of three points. The step between them, 3200 m east and 2000 m north, is about 3.8
    // km, far more than the 100 to 400 m between the other points.
    const QList<GeoCoordinate> walk { rasterPoint(10000, 10000), rasterPoint(10400, 10000),
                                      rasterPoint(10800, 10000), rasterPoint(14000, 12000),
                                      rasterPoint(14100, 12000), rasterPoint(14200, 12000) };
    for (const GeoCoordinate &point : walk)
        own->addCoordinate(point);
    QCOMPARE(own->coordinates(), walk);
    // The track splits itself at the jump: its second segment begins at index 3, the first point
    // after it. The drawing checks below rest on this split.
    QCOMPARE(own->segmentStarts(), QVector<int> { 3 });

    job.maker->routeToMapImage(MapName, job.layerName, Job::scale());
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    const QString imagePath = job.savedImage();
    QVERIFY2(!imagePath.isEmpty(), qPrintable(job.messages.join(QLatin1Char('\n'))));
    const QImage image(imagePath);
    GdalMapInfo gdal(imagePath.chopped(4) + QStringLiteral(".map"));
    QVERIFY2(gdal.isValid(), qPrintable(gdal.error()));
    // The west edge is expected 100 * 3.90625 = 390.6 m west of the first point, which is the
    // westernmost; the check below allows two pixels, 7.8 m.
    const QList<QPointF> corners
        = gdal.toGrid({ { 0, double(image.height()) }, { double(image.width()), 0 } }, 3067);
    const auto colourAt = [&](double east, double north) {
        const WmsTestRaster raster = wmsTestRaster(3067);
        return image.pixel(int((raster.minx + east - corners.at(0).x()) / UnitsPerPixel),
                           int((corners.at(1).y() - raster.miny - north) / UnitsPerPixel));
    };
    const auto green = [](QRgb pixel) { return qGreen(pixel) > qRed(pixel) + 20; };
    // The margin of 100 pixels on every side.
    QVERIFY(
        std::abs(corners.at(0).x() - walk.first().toProjected(3067).easting + 100 * UnitsPerPixel)
        <= 2 * UnitsPerPixel);
    // Points between two positions of the first and of the second segment, so it is the line that
    // is seen and not an end mark.
    QVERIFY(green(colourAt(10200, 10000)));
    QVERIFY(green(colourAt(14050, 12000)));
    // Exactly halfway between (10800, 10000) and (14000, 12000), where a line across the gap would
    // run.
    QVERIFY(!green(colourAt(12400, 11000)));
}

// The corners lie on tile borders, and a border alone doesn't take in the next tile: from 10000 to
// 11000 m is one tile, to 12000 m two. One row each for the singular and the plural wording.
void TestMapMaker::downloadCountReads_data()
{
    QTest::addColumn<double>("east");
    QTest::addColumn<QString>("message");

    QTest::newRow("one tile") << 11000.0 << "1 tile needs to be downloaded.";
    QTest::newRow("two tiles") << 12000.0 << "2 tiles need to be downloaded.";
}

void TestMapMaker::downloadCountReads()
{
    QFETCH(double, east);
    QFETCH(QString, message);

    Job job;
    QVERIFY(job.setLayer());
    QVERIFY(job.setCorners(10000, 10000, east, 11000));
    job.maker->makeMap();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.messages.contains(message), qPrintable(job.messages.join(QLatin1Char('\n'))));
}

// Layer names that would leave the folder, hide the file or make a name too long if they went into
// the file name unchanged.
void TestMapMaker::fileNamesAreSafe_data()
{
    QTest::addColumn<QString>("layerName");

    QTest::newRow("parent folders") << "../../escape";
    QTest::newRow("absolute") << "/tmp/absolute";
    QTest::newRow("hidden") << "..hidden";
    QTest::newRow("separators") << "a,b:c";
    QTest::newRow("non-ASCII") << QStringLiteral("p\u00e4\u00e4kartta \u5730\u56fe");
    QTest::newRow("over-long") << QString(400, QLatin1Char('x'));
}

void TestMapMaker::fileNamesAreSafe()
{
    QFETCH(QString, layerName);

    Job job(layerName);
    QVERIFY(job.setLayer());
    QVERIFY(job.setCorners(10000, 10000, 11000, 11000));
    job.maker->makeMap();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    const QFileInfo saved(job.savedImage());
    QVERIFY2(saved.exists(), qPrintable(job.messages.join(QLatin1Char('\n'))));
    QCOMPARE(saved.absolutePath(), QDir(job.folder).absolutePath());
    // The first character may not be a dot, which rules out hidden files and "..", and no
    // character may be a slash or outside ASCII.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]*\\.png$"))
                .match(saved.fileName())
                .hasMatch());
    // The over-long layer name has 400 characters, while Linux file systems commonly allow 255
    // bytes for a name.
    QVERIFY(saved.fileName().size() < 120);
    QCOMPARE(job.files().size(), 2);
}

// Each mode is 0666 without the bits of the mask: 0666 less 022 gives 0644, less 077 gives 0600.
void TestMapMaker::filesFollowTheUmask_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("mode");

    QTest::newRow("022") << 022u << 0644u;
    QTest::newRow("002") << 002u << 0664u;
    QTest::newRow("077") << 077u << 0600u;
}

// The image and its calibration get the mode of any other file the user makes.
void TestMapMaker::filesFollowTheUmask()
{
    QFETCH(uint, mask);
    QFETCH(uint, mode);

    Job job;
    QVERIFY(job.setLayer());
    QVERIFY(job.setCorners(10000, 10000, 11000, 11000));
    // The umask belongs to the whole process, not to a thread, so it reaches the save wherever
    // that runs; it stays in place until the job has ended.
    const mode_t before = ::umask(mode_t(mask));
    job.maker->makeMap();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    ::umask(before);
    const QString image = job.savedImage();
    QVERIFY2(!image.isEmpty(), qPrintable(job.messages.join(QLatin1Char('\n'))));
    for (const QString &file : { image, image.left(image.size() - 3) + QStringLiteral("map") }) {
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
        // Only the permission bits are compared; st_mode also holds the file type.
        QCOMPARE(uint(status.st_mode & 0777), mode);
    }
}

// An empty reason means that only the start of the error message is checked. At 3.90625 m a pixel,
// 3000 m make an image about 768 pixels wide and 40000 m one of about 10240.
void TestMapMaker::saveFailureLeavesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<double>("east");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder gone") << "folder gone" << 3000.0 << QString();
    QTest::newRow("file size limit") << "file size limit" << 3000.0 << "File too large";
    QTest::newRow("full file system, small image")
        << "full file system" << 3000.0 << "No space left on device";
    // An image larger than the file's buffer, which fails part of the way.
    QTest::newRow("full file system, large image")
        << "full file system" << 40000.0 << "No space left on device";
}

// A failed save leaves no file of its own, says why, and leaves the files of an earlier image
// of the same name as they were.
void TestMapMaker::saveFailureLeavesNothing()
{
    QFETCH(QString, fault);
    QFETCH(double, east);
    QFETCH(QString, reason);

    Job job;
    const SmallFileSystem disk(8 * 1024 * 1024);
    QMap<QString, QByteArray> before;
    // This fault needs two runs: the first saves an image while there is room, and its files are
    // noted byte by byte; then the disk is filled and the same area is exported again.
    if (fault == QLatin1String("full file system")) {
        if (!disk.isMounted())
            ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
        job.makeMaker(disk.path());
        QVERIFY(job.setLayer());
        QVERIFY(job.setCorners(10000, 10000, 10000 + east, 12000));
        job.maker->makeMap();
        QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
        QVERIFY2(!job.savedImage().isEmpty(), qPrintable(job.errors.join(QLatin1Char('\n'))));
        for (const QString &name : job.files()) {
            QFile file(QDir(job.folder).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            before.insert(name, file.readAll());
        }
        QCOMPARE(before.size(), 2);
        QVERIFY(disk.fill());
        // The first run's result would otherwise satisfy ended() and look like a success of the
        // second.
        job.messages.clear();
    }
    QVERIFY(job.setLayer());
    QVERIFY(job.setCorners(10000, 10000, 10000 + east, 12000));
    // Held by a pointer because just one of the faults needs it. It is set right before the run
    // and lifted once the job has ended, so that the checks aren't bound by it.
    std::unique_ptr<FileSizeLimit> limit;
    if (fault == QLatin1String("file size limit"))
        limit = std::make_unique<FileSizeLimit>(1024);
    else if (fault == QLatin1String("folder gone"))
        QVERIFY(QDir(job.folder).removeRecursively());
    job.maker->makeMap();
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    limit.reset();
    // One failure gives one error, not one for each of the two files.
    QCOMPARE(job.errors.size(), 1);
    QVERIFY2(job.errors.first().startsWith(QLatin1String("Failed to save the map image: ")),
             qPrintable(job.errors.first()));
    if (!reason.isEmpty())
        QCOMPARE(job.errors.first(), QStringLiteral("Failed to save the map image: ") + reason);
    QVERIFY(!job.messages.join(QLatin1Char('\n')).contains(Done));
    // The file that fills the disk is the test's own and is taken out. The rest is sorted as the
    // keys of the map are, so the lists can be compared whole; for faults without an earlier image
    // both must be empty.
    QStringList files = job.files();
    files.removeOne(QStringLiteral(".filler"));
    files.sort();
    QCOMPARE(files, QStringList(before.keys()));
    for (auto file = before.cbegin(); file != before.cend(); ++file) {
        QFile now(QDir(job.folder).filePath(file.key()));
        QVERIFY(now.open(QIODevice::ReadOnly));
        QCOMPARE(now.readAll(), file.value());
    }
}

// The behaviour travels as an int, which QTest knows as a column type, and is cast back in the
// test.
void TestMapMaker::serverFaults_data()
{
    QTest::addColumn<int>("behaviour");

    QTest::newRow("every third tile fails") << int(FaultyWmsServer::Behaviour::EveryThirdFails);
    QTest::newRow("exception with 200") << int(FaultyWmsServer::Behaviour::ExceptionWith200);
    QTest::newRow("broken PNG") << int(FaultyWmsServer::Behaviour::BrokenPng);
    QTest::newRow("stall") << int(FaultyWmsServer::Behaviour::Stall);
}

// The job fails within the tile deadline, leaves no file, gives the user's offline choice back
// and aborts only its own requests: the map view's request of another tile goes on.
void TestMapMaker::serverFaults()
{
    QFETCH(int, behaviour);

    Job job;
    const auto fault = FaultyWmsServer::Behaviour(behaviour);
    job.server.setBehaviour(fault);
    // Five seconds instead of a longer wait, so that stalled tiles fail well within WaitMs.
    job.grid.client.setTileDeadline(5000);
    const WmsTestRaster raster = wmsTestRaster(3067);
    // Column 50 is far from the job's columns 10 to 16, so this tile is never one of the job's
    // own. The server stalls it, which keeps the request open until the checks.
    const double viewEasting = raster.minx + 50 * TileWidth;
    job.server.setStalledEasting(viewEasting);
    job.grid.tileManager.disableWMS();
    QVERIFY(job.setLayer());
    QVERIFY(job.setCorners(10000, 10000, 16000, 14000));
    job.maker->makeMap();
    if (fault == FaultyWmsServer::Behaviour::Stall) {
        // The view tile stalls as well: its deadline must not end it together with the job.
        QTRY_VERIFY_WITH_TIMEOUT(job.server.getMapCount() > 0, WaitMs);
        job.grid.client.setTileDeadline(WaitMs);
    }
    const Layer *viewLayer = job.grid.mapManager.getMap(MapName)->layers().first();
    MapTile viewTile(viewLayer, viewEasting, raster.miny, viewEasting + TileWidth,
                     raster.miny + TileWidth);
    QCOMPARE(job.grid.tileManager.fetchTile(viewTile), MapTileManager::Fetch::Requested);
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), WaitMs);
    QVERIFY2(job.downloadFailed(), qPrintable(job.messages.join(QLatin1Char('\n'))));
    // The one request left is the map view's; those of the job are gone.
    QCOMPARE(job.grid.tileManager.requestCount(), 1);
    QVERIFY(!job.grid.tileManager.wmsInUse());
    QVERIFY(!job.maker->lowerLeftSet());
    QVERIFY(job.files().isEmpty());
    // Ends the view's stalled request before the fixture is taken down.
    job.grid.tileManager.abortRequests();
}

// While tiles are out nothing of the job can change; an abort ends only the job's requests,
// keeps the switch to save routes and drops a route job's route.
void TestMapMaker::runningJobRefusesChangesAndAborts()
{
    Job job;
    // A server that doesn't answer keeps the job running for as long as the test needs.
    job.server.setBehaviour(FaultyWmsServer::Behaviour::Stall);
    job.addRoute({ rasterPoint(10000, 10000), rasterPoint(12000, 12000) });
    job.maker->switchSaveRoutes();
    // The route job sets the layer and corners by itself, from the area of route 0.
    job.maker->routeToMapImage(MapName, job.layerName, Job::scale(), 0);
    QVERIFY(job.maker->isInProgress());
    QVERIFY(!job.maker->setLowerLeft(400000, 6700000));
    QVERIFY(!job.maker->setLayer(MapName, job.layerName, Job::scale()));
    // Must do nothing during a job: the corner it would clear is still set afterwards.
    job.maker->reset();
    QVERIFY(job.maker->lowerLeftSet());
    // Drops the messages from the start of the job, so that the list holds exactly the two
    // refusals and then, from index 2, what abort() reports.
    job.messages.clear();
    job.maker->makeMap();
    job.maker->routeToMapImage(MapName, job.layerName, Job::scale(), 0);
    QCOMPARE(job.messages,
             QStringList({ QStringLiteral("Already in progress."),
                           QStringLiteral("Already in progress.") }));
    job.maker->abort();
    QCOMPARE(job.messages.mid(2),
             QStringList({ QStringLiteral("Aborting map making..."),
                           QStringLiteral("Map making aborted.") }));
    // Checked with no wait in between: abort() has ended the job and its requests by the time it
    // returns.
    QVERIFY(!job.maker->isInProgress());
    QCOMPARE(job.grid.tileManager.requestCount(), 0);
    QVERIFY(!job.maker->lowerLeftSet());
    // The switch is the user's setting and outlasts the job, unlike the corners.
    QVERIFY(job.maker->isSaveRoutes());
    QVERIFY(job.files().isEmpty());
}

QTEST_MAIN(TestMapMaker)
#include "tst_mapmaker.moc"
