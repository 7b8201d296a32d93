/*
 * Tests a grid model of map tiles on a fixture that supplies the tile manager, map manager and
 * database. A typical test adds maps to the fixture, builds the model on its managers, applies a
 * map, then pans, zooms or swaps it and compares signals, cells and conversions. Tiles come from
 * memory, the database, a WMS server or nowhere, depending on what the test stored and whether it
 * enabled WMS. Answers arrive through the event loop, so the tests check immediate effects
 * directly and wait for the rest. Some tests turn the server's recorded request paths back into
 * grid cells to prove what was asked for.
 */
#include "app/mapareamodel.h"
#include "geo/coordinatesystem.h"
#include "tests/app/gridfixture.h"
#include "tests/common/fixedpngserver.h"
#include "tests/common/rununtil.h"

#include <QAbstractItemModelTester>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtTest>

// QSet of grid cells.
static uint qHash(const QPoint &point, uint seed = 0)
{
    // Hashing the pair mixes x and y in order, so (1, 2) and (2, 1) are distinct inputs. The
    // function stands outside the anonymous namespace, next to QPoint's own scope, so that
    // argument-dependent lookup finds it when QSet<QPoint> is instantiated.
    return qHash(qMakePair(point.x(), point.y()), seed);
}

namespace {

// Edge of a tile in grid pixels. A tile width divided by it gives metres per pixel, the unit of
// getPixelWidth(): 1000 m / 256 = 3.90625.
constexpr int Pixel = GridFixture::TileSize;
const QString BaseMap = QStringLiteral("base");

// The tests name a zoom step by its tile width in metres, while applyMap() takes a scale; this
// converts with the same tile size as the fixture.
double scaleOf(double width)
{
    return scaleForTileWidth(width, GridFixture::TileSize);
}

// Applies the base map at the fixture's centre for the code. The layer name is that of the code's
// raster, so where several steps share the name it is the width that selects one.
void applyBase(MapAreaModel &model, int epsg, double width)
{
    const GeoCoordinate centre = GridFixture::viewCentre(epsg);
    model.applyMap(centre.latitude(), centre.longitude(), BaseMap, wmsTestRaster(epsg).layerName,
                   scaleOf(width));
}

// The fixture with a base map of the code's raster, shown by a model of rows × cols.
struct ShownMap
{
    // The map gets one layer with one step. The map is applied in the body, once the model exists,
    // so a test receives a model that already has its grid.
    ShownMap(int epsg, double width, int rows = 5, int cols = 5)
        : map(fixture.addMap(BaseMap, epsg, { { width } }))
        , model(&fixture.tileManager, &fixture.mapManager, rows, cols, -1)
    {
        applyBase(model, epsg, width);
    }

    // The order of these three members matters: they are initialised as declared, and both the map
    // and the model are made from the fixture. Destruction runs in reverse, so the model goes
    // before the managers it points to.
    GridFixture fixture;
    Map *map;
    MapAreaModel model;
};

// The url stays empty until the cell has something to show, which is how the tests tell a
// requested tile from an arrived one.
QString cellUrl(const MapAreaModel &model, int cell)
{
    return model.data(model.index(cell), MapAreaModel::ImageUrlRole).toString();
}

// The text role holds the tile's hash in decimal. A cell without a tile reads "0", and toUInt()
// also gives 0 for text that is no number, so 0 means "no tile" to the callers.
uint cellKey(const MapAreaModel &model, int cell)
{
    return model.data(model.index(cell), MapAreaModel::TextRole).toString().toUInt();
}

// Every cell with a tile has arrived and shows it.
bool allShownCellsFilled(MapAreaModel &model)
{
    // Cells with key 0 are passed over, so a grid with no tiles at all counts as filled. The
    // caller has to check separately which cells have a key.
    for (int cell = 0; cell < model.rowCount(); ++cell) {
        const QString url = model.data(model.index(cell), MapAreaModel::ImageUrlRole).toString();
        const QString key = model.data(model.index(cell), MapAreaModel::TextRole).toString();
        if (key != QLatin1String("0")
            && (url != QStringLiteral("image://map/") + key
                || model.requestImage(key, nullptr).isNull()))
            return false;
    }
    return true;
}

// Every cell has arrived, shows its own key and its image is in the broker's cache.
bool allCellsFilled(MapAreaModel &model)
{
    // Stricter than allShownCellsFilled(): a key of 0 fails here. Use it only where the layer
    // covers the whole grid.
    for (int cell = 0; cell < model.rowCount(); ++cell) {
        const QString url = cellUrl(model, cell);
        if (url != QStringLiteral("image://map/") + QString::number(cellKey(model, cell))
            || cellKey(model, cell) == 0 || model.requestImage(url.mid(12), nullptr).isNull())
            return false;
    }
    return true;
}

// The signals and change notices of the model, in the order they came.
struct SignalLog
{
    // The lambdas capture this, so the log has to stay where it was built; its QObject member
    // already forbids copying it.
    explicit SignalLog(MapAreaModel &model)
    {
        QObject::connect(&model, &MapAreaModel::layerChanged, &context,
                         [this] { entries << QStringLiteral("layer"); });
        QObject::connect(&model, &MapAreaModel::boundsChanged, &context,
                         [this] { entries << QStringLiteral("bounds"); });
        QObject::connect(&model, &MapAreaModel::centerPosChanged, &context,
                         [this] { entries << QStringLiteral("center"); });
        QObject::connect(&model, &MapAreaModel::gotFirstTile, &context,
                         [this] { entries << QStringLiteral("first"); });
        // A notice for one cell is logged as "cell", a range with its rows, such as "all 20-24". A
        // test can thus tell five separate notices from one that covers five cells.
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &context,
            [this](const QModelIndex &from, const QModelIndex &to) {
                entries << (from == to ? QStringLiteral("cell")
                                       : QStringLiteral("all %1-%2").arg(from.row()).arg(to.row()));
            });
    }

    QStringList entries;
    // Receiver of the connections. It is declared after the entries and so destroyed before them,
    // which cuts the connections while the list still exists. Tests hang further connections on it
    // to log into the same order.
    QObject context;
};

// cs2cs's WGS84 degrees (latitude, longitude) of grid points (easting, northing).
QList<QPointF> degreesByCs2cs(int epsg, const QList<QPoint> &points)
{
    // Nine decimals are a hundred times finer than the 1e-7 degrees the caller allows, so the
    // printed reference adds no error that counts.
    QStringList arguments = { QStringLiteral("-f"), QStringLiteral("%.9f") };
    arguments += QString::fromLatin1(projectionDefinition(epsg)).split(QLatin1Char(' '));
    arguments += QStringLiteral("+to +proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs")
                     .split(QLatin1Char(' '));
    QProcess process;
    process.start(QStringLiteral("cs2cs"), arguments);
    for (const QPoint &point : points)
        process.write(QStringLiteral("%1 %2\n").arg(point.x()).arg(point.y()).toLatin1());
    // cs2cs reads points until its input ends. Without closing the channel it would keep waiting,
    // and waitForFinished() would run into its timeout.
    process.closeWriteChannel();
    // The result is not checked here: if cs2cs is missing or fails, too few lines come out and the
    // caller's size comparison fails.
    process.waitForFinished();
    QList<QPointF> degrees;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        // cs2cs prints longitude first, so the values are swapped to put latitude in x. The empty
        // piece after the last newline splits into a single value and is skipped by the size
        // check.
        const QList<QByteArray> values = line.simplified().split(' ');
        if (values.size() >= 2)
            degrees.append(QPointF(values.at(1).toDouble(), values.at(0).toDouble()));
    }
    return degrees;
}

// The cells of the layer's tile grid in the GetMap requests for the layer among the paths.
QList<QPoint> cellsOf(const Layer &layer, const QList<QByteArray> &paths)
{
    // Captures the west, south and east edges of the box. The north edge is not read, so the
    // height of a box is not checked.
    static const QRegularExpression box(QStringLiteral("BBOX=([-0-9.]+),([-0-9.]+),([-0-9.]+),"));
    const double w = layer.tileWidth();
    QList<QPoint> cells;
    for (const QByteArray &path : paths) {
        const QString text = QString::fromLatin1(path);
        const QRegularExpressionMatch match = box.match(text);
        // The closing '&' makes the layer name match in full, so a layer whose name merely begins
        // the same way is not counted.
        if (!text.contains(QStringLiteral("LAYERS=") + layer.name() + QLatin1Char('&'))
            || !match.hasMatch())
            continue;
        // Edges become tile counts from the layer's south-west corner. At w = 1000, a box starting
        // 2000 m east of minx has column 2 and an east edge at 3, so east - column is 1 as it
        // should be for one tile.
        const double column = (match.captured(1).toDouble() - layer.minx()) / w;
        const double row = (match.captured(2).toDouble() - layer.miny()) / w;
        const double east = (match.captured(3).toDouble() - layer.minx()) / w;
        // A box off the grid stands for itself, so that the comparison shows it.
        if (std::abs(column - std::round(column)) > 1e-6 || std::abs(row - std::round(row)) > 1e-6
            || std::abs(east - column - 1) > 1e-6)
            cells.append(QPoint(-1000000, -1000000));
        else
            cells.append(QPoint(int(std::round(column)), int(std::round(row))));
    }
    return cells;
}

