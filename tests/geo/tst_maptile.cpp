/*
 * Checks how a layer's square tile grid, anchored at its lower-left bound, is turned into lists of
 * MapTile objects, and how a tile takes in PNG data and gives it back. The helpers translate
 * between ground coordinates and (column, row) cells, so expected tiles can be written as whole
 * numbers. The walks tested start from a centre, from two corners or from a path, and must agree
 * on the hash() of a shared cell. A MapTileArea carries its cursor from one nextTiles() call to
 * the next. A layer needs its scale or tile width set before cells can be worked out, because the
 * helpers divide by that width.
 */
#include "geo/boundingbox.h"
#include "geo/coordinatesystem.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/maptilearea.h"
#include "tests/common/wmstestserver.h"
#include "tests/tiles/pngtile.h"

#include <QtTest>

#include <climits>
#include <cmath>
#include <limits>

// QSet and QHash of grid cells.
static uint qHash(const QPoint &point, uint seed = 0)
{
    return qHash(qMakePair(point.x(), point.y()), seed);
}

namespace {

constexpr int Tm35Fin = 3067;
// The bounds are 710 km by 1200 km, in metres. Columns count east from MinX and rows count north
// from MinY, so a change to either minimum moves the whole grid and not just its edge.
constexpr double MinX = 50000.0;
constexpr double MinY = 6600000.0;
constexpr double MaxX = 760000.0;
constexpr double MaxY = 7800000.0;
// Projecting a grid point to degrees and back moves it by far less than this.
constexpr double RoundTrip = 1e-6;

// A TM35FIN layer whose hints admit every scale used here.
void makeLayer(Layer &layer, double scale, double maxx = MaxX)
{
    // The hint range is widened before setScale(), whose result is checked. A QVERIFY that fails
    // here returns from makeLayer() alone: the test is marked as failed, but its remaining lines
    // still run with the layer as it stands.
    layer.setEpsg(Tm35Fin);
    layer.setBounds(MinX, MinY, maxx, MaxY);
    layer.setScaleHintRange(0.001, 100000.0);
    QVERIFY(layer.setScale(scale));
}

double gridUnits(double value, double anchor, double w)
{
    // Distance from the anchor in tile widths. The whole part is the column or row and the
    // fraction is the position inside that tile: 90.5 m from the anchor with tiles 181 m wide
    // gives 0.5.
    return (value - anchor) / w;
}

// The (column, row) of a tile's lower-left corner in the layer's grid; fails when the corner is
// not on the grid or the tile is not w wide.
QPoint cellOf(const Layer &layer, const MapTile &tile)
{
    // The width is the layer's current one, so a tile has to be looked up while the layer is at
    // the scale the tile was made for.
    const double w = layer.tileWidth();
    const double column = gridUnits(tile.lowerLeft().easting, layer.minx(), w);
    const double row = gridUnits(tile.lowerLeft().northing, layer.miny(), w);
    // QVERIFY expands to a return without a value, which a function returning QPoint cannot
    // contain, hence the lambda. After a failure the lambda ends, the test counts as failed, and
    // the nearest cell is still returned.
    [&] {
        // The tolerance is a length on the ground, so it is divided by w to compare with grid
        // units. With tiles 181 m wide, 1e-6 m is about 5.5e-9 of a tile.
        QVERIFY2(
            std::abs(column - std::round(column)) < RoundTrip / w
                && std::abs(row - std::round(row)) < RoundTrip / w,
            qPrintable(
                QStringLiteral("off grid: %1, %2").arg(column, 0, 'f', 9).arg(row, 0, 'f', 9)));
        QVERIFY(std::abs(tile.upperRight().easting - tile.lowerLeft().easting - w) < RoundTrip);
        QVERIFY(std::abs(tile.upperRight().northing - tile.lowerLeft().northing - w) < RoundTrip);
    }();
    // Rounded, not truncated: a corner computed as 2999.999999999 belongs to cell 3000, and a
    // plain int() would give 2999.
    return QPoint(int(std::round(column)), int(std::round(row)));
}

// The middle of a grid cell as a WGS84 coordinate.
GeoCoordinate centreOf(const Layer &layer, double column, double row)
{
    // The arguments may be fractions, which moves the point off the middle: column 1200.3 gives
    // 1200.8 tile widths from minx, still in column 1200. An offset from -0.5 up to but not
    // including 0.5 keeps the point in its cell.
    const double w = layer.tileWidth();
    return GeoCoordinate(layer.minx() + (column + 0.5) * w, layer.miny() + (row + 0.5) * w,
                         layer.epsg());
}

QPoint cellOfPoint(const Layer &layer, const GeoCoordinate &point)
{
    // Unlike cellOf(), which expects a corner on a grid line and rounds, this takes a point
    // anywhere in a tile and rounds down. floor() matters west or south of the bounds: -0.3 lies
    // in cell -1, while int() would give 0.
    const ProjectedPoint p = point.toProjected(layer.epsg());
    const double w = layer.tileWidth();
    return QPoint(int(std::floor(gridUnits(p.easting, layer.minx(), w))),
                  int(std::floor(gridUnits(p.northing, layer.miny(), w))));
}

QHash<QPoint, uint> keysByCell(const Layer &layer, const QList<MapTile> &tiles)
{
    // A cell that occurs twice overwrites its earlier entry, so comparing the size of the result
    // with the number of tiles shows whether cells were repeated.
    QHash<QPoint, uint> keys;
    for (int i = 0; i < tiles.size(); ++i)
        keys.insert(cellOf(layer, tiles[i]), tiles[i].hash());
    return keys;
}

QByteArray pngBytes(const QImage &image, int quality)
{
    // PNG is lossless, so quality changes the bytes but not the pixels. 100 asks for the least
    // compression and -1 for the default.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", quality);
    return bytes;
}

// A small image that compresses well, so that the stored (quality 100) bytes differ from
// whatever a fresh encoding gives.
QImage sampleImage()
{
    // x and y stop at 15, so the channels reach at most 240 and stay in range. With alpha at 255,
    // conversion to a premultiplied format and back loses nothing, and the images can be compared
    // exactly.
    QImage image(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 16, y * 16, 128, 255));
    return image;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without the suffix, which then runs once per row and reads its columns
// with QFETCH. Column names and types must match between the two.
class TestMapTile : public QObject
{
    Q_OBJECT

private slots:
    void keysOfAViewAreDistinct_data();
    void keysOfAViewAreDistinct();
    void keysSeparateScalesAndLayerCopies();
    void sameCellHasOneKeyInEveryWalk_data();
    void sameCellHasOneKeyInEveryWalk();

