/*
 * Drains download walks over areas and routes and checks which tiles they hand out. Walked
 * collects the batches of one walk as grid cells, counting tiles, repeats and the largest batch,
 * and the area and corridor tests compare these with total() and with points that must be covered.
 * The last test sets a route walk against MapTile::tilesAlongPath() at several tile widths.
 * Positions are given as metre offsets from the lower left corner of the layer's bounds.
 */
#include "export/downloadwalk.h"

#include "geo/layer.h"
#include "geo/maptile.h"
#include "geo/scales.h"

#include <QSet>
#include <QTest>

#include <cmath>

namespace {

constexpr double Width = 100.0;
constexpr double MinX = 300000.0;
constexpr double MinY = 6700000.0;

Layer gridLayer(double width = Width)
{
    Layer layer(256);
    layer.setName(QStringLiteral("walked"));
    layer.setEpsg(3067);
    layer.setBounds(MinX, MinY, MinX + 200000, MinY + 200000);
    layer.setScaleHintRange(0.01, 1000.0);
    layer.setScale(scaleForTileWidth(width, 256));
    return layer;
}

GeoCoordinate ground(double east, double north)
{
    return GeoCoordinate(MinX + east, MinY + north, 3067);
}

// Every tile of the walk in batches of at most max, with the cells' keys counted.
struct Walked
{
    // Takes the walk by value, as next() uses it up while the caller still asks its own copy for
    // total(). Keys divide by Width, so this suits only layers of the default tile width.
    Walked(DownloadWalk walk, int max)
    {
        while (!walk.atEnd()) {
            const QList<MapTile> batch = walk.next(max);
            largestBatch = std::max(largestBatch, int(batch.size()));
            for (const MapTile &tile : batch) {
                // A corner may be off its grid line by a rounding error: floor would turn
                // 9.9999999 into column 9, round gives 10. has() uses floor instead, as its point
                // may lie anywhere inside a tile.
                const qint64 column = qint64(std::round((tile.lowerLeft().easting - MinX) / Width));
                const qint64 row = qint64(std::round((tile.lowerLeft().northing - MinY) / Width));
                if (cells.contains({ column, row }))
                    ++repeated;
                cells.insert({ column, row });
                ++count;
            }
        }
    }
    bool has(double east, double north) const
    {
        return cells.contains(
            { qint64(std::floor(east / Width)), qint64(std::floor(north / Width)) });
    }
    QSet<QPair<qint64, qint64>> cells;
    qint64 count = 0;
    int repeated = 0;
    int largestBatch = 0;
};

} // namespace

class TestDownloadWalk : public QObject
{
    Q_OBJECT

private slots:
    void areaInBoundedBatches();
    void routeCoversItsCorridorOnce_data();
    void routeCoversItsCorridorOnce();
    void routeHoldsTheMapsPathBlocks_data();
    void routeHoldsTheMapsPathBlocks();
};

void TestDownloadWalk::areaInBoundedBatches()
{
    const Layer layer = gridLayer();
    const DownloadWalk walk = DownloadWalk::area(&layer, ground(1050, 2050), ground(3950, 2950));
    // Columns 10 to 39 and rows 20 to 29: edge tiles that the area covers only in part count
    // whole.
    QCOMPARE(walk.total(), qint64(30 * 10));
    const Walked walked(walk, 64);
    QCOMPARE(walked.count, qint64(300));
    QCOMPARE(walked.repeated, 0);
    QCOMPARE(walked.largestBatch, 64);
    QVERIFY(walked.has(1050, 2050) && walked.has(3950, 2950));
}

void TestDownloadWalk::routeCoversItsCorridorOnce_data()
{
    QTest::addColumn<QList<QPointF>>("route");

    QTest::newRow("one point") << QList<QPointF> { { 5000, 5000 } };
    QTest::newRow("two points far apart") << QList<QPointF> { { 5000, 5000 }, { 21000, 17000 } };
    // The way back ends 300 m from the start, well inside the 1000 m radius used below, so the
    // corridors of the two legs overlap and a tile handed out for both would count as repeated.
    QTest::newRow("there and back")
        << QList<QPointF> { { 5000, 5000 }, { 9000, 5000 }, { 5000, 5300 } };
}

// Every cell within the radius across the route is handed out once, each batch bounded, and
// the count told beforehand is the count handed out.
void TestDownloadWalk::routeCoversItsCorridorOnce()
{
    QFETCH(QList<QPointF>, route);

    const Layer layer = gridLayer();
    QList<GeoCoordinate> points;
    for (const QPointF &point : route)
        points.append(ground(point.x(), point.y()));
    const double radius = 1000;
    const DownloadWalk walk = DownloadWalk::route(&layer, points, radius);
    const Walked walked(walk, 50);
    QCOMPARE(walked.count, walk.total());
    QCOMPARE(walked.repeated, 0);
    QCOMPARE(walked.largestBatch, 50);
    // The test for i == 0 lets a route of one point through once. value() then gives b = a, the
    // length is 0, and across falls back to a unit vector instead of a division by zero.
    for (int i = 0; i + 1 < route.size() || i == 0; ++i) {
        const QPointF a = route.at(i);
        const QPointF b = route.value(i + 1, a);
        const QPointF along = b - a;
        const double length = std::hypot(along.x(), along.y());
        const QPointF across = length > 0 ? QPointF(-along.y(), along.x()) / length : QPointF(0, 1);
        // For the two points far apart the leg is hypot(16000, 12000) = 20000 m, so samples lie
        // 200 m apart, on the line and 500 m to either side of it.
        for (double t = 0; t <= 1.0; t += 0.01) {
            for (const double side : { -radius / 2, 0.0, radius / 2 }) {
                const QPointF p = a + t * along + side * across;
                QVERIFY2(walked.has(p.x(), p.y()),
                         qPrintable(QStringLiteral("%1, %2").arg(p.x()).arg(p.y())));
            }
        }
    }
}

void TestDownloadWalk::routeHoldsTheMapsPathBlocks_data()
{
    QTest::addColumn<double>("width");

    QTest::newRow("narrow tiles") << 100.0;
    QTest::newRow("wide tiles") << 1000.0;
    QTest::newRow("very wide tiles") << 2500.0;
}

// Around every point the walk takes at least the block of tiles that the map's own path walk
// takes, which on wide tiles reaches beyond the radius.
void TestDownloadWalk::routeHoldsTheMapsPathBlocks()
{
    QFETCH(double, width);

    const Layer layer = gridLayer(width);
    QCOMPARE(layer.tileWidth(), width);
    const QList<GeoCoordinate> points { ground(50000, 50000), ground(58000, 53000) };
    DownloadWalk walk = DownloadWalk::route(&layer, points, 1000);
    // Tiles are compared by hash, since the keys of Walked hold only for 100 m tiles. The check
    // goes one way: the walk may take more tiles than the map does.
    QSet<uint> walked;
    while (!walk.atEnd()) {
        for (const MapTile &tile : walk.next(100))
            walked.insert(tile.hash());
    }
    const QList<MapTile> blocks = MapTile::tilesAlongPath(&layer, points, 1000);
    // An empty list would let the loop below pass without checking a single tile.
    QVERIFY(!blocks.isEmpty());
    for (const MapTile &tile : blocks)
        QVERIFY(walked.contains(tile.hash()));
}

QTEST_MAIN(TestDownloadWalk)
#include "tst_downloadwalk.moc"