// The demo map's steps, widest first; none divides the fixture's 100 km, so the east and north
// bounds cut a column and a row of tiles at every step.
const QList<double> StepWidths = { 102400, 51200, 25600, 12800, 6400, 3200, 1600 };

// The cell of the layer's grid that holds a projected point.
QPoint cellOf(const Layer &layer, const ProjectedPoint &point)
{
    // Columns count east and rows count north from the layer's lower left corner. floor() keeps
    // points outside apart: 10 m west of the layer at w = 1000 gives -0.01 and cell -1, where
    // plain truncation would give 0. The added 1e-9 lifts a point on a cell's edge that the
    // division left a hair too low.
    const double w = layer.tileWidth();
    return QPoint(int(std::floor((point.easting - layer.minx()) / w + 1e-9)),
                  int(std::floor((point.northing - layer.miny()) / w + 1e-9)));
}

} // namespace

// QtTest runs the private slots in the order declared and feeds each test the rows of the slot
// with the same name plus _data. A new test has to be declared here to run, with its _data slot
// spelled to match.
class TestMapAreaModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void gridSizes_data();
    void gridSizes();
    void withoutMap_data();
    void withoutMap();
    void pixelConversions_data();
    void pixelConversions();
    void textRoundTrip_data();
    void textRoundTrip();
    void texts_data();
    void texts();
    void gridTexts_data();
    void gridTexts();
    void wholeTilePanMovesCells_data();
    void wholeTilePanMovesCells();
    void recentre_data();
    void recentre();
    void zoom_data();
    void zoom();
    void pendingZoomGivesWay_data();
    void pendingZoomGivesWay();
    void keyAnsweredTwice();
    void jumpShowsCentreFirst();
    void screenTilesGoFirst_data();
    void screenTilesGoFirst();
    void orientation();
    void newMapEndsZoom();
    void newMapKeepsScale_data();
    void newMapKeepsScale();
    void fillsFromWmsThenDatabase();
    void qmlReadsEveryCell();
    void requestsTheLayersTilesAtItsEdges_data();
    void requestsTheLayersTilesAtItsEdges();

private:
    // One server for the whole run, started in initTestCase(). Its list of request paths outlives
    // a test, so a test that compares paths calls newPaths() first to discard what earlier rows
    // left.
    FixedPngServer m_pngServer;
};

// Runs once before the tests. The scene graph backend has to be chosen before the first
// QQuickWindow exists, hence here and not in the test that opens one. If the server does not
// start, the failed check keeps QtTest from running the test functions.
void TestMapAreaModel::initTestCase()
{
    // Headless machines have no OpenGL.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QVERIFY(m_pngServer.start(QStringLiteral(ZORVI_FIXED_PNG_SERVER), pngTile(qRgb(7, 8, 9))));
}

void TestMapAreaModel::gridSizes_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<QList<int>>("expected"); // rows, cols, window rows, window cols

    QTest::newRow("3 x 3") << 3 << 3 << QList<int> { 3, 3, 3, 3 };
    // Both sizes come out as 5, although 13 is odd: an unsuitable pair falls back as a whole.
    // Rounding 4 alone would have left 13 columns.
    QTest::newRow("odd sizes only") << 4 << 13 << QList<int> { 5, 5, 3, 3 };
    QTest::newRow("7 x 9") << 7 << 9 << QList<int> { 7, 9, 5, 5 };
    // The window is not simply the grid less one tile on each side: 11 columns give 7, while 11
    // rows give 9.
    QTest::newRow("11 x 11") << 11 << 11 << QList<int> { 11, 11, 9, 7 };
}

void TestMapAreaModel::gridSizes()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(QList<int>, expected);

    GridFixture fixture;
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, rows, cols, -1);
    // The extra parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    QCOMPARE((QList<int> { model.rowsCount(), model.colsCount(), model.visibleRows(),
                           model.visibleCols() }),
             expected);
    QCOMPARE(model.rowCount(), expected[0] * expected[1]);
}

void TestMapAreaModel::withoutMap_data()
{
    QTest::addColumn<QString>("mapName");

    // A null name, unlike an empty one, tells the test to leave applyMap() out altogether.
    QTest::newRow("never applied") << QString();
    QTest::newRow("unknown map") << QStringLiteral("nothing");
    QTest::newRow("map without layers") << QStringLiteral("empty");
}