    void tilesForView_data();
    void tilesForView();
    void tilesForViewAtTheLayersEdges_data();
    void tilesForViewAtTheLayersEdges();
    void tilesForViewOfCentreFarOutside_data();
    void tilesForViewOfCentreFarOutside();
    void tilesForViewRefusesBadInput_data();
    void tilesForViewRefusesBadInput();

    void nextTilesInBatches_data();
    void nextTilesInBatches();
    void nextTilesOfFinishedOrBadArea_data();
    void nextTilesOfFinishedOrBadArea();
    void areaOfTwoPointsInOneTile();
    void areaCountsEveryTile_data();
    void areaCountsEveryTile();

    void tilesAlongPathHoldsEachTileOnce();
    void tilesAlongPathRefusesBadInput_data();
    void tilesAlongPathRefusesBadInput();

    void pngBytesKeptOrDropped_data();
    void pngBytesKeptOrDropped();
    void drawableTile();
    void decodePngRefusesAllButTheTileSize_data();
    void decodePngRefusesAllButTheTileSize();
};

void TestMapTile::keysOfAViewAreDistinct_data()
{
    // Tile width grows in proportion to the scale: about 181 m at scale 1, 90.5 m at 0.5 and 3620
    // m at 20.
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 0.5") << 0.5;
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 2") << 2.0;
    QTest::newRow("scale 2.5, width not whole") << 2.5;
    QTest::newRow("scale 5") << 5.0;
    QTest::newRow("scale 10") << 10.0;
    QTest::newRow("scale 20") << 20.0;
}

void TestMapTile::keysOfAViewAreDistinct()
{
    QFETCH(double, scale);
    Layer layer(256);
    makeLayer(layer, scale);

    const QList<MapTile> tiles = MapTile::tilesForView(&layer, layer.center(), 11, 11);
    QCOMPARE(tiles.size(), 121);
    // The cells are collected as a control for the keys. Fewer than 121 cells would mean the view
    // repeated a tile; 121 cells with fewer keys would mean two different tiles share a hash.
    QSet<uint> keys;
    QSet<QPoint> cells;
    for (int i = 0; i < tiles.size(); ++i) {
        // Zero is not accepted as a key, and the next check asks twice to make sure the key does
        // not change between calls.
        QVERIFY(tiles[i].hash() != 0);
        QCOMPARE(tiles[i].hash(), tiles[i].hash());
        keys.insert(tiles[i].hash());
        cells.insert(cellOf(layer, tiles[i]));
    }
    QCOMPARE(cells.size(), 121);
    QCOMPARE(keys.size(), 121);
}

void TestMapTile::keysSeparateScalesAndLayerCopies()
{
    Layer layer(256);
    makeLayer(layer, 2.0);
    // The views at both scales hold cells of the same column and row numbers.
    const QList<MapTile> atTwo = MapTile::tilesForView(&layer, centreOf(layer, 1000, 2000), 11, 11);
    // The copy has the same settings and grid as the original, yet its tiles must have other keys:
    // the key tells layer objects apart, not just their settings.
    const Layer copy(layer);
    const QList<MapTile> ofCopy = MapTile::tilesForView(&copy, centreOf(copy, 1000, 2000), 11, 11);
    QVERIFY(layer.setScale(1.0));
    const QList<MapTile> atOne = MapTile::tilesForView(&layer, centreOf(layer, 1000, 2000), 11, 11);
    // Eleven tiles reach five to each side of the centre, so the first tile is at column 1000 - 5
    // and row 2000 + 5. This has to be checked before the scale changes back, since cellOf() reads
    // the layer's current tile width.
    QCOMPARE(cellOf(layer, atOne[0]), QPoint(995, 2005));
    // Back at scale 2 the same cells are made again and keep their keys.
    QVERIFY(layer.setScale(2.0));
    const QList<MapTile> again = MapTile::tilesForView(&layer, centreOf(layer, 1000, 2000), 11, 11);
    // The tiles made first are looked up only now that the layer is at scale 2 again; at scale 1
    // their corners would give other cell numbers.
    QCOMPARE(cellOf(layer, atTwo[0]), QPoint(995, 2005));

    QSet<uint> keys;
    for (const QList<MapTile> *tiles : { &atTwo, &ofCopy, &atOne }) {
        for (int i = 0; i < tiles->size(); ++i)
            keys.insert((*tiles)[i].hash());
    }
    // Three lists of 121 tiles cover the same column and row numbers, so a key made from the cell
    // alone would leave 121 entries and not 363.
    QCOMPARE(keys.size(), 3 * 121);
    for (int i = 0; i < again.size(); ++i)
        QCOMPARE(again[i].hash(), atTwo[i].hash());
}

void TestMapTile::sameCellHasOneKeyInEveryWalk_data()
{
    QTest::addColumn<double>("scale");
    // Tiles are 1.81 m wide here, which puts the layer's middle near column 196 000 and row 331
    // 000. Numbers of that size show whether the walks' different arithmetic still ends at the
    // same cell.
    QTest::newRow("scale 0.01, cell numbers in the hundred thousands") << 0.01;
    QTest::newRow("scale 0.5") << 0.5;
    QTest::newRow("scale 2.5, width not whole") << 2.5;
    QTest::newRow("scale 20") << 20.0;
}

void TestMapTile::sameCellHasOneKeyInEveryWalk()
{
    QFETCH(double, scale);
    Layer layer(256);
    makeLayer(layer, scale);
    const double w = layer.tileWidth();
    // The layer's centre may fall anywhere in its tile. It is replaced by the middle of that tile
    // so that rounding cannot send one of the three walks to a neighbouring cell.
    const QPoint centreCell = cellOfPoint(layer, layer.center());
    const GeoCoordinate centre = centreOf(layer, centreCell.x(), centreCell.y());

    const QList<MapTile> view = MapTile::tilesForView(&layer, centre, 5, 5);
    // Two cells to each side of the centre, both corner cells included, make 5 columns and 5 rows.
    MapTileArea area(&layer, centreOf(layer, centreCell.x() - 2, centreCell.y() - 2),
                     centreOf(layer, centreCell.x() + 2, centreCell.y() + 2));
    // A maximum of 0 sets no limit, so one call returns the whole area. At scale 0.01 the path's
    // distance below is ceil(2.5 × 1.81) = 5 m, and 5 / 1.81 + 3 = 5.76 is cut to 5 tiles a side.
    const QList<MapTile> batch = MapTile::nextTiles(&layer, area, 0);
    // int(distance / w + 3) = 5: the same 5 × 5 block.
    const QList<MapTile> path
        = MapTile::tilesAlongPath(&layer, { centre }, int(std::ceil(2.5 * w)));

    // The size check comes first because comparing the maps alone would also pass if all three
    // walks missed the same tiles. The comparisons then cover both the cells and their keys.
    const QHash<QPoint, uint> viewKeys = keysByCell(layer, view);
    QCOMPARE(viewKeys.size(), 25);
    QCOMPARE(keysByCell(layer, batch), viewKeys);
    QCOMPARE(keysByCell(layer, path), viewKeys);
}

void TestMapTile::tilesForView_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    // The centre in grid units from (minx, miny); the layer is layerTiles wide (0: the usual).
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<double>("layerTiles");
    QTest::addColumn<QPoint>("northWest");
    // The covered box in cells: its south-west cell and its size.
    QTest::addColumn<QPoint>("coveredSouthWest");
    QTest::addColumn<QSize>("coveredSize");

