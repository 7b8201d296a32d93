/*
 * Checks calibration files in two ways: by having GDAL place an image through one, and by
 * comparing lines of the text itself. For a data row with a supported grid, a blank image and its
 * map file go into a temporary folder, GdalMapInfo reads them, and five converted pixel positions
 * are compared with the ground coordinates the image was composed for. The second test pins line
 * count, line ends and the index of certain lines.
 */
#include "export/calibrationfile.h"

#include "tests/export/gdalmapinfo.h"

#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A tile of 1000 ground units over 256 pixels.
constexpr double UnitsPerPixel = 1000.0 / 256.0;

} // namespace

class TestCalibrationFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void gdalPlacesImage_data();
    void gdalPlacesImage();
    void fileLines();
};

void TestCalibrationFile::initTestCase()
{
    // A failure rather than a skip: Qt Test runs none of the test functions once initTestCase()
    // has failed, so a machine without the tools cannot report a pass.
    if (QStandardPaths::findExecutable(QStringLiteral("gdalinfo")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("cs2cs")).isEmpty())
        QFAIL("gdalinfo (gdal-bin) and cs2cs (proj-bin) are needed.");
}

void TestCalibrationFile::gdalPlacesImage_data()
{
    // Easting and northing are those of the image's lower left corner; width and height are in
    // pixels. At 3.90625 units a pixel, 7600 pixels span 29687.5 units.
    QTest::addColumn<int>("epsg");
    QTest::addColumn<double>("easting");
    QTest::addColumn<double>("northing");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Each grid at the fixture's raster, then large maps far from the grid's own zone.
    QTest::newRow("3006") << 3006 << 620000.0 << 6520000.0 << 3001 << 2000;
    QTest::newRow("3045") << 3045 << 420000.0 << 6820000.0 << 3000 << 2001;
    QTest::newRow("3067") << 3067 << 370000.0 << 6670000.0 << 2500 << 2500;
    QTest::newRow("31467") << 31467 << 3470000.0 << 5520000.0 << 3000 << 2000;
    QTest::newRow("32632") << 32632 << 470000.0 << 5320000.0 << 3000 << 2000;
    QTest::newRow("32633") << 32633 << 370000.0 << 5770000.0 << 3000 << 2000;
    QTest::newRow("32634") << 32634 << 470000.0 << 6120000.0 << 3000 << 2000;
    QTest::newRow("32635") << 32635 << 520000.0 << 7020000.0 << 3000 << 2000;
    QTest::newRow("900913") << 900913 << 2720000.0 << 8420000.0 << 3000 << 2000;
    QTest::newRow("3067 large, far west") << 3067 << 230000.0 << 6700000.0 << 7600 << 7600;
    QTest::newRow("3006 large, far east") << 3006 << 710000.0 << 7530000.0 << 7600 << 7600;
    QTest::newRow("32632 large, far west") << 32632 << 200000.0 << 4960000.0 << 7600 << 7600;
    // No layer can be in degrees.
    QTest::newRow("degrees") << 0 << 24.0 << 60.0 << 100 << 100;
    // The image runs from easting -20000 to -20000 + 29687.5 = 9687.5, so it has longitudes on
    // both sides of Greenwich and the search for minus signs meets western ones.
    QTest::newRow("900913 large, west of Greenwich")
        << 900913 << -20000.0 << 6700000.0 << 7600 << 7600;
}