// No map, or a map without a layer, is "no map" everywhere: no NaN, no division by zero.
void TestMapAreaModel::withoutMap()
{
    QFETCH(QString, mapName);

    GridFixture fixture;
    // A base map that has a name but no layers. It is added in all three rows, but only the last
    // one applies it.
    auto *empty = new Map;
    empty->setName(QStringLiteral("empty"));
    empty->setType(QStringLiteral("baseMap"));
    fixture.addMap(empty);
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Watches centerPosChanged alone. The setters called further down would each move the centre
    // of a real map, and the count must still be 0 after them.
    QSignalSpy anything(&model, &MapAreaModel::centerPosChanged);
    if (!mapName.isNull())
        model.applyMap(60.2, 24.9, mapName, QString(), 0.0);

    QCOMPARE(model.map(), nullptr);
    QCOMPARE(model.getCurrentLayer(), nullptr);
    QCOMPARE(model.getPixelWidth(), 0.0);
    QVERIFY(model.showLandmarks());
    QVERIFY(!model.canZoomIn());
    // A zoom call returns the factor the view changes by, so 1.0 says that nothing was zoomed,
    // whether or not a pixel position is given.
    QCOMPARE(model.zoomIn(-1, -1, false), 1.0);
    QCOMPARE(model.zoomOut(10, 10, true), 1.0);
    // No zoom is waiting here. The call has to return without effect, because the view may end an
    // animation that never had a zoom behind it.
    model.finishZoom();
    QCOMPARE(model.scaleString(), QStringLiteral("-1.0"));
    QCOMPARE(model.layerName(), QStringLiteral("no layer"));
    QCOMPARE(model.layerTitle(), QStringLiteral("no layer"));
    QCOMPARE(model.mapName(), QString());
    QVERIFY(model.layersWidthsAndScales().isEmpty());
    QCOMPARE(model.toCoordinate(10, 10), QPoint());
    QCOMPARE(model.toLatLonCoordinate(10, 10), QPointF());
    // Pixel (0, 0) is a valid answer, so "no pixel" is (-1, -1). The conversions towards
    // coordinates above return null points instead.
    QCOMPARE(model.toPixelCoordinate(400000, 6700000), QPoint(-1, -1));
    QCOMPARE(model.geoCoordinateToPixelCoordinate(GeoCoordinate(60.2, 24.9)), QPoint(-1, -1));
    QVERIFY(!model.latLonInsideBounds(60.2, 24.9));
    QCOMPARE(model.distance(0, 0, 100, 100), 0.0);
    QCOMPARE(model.stringToLatLon(QStringLiteral("N 6700000, E 400000")), QPointF());
    // These four calls have no result to compare. They must return without touching a missing
    // layer and without announcing a centre, which the count below confirms.
    model.setCenterToLatLon(60.2, 24.9);
    model.setCenterToGeoCoordinate(GeoCoordinate(60.2, 24.9), 100, 90);
    model.setCenterToPixelPos(10, 10);
    model.portraitMode(true);
    QCOMPARE(anything.count(), 0);
    QCOMPARE(model.rowsCount(), 5);
    QCOMPARE(model.data(model.index(3), MapAreaModel::ImageUrlRole), QVariant(QString()));

    QSize size;
    // Key "0" is the key of a cell without a tile and still yields an image of full tile size, so
    // the size reported through the pointer has to be filled in as well.
    const QImage blank = model.requestImage(QStringLiteral("0"), &size);
    QCOMPARE(size, QSize(256, 256));
    // A cell without a tile shows the map's background, never a black square.
    QCOMPARE(blank.size(), QSize(256, 256));
    // Checked besides the pixels because the view can let the background through only if the image
    // format carries alpha.
    QVERIFY(blank.hasAlphaChannel());
    QCOMPARE(blank.pixel(0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(blank.pixel(255, 255), qRgba(0, 0, 0, 0));
    // Text that is not purely a number is no key and gives a null image, not the blank tile.
    QVERIFY(model.requestImage(QStringLiteral("12345/x"), &size).isNull());
}

void TestMapAreaModel::pixelConversions_data()
{
    QTest::addColumn<int>("epsg");
    QTest::addColumn<double>("width");

    QTest::newRow("ETRS-TM35FIN, 1 km tiles") << int(Epsg::EtrsTm35Fin) << 1000.0;
    QTest::newRow("SWEREF99 TM, 2 km tiles") << int(Epsg::Sweref99Tm) << 2000.0;
    QTest::newRow("ETRS-TM33, 4 km tiles") << int(Epsg::EtrsTm33) << 4000.0;
    QTest::newRow("UTM 32N, 8 km tiles") << int(Epsg::Utm32N) << 8000.0;
    QTest::newRow("UTM 35N, 512 m tiles") << int(Epsg::Utm35N) << 512.0;
    QTest::newRow("spherical Mercator, 1.5 km tiles") << int(Epsg::SphericalMercator) << 1500.0;
}

// Grid pixel -> grid -> WGS84 and back, the corners of the announced view, and the degrees
// against PROJ's own cs2cs.
void TestMapAreaModel::pixelConversions()
{
    QFETCH(int, epsg);
    QFETCH(double, width);

    GridFixture fixture;
    fixture.addMap(BaseMap, epsg, { { width } });
    // 5 rows by 7 columns make a grid of 1792 x 1280 pixels. Unequal sides expose a mix-up of rows
    // and columns that a square grid would hide.
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 7, -1);
    // Connected before the map is applied, since offline the view is announced during that call.
    QSignalSpy bounds(&model, &MapAreaModel::boundsChanged);
    applyBase(model, epsg, width);
    QCOMPARE(bounds.count(), 1);
    QCOMPARE(model.getPixelWidth(), width / Pixel);

    // The top left pixel, one near it, the middle of the grid (7 * 256 / 2, 5 * 256 / 2), then
    // points in the last column (1791) and the last row (1279).
    const QList<QPoint> pixels = { { 0, 0 }, { 3, 5 }, { 896, 640 }, { 1791, 1 }, { 200, 1279 } };
    QList<QPoint> grid;
    for (const QPoint &pixel : pixels) {
        // This result has longitude in x and latitude in y, so the arguments are swapped on the
        // way back. northEastToLatLon() below has them the other way round, like the cs2cs
        // reference.
        const QPointF lonLat = model.toLatLonCoordinate(pixel.x(), pixel.y());
        QCOMPARE(model.latLonToPixelCoordinate(lonLat.y(), lonLat.x()), pixel);
        // Grid coordinates are whole metres, and rounding to them must not change the pixel. The
        // finest row has 512 / 256 = 2 m per pixel, which leaves room for it.
        const QPoint point = model.toCoordinate(pixel.x(), pixel.y());
        QCOMPARE(model.toPixelCoordinate(point.x(), point.y()), pixel);
        grid.append(point);
    }
    const QList<QPointF> reference = degreesByCs2cs(epsg, grid);
    // Also stops the test when cs2cs gave no answer, before the loop indexes the reference.
    QCOMPARE(reference.size(), pixels.size());
    for (int i = 0; i < pixels.size(); ++i) {
        const QPointF ours = model.northEastToLatLon(grid[i].x(), grid[i].y());
        // 1e-7 degrees of latitude is about one centimetre on the ground.
        QVERIFY2(qAbs(ours.x() - reference[i].x()) < 1e-7
                     && qAbs(ours.y() - reference[i].y()) < 1e-7,
                 qPrintable(QStringLiteral("pixel %1,%2").arg(pixels[i].x()).arg(pixels[i].y())));
    }

    // The signal carries the top left and bottom right corners of the whole grid, not of the part
    // on screen.
    const auto topLeft = bounds.first().at(0).value<GeoCoordinate>();
    const auto bottomRight = bounds.first().at(1).value<GeoCoordinate>();
    QCOMPARE(model.geoCoordinateToPixelCoordinate(topLeft), QPoint(0, 0));
    // The bottom right corner is the outer edge, one past the last pixel: (1792, 1280), where the
    // last pixel is (1791, 1279).
    QCOMPARE(model.geoCoordinateToPixelCoordinate(bottomRight), QPoint(7 * Pixel, 5 * Pixel));
    const QPointF centre = model.toLatLonCoordinate(896, 640);
    QVERIFY(model.latLonInsideBounds(centre.y(), centre.x()));
    // The corner of the announced view itself counts as outside; a point in the middle counts as
    // inside.
    QVERIFY(!model.latLonInsideBounds(topLeft.latitude(), topLeft.longitude()));
}

void TestMapAreaModel::textRoundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");

    // Here x holds the latitude and y the longitude. The last entry has minutes below ten in both,
    // 5.08560 being 5° 05.136', to cover the padded digit.
    const QList<QPair<const char *, QPointF>> quadrants = {
        { "north-east", { 60.16987, 24.93846 } },      { "south-east", { -33.86882, 151.20929 } },
        { "south-west", { -60.17500, -5.12500 } },     { "north-west", { 40.71278, -74.00601 } },
        { "one-digit minutes", { 5.08560, 7.12500 } },
    };
    // Seven formats with five places each give 35 rows. The names are passed as text, just as
    // latLonToString() takes them.
    for (const char *format : { "EPSG", "Degrees", "DegreesWithHemisphere", "DegreesMinutes",
                                "DegreesMinutesWithHemisphere", "DegreesMinutesSeconds",
                                "DegreesMinutesSecondsWithHemisphere" }) {
        for (const auto &quadrant : quadrants) {
            QTest::addRow("%s, %s", format, quadrant.first)
                << QString::fromLatin1(format) << quadrant.second.x() << quadrant.second.y();
        }
    }
}

// A grid point reads as a place only inside its grid's zone, where the inverse projection does
// not wrap round the earth.
void TestMapAreaModel::gridTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("place");

    // The two failing rows change one number each, so a check that looks at northing alone or
    // easting alone does not pass both.
    QTest::newRow("inside") << QStringLiteral("N 6700000, E 400000") << true;
    QTest::newRow("northing beyond the grid") << QStringLiteral("N 99999999, E 400000") << false;
    QTest::newRow("easting beyond the grid") << QStringLiteral("N 6700000, E 99999999") << false;
}

void TestMapAreaModel::gridTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, place);

    ShownMap shown(Epsg::EtrsTm35Fin, 1000);
    const QPointF read = shown.model.stringToLatLon(text);
    // A null point is the answer for text that is no place. It equals latitude 0, longitude 0, so
    // that place could not serve as a row here.
    QCOMPARE(read != QPointF(), place);
    // Projects the result back and allows one centimetre, which catches a result that is a place
    // but the wrong one.
    if (place) {
        const ProjectedPoint back
            = GeoCoordinate(read.x(), read.y()).toProjected(Epsg::EtrsTm35Fin);
        QVERIFY(qAbs(back.northing - 6700000) < 0.01 && qAbs(back.easting - 400000) < 0.01);
    }
}

// What the view writes it reads back, in every format and quadrant (EPSG in a grid that
// covers them all).
void TestMapAreaModel::textRoundTrip()
{
    QFETCH(QString, format);
    QFETCH(double, latitude);
    QFETCH(double, longitude);

    // The format "EPSG" writes numbers in the grid of the shown map, so that grid must reach all
    // five places, south and west included.
    ShownMap shown(Epsg::SphericalMercator, 1000);
    const QString text = shown.model.latLonToString(latitude, longitude, format);
    const QPointF read = shown.model.stringToLatLon(text);
    // The tolerance covers the coarsest text: seconds are written with one decimal, and 0.1" is
    // about 2.8e-5 degrees.
    QVERIFY2(qAbs(read.x() - latitude) < 3e-5 && qAbs(read.y() - longitude) < 3e-5,
             qPrintable(text + QStringLiteral(" read as %1, %2").arg(read.x()).arg(read.y())));
}