    // Five columns around column 1000 run from 998 to 1002 and three rows around row 3000 from
    // 2999 to 3001. The north-west tile is therefore (998, 3001), and the covered box begins at
    // (998, 2999).
    QTest::newRow("3 x 5 deep inside") << 3 << 5 << QPointF(1000.5, 3000.5) << 0.0
                                       << QPoint(998, 3001) << QPoint(998, 2999) << QSize(5, 3);
    // Centred on cell (0, 0) the block would cover columns -2 to 2 and rows -1 to 1. It is moved
    // east and north until it starts at 0, which gives columns 0 to 4 and rows 0 to 2.
    QTest::newRow("centre in the south-west corner tile")
        << 3 << 5 << QPointF(0.2, 0.7) << 0.0 << QPoint(0, 2) << QPoint(0, 0) << QSize(5, 3);
    // 710000 / 181.019336 = 3922.2: column 3922 is cut by the east bound; 1200000 / 181.019336
    // = 6629.1: row 6629 is cut by the north bound. The cut tiles hold the layer too.
    QTest::newRow("centre in the north-east corner, flush with the cut east and north tiles")
        << 3 << 5 << QPointF(3922.1, 6629.05) << 0.0 << QPoint(3918, 6629) << QPoint(3918, 6627)
        << QSize(5, 3);
    // Centred on column 3921 the block would reach 3923, one column past the last that holds any
    // of the layer, so it moves west by one to 3918 to 3922.
    QTest::newRow("centre in the last whole column, moved to take in the cut one")
        << 3 << 5 << QPointF(3921.5, 3000.5) << 0.0 << QPoint(3918, 3001) << QPoint(3918, 2999)
        << QSize(5, 3);
    // Two and a half tiles wide: columns 0 to 2, the last cut; the block stays on the centre.
    QTest::newRow("layer narrower than the block, centred on its west tile")
        << 3 << 5 << QPointF(0.5, 100.5) << 2.5 << QPoint(-2, 101) << QPoint(-2, 99) << QSize(5, 3);
    // Columns -1 to 1 would miss column 2, which holds half a tile of the layer, so the block
    // moves east by one. In the row above, columns -2 to 2 already hold the whole layer and
    // nothing moves.
    QTest::newRow("layer narrower than the block, moved to take in its cut east tile")
        << 3 << 3 << QPointF(0.5, 100.5) << 2.5 << QPoint(0, 101) << QPoint(0, 99) << QSize(3, 3);
    // With exactly two tiles the layer ends on a grid line and has columns 0 and 1. The block from
    // -1 to 1 holds both, so it must not move as it does for two and a half tiles.
    QTest::newRow("layer two tiles wide, flush with the east bound")
        << 3 << 3 << QPointF(0.5, 100.5) << 2.0 << QPoint(-1, 101) << QPoint(-1, 99) << QSize(3, 3);
    // An even count has no middle tile. Columns run from 998 to 1001 and rows from 2999 to 3002,
    // while the covered box keeps to the 3 × 3 tiles centred on (1000, 3000), leaving out the
    // extra west column and north row.
    QTest::newRow("4 x 4: two columns west, two rows north")
        << 4 << 4 << QPointF(1000.5, 3000.5) << 0.0 << QPoint(998, 3002) << QPoint(999, 2999)
        << QSize(3, 3);
    QTest::newRow("1 x 1") << 1 << 1 << QPointF(7.5, 9.5) << 0.0 << QPoint(7, 9) << QPoint(7, 9)
                           << QSize(1, 1);
    QTest::newRow("11 x 11") << 11 << 11 << QPointF(500.5, 500.5) << 0.0 << QPoint(495, 505)
                             << QPoint(495, 495) << QSize(11, 11);
}