// GDAL's OziExplorer driver reads the file; the image's corners and centre taken through its
// geotransform and converted into the layer's grid lie where the image was composed.
void TestCalibrationFile::gdalPlacesImage()
{
    QFETCH(int, epsg);
    QFETCH(double, easting);
    QFETCH(double, northing);
    QFETCH(int, width);
    QFETCH(int, height);

    // ProjectedPoint takes the northing first. The row gives the lower edge, so the height is
    // added: for 3067 with 2500 rows, 6670000 + 2500 * 3.90625 = 6679765.625.
    const ProjectedPoint upperLeft { northing + height * UnitsPerPixel, easting };
    const CalibrationFile calibration(epsg, upperLeft, UnitsPerPixel, QSize(width, height));
    if (epsg == 0) {
        QVERIFY(!calibration.isValid());
        QVERIFY(calibration.data(QStringLiteral("map.png")).isEmpty());
        return;
    }
    QVERIFY(calibration.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // GDAL opens the image that the map file names, so one of the right size must lie beside it.
    // Its content does not matter, and one bit a pixel keeps 7600 by 7600 pixels to about 7 MB.
    QImage blank(width, height, QImage::Format_Mono);
    blank.fill(0);
    QVERIFY(blank.save(dir.filePath(QStringLiteral("map.png"))));
    const QByteArray data = calibration.data(QStringLiteral("map.png"));
    QFile file(dir.filePath(QStringLiteral("map.map")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), qint64(data.size()));
    // gdalinfo is another process and sees only what has been flushed, so the file is closed
    // before GdalMapInfo starts it.
    file.close();
    // Negative values never appear: the hemispheres go by letter.
    for (const QByteArray &line : data.split('\n')) {
        if (line.startsWith("Point0"))
            QVERIFY2(!line.contains('-'), line.constData());
    }

    GdalMapInfo gdal(file.fileName());
    QVERIFY2(gdal.isValid(), qPrintable(gdal.error()));
    QCOMPARE(gdal.driver(), QStringLiteral("OziExplorer .MAP"));
    QCOMPARE(gdal.size(), QSize(width, height));
    const QList<QPointF> pixels { { 0, 0 },
                                  { double(width), 0 },
                                  { double(width), double(height) },
                                  { 0, double(height) },
                                  { width / 2.0, height / 2.0 } };
    const QList<QPointF> ground = gdal.toGrid(pixels, epsg);
    QVERIFY2(!ground.isEmpty(), qPrintable(gdal.error()));
    for (int i = 0; i < pixels.size(); ++i) {
        // Dividing by the pixel size turns the error into pixels, so the limit of 0.1 below means
        // 0.390625 ground units. Northing falls as pixel rows grow, hence the minus sign in dy.
        const double dx
            = (ground.at(i).x() - (upperLeft.easting + pixels.at(i).x() * UnitsPerPixel))
            / UnitsPerPixel;
        const double dy
            = (ground.at(i).y() - (upperLeft.northing - pixels.at(i).y() * UnitsPerPixel))
            / UnitsPerPixel;
        QVERIFY2(std::abs(dx) < 0.1 && std::abs(dy) < 0.1,
                 qPrintable(QStringLiteral("pixel (%1, %2) is off by (%3, %4) px")
                                .arg(pixels.at(i).x())
                                .arg(pixels.at(i).y())
                                .arg(dx)
                                .arg(dy)));
    }
}

// The lines other programs read by position; no file without a pixel size and pixels.
void TestCalibrationFile::fileLines()
{
    const CalibrationFile calibration(3067, { 6700000.0 + 1001 * UnitsPerPixel, 380000.0 },
                                      UnitsPerPixel, QSize(1001, 1001));
    const QList<QByteArray> lines = calibration.data(QStringLiteral("a.png")).split('\n');
    // There are 56 lines, each ended by CR LF, so splitting at LF leaves a 57th, empty element.
    QCOMPARE(lines.size(), 57);
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < 56; ++i)
        QVERIFY(lines.at(i).endsWith('\r'));
    QCOMPARE(lines.at(1), QByteArray("a.png\r"));
    QCOMPARE(lines.at(2), QByteArray("a.png\r"));
    // Point n stands at index n + 8: Point04 at 12 and Point30 at 38, right before the projection
    // line at 39. Column 500 is the middle of 1001 pixels counted from 0.
    QVERIFY(lines.at(12).startsWith("Point04,xy,   500, 100,in, deg,  "));
    QVERIFY(lines.at(38).startsWith("Point30,xy,"));
    QCOMPARE(lines.at(39),
             QByteArray("Projection Setup, 0.000000000, 27.000000000, 0.999600000, 500000.00, "
                        "0.00,,,,,\r"));
    QCOMPARE(lines.at(55), QByteArray("IWH,Map Image Width/Height,1001,1001\r"));

    QVERIFY(!CalibrationFile(3067, { 6700000.0, 380000.0 }, 0.0, QSize(10, 10)).isValid());
    QVERIFY(!CalibrationFile(3067, { 6700000.0, 380000.0 }, 1.0, QSize(0, 10)).isValid());
}

QTEST_GUILESS_MAIN(TestCalibrationFile)
#include "tst_calibrationfile.moc"