void TestMapAreaModel::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPointF>("expected");

    // The constructor takes easting before northing, while the text below names N first: N -1000
    // and E -2000 are the same point.
    const GeoCoordinate negativeGrid(-2000, -1000, Epsg::SphericalMercator);
    QTest::newRow("negative grid numbers as written")
        << QStringLiteral("N -1000, E -2000")
        << QPointF(negativeGrid.latitude(), negativeGrid.longitude());
    // The minutes add to the size of the number, not to its value: -(60 + 10.5 / 60) = -60.175.
    // Adding them with their own sign would give -59.825.
    QTest::newRow("minutes take the sign of the degrees")
        << QStringLiteral("-60° 10.500', -5° 07.500'") << QPointF(-60.175, -5.125);
    // 60 + 10 / 60 + 30 / 3600 = 60.175 and 5 + 7 / 60 + 30 / 3600 = 5.125, both turned negative
    // by their letters.
    QTest::newRow("southern seconds")
        << QStringLiteral("60° 10' 30.0\" S, 5° 07' 30.0\" W") << QPointF(-60.175, -5.125);
    QTest::newRow("decimal degrees with hemisphere")
        << QStringLiteral("33.50000° S, 151.25000° E") << QPointF(-33.5, 151.25);
    // Parts may be separated by a comma without a space.
    QTest::newRow("plain decimal degrees")
        << QStringLiteral("60.25,-24.75") << QPointF(60.25, -24.75);
    QTest::newRow("two short numbers") << QStringLiteral("60,24") << QPointF();
    QTest::newRow("three parts") << QStringLiteral("60.00000°, 24.00000°, 1.00000°") << QPointF();
    QTest::newRow("not a number") << QStringLiteral("N abcde, E 400000") << QPointF();
    // A sign and a hemisphere letter could cancel or repeat each other, so text with both on one
    // number is refused as a whole.
    QTest::newRow("minus and a southern letter")
        << QStringLiteral("-60.17500° S, 5.12500° E") << QPointF();
    QTest::newRow("longitude letter on the latitude")
        << QStringLiteral("60.17500° E, 5.12500° N") << QPointF();
    QTest::newRow("latitude beyond the pole")
        << QStringLiteral("95.00000°, 24.00000°") << QPointF();
    // Minutes must stay below 60; the value is refused, not carried over to 61 degrees.
    QTest::newRow("sixty minutes") << QStringLiteral("60° 60.000', 24° 00.000'") << QPointF();
}

void TestMapAreaModel::texts()
{
    QFETCH(QString, text);
    QFETCH(QPointF, expected);

    ShownMap shown(Epsg::SphericalMercator, 1000);
    MapAreaModel &model = shown.model;
    const QPointF read = model.stringToLatLon(text);
    QVERIFY2(
        qAbs(read.x() - expected.x()) < 1e-9 && qAbs(read.y() - expected.y()) < 1e-9,
        qPrintable(QStringLiteral("%1, %2").arg(read.x(), 0, 'f', 9).arg(read.y(), 0, 'f', 9)));

    // The writer pads one-digit minutes, and takes unknown names for the seconds format.
    QCOMPARE(model.latLonToString(60 + 5.123 / 60, 24 + 7.5 / 60, QStringLiteral("DegreesMinutes")),
             QStringLiteral("60° 05.123', 24° 07.500'"));
    // Format names are case sensitive: the lower-case spelling is unknown and so gives seconds
    // with hemisphere letters.
    QCOMPARE(model.latLonToString(60.5, 24.25, QStringLiteral("degreesminutes")),
             QStringLiteral("60° 30' 00.0\" N, 24° 15' 00.0\" E"));
}

void TestMapAreaModel::wholeTilePanMovesCells_data()
{
    QTest::addColumn<QPoint>("tiles"); // east, south
    QTest::addColumn<QString>("cells");

    // Cells are numbered row by row, so the five cells of a new column are 5 apart and are
    // announced one by one.
    const QString column = QStringLiteral("cell, cell, cell, cell, cell");
    QTest::newRow("one east") << QPoint(1, 0) << column;
    QTest::newRow("one west") << QPoint(-1, 0) << column;
    // A new bottom row is cells 20 to 24, which follow each other and so go out as one range.
    QTest::newRow("one south") << QPoint(0, 1) << QStringLiteral("all 20-24");
    QTest::newRow("two north") << QPoint(0, -2) << QStringLiteral("all 0-9");
    // The new cells are 4, 9, 14 and 19 in the right column and 20 to 24 in the bottom row. Cell
    // 19 touches 20, so it joins that range and three single notices remain.
    QTest::newRow("south-east") << QPoint(1, 1) << QStringLiteral("cell, cell, cell, all 19-24");
}

// A pan over cached tiles by whole tiles moves the cells that stay on screen and announces only
// those that come in: bounds, the move, the new cells, centre and first tile. Every cell then
// shows the tile of a fresh grid at the new centre, also in a QML grid of the cells.
void TestMapAreaModel::wholeTilePanMovesCells()
{
    QFETCH(QPoint, tiles);
    QFETCH(QString, cells);

    ShownMap shown(Epsg::EtrsTm35Fin, 1000);
    GridFixture &fixture = shown.fixture;
    MapAreaModel &model = shown.model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Nine rows and seven columns hold every target of the rows above: two tiles north needs 5 + 2
    // * 2 rows, one tile east or west 5 + 2 * 1 columns. A tile missing here would make the pan
    // wait for it and change the logged order.
    fixture.cacheTiles(model.getCurrentLayer(), model.center(), 9, 7);
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("mapAreaModel"), &model);
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.15\n"
                      "Grid {\n"
                      "    columns: 5\n"
                      "    Repeater {\n"
                      "        model: mapAreaModel\n"
                      "        Item { width: 256; height: 256; property string url: imageUrl }\n"
                      "    }\n"
                      "}\n",
                      QUrl());
    QQuickWindow window;
    // The pointer owns the item and, declared after the window and the engine, is destroyed before
    // both.
    std::unique_ptr<QQuickItem> grid(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(grid, qPrintable(component.errorString()));
    // Sets the visual parent only; ownership stays with the pointer above.
    grid->setParentItem(window.contentItem());
    window.show();

    SignalLog log(model);
    // Uses the log's own context and list, so that the move is placed in order among the other
    // signals.
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &log.context,
                     [&log] { log.entries << QStringLiteral("move"); });
    // Receivers may call back into the model, also its locking conversions.
    QPoint corner(-1, -1);
    // The start value (-1, -1) shows whether this ran at all. A result of (0, 0) says that both
    // conversions already work with one and the same grid while the signal is sent. Emitting under
    // the lock those conversions take would hang here.
    connect(&model, &MapAreaModel::boundsChanged, this, [&] {
        corner
            = model.toPixelCoordinate(model.toCoordinate(0, 0).x(), model.toCoordinate(0, 0).y());
    });
    // Starts from the pixel of the current centre, wherever it lies in its tile, and adds whole
    // tiles, so the centre keeps its place within a tile.
    const QPoint centre = model.geoCoordinateToPixelCoordinate(model.center());
    model.setCenterToPixelPos(centre.x() + tiles.x() * Pixel, centre.y() + tiles.y() * Pixel);

    QCOMPARE(log.entries.join(QStringLiteral(", ")),
             QStringLiteral("bounds, move, %1, center, first").arg(cells));
    QCOMPARE(corner, QPoint(0, 0));
    // The offset is in pixels, positive to the east and south: one tile south-east is (256, 256).
    QCOMPARE(model.gridOffset(), tiles * Pixel);
    QStringList freshUrls;
    // tilesForView() lists the tiles in the order of the cells, so the urls can be compared
    // position by position.
    for (const MapTile &tile : MapTile::tilesForView(model.getCurrentLayer(), model.center(), 5, 5))
        freshUrls.append(QStringLiteral("image://map/") + QString::number(tile.hash()));
    QStringList modelUrls;
    for (int cell = 0; cell < model.rowCount(); ++cell)
        modelUrls.append(cellUrl(model, cell));
    QCOMPARE(modelUrls, freshUrls);
    QVERIFY(allCellsFilled(model));
    // Sorts the items by where they stand, not by their order as children: x = 256, y = 512 is
    // index 2 * 5 + 1 = 11. The Repeater is a child of the grid too; it has no url property and is
    // left out.
    const auto shownUrls = [&grid] {
        QVector<QString> urls(25);
        for (const QQuickItem *cell : grid->childItems()) {
            const int index = int(cell->y()) / Pixel * 5 + int(cell->x()) / Pixel;
            if (cell->property("url").isValid() && index >= 0 && index < 25)
                urls[index] = cell->property("url").toString();
        }
        return urls.toList();
    };
    // The Grid places its items again only when the event loop gets to it, hence the wait.
    QTRY_COMPARE(shownUrls(), freshUrls);
    // Served from the cache as the cached image itself, nothing decoded or copied.
    const uint key = cellKey(model, 12);
    // Shared copies of a QImage have the same cacheKey(), while a detached or newly decoded one
    // has another, so equal keys prove that the pixels were not copied.
    QCOMPARE(model.requestImage(QString::number(key), nullptr).cacheKey(),
             fixture.tileManager.cachedImage(key).cacheKey());
}