void TestMapTile::tilesForView()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(QPointF, centre);
    QFETCH(double, layerTiles);
    QFETCH(QPoint, northWest);
    QFETCH(QPoint, coveredSouthWest);
    QFETCH(QSize, coveredSize);

    Layer layer(256);
    makeLayer(layer, 1.0);
    // The width has to be known before a bound can be given in tiles, so the layer is set up once
    // for its width and then, for the narrow cases, again with the nearer east bound.
    const double w = layer.tileWidth();
    if (layerTiles > 0.0)
        makeLayer(layer, 1.0, MinX + layerTiles * w);
    BoundingBox box;
    const QList<MapTile> tiles = MapTile::tilesForView(
        &layer, GeoCoordinate(MinX + centre.x() * w, MinY + centre.y() * w, Tm35Fin), rows, cols,
        &box);

    QCOMPARE(tiles.size(), rows * cols);
    for (int i = 0; i < tiles.size(); ++i) {
        const MapTile &tile = tiles[i];
        // The list runs row by row from the north-west, while row numbers grow northwards, hence
        // the minus sign. In a 3 × 5 block starting at (998, 3001), index 7 is column 998 + 2 and
        // row 3001 - 1, the centre tile.
        QCOMPARE(cellOf(layer, tile), northWest + QPoint(i % cols, -(i / cols)));
        QCOMPARE(tile.layer(), &layer);
        QCOMPARE(tile.scale(), layer.scale());
        // A view lists places only: the tiles have no pixels until an image is loaded into them.
        QVERIFY(tile.isNull());
    }

    // The box is compared in tile widths after projecting its corners back to the grid. The
    // tolerance of 1e-6 tile is about 0.18 mm at this scale.
    const ProjectedPoint lowerLeft = box.lowerLeft().toProjected(Tm35Fin);
    const ProjectedPoint upperRight = box.upperRight().toProjected(Tm35Fin);
    QVERIFY(std::abs(gridUnits(lowerLeft.easting, MinX, w) - coveredSouthWest.x()) < 1e-6);
    QVERIFY(std::abs(gridUnits(lowerLeft.northing, MinY, w) - coveredSouthWest.y()) < 1e-6);
    QVERIFY(std::abs((upperRight.easting - lowerLeft.easting) / w - coveredSize.width()) < 1e-6);
    QVERIFY(std::abs((upperRight.northing - lowerLeft.northing) / w - coveredSize.height()) < 1e-6);
}

// The tile widths of the demo map's steps, none of which divides the fixture's 100 km.
const QList<double> StepWidths = { 102400, 51200, 25600, 12800, 6400, 3200, 1600 };

// The edge of the layer next to which the view's centre is placed.
enum class Edge { West, East, South, North };
// Test table values are stored as QVariant, so addColumn<Edge>() and QFETCH need the enum declared
// as a metatype.
Q_DECLARE_METATYPE(Edge)

void TestMapTile::tilesForViewAtTheLayersEdges_data()
{
    QTest::addColumn<int>("epsg");
    QTest::addColumn<double>("width");
    QTest::addColumn<Edge>("edge");

    const QList<QPair<const char *, Edge>> edges = { { "west", Edge::West },
                                                     { "east", Edge::East },
                                                     { "south", Edge::South },
                                                     { "north", Edge::North } };
    // Each raster is combined with each width and each edge. The row name carries all three
    // values, so a failure can be traced to its combination.
    for (const WmsTestRaster &raster : wmsTestRasters()) {
        for (double width : StepWidths) {
            for (const auto &edge : edges) {
                QTest::addRow("EPSG %d, %g m, %s", raster.epsg, width, edge.first)
                    << raster.epsg << width << edge.second;
            }
        }
    }
}

// With the centre just inside an edge of the layer, the block holds every tile of the layer
// near the centre, the ones the east and north bounds cut included, and as many tiles of the
// layer as fit in it.
void TestMapTile::tilesForViewAtTheLayersEdges()
{
    QFETCH(int, epsg);
    QFETCH(double, width);
    QFETCH(Edge, edge);

    const WmsTestRaster raster = wmsTestRaster(epsg);
    Layer layer(256);
    layer.setEpsg(epsg);
    layer.setBounds(raster.minx, raster.miny, raster.maxx, raster.maxy);
    layer.setScaleHintRange(0.001, 100000.0);
    // The width is set directly and not through a scale, because the steps are defined by the
    // ground width of their tiles.
    QVERIFY(layer.setTileWidth(width));
    // Ten units is less than the narrowest cut tile: 100 km holds 31 tiles of 3200 m or 62 of 1600
    // m, each time with 800 m left over. The centre therefore falls in the outermost tile that
    // still holds some of the layer.
    const double inside = 10.0;
    const double middleX = (raster.minx + raster.maxx) / 2;
    const double middleY = (raster.miny + raster.maxy) / 2;
    const QPointF centre = edge == Edge::West ? QPointF(raster.minx + inside, middleY)
        : edge == Edge::East                  ? QPointF(raster.maxx - inside, middleY)
        : edge == Edge::South                 ? QPointF(middleX, raster.miny + inside)
                                              : QPointF(middleX, raster.maxy - inside);
    const GeoCoordinate centreCoordinate(centre.x(), centre.y(), epsg);
    const QPoint centreCell = cellOfPoint(layer, centreCoordinate);
    // Columns and rows that hold some of the layer; the last of each is cut.
    const int layerCols = int(std::ceil((raster.maxx - raster.minx) / width));
    const int layerRows = int(std::ceil((raster.maxy - raster.miny) / width));
    const QRect layerCells(0, 0, layerCols, layerRows);

    // QSize takes the width first while tilesForView() takes rows first, so height and width
    // change places in the call below.
    for (const QSize &block : { QSize(3, 3), QSize(7, 5) }) {
        const QList<MapTile> tiles
            = MapTile::tilesForView(&layer, centreCoordinate, block.height(), block.width());
        QSet<QPoint> overlapping;
        for (int i = 0; i < tiles.size(); ++i) {
            const QPoint cell = cellOf(layer, tiles[i]);
            // overlapsLayer() is checked in both directions: true for cells of the layer's grid
            // and false for those a block larger than the layer has around it.
            QCOMPARE(tiles[i].overlapsLayer(), layerCells.contains(cell));
            if (tiles[i].overlapsLayer())
                overlapping.insert(cell);
        }
        // The block has to be used as fully as the layer allows. With tiles of 51 200 m a 100 km
        // layer has 2 columns and 2 rows, so a 3 × 3 block must hold 4 of its tiles.
        QCOMPARE(overlapping.size(),
                 qMin(block.width(), layerCols) * qMin(block.height(), layerRows));
        // The tiles the block would hold if it were centred and never moved. At the east edge with
        // 1600 m tiles the centre is in column 62: seven columns reach from 59 to 65, and the
        // intersection leaves 59 to 62 as those that must be there.
        const QRect near(centreCell - QPoint(block.width() / 2, block.height() / 2), block);
        const QRect wanted = near.intersected(layerCells);
        // QRect::right() and bottom() name the last cell inside the rectangle, so the loops
        // include them. Rows grow northwards here, which makes top() the southernmost row.
        for (int x = wanted.left(); x <= wanted.right(); ++x) {
            for (int y = wanted.top(); y <= wanted.bottom(); ++y)
                QVERIFY2(overlapping.contains(QPoint(x, y)),
                         qPrintable(QStringLiteral("tile %1, %2 of a %3 x %4 block")
                                        .arg(x)
                                        .arg(y)
                                        .arg(block.width())
                                        .arg(block.height())));
        }
    }
}

