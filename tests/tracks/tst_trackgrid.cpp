// The cells of a layer's grid as tracks key them, and the block of cells around a view centre.

#include "geo/layer.h"
#include "tracks/trackgrid.h"

#include <QSet>
#include <QTest>

namespace {

// A 3067 layer of 10 × 8 cells of 1000 m from (E 300000, N 6700000).
Layer smallLayer(double tileWidth = 1000.0)
{
    Layer layer(256);
    layer.setEpsg(3067);
    layer.setBounds(300000, 6700000, 310000, 6708000);
    layer.setTileWidth(tileWidth);
    return layer;
}

// Rows are counted from the south edge, so row 0 touches miny. The half cell keeps the point clear
// of cell borders, where rounding could pick the neighbour: cell (5, 4) of 1000 m gives E 305500,
// N 6704500.
GeoCoordinate centreOfCell(const Layer &layer, int column, int row)
{
    return GeoCoordinate(layer.minx() + (column + 0.5) * layer.tileWidth(),
                         layer.miny() + (row + 0.5) * layer.tileWidth(), layer.epsg());
}

} // namespace

class tst_TrackGrid : public QObject
{
    Q_OBJECT

private slots:
    void keysAround_data();
    void keysAround();
    void unusableLayersGiveNoKeys_data();
    void unusableLayersGiveNoKeys();
    void mercatorCellsKeepTheirOwnKeys();
};

// westColumn and northRow name the first cell of the expected block. A block that would pass the
// layer's edge is moved back inside: five columns around column 9 would be 7 to 11 and become 5 to
// 9. An even count puts the extra cell west or north, and at those edges the block keeps one
// column or row outside: four columns around column 0 run from -1 to 2.
void tst_TrackGrid::keysAround_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("centreColumn");
    QTest::addColumn<int>("centreRow");
    QTest::addColumn<int>("westColumn");
    QTest::addColumn<int>("northRow");

    QTest::newRow("odd block inside") << 5 << 5 << 5 << 4 << 3 << 6;
    QTest::newRow("even cols: two west, one east") << 3 << 4 << 5 << 4 << 3 << 5;
    QTest::newRow("even rows: two north, one south") << 4 << 3 << 5 << 4 << 4 << 6;
    QTest::newRow("west edge, odd cols") << 3 << 5 << 0 << 4 << 0 << 5;
    QTest::newRow("west edge, even cols: one column west of the layer")
        << 3 << 4 << 0 << 4 << -1 << 5;
    QTest::newRow("east edge") << 3 << 5 << 9 << 4 << 5 << 5;
    QTest::newRow("south edge") << 5 << 3 << 5 << 0 << 4 << 4;
    QTest::newRow("north edge") << 5 << 3 << 5 << 7 << 4 << 7;
    QTest::newRow("north edge, even rows: one row north of the layer")
        << 4 << 3 << 5 << 7 << 4 << 8;
    // 13 columns cannot fit in 10, so the last one is held at column 9 and the first is 9 - 13 + 1
    // = -3.
    QTest::newRow("wider than the layer: the east edge decides") << 1 << 13 << 2 << 4 << -3 << 4;
    QTest::newRow("taller than the layer: the north edge decides") << 11 << 1 << 2 << 1 << 2 << 7;
}

void tst_TrackGrid::keysAround()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(int, centreColumn);
    QFETCH(int, centreRow);
    QFETCH(int, westColumn);
    QFETCH(int, northRow);

    const Layer layer = smallLayer();
    QList<quint64> expected;
    // The keys come north row first and west to east within a row. The lists are compared in
    // order, so the same cells in another order fail.
    for (int row = northRow; row > northRow - rows; --row) {
        for (int column = westColumn; column < westColumn + cols; ++column)
            expected << TrackGrid::key(column, row);
    }
    QCOMPARE(tileKeysAround(&layer, centreOfCell(layer, centreColumn, centreRow), rows, cols),
             expected);
}

void tst_TrackGrid::unusableLayersGiveNoKeys_data()
{
    QTest::addColumn<double>("tileWidth");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");

    QTest::newRow("width 0") << 0.0 << 5 << 5;
    QTest::newRow("negative width") << -1000.0 << 5 << 5;
    QTest::newRow("no rows") << 1000.0 << 0 << 5;
    QTest::newRow("no cols") << 1000.0 << 5 << 0;
}

void tst_TrackGrid::unusableLayersGiveNoKeys()
{
    QFETCH(double, tileWidth);
    QFETCH(int, rows);
    QFETCH(int, cols);

    Layer layer = smallLayer();
    if (tileWidth != 1000.0)
        layer.setTileWidth(tileWidth);
    // The centre comes from a fresh layer of 1000 m cells. Computed from the layer under test, a
    // width of 0 would put it on the layer's corner and a negative one outside the bounds, and the
    // empty answer would no longer be due to the width alone.
    QVERIFY(tileKeysAround(&layer, centreOfCell(smallLayer(), 5, 4), rows, cols).isEmpty());
    QVERIFY(tileKeysAround(nullptr, centreOfCell(smallLayer(), 5, 4), 5, 5).isEmpty());
}

// Cells west of Greenwich and east of 38.6° E, and fine cells whose numbers pass 16 bits.
void tst_TrackGrid::mercatorCellsKeepTheirOwnKeys()
{
    // These widths split the bounds into 65536 and 16777216 cells a side.
    for (double tileWidth : { 611.4962262814, 2.3886571339 }) {
        Layer layer(256);
        layer.setEpsg(900913);
        layer.setBounds(-20037508.34, -20037508.34, 20037508.34, 20037508.34);
        layer.setTileWidth(tileWidth);
        const TrackGrid grid(layer);
        QSet<quint64> keys;
        // The points at -0.001° and 0.001° lie about 111 m from Greenwich on either side. Even in
        // cells of 611 m they need different keys, because a cell border runs along the meridian.
        for (double longitude : { -5.0, -0.001, 0.001, 20.0, 38.7, 40.0, 120.0 }) {
            const ProjectedPoint point = GeoCoordinate(50.0, longitude).toProjected(900913);
            const qint64 column = grid.columnOf(point.easting);
            const qint64 row = grid.rowOf(point.northing);
            const quint64 key = TrackGrid::key(column, row);
            QCOMPARE(TrackGrid::columnOfKey(key), column);
            QCOMPARE(TrackGrid::rowOfKey(key), row);
            keys.insert(key);
            const QList<quint64> around
                = tileKeysAround(&layer, GeoCoordinate(50.0, longitude), 3, 3);
            QCOMPARE(around.size(), 9);
            // In a 3 × 3 block listed row by row, index 4 is the middle cell, so the block is
            // centred on the key computed directly.
            QCOMPARE(around.at(4), key);
        }
        // Seven longitudes must leave seven keys; two cells sharing a key would make the set
        // smaller.
        QCOMPARE(keys.size(), 7);
    }
}

QTEST_GUILESS_MAIN(tst_TrackGrid)
#include "tst_trackgrid.moc"