void TestMapAreaModel::recentre_data()
{
    QTest::addColumn<bool>("validCoordinate");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QPoint>("gridOffset"); // (-1, -1): no rebuild

    // Offsets are in pixels and directions in degrees clockwise from north: 90 moves the grid by
    // +x, 180 by +y, and 0 with two tiles by -512 in y.
    QTest::newRow("centre") << true << 0 << 0 << QPoint(0, 0);
    QTest::newRow("one tile east") << true << Pixel << 90 << QPoint(Pixel, 0);
    QTest::newRow("one tile south") << true << Pixel << 180 << QPoint(0, Pixel);
    QTest::newRow("two tiles north") << true << 2 * Pixel << 0 << QPoint(0, -2 * Pixel);
    // Direction -1 means that none is known. With an offset there is nowhere to shift to and the
    // view stays; without one, as in the next row, the direction does not matter and the view is
    // centred.
    QTest::newRow("no direction") << true << Pixel << -1 << QPoint(-1, -1);
    QTest::newRow("no direction, no offset") << true << 0 << -1 << QPoint(0, 0);
    QTest::newRow("invalid coordinate with offset") << false << Pixel << 90 << QPoint(-1, -1);
    QTest::newRow("invalid coordinate") << false << 0 << 0 << QPoint(-1, -1);
}

void TestMapAreaModel::recentre()
{
    QFETCH(bool, validCoordinate);
    QFETCH(int, offset);
    QFETCH(int, direction);
    QFETCH(QPoint, gridOffset);

    ShownMap shown(Epsg::EtrsTm35Fin, 1000);
    MapAreaModel &model = shown.model;
    QSignalSpy bounds(&model, &MapAreaModel::boundsChanged);

    const GeoCoordinate coord = validCoordinate ? model.center() : GeoCoordinate();
    model.setCenterToGeoCoordinate(coord, offset, direction);
    // The marker (-1, -1) stands for no signal at all. In the other rows one call announces the
    // view exactly once, even where the offset is (0, 0).
    QCOMPARE(bounds.count(), gridOffset == QPoint(-1, -1) ? 0 : 1);
    if (!bounds.isEmpty())
        QCOMPARE(model.gridOffset(), gridOffset);
}

// Where the tiles of the zoomed step can come from. Nowhere leaves WMS off, while FailingWms turns
// it on without a server, so that requests are made and fail.
enum class Source { Memory, Database, SlowWms, Nowhere, FailingWms };
// Lets QtTest store the enum in a data column and fetch it again.
Q_DECLARE_METATYPE(Source)

void TestMapAreaModel::zoom_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<bool>("otherLayer");

    const QList<QPair<const char *, Source>> sources = {
        { "memory", Source::Memory },          { "database", Source::Database },
        { "slow WMS", Source::SlowWms },       { "nowhere, offline", Source::Nowhere },
        { "failing WMS", Source::FailingWms },
    };
    for (const auto &source : sources) {
        QTest::addRow("%s, same layer", source.first) << source.second << false;
        QTest::addRow("%s, other layer", source.first) << source.second << true;
    }
}

// Every zoom ends with its layer shown and, where the tiles exist, every cell filled; a zoom
// whose tiles never come does not hold up the map.
void TestMapAreaModel::zoom()
{
    QFETCH(Source, source);
    QFETCH(bool, otherLayer);

    // An empty url is used for the other sources; for FailingWms this is what makes the downloads
    // fail.
    const QUrl server = source == Source::SlowWms ? wmsTestServerUrl() : QUrl();
    if (source == Source::SlowWms && server.isEmpty())
        QFAIL("The WMS test server is not running (see tests/wmsserver/README.md).");
    GridFixture fixture(server);
    // Two layers with two steps each. Zooming in from 8000 stays in the first layer and from 4000
    // goes on to 2000 in the second, which is what the otherLayer rows need.
    Map *map = fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 8000, 4000 }, { 2000, 1000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    applyBase(model, Epsg::EtrsTm35Fin, otherLayer ? 4000 : 8000);

    // Zooms the map without the model to learn the target layer and width. The width is read and
    // the tiles are stored before zooming out again, because within one layer the same object goes
    // back to its wider step.
    map->zoomIn();
    const Layer *target = map->currentLayer();
    const double targetWidth = target->tileWidth();
    if (source == Source::Memory)
        fixture.cacheTiles(target, model.center(), 5, 5);
    if (source == Source::Database)
        fixture.storeTiles(target, model.center(), 5, 5);
    map->zoomOut();
    // Turned on after the first map was applied, so that the server is asked for nothing but what
    // the zoom needs.
    if (source == Source::SlowWms || source == Source::FailingWms)
        fixture.tileManager.enableWMS();

    QSignalSpy layers(&model, &MapAreaModel::layerChanged);
    // Receivers may call the locking conversions on every road that announces the view.
    connect(&model, &MapAreaModel::boundsChanged, this, [&] { model.toCoordinate(0, 0); });
    connect(&model, &QAbstractItemModel::dataChanged, this, [&] { model.toCoordinate(0, 0); });
    const double shownWidth = model.getPixelWidth();
    const QPoint centrePixel = model.geoCoordinateToPixelCoordinate(model.center());
    // The factor is known at once, 8000 / 4000 or 4000 / 2000, although the new step is not shown
    // yet, so that the view can animate by it.
    QCOMPARE(model.zoomIn(-1, -1, false), 2.0);
    // Until the zoom is shown, the conversions stay with the grid on screen.
    QCOMPARE(model.getPixelWidth(), shownWidth);
    QCOMPARE(model.geoCoordinateToPixelCoordinate(model.center()), centrePixel);
    model.finishZoom();
    // Offline nothing more will come: the zoom is shown at once.
    if (source == Source::Memory || source == Source::Database || source == Source::Nowhere)
        QCOMPARE(model.getPixelWidth(), targetWidth / Pixel);
    // With WMS on, the switch comes with the first answers or failures, so it may take a while.
    // For the other sources this passes immediately.
    QTRY_COMPARE_WITH_TIMEOUT(model.getPixelWidth(), targetWidth / Pixel, 60000);
    // Once shown, the view stays where it is: the re-request only fills the cells.
    QSignalSpy centres(&model, &MapAreaModel::centerPosChanged);
    // Exactly one announcement, however many tiles arrived, carrying metres per pixel: 4000 / 256
    // = 15.625.
    QCOMPARE(layers.count(), 1);
    QCOMPARE(layers.first().first().toDouble(), targetWidth / Pixel);
    QCOMPARE(model.getCurrentLayer(), target);

    if (source == Source::Nowhere || source == Source::FailingWms) {
        // No image will come for these sources, so the check is that the map can still be moved by
        // a tile and shows the new offset.
        const QPoint centre = model.geoCoordinateToPixelCoordinate(model.center());
        model.setCenterToPixelPos(centre.x() + Pixel, centre.y());
        QCOMPARE(model.gridOffset(), QPoint(Pixel, 0));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(allCellsFilled(model), 60000);
    // The spy was made after the zoom was shown, so anything it counts would be the view jumping
    // while its cells fill.
    QCOMPARE(centres.count(), 0);
}

void TestMapAreaModel::pendingZoomGivesWay_data()
{
    QTest::addColumn<bool>("notifyFound");
    QTest::addColumn<bool>("panBeforeFinish");
    QTest::addColumn<bool>("panAfterFinish");

    // With notifyFound the test leaves finishZoom() out: the model has to bring such a zoom to its
    // end without that call.
    QTest::newRow("pan during the animation") << false << true << false;
    QTest::newRow("pan after the animation") << false << false << true;
    QTest::newRow("announced zoom, no animation") << true << false << false;
    QTest::newRow("announced zoom, then a pan") << true << false << true;
}

// While every download fails, a zoom whose tiles never come is still shown, around the centre
// the view moved to meanwhile, with every cell asked for.
void TestMapAreaModel::pendingZoomGivesWay()
{
    QFETCH(bool, notifyFound);
    QFETCH(bool, panBeforeFinish);
    QFETCH(bool, panAfterFinish);

    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 8000, 4000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1);
    applyBase(model, Epsg::EtrsTm35Fin, 8000);
    // Enabled after the map was applied. The fixture has no server, so each download from here on
    // fails.
    fixture.tileManager.enableWMS();
    // Taken before the zoom, at the old scale, which the conversions keep until the zoom is shown.
    const QPoint middle = model.geoCoordinateToPixelCoordinate(model.center());
    // Two tiles of the old scale: out of the zoomed grid.
    const auto pan = [&] { model.setCenterToPixelPos(middle.x() + 2 * Pixel, middle.y()); };

    model.zoomIn(-1, -1, notifyFound);
    if (panBeforeFinish)
        pan();
    if (!notifyFound)
        model.finishZoom();
    if (panAfterFinish)
        pan();
    // Read after the pans and compared after the switch, to show that the zoom did not go back to
    // where it began.
    const GeoCoordinate centre = model.center();
    QTRY_COMPARE_WITH_TIMEOUT(model.getPixelWidth(), 4000.0 / Pixel, 30000);
    QVERIFY(model.latLonInsideBounds(centre.latitude(), centre.longitude()));
    // A key says that the cell has a tile assigned, not that the image came; images cannot come
    // here.
    QTRY_VERIFY_WITH_TIMEOUT(cellKey(model, 0) != 0, 30000);
    for (int cell = 0; cell < model.rowCount(); ++cell)
        QVERIFY(cellKey(model, cell) != 0);
}