void TestMapTile::tilesForViewOfCentreFarOutside_data()
{
    QTest::addColumn<GeoCoordinate>("centre");
    QTest::addColumn<QString>("flushWith");

    // With tiles 0.36 m wide these lie millions of tiles outside the bounds.
    QTest::newRow("far south") << GeoCoordinate(-60.0, 27.0) << QStringLiteral("south");
    QTest::newRow("far north") << GeoCoordinate(85.0, 27.0) << QStringLiteral("north");
    QTest::newRow("far west") << GeoCoordinate(65.0, 0.5) << QStringLiteral("west");
    QTest::newRow("far east") << GeoCoordinate(65.0, 50.0) << QStringLiteral("east");
}

void TestMapTile::tilesForViewOfCentreFarOutside()
{
    QFETCH(GeoCoordinate, centre);
    QFETCH(QString, flushWith);

    Layer layer(256);
    makeLayer(layer, 0.002);
    const double w = layer.tileWidth();
    // These checks guard the test itself: the centre must have projected to something, and must
    // lie over a million tiles, about 362 km, from the middle of the bounds at (405000, 7200000).
    // Otherwise the row would not exercise a long move.
    const ProjectedPoint projected = centre.toProjected(Tm35Fin);
    QVERIFY(projected.easting != 0.0);
    QVERIFY(std::abs(projected.easting - 405000.0) > 1e6 * w
            || std::abs(projected.northing - 7200000.0) > 1e6 * w);

    BoundingBox box;
    const QList<MapTile> tiles = MapTile::tilesForView(&layer, centre, 3, 3, &box);
    QCOMPARE(tiles.size(), 9);
    for (int i = 0; i < tiles.size(); ++i) {
        const MapTile &tile = tiles[i];
        // Called for its own checks that the corner is on the grid and the width is right; the
        // cell number is not needed.
        cellOf(layer, tile);
        QVERIFY(tile.overlapsLayer());
    }
    // The block stops at the first tiles that hold the bound it came across.
    const MapTile &northWest = tiles[0];
    // In a 3 × 3 list running from the north-west, index 8 is the south-east tile. Between them,
    // tiles 0 and 8 touch all four sides of the block.
    const MapTile &southEast = tiles[8];
    // The grid starts at the south and west bounds, so there a tile edge must equal the bound. The
    // north and east bounds cut through a tile, so there the bound only has to lie between that
    // tile's two edges.
    if (flushWith == QLatin1String("south")) {
        QVERIFY(std::abs(southEast.lowerLeft().northing - MinY) < RoundTrip);
    } else if (flushWith == QLatin1String("west")) {
        QVERIFY(std::abs(northWest.lowerLeft().easting - MinX) < RoundTrip);
    } else if (flushWith == QLatin1String("north")) {
        QVERIFY(northWest.lowerLeft().northing < MaxY);
        QVERIFY(northWest.upperRight().northing >= MaxY);
    } else {
        QVERIFY(southEast.lowerLeft().easting < MaxX);
        QVERIFY(southEast.upperRight().easting >= MaxX);
    }
    QVERIFY(box.hasCoordinates());
}

void TestMapTile::tilesForViewRefusesBadInput_data()
{
    // The layer is named by a string because the layers live in the test function; a pointer
    // stored here would outlast a layer local to this one.
    QTest::addColumn<QString>("layerKind");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<GeoCoordinate>("centre");

    const GeoCoordinate inside(65.0, 25.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("no rows") << QStringLiteral("valid") << 0 << 5 << inside;
    QTest::newRow("no columns") << QStringLiteral("valid") << 5 << 0 << inside;
    QTest::newRow("negative counts") << QStringLiteral("valid") << -3 << -3 << inside;
    QTest::newRow("NaN centre") << QStringLiteral("valid") << 3 << 3 << GeoCoordinate(nan, nan);
    QTest::newRow("infinite centre")
        << QStringLiteral("valid") << 3 << 3
        << GeoCoordinate(std::numeric_limits<double>::infinity(), 25.0);
    QTest::newRow("tile width 0") << QStringLiteral("no scale") << 3 << 3 << inside;
    QTest::newRow("infinite tile width") << QStringLiteral("infinite width") << 3 << 3 << inside;
    QTest::newRow("invalid layer") << QStringLiteral("default") << 3 << 3 << inside;
    QTest::newRow("null layer") << QStringLiteral("null") << 3 << 3 << inside;
}

void TestMapTile::tilesForViewRefusesBadInput()
{
    QFETCH(QString, layerKind);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(GeoCoordinate, centre);

    Layer valid(256);
    makeLayer(valid, 1.0);
    // It has a projection and bounds but no scale, which leaves its tile width at 0.
    Layer noScale(256);
    noScale.setEpsg(Tm35Fin);
    noScale.setBounds(MinX, MinY, MaxX, MaxY);
    // Starts as a copy of the valid layer so that the tile width is the one setting that differs.
    Layer infiniteWidth(valid);
    infiniteWidth.setTileWidth(std::numeric_limits<double>::infinity());
    Layer invalid;
    const Layer *layer = layerKind == QLatin1String("valid") ? &valid
        : layerKind == QLatin1String("infinite width")       ? &infiniteWidth
        : layerKind == QLatin1String("no scale")             ? &noScale
        : layerKind == QLatin1String("default")              ? &invalid
                                                             : nullptr;

    const QList<MapTile> tiles = MapTile::tilesForView(layer, centre, rows, cols);
    // Bad input gives an empty list, which a caller can loop over without a check of its own.
    QCOMPARE(tiles.size(), 0);
}

void TestMapTile::nextTilesInBatches_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("maxima");
    QTest::addColumn<QList<int>>("batchSizes");
    QTest::addColumn<QList<QPoint>>("cursors"); // (nextColumn, nextRow) after each batch

    // The cursor value that marks a finished walk. It cannot be mistaken for a position, as those
    // count from 0.
    const QPoint done(-1, -1);
    // 200 = 13 × 15 + 5, so the next tile is column 5 of row 13. The second call also allows 200
    // but finds only 100 left.
    QTest::newRow("15 x 20 by 200: 200 then 100")
        << 15 << 20 << QList<int> { 200, 200 } << QList<int> { 200, 100 }
        << QList<QPoint> { QPoint(5, 13), done };
    // The area has exactly 200 tiles. The walk must be marked finished with the last tile, not by
    // a further call that returns nothing.
    QTest::newRow("20 x 10 by 200: finished with the first batch")
        << 20 << 10 << QList<int> { 200 } << QList<int> { 200 } << QList<QPoint> { done };
    // After 30 tiles, two full rows, the cursor stands at the start of row 2 and not past the end
    // of row 1. After 230 = 15 × 15 + 5 it is at (5, 15), with the walk still open.
    QTest::newRow("batch ending at a row's end")
        << 15 << 20 << QList<int> { 30, 200 } << QList<int> { 30, 200 }
        << QList<QPoint> { QPoint(0, 2), QPoint(5, 15) };
    QTest::newRow("max 0 takes every remaining tile")
        << 15 << 20 << QList<int> { 7, 0 } << QList<int> { 7, 293 }
        << QList<QPoint> { QPoint(7, 0), done };
    QTest::newRow("negative max takes every tile")
        << 15 << 20 << QList<int> { -1 } << QList<int> { 300 } << QList<QPoint> { done };
    QTest::newRow("max larger than the area")
        << 3 << 2 << QList<int> { 1000 } << QList<int> { 6 } << QList<QPoint> { done };
}

void TestMapTile::nextTilesInBatches()
{
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QList<int>, maxima);
    QFETCH(QList<int>, batchSizes);
    QFETCH(QList<QPoint>, cursors);

    Layer layer(256);
    makeLayer(layer, 1.0);
    // a in the south-west tile, b in the north-east tile, both off the tile middles.
    const QPoint southWest(1200, 2500);
    // For 15 × 20 tiles the corners lie at columns 1200.8 and 1214.4, which is 13.6 tile widths
    // apart for 15 columns. The counts must therefore come from the cells that hold the corners,
    // not from the distance between them.
    MapTileArea area(&layer, centreOf(layer, southWest.x() + 0.3, southWest.y() - 0.2),
                     centreOf(layer, southWest.x() + cols - 1.1, southWest.y() + rows - 1 + 0.4));
    QCOMPARE(area.cols, cols);
    QCOMPARE(area.rows, rows);
    QCOMPARE(QPoint(area.nextColumn, area.nextRow), QPoint(0, 0));

    QList<MapTile> all;
    // nextTiles() moves the cursor inside area, so the calls must be made in order on the same
    // object. The batches are joined to show that none of them skips or repeats a tile.
    for (int i = 0; i < maxima.size(); ++i) {
        const QList<MapTile> batch = MapTile::nextTiles(&layer, area, maxima[i]);
        all.append(batch);
        QCOMPARE(batch.size(), batchSizes[i]);
        QCOMPARE(QPoint(area.nextColumn, area.nextRow), cursors[i]);
    }
    // Row by row from the north-west tile, each row from the west.
    const QPoint northWest(southWest.x(), southWest.y() + rows - 1);
    for (int i = 0; i < all.size(); ++i) {
        QCOMPARE(cellOf(layer, all[i]), northWest + QPoint(i % cols, -(i / cols)));
        QCOMPARE(all[i].scale(), layer.scale());
        QVERIFY(all[i].isNull());
    }
}

void TestMapTile::nextTilesOfFinishedOrBadArea_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("walk over") << QStringLiteral("finished");
    QTest::newRow("reset cursor") << QStringLiteral("reset");
    QTest::newRow("unset corner") << QStringLiteral("unset corner");
    QTest::newRow("north-east corner south-west of the other") << QStringLiteral("swapped corners");
    QTest::newRow("north-east corner north-west of the other") << QStringLiteral("no columns");
    QTest::newRow("null layer") << QStringLiteral("null layer");
    QTest::newRow("layer without tile width") << QStringLiteral("no scale");
}

void TestMapTile::nextTilesOfFinishedOrBadArea()
{
    QFETCH(QString, situation);

    Layer layer(256);
    makeLayer(layer, 1.0);
    Layer noScale(256);
    noScale.setEpsg(Tm35Fin);
    noScale.setBounds(MinX, MinY, MaxX, MaxY);
    // Columns 1000 to 1004 and rows 3000 to 3003 make the 20 tiles expected of the finished walk.
    const GeoCoordinate a = centreOf(layer, 1000, 3000);
    const GeoCoordinate b = centreOf(layer, 1004, 3003);

    // Area and layer start out good, and each situation then spoils one of them. The area is built
    // with the good layer even where a null or unscaled one is walked, so it is the walk that has
    // to refuse.
    MapTileArea area(&layer, a, b);
    const Layer *walked = &layer;
    if (situation == QLatin1String("finished")) {
        const QList<MapTile> first = MapTile::nextTiles(&layer, area, 0);
        QCOMPARE(first.size(), 20);
    } else if (situation == QLatin1String("reset")) {
        area.reset();
        QCOMPARE(area.cols, 0);
        QCOMPARE(area.rows, 0);
    } else if (situation == QLatin1String("unset corner")) {
        area = MapTileArea(&layer, GeoCoordinate(), b);
    } else if (situation == QLatin1String("swapped corners")) {
        area = MapTileArea(&layer, b, a);
    } else if (situation == QLatin1String("no columns")) {
        // The corners are in order north to south but not west to east. Four rows with no columns
        // show that both counts have to be positive for a walk.
        area = MapTileArea(&layer, centreOf(layer, 1004, 3000), centreOf(layer, 1000, 3003));
        QVERIFY(area.cols <= 0);
        QCOMPARE(area.rows, 4);
    } else if (situation == QLatin1String("null layer")) {
        walked = nullptr;
    } else {
        walked = &noScale;
    }

    const QList<MapTile> tiles = MapTile::nextTiles(walked, area, 200);
    QCOMPARE(tiles.size(), 0);
    // A refused walk leaves the same cursor as a finished one, so a loop that runs until (-1, -1)
    // ends in both cases. The second call checks that this state lasts.
    QCOMPARE(QPoint(area.nextColumn, area.nextRow), QPoint(-1, -1));
    const QList<MapTile> again = MapTile::nextTiles(walked, area, 0);
    QCOMPARE(again.size(), 0);
}