// Two lookups of the same keys before the first answer: the second answers fill nothing twice
// and leave no cell blank.
void TestMapAreaModel::keyAnsweredTwice()
{
    GridFixture fixture;
    Map *map = fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 8000, 4000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1);
    applyBase(model, Epsg::EtrsTm35Fin, 8000);
    // Zooms the map in just to store the tiles of the 4000 m step, then back, so that the model
    // makes the same zoom itself.
    map->zoomIn();
    fixture.storeTiles(map->currentLayer(), model.center(), 5, 5);
    map->zoomOut();

    QSignalSpy tiles(&fixture.tileManager, &MapTileManager::tileArrived);
    // Holds back the answers, so the lookups of the zoom and those of the second request are both
    // waiting before any is answered.
    fixture.pauseDatabase();
    model.zoomIn(-1, -1, false);
    model.finishZoom();
    // Called by name through the meta object; model and test share a thread, so it runs before
    // this line returns.
    QVERIFY(QMetaObject::invokeMethod(&model, "reRequestMapTiles"));
    fixture.resumeDatabase();
    // The zoom first asks for the 3 x 3 window of a 5 x 5 grid, then the second request asks for
    // all 25 cells. Waiting for 9 + 25 = 34 arrivals makes sure that the repeated answers have
    // come too.
    QTRY_VERIFY_WITH_TIMEOUT(tiles.count() >= 9 + 25, 30000);
    QVERIFY(allCellsFilled(model));
}

// A far jump offline hands the lookups to the database and returns: the centre cell's tile is
// looked up first, and it is the first cell shown.
void TestMapAreaModel::jumpShowsCentreFirst()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 1000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 7, 7, -1);
    // The number of tiles handed to the database. Compared with the lookups answered, it tells
    // when the database has nothing left to report.
    int asked = 0;
    QList<uint> lookedUp;
    QList<int> cellsShown;
    // Declared after the lists the lambdas write to, so it is destroyed first and no late signal
    // reaches a list that is gone.
    QObject context;
    connect(&fixture.tileManager, &MapTileManager::tilesFromDbRequested, &context,
            [&asked](const QList<MapTile> &tiles) { asked += tiles.size(); });
    connect(fixture.database, &MapTileDatabaseManager::tileLookedUp, &context,
            [&lookedUp](const MapTile &tile, bool) { lookedUp.append(tile.hash()); });
    // A rebuilt grid also announces cells that are still blank; only cells with a url count as
    // shown.
    connect(&model, &QAbstractItemModel::dataChanged, &context,
            [&](const QModelIndex &first, const QModelIndex &last) {
                for (int cell = first.row(); cell <= last.row(); ++cell) {
                    if (!cellUrl(model, cell).isEmpty())
                        cellsShown.append(cell);
                }
            });
    applyBase(model, Epsg::EtrsTm35Fin, 1000);
    // Lets the lookups of the first view run out, so that they cannot appear as the first ones of
    // the jump. Without asked > 0 the comparison would hold before anything was asked.
    QTRY_VERIFY(asked > 0 && lookedUp.size() == asked);
    const ProjectedPoint start = model.center().toProjected(Epsg::EtrsTm35Fin);
    // 20 km each way is 20 tiles of 1 km, far outside a 7 x 7 grid, so no cell can be carried over
    // from the old view.
    const GeoCoordinate far(start.easting + 20000, start.northing + 20000, Epsg::EtrsTm35Fin);
    fixture.storeTiles(model.getCurrentLayer(), far, 7, 7);
    // A view of 1 x 1 holds just the tile under the centre.
    const uint centreKey = MapTile::tilesForView(model.getCurrentLayer(), far, 1, 1).first().hash();
    lookedUp.clear();
    cellsShown.clear();

    model.setCenterToGeoCoordinate(far);
    // Checked before the event loop runs again: the call must hand the work over and not look
    // anything up itself.
    QVERIFY(lookedUp.isEmpty());
    QTRY_VERIFY(allCellsFilled(model));
    QCOMPARE(lookedUp.first(), centreKey);
    // Row 3, column 3 of the 7 x 7 grid, cell 24, is the middle one.
    QCOMPARE(cellsShown.first(), 3 * 7 + 3);
    QCOMPARE(cellKey(model, 3 * 7 + 3), centreKey);
}

void TestMapAreaModel::screenTilesGoFirst_data()
{
    QTest::addColumn<QSize>("view");

    // 1100 pixels reach over five or six columns of 256 and 100 pixels over one or two rows, so
    // just a strip of the grid is on screen. The next row turns it upright.
    QTest::newRow("wide and low") << QSize(1100, 100);
    QTest::newRow("narrow and tall") << QSize(100, 1100);
    // A default QSize is -1 x -1, so it is empty and the test expects the inner window instead of
    // a screen.
    QTest::newRow("unknown: the window a zoom asks for first") << QSize();
}

// Every tile of the cells on screen is asked for before any other, and the others wait until
// those have come: a busy server works first for what the user sees.
void TestMapAreaModel::screenTilesGoFirst()
{
    QFETCH(QSize, view);

    // Drops the paths of earlier tests and rows, so that the order read below starts with this
    // view.
    m_pngServer.newPaths();
    GridFixture fixture(m_pngServer.url());
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 1000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 7, 7, -1);
    // The view size and WMS are both set before the map is applied, because applying it is what
    // sends the first requests.
    model.setViewSize(view.width(), view.height());
    fixture.tileManager.enableWMS();
    applyBase(model, Epsg::EtrsTm35Fin, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(allCellsFilled(model), 30000);

    const Layer &layer = *model.getCurrentLayer();
    const ProjectedPoint lowerLeft = model.getBounds().projectedLowerLeft(Epsg::EtrsTm35Fin);
    // Half a tile of 1000 m is added to each coordinate, so the point lies in the middle of the
    // south-west cell and rounding cannot push it into a neighbour.
    const QPoint southWest = cellOf(layer, { lowerLeft.northing + 500, lowerLeft.easting + 500 });
    // The screen in grid pixels, centred on the view's centre. It is not used when the size is
    // unknown.
    const QRect screen(model.centerPos() - QPoint(view.width() / 2, view.height() / 2), view);
    // The 5 x 5 cells inside the outermost ring of the 7 x 7 grid.
    const QRect window(Pixel, Pixel, 5 * Pixel, 5 * Pixel);
    QSet<QPoint> onScreen;
    for (int cell = 0; cell < 7 * 7; ++cell) {
        const QRect rect((cell % 7) * Pixel, (cell / 7) * Pixel, Pixel, Pixel);
        // Cells run down from the top while the layer's rows run up from the south, hence 6 - cell
        // / 7: cell 0 is in row 6 above the south-west cell, cell 42 in row 0.
        if (view.isEmpty() ? window.contains(rect) : rect.intersects(screen))
            onScreen.insert(southWest + QPoint(cell % 7, 6 - cell / 7));
    }
    // The paths are in the order in which the server got the requests, which is what the
    // comparison of the first ones relies on.
    const QList<QPoint> requested = cellsOf(layer, m_pngServer.newPaths());
    QCOMPARE(QSet<QPoint>(requested.cbegin(), requested.cend()).size(), 7 * 7);
    // The order among the cells on screen is left open. A repeated or foreign request among the
    // first ones would make the sets differ.
    const QList<QPoint> first = requested.mid(0, onScreen.size());
    QCOMPARE(QSet<QPoint>(first.cbegin(), first.cend()), onScreen);
}

void TestMapAreaModel::orientation()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 8000, 4000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 7, -1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    applyBase(model, Epsg::EtrsTm35Fin, 8000);
    QSignalSpy swaps(&model, &MapAreaModel::rowsAndColsChanged);
    QSignalSpy layers(&model, &MapAreaModel::layerChanged);
    QSignalSpy bounds(&model, &MapAreaModel::boundsChanged);

    // The grid is already wider than high, so asking for landscape must not announce a swap.
    model.portraitMode(false);
    QCOMPARE(swaps.count(), 0);

    // A swap while a zoom waits shows the zoomed layer in the new shape; the zoom is over.
    model.zoomIn(-1, -1, false);
    model.portraitMode(true);
    QCOMPARE(swaps.count(), 1);
    // The arguments are the new rows and columns, in that order.
    QCOMPARE(swaps.first(), (QVariantList { 7, 5 }));
    QCOMPARE((QList<int> { model.rowsCount(), model.colsCount(), model.visibleRows(),
                           model.visibleCols() }),
             (QList<int> { 7, 5, 5, 3 }));
    QVERIFY(model.inPortrait());
    QCOMPARE(layers.count(), 1);
    QCOMPARE(layers.first().first().toDouble(), 4000.0 / Pixel);
    QCOMPARE(bounds.count(), 1);
    const auto bottomRight = bounds.first().at(1).value<GeoCoordinate>();
    // The corner announced with the swap already belongs to the new shape, 1280 pixels wide and
    // 1792 high.
    QCOMPARE(model.geoCoordinateToPixelCoordinate(bottomRight), QPoint(5 * Pixel, 7 * Pixel));

    // The zoom ended with the swap, so a finishZoom() that comes late must not announce the layer
    // again, and asking for portrait twice must not swap back.
    model.finishZoom();
    model.portraitMode(true);
    QCOMPARE(swaps.count(), 1);
    QCOMPARE(layers.count(), 1);
}

// A map applied while a zoom waits is shown at once, at the scale the zoom reached.
void TestMapAreaModel::newMapEndsZoom()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 8000, 4000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1);
    applyBase(model, Epsg::EtrsTm35Fin, 8000);
    QSignalSpy layers(&model, &MapAreaModel::layerChanged);
    QSignalSpy bounds(&model, &MapAreaModel::boundsChanged);

    model.zoomIn(-1, -1, false);
    // It is the same map by name, and it still ends the waiting zoom without finishZoom().
    model.setMap(BaseMap);
    QCOMPARE(layers.count(), 1);
    QCOMPARE(layers.first().first().toDouble(), 4000.0 / Pixel);
    QCOMPARE(bounds.count(), 1);
    // Converting the announced corner back gives the full grid, so bounds and conversions both
    // belong to the 4000 m step.
    const auto bottomRight = bounds.first().at(1).value<GeoCoordinate>();
    QCOMPARE(model.geoCoordinateToPixelCoordinate(bottomRight), QPoint(5 * Pixel, 5 * Pixel));

    model.finishZoom();
    QCOMPARE(layers.count(), 1);
    QCOMPARE(model.getPixelWidth(), 4000.0 / Pixel);
}

void TestMapAreaModel::newMapKeepsScale_data()
{
    QTest::addColumn<double>("width");

    // The value is the step shown on the other map before switching: 4000 and 1000 exist on both
    // maps, 500 does not exist on the base map.
    QTest::newRow("first layer") << 4000.0;
    QTest::newRow("second layer of the same name") << 1000.0;
    QTest::newRow("a scale the map lacks: its middle layer") << 500.0;
}

// Choosing a map again keeps the scale where the map has it, also among layers that share the
// name of one WMS layer.
void TestMapAreaModel::newMapKeepsScale()
{
    QFETCH(double, width);

    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 8000, 4000 }, { 2000, 1000 } });
    fixture.addMap(QStringLiteral("other"), Epsg::EtrsTm35Fin, { { 8000, 4000 }, { 1000, 500 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1);
    // No layer name is given, so the step has to be found by scale. The second layers differ: 2000
    // and 1000 here on the base map, 1000 and 500 on the other one.
    model.applyMap(0, 0, QStringLiteral("other"), QString(), scaleOf(width));
    QCOMPARE(model.getPixelWidth(), width / Pixel);

    model.setMap(BaseMap);
    // At 500 m the base map has no such step and 2000 m is expected, not 1000 m, the closest width
    // it has.
    QCOMPARE(model.getPixelWidth(), (width == 500.0 ? 2000.0 : width) / Pixel);
}

// The grid fills from the MapServer fixture, whose tiles the database keeps for the next time
// offline.
void TestMapAreaModel::fillsFromWmsThenDatabase()
{
    const QUrl server = wmsTestServerUrl();
    if (server.isEmpty())
        QFAIL("The WMS test server is not running (see tests/wmsserver/README.md).");
    GridFixture fixture(server);
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 1000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 3, 3, -1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Enabled before the map is applied, so the view waits for a first tile instead of being
    // announced empty, as it is offline.
    fixture.tileManager.enableWMS();
    QSignalSpy bounds(&model, &MapAreaModel::boundsChanged);
    applyBase(model, Epsg::EtrsTm35Fin, 1000);
    QCOMPARE(bounds.count(), 0); // shown with its first tile
    QTRY_VERIFY_WITH_TIMEOUT(allCellsFilled(model), 60000);
    QCOMPARE(bounds.count(), 1);
    const QRgb colour = wmsTestRaster(Epsg::EtrsTm35Fin).colour;
    // Cell 4 is the middle of the 3 x 3 grid, and its middle pixel has the raster's colour, so a
    // real map image arrived and not a blank tile.
    QCOMPARE(model.requestImage(cellUrl(model, 4).mid(12), nullptr).pixel(128, 128), colour);

    const QList<MapTile> tiles
        = MapTile::tilesForView(model.getCurrentLayer(), model.center(), 3, 3);
    // Tiles reach the database some time after they are shown. Without this wait the offline part
    // below could start before all nine are stored.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(tiles.cbegin(), tiles.cend(),
                    [&](const MapTile &tile) { return fixture.tileManager.tileInDatabase(tile); }),
        30000);

    fixture.tileManager.disableWMS();
    applyBase(model, Epsg::EtrsTm35Fin, 1000);
    // Applying the map again starts the cells over, and the lookups answer later, so the grid
    // cannot be full yet. This shows that the fill below really comes from new answers.
    QVERIFY(!allCellsFilled(model));
    QTRY_VERIFY_WITH_TIMEOUT(allCellsFilled(model), 30000);
    // No download is under way, so the tiles did not come over the network.
    QCOMPARE(fixture.tileManager.requestCount(), 0);
    QCOMPARE(model.requestImage(cellUrl(model, 0).mid(12), nullptr).pixel(10, 10), colour);
}

// QML reads every cell without a warning, and the providers the engine owns outlive the models
// they forward to.
void TestMapAreaModel::qmlReadsEveryCell()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg::EtrsTm35Fin, { { 1000 } });
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 3, 3, -1);
    // Made on the heap so that it can be deleted while the engine still holds its image provider.
    auto *gone = new MapAreaModel(&fixture.tileManager, &fixture.mapManager, 3, 3, -1);
    QStringList warnings;
    // The message handler is a plain function pointer, so its lambda can capture nothing; it
    // reaches the list through this static pointer, set anew on each run.
    static QStringList *collected = nullptr;
    collected = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg)
                collected->append(message);
        });
    {
        // The block ends the engine, its providers and the delegates before the old handler
        // returns, so messages from their destruction are collected as well.
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("mapAreaModel"), &model);
        engine.addImageProvider(QStringLiteral("map"), model.createImageProvider());
        engine.addImageProvider(QStringLiteral("gone"), gone->createImageProvider());
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "import QtQml.Models 2.15\n"
                          "Instantiator {\n"
                          "    model: mapAreaModel\n"
                          "    delegate: QtObject { property url source: imageUrl }\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> cells(component.create());
        QVERIFY2(cells, qPrintable(component.errorString()));
        // Reads the urls from the delegates and not from the model. The delegates are fetched by
        // calling objectAt by name, which needs no C++ type for the Instantiator.
        const auto urls = [&] {
            QStringList list;
            for (int cell = 0; cell < model.rowCount(); ++cell) {
                QObject *delegate = nullptr;
                QMetaObject::invokeMethod(cells.get(), "objectAt",
                                          Q_RETURN_ARG(QObject *, delegate), Q_ARG(int, cell));
                list.append(delegate->property("source").toUrl().toString());
            }
            return list;
        };
        // Before a map is applied there are nine delegates, and each has an empty url.
        QCOMPARE(urls().join(QString()), QString());
        QCOMPARE(urls().size(), 9);

        applyBase(model, Epsg::EtrsTm35Fin, 1000);
        // Applied offline, the cells wait for their tiles; putting the tiles into the cache fills
        // them, and the bindings must follow without another call.
        fixture.cacheTiles(model.getCurrentLayer(), model.center(), 3, 3);
        const QStringList shown = urls();
        for (int cell = 0; cell < 9; ++cell)
            QCOMPARE(shown[cell], cellUrl(model, cell));
        auto *provider
            = static_cast<QQuickImageProvider *>(engine.imageProvider(QStringLiteral("map")));
        QSize size;
        QVERIFY(!provider->requestImage(shown[4].mid(12), &size, QSize()).isNull());

        delete gone;
        // With its model gone the provider must give a null image even for "0", the key that a
        // living model answers with a transparent tile.
        auto *orphan
            = static_cast<QQuickImageProvider *>(engine.imageProvider(QStringLiteral("gone")));
        QVERIFY(orphan->requestImage(QStringLiteral("0"), &size, QSize()).isNull());
    }
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void TestMapAreaModel::requestsTheLayersTilesAtItsEdges_data()
{
    QTest::addColumn<int>("epsg");
    // One row for each raster the WMS fixture knows, so a new raster is tested without a change
    // here.
    for (const WmsTestRaster &raster : wmsTestRasters())
        QTest::addRow("EPSG %d", raster.epsg) << raster.epsg;
}