void TestMapTile::areaOfTwoPointsInOneTile()
{
    Layer layer(256);
    makeLayer(layer, 0.01); // tiles 1.8 m wide
    // The points are at 7000.6 and 7000.8 across and at 9000.7 and 9000.9 up. They share a tile,
    // and the count must be 1 each way although the distance is less than a tile.
    MapTileArea area(&layer, centreOf(layer, 7000.1, 9000.2), centreOf(layer, 7000.3, 9000.4));
    QCOMPARE(area.cols, 1);
    QCOMPARE(area.rows, 1);

    const QList<MapTile> tiles = MapTile::nextTiles(&layer, area, 200);
    QCOMPARE(tiles.size(), 1);
    QCOMPARE(cellOf(layer, tiles[0]), QPoint(7000, 9000));
    QCOMPARE(QPoint(area.nextColumn, area.nextRow), QPoint(-1, -1));
}

void TestMapTile::areaCountsEveryTile_data()
{
    QTest::addColumn<double>("scale");
    // Columns in x, rows in y. With tiles of 0.36 m, five columns put the corners less than 1.5 m
    // apart, so lengths rounded to whole metres would miscount them.
    QTest::addColumn<QPoint>("tiles");

    QTest::newRow("tiles narrower than a metre") << 0.002 << QPoint(5, 4);
    QTest::newRow("tiles 1.8 m wide") << 0.01 << QPoint(7, 3);
    QTest::newRow("tiles 181 m wide") << 1.0 << QPoint(12, 30);
}

void TestMapTile::areaCountsEveryTile()
{
    QFETCH(double, scale);
    QFETCH(QPoint, tiles);

    Layer layer(256);
    makeLayer(layer, scale);
    // Both corner tiles belong to the area, so the far corner lies one less than the count away: 5
    // columns run from 3000 to 3004.
    MapTileArea area(&layer, centreOf(layer, 3000, 4000),
                     centreOf(layer, 3000 + tiles.x() - 1, 4000 + tiles.y() - 1));
    QCOMPARE(QPoint(area.cols, area.rows), tiles);
    const QList<MapTile> walked = MapTile::nextTiles(&layer, area, 0);
    QCOMPARE(walked.size(), tiles.x() * tiles.y());
    QCOMPARE(cellOf(layer, walked[0]), QPoint(3000, 4000 + tiles.y() - 1));
}

void TestMapTile::tilesAlongPathHoldsEachTileOnce()
{
    Layer layer(256);
    makeLayer(layer, 1.0);
    const double w = layer.tileWidth();
    // Two points one tile apart; half a tile of distance gives 3 × 3 blocks sharing 6 tiles.
    const QList<MapTile> tiles = MapTile::tilesAlongPath(
        &layer, { centreOf(layer, 1000, 3000), centreOf(layer, 1001, 3000) }, int(0.5 * w));

    // The distance is int(90.5) = 90, and 90 / 181.02 + 3 is cut to 3 tiles a side. The blocks
    // cover columns 999 to 1001 and 1000 to 1002, so 9 + 9 - 6 = 12 tiles remain.
    QCOMPARE(tiles.size(), 12);
    QSet<uint> keys;
    QList<QPoint> cells;
    for (int i = 0; i < tiles.size(); ++i) {
        keys.insert(tiles[i].hash());
        cells.append(cellOf(layer, tiles[i]));
    }
    QCOMPARE(keys.size(), 12);
    // The first block in view order, then the new east column of the second block.
    const QList<QPoint> expected { { 999, 3001 },  { 1000, 3001 }, { 1001, 3001 }, { 999, 3000 },
                                   { 1000, 3000 }, { 1001, 3000 }, { 999, 2999 },  { 1000, 2999 },
                                   { 1001, 2999 }, { 1002, 3001 }, { 1002, 3000 }, { 1002, 2999 } };
    QCOMPARE(cells, expected);
}

void TestMapTile::tilesAlongPathRefusesBadInput_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("pointCount");
    // The distance in tile widths, and a distance in ground units that overrides it when set.
    QTest::addColumn<double>("distanceInTiles");
    QTest::addColumn<int>("distance");
    QTest::addColumn<bool>("nullLayer");

    QTest::newRow("no points") << 1.0 << 0 << 1.0 << 0 << false;
    // The size formula would still give 3 tiles a side for distance 0, so this case needs a
    // refusal of its own.
    QTest::newRow("distance 0") << 1.0 << 2 << 0.0 << 0 << false;
    // int(distance / w + 3) = 10001 tiles a side.
    QTest::newRow("block just over 10^4 tiles a side") << 0.01 << 2 << 9998.5 << 0 << false;
    // At 1.81 m a tile this asks for over 10^9 tiles a side, whose square is far beyond an int.
    // The size has to be refused before the tiles are counted or listed.
    QTest::newRow("largest distance") << 0.01 << 2 << 0.0 << INT_MAX << false;
    // -100000 / 181.02 + 3 is about -549, so the side is negative and not merely zero.
    QTest::newRow("distance so negative the block has no side")
        << 1.0 << 2 << 0.0 << -100000 << false;
    QTest::newRow("null layer") << 1.0 << 2 << 1.0 << 0 << true;
}

void TestMapTile::tilesAlongPathRefusesBadInput()
{
    QFETCH(double, scale);
    QFETCH(int, pointCount);
    QFETCH(double, distanceInTiles);
    QFETCH(int, distance);
    QFETCH(bool, nullLayer);

    Layer layer(256);
    makeLayer(layer, scale);
    // A distance of 0 in the table means that the value in tiles applies. For 9998.5 tiles that is
    // int(18099.2) = 18099, and 18099 / 1.81 + 3 gives 10001.
    if (distance == 0)
        distance = int(distanceInTiles * layer.tileWidth());
    QList<GeoCoordinate> points;
    for (int i = 0; i < pointCount; ++i)
        points.append(centreOf(layer, 1000 + i, 3000));

    const QList<MapTile> tiles
        = MapTile::tilesAlongPath(nullLayer ? nullptr : &layer, points, distance);
    QCOMPARE(tiles.size(), 0);
}