// At every step, with the centre just inside each edge of the layer, the grid shows every tile
// of the layer that it covers, those cut by the east and north bounds too, and the server is
// asked for no tile outside the layer. The tiles of the layer near the edges wait in the memory
// cache, all but the cut ones under the east and north centres, so that the server sees those
// and whatever else the grid wrongly asks for. The server answers every request with one PNG at
// once: what counts is which tiles are asked for, not how they are drawn.
void TestMapAreaModel::requestsTheLayersTilesAtItsEdges()
{
    QFETCH(int, epsg);
    // What the earlier rows asked for.
    m_pngServer.newPaths();
    GridFixture fixture(m_pngServer.url());
    // A grid anchored off whole metres, as the edges of a real layer often are.
    fixture.addMap(BaseMap, epsg, { StepWidths }, QStringLiteral("baseMap"), QPointF(0.3, 0.7));
    // The smallest grid of the size tests: at the edges it comes closest to asking for tiles
    // outside the layer.
    MapAreaModel model(&fixture.tileManager, &fixture.mapManager, 3, 3, -1);
    const QByteArray png = pngTile(qRgb(1, 2, 3));
    QObject context;
    // The database answers a lookup tile by tile: each step waits for every answer.
    int asked = 0;
    int answered = 0;
    connect(&fixture.tileManager, &MapTileManager::tilesFromDbRequested, &context,
            [&asked](const QList<MapTile> &tiles) { asked += tiles.size(); });
    connect(fixture.database, &MapTileDatabaseManager::tileLookedUp, &context,
            [&answered](const MapTile &, bool) { ++answered; });

    // For each step: apply the map offline, let the lookups end, cache the tiles that should not
    // be asked for, then turn WMS on and visit the four edges.
    for (double w : StepWidths) {
        // While WMS is off, neither the new step nor the half-filled cache can send requests that
        // would be counted later.
        fixture.tileManager.disableWMS();
        asked = 0;
        answered = 0;
        const WmsTestRaster raster = wmsTestRaster(epsg);
        model.applyMap(GridFixture::viewCentre(epsg).latitude(),
                       GridFixture::viewCentre(epsg).longitude(), BaseMap, raster.layerName,
                       scaleOf(w));
        const Layer &layer = *model.getCurrentLayer();
        QCOMPARE(layer.tileWidth(), w);
        // asked > 0 keeps the wait from ending before the first lookup was even handed over.
        QVERIFY(runUntil([&] { return asked > 0 && answered == asked; }, 30000));
        // Delivers what the last answers left in the queue, before tiles are added by hand.
        QCoreApplication::sendPostedEvents();
        // Rounded up, so that a tile cut by the east or north bound counts: a layer 100 km wide
        // has 62.5 tiles of 1600 m and thus 63 columns, and a single one at 102400 m.
        const QRect layerCells(0, 0, int(std::ceil((layer.maxx() - layer.minx()) / w)),
                               int(std::ceil((layer.maxy() - layer.miny()) / w)));
        const double middleX = (layer.minx() + layer.maxx()) / 2;
        const double middleY = (layer.miny() + layer.maxy()) / 2;
        // West, east, south and north, each 10 m inside the layer. A point is written as northing,
        // then easting.
        const QList<ProjectedPoint> edges = { { middleY, layer.minx() + 10 },
                                              { middleY, layer.maxx() - 10 },
                                              { layer.miny() + 10, middleX },
                                              { layer.maxy() - 10, middleX } };
        // The cells under the east and north centres, entries 1 and 3 above. At the widest step
        // they are one and the same cell.
        const QSet<QPoint> fromServer = { cellOf(layer, edges.at(1)), cellOf(layer, edges.at(3)) };
        for (const ProjectedPoint &edge : edges) {
            const GeoCoordinate centre(edge.easting, edge.northing, epsg);
            // 5 x 5 tiles leave a margin around the 3 x 3 grid, so its cells are cached even when
            // it is shifted at an edge. The tile is a copy because loadPng() changes it.
            for (MapTile tile : MapTile::tilesForView(&layer, centre, 5, 5)) {
                // The middle of the tile, so that finding its cell does not depend on how an edge
                // is rounded.
                const ProjectedPoint middle
                    = { tile.lowerLeft().northing + w / 2, tile.lowerLeft().easting + w / 2 };
                // Tiles outside the layer are deliberately not cached: if the grid asks for one,
                // the request reaches the server and shows up in the comparison. Areas around
                // different edges can overlap, hence the check for tiles already cached.
                if (tile.overlapsLayer() && !fromServer.contains(cellOf(layer, middle))
                    && !fixture.tileManager.isCached(tile.hash())) {
                    tile.loadPng(png, false);
                    fixture.tileManager.addTile(tile);
                }
            }
        }
        fixture.tileManager.enableWMS();

        // What the server has delivered at this step. It starts empty for each width, as tiles of
        // another width are other tiles.
        QSet<QPoint> fetched;
        for (const ProjectedPoint &edge : edges) {
            const QString where = QStringLiteral("%1 m at E %2, N %3")
                                      .arg(w)
                                      .arg(edge.easting, 0, 'f', 0)
                                      .arg(edge.northing, 0, 'f', 0);
            model.setCenterToGeoCoordinate(GeoCoordinate(edge.easting, edge.northing, epsg));
            const ProjectedPoint lowerLeft = model.getBounds().projectedLowerLeft(epsg);
            const QPoint southWest
                = cellOf(layer, { lowerLeft.northing + w / 2, lowerLeft.easting + w / 2 });
            QSet<QPoint> shown;
            for (int cell = 0; cell < 9; ++cell) {
                // The bottom row of the grid is the southern one, hence 2 - cell / 3: cell 0 is
                // two rows above the south-west cell, cell 7 is in its row, one column east.
                const QPoint gridCell = southWest + QPoint(cell % 3, 2 - cell / 3);
                // Checks both directions: a cell inside the layer must have a key, and a cell
                // outside must have none.
                QVERIFY2((cellKey(model, cell) != 0) == layerCells.contains(gridCell),
                         qPrintable(where));
                if (layerCells.contains(gridCell))
                    shown.insert(gridCell);
            }
            // Without QTRY's 50 ms naps: the steps are many, the loopback answers quick.
            QVERIFY2(runUntil([&] { return allShownCellsFilled(model); }, 60000),
                     qPrintable(where));
            // Filled cells do not prove that the server is done. Waiting for the last request
            // keeps a stray one from being counted at the next edge.
            QVERIFY(runUntil([&] { return fixture.tileManager.requestCount() == 0; }, 60000));

            // As much of the layer as the grid holds, around the centre.
            QCOMPARE(shown.size(), qMin(3, layerCells.width()) * qMin(3, layerCells.height()));
            const QPoint centreCell = cellOf(layer, edge);
            // The centre's cell and its neighbours, cut to the layer. These must be visible
            // however the grid was shifted, so it cannot have moved away from the centre.
            const QRect near
                = QRect(centreCell - QPoint(1, 1), QSize(3, 3)).intersected(layerCells);
            // QRect's right() and bottom() are the last cells inside, so the loops include them.
            for (int x = near.left(); x <= near.right(); ++x) {
                for (int y = near.top(); y <= near.bottom(); ++y)
                    QVERIFY2(shown.contains(QPoint(x, y)), qPrintable(where));
            }
            // The server saw the tiles left to it that the grid shows, each once.
            const QList<QPoint> requested = cellsOf(layer, m_pngServer.newPaths());
            const QSet<QPoint> requestedSet(requested.cbegin(), requested.cend());
            QCOMPARE(requested.size(), requestedSet.size());
            QVERIFY2(!requestedSet.intersects(fetched), qPrintable(where));
            // Of the two cells left out of the cache, those in this grid are expected unless an
            // earlier edge at this step already brought them. This also catches a tile outside the
            // layer and one that should have come from the cache.
            QCOMPARE(requestedSet, (shown & fromServer) - fetched);
            fetched += requestedSet;
        }
    }
}

// The .moc file included after this line holds the meta object code of the test class. It is
// needed because the class with Q_OBJECT is defined in a .cpp and not in a header.
QTEST_MAIN(TestMapAreaModel)
#include "tst_mapareamodel.moc"