void TestMapTile::pngBytesKeptOrDropped_data()
{
    QTest::addColumn<bool>("isPng");
    QTest::addColumn<bool>("keep");

    QTest::newRow("PNG kept") << true << true;
    QTest::newRow("PNG dropped") << true << false;
    QTest::newRow("not PNG, kept") << false << true;
    QTest::newRow("not PNG, dropped") << false << false;
}

void TestMapTile::pngBytesKeptOrDropped()
{
    QFETCH(bool, isPng);
    QFETCH(bool, keep);

    const QImage image = sampleImage();
    // Stored without compression: a new encoding of the same pixels gives other bytes.
    const QByteArray bytes = isPng ? pngBytes(image, 100) : QByteArrayLiteral("GIF89a, no PNG");
    QVERIFY(!bytes.isEmpty());
    // The test tells kept bytes from a new encoding by comparing them, which works only if the
    // default encoding of this image differs from the stored one.
    QVERIFY(pngBytes(image, -1) != bytes);

    Layer layer(256);
    makeLayer(layer, 1.0);
    // A tile that has pixels already: the bytes replace them.
    MapTile tile(&layer, MinX, MinY, MinX + layer.tileWidth(), MinY + layer.tileWidth(), 256, 256);
    tile.fill(Qt::blue);
    tile.loadPng(bytes, keep);
    // Data that cannot be read leaves a null image: the blue pixels from before must not survive a
    // failed load.
    QCOMPARE(tile.isNull(), !isPng);
    if (isPng)
        QCOMPARE(tile.convertToFormat(QImage::Format_ARGB32), image);

    // Kept bytes are handed out once. The first call returns them unchanged, even where they are
    // not PNG, and the second finds none left and has to encode the image.
    const QByteArray first = tile.takePngData();
    const QByteArray second = tile.takePngData();
    if (keep)
        QCOMPARE(first, bytes);
    // Without kept bytes the image is encoded anew: a null image gives nothing.
    for (const QByteArray &encoded :
         keep ? QList<QByteArray> { second } : QList<QByteArray> { first, second }) {
        // Applies to both calls when the bytes were dropped, and to the second alone when they
        // were kept. The new encoding must differ in bytes but decode to the same pixels.
        QVERIFY(encoded != bytes);
        QCOMPARE(encoded.isEmpty(), !isPng);
        if (isPng)
            QCOMPARE(QImage::fromData(encoded, "PNG").convertToFormat(QImage::Format_ARGB32),
                     image);
    }
}

void TestMapTile::drawableTile()
{
    Layer layer(256);
    makeLayer(layer, 2.0);
    // Given a pixel size, the constructor makes an image to draw on at once. The corners are
    // stored as passed, though they lie outside the bounds and off the grid, and 256 × 128 pixels
    // need not match the square ground area.
    MapTile tile(&layer, 100.0, 200.0, 300.0, 400.0, 256, 128);
    QCOMPARE(tile.size(), QSize(256, 128));
    QCOMPARE(tile.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(tile.layer(), &layer);
    QCOMPARE(tile.scale(), layer.scale());
    QCOMPARE(tile.lowerLeft().easting, 100.0);
    QCOMPARE(tile.lowerLeft().northing, 200.0);
    QCOMPARE(tile.upperRight().easting, 300.0);
    QCOMPARE(tile.upperRight().northing, 400.0);
    tile.fill(Qt::red);
    // No PNG bytes were loaded, so taking them encodes what was drawn.
    QCOMPARE(QImage::fromData(tile.takePngData(), "PNG").size(), QSize(256, 128));
}

void TestMapTile::decodePngRefusesAllButTheTileSize_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<QString>("error");

    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(Qt::green);
    // The valid PNG also serves the truncated row, so that the two differ in length alone.
    const QByteArray valid = pngOf(tile);
    const QString wrongSize = QStringLiteral("The tile has %1 pixels, not 256×256.");
    QTest::newRow("256×256") << valid << QString();
    QTest::newRow("512×512") << pngOf(QImage(512, 512, QImage::Format_RGB32))
                             << wrongSize.arg(QStringLiteral("512×512"));
    QTest::newRow("1×1") << pngOf(QImage(1, 1, QImage::Format_RGB32))
                         << wrongSize.arg(QStringLiteral("1×1"));
    // The size error is expected here, not the one for a broken image. Decoded at four bytes a
    // pixel, an image of this size would take 1 024 000 000 bytes.
    QTest::newRow("header of 16000×16000")
        << pngClaiming(16000, 16000) << wrongSize.arg(QStringLiteral("16000×16000"));
    QTest::newRow("not PNG") << QByteArrayLiteral("<ServiceException>")
                             << QStringLiteral("The tile is not a PNG image.");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("The tile is not a PNG image.");
    // The first half still has the header with the right size, so the size check passes and the
    // failure comes from decoding the pixels.
    QTest::newRow("truncated") << valid.left(valid.size() / 2) << QStringLiteral("Broken image.");
}

void TestMapTile::decodePngRefusesAllButTheTileSize()
{
    QFETCH(QByteArray, png);
    QFETCH(QString, error);

    QString reason;
    const QImage image = MapTile::decodePng(png, 256, &reason);
    // On success the reason stays empty, so an empty error in the table stands for an image that
    // must not be null.
    QCOMPARE(reason, error);
    QCOMPARE(image.isNull(), !error.isEmpty());
    // The refused rows end here; what follows needs a decoded image.
    if (image.isNull())
        return;
    QCOMPARE(image.size(), QSize(256, 256));
    Layer layer(256);
    makeLayer(layer, 1.0);
    MapTile mapTile(&layer, MinX, MinY, MinX + layer.tileWidth(), MinY + layer.tileWidth());
    // The tile is given the bytes together with the image, and must return exactly those bytes
    // later and not a new encoding.
    mapTile.setImage(image, png);
    QCOMPARE(mapTile.pixel(0, 0), QColor(Qt::green).rgb());
    QCOMPARE(mapTile.takePngData(), png);
}

// The test needs no windows: QImage works under a QCoreApplication, so it can run without a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestMapTile)
#include "tst_maptile.moc"
