#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "geo/coordinatesystem.h"
#include "tests/app/gridfixture.h"
#include "tests/tiles/httppeer.h"

#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

const QString BaseMap = QStringLiteral("base");
const QString OverlayMap = QStringLiteral("overlay");
const QString Overlay = QStringLiteral("layer");
constexpr int Epsg3067 = Epsg::EtrsTm35Fin;

// The base grid and one overlay grid on the fixture's tile road.
struct Grids
{
    explicit Grids(GridFixture &fixture)
        : base(&fixture.tileManager, &fixture.mapManager, 5, 5, -1)
        , overlay(&base, &fixture.tileManager, &fixture.mapManager, QStringLiteral("layermodel"))
    { }

    void showBase(double width)
    {
        const GeoCoordinate centre = GridFixture::viewCentre(Epsg3067);
        base.applyMap(centre.latitude(), centre.longitude(), BaseMap,
                      wmsTestRaster(Epsg3067).layerName,
                      scaleForTileWidth(width, GridFixture::TileSize));
    }

    QString url(int cell) const
    {
        return overlay.data(overlay.index(cell), LayerAreaModel::ImageUrlRole).toString();
    }

    MapAreaModel base;
    LayerAreaModel overlay;
    QAbstractItemModelTester baseTester { &base,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest };
    QAbstractItemModelTester tester { &overlay,
                                      QAbstractItemModelTester::FailureReportingMode::QtTest };
};

} // namespace

class TestLayerAreaModel : public QObject
{
    Q_OBJECT

private slots:
    void offset_data();
    void offset();
    void cellsFillOnce();
    void followsBaseScale();
    void otherCodeSwitchesOff();
    void withoutMaps();
    void gridOfAnotherSizeKeepsItsCells();
    void failedTilesAskedForAgainWhileShown();
    void mendedServerReloadsFailedTiles_data();
    void mendedServerReloadsFailedTiles();
};

void TestLayerAreaModel::offset_data()
{
    QTest::addColumn<QPointF>("anchorShift");
    QTest::addColumn<double>("width");

    QTest::newRow("same anchor") << QPointF(0, 0) << 1000.0;
    QTest::newRow("100 east, 50 north at half a pixel a metre") << QPointF(100, 50) << 512.0;
    QTest::newRow("304 east, 408 north at an eighth") << QPointF(304, 408) << 2048.0;
    // Corners that come back from PROJ a hair short of a whole pixel.
    QTest::newRow("24 east, 72 north at a quarter") << QPointF(24, 72) << 1024.0;
    QTest::newRow("72 east, 216 north at a half") << QPointF(72, 216) << 512.0;
}

// The overlay grid drawn at the offset puts its top-left corner on the base pixel of that
// ground point, to the pixel.
void TestLayerAreaModel::offset()
{
    QFETCH(QPointF, anchorShift);
    QFETCH(double, width);

    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg3067, { { width } });
    Map *overlayMap = fixture.addMap(OverlayMap, Epsg3067, { { width } }, Overlay, anchorShift);
    Grids grids(fixture);
    grids.showBase(width);
    QSignalSpy offsets(&grids.overlay, &LayerAreaModel::offsetChanged);
    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();

    QVERIFY(grids.overlay.enabled());
    QCOMPARE(grids.overlay.rowCount(), 25);
    QCOMPARE(offsets.count(), 1);
    const QList<MapTile> tiles
        = MapTile::tilesForView(overlayMap->currentLayer(), grids.base.center(), 5, 5);
    const QPoint topLeft = grids.base.toPixelCoordinate(tiles.first().lowerLeft().easting,
                                                        tiles.first().upperRight().northing);
    QCOMPARE(QPoint(offsets.first().at(0).toInt(), offsets.first().at(1).toInt()), topLeft);
    if (anchorShift.isNull())
        QCOMPARE(topLeft, QPoint(0, 0));
}

// Cells show a tile once it has come, each key filling every cell that waits for it once.
void TestLayerAreaModel::cellsFillOnce()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg3067, { { 1000 } });
    Map *overlayMap = fixture.addMap(OverlayMap, Epsg3067, { { 1000 } }, Overlay);
    Grids grids(fixture);
    grids.showBase(1000);
    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();
    QCOMPARE(grids.url(0), QString());
    QCOMPARE(grids.overlay.data(grids.overlay.index(0), Qt::UserRole + 2), QVariant());
    QCOMPARE(grids.overlay.data(grids.overlay.index(99), LayerAreaModel::ImageUrlRole),
             QVariant(QString()));

    QSignalSpy changes(&grids.overlay, &QAbstractItemModel::dataChanged);
    fixture.cacheTiles(overlayMap->currentLayer(), grids.base.center(), 5, 5);
    fixture.cacheTiles(overlayMap->currentLayer(), grids.base.center(), 5, 5);
    QCOMPARE(changes.count(), 25);
    for (int cell = 0; cell < 25; ++cell) {
        const QString url = grids.url(cell);
        QVERIFY(url.startsWith(QStringLiteral("image://layermodel/")));
        QSize size;
        QVERIFY(!grids.overlay.requestImage(url.mid(19), &size).isNull());
        QCOMPARE(size, QSize(256, 256));
    }
    QVERIFY(grids.overlay.requestImage(QStringLiteral("0"), nullptr).isNull());

    grids.overlay.disable();
    QCOMPARE(grids.overlay.rowCount(), 0);
    grids.base.setCenterToLatLon(grids.base.center().latitude(),
                                 grids.base.center().longitude() + 0.05);
    QCOMPARE(grids.overlay.rowCount(), 0);
}

// The overlay shows only at the scales it has, and takes the base grid's shape at its next
// rebuild.
void TestLayerAreaModel::followsBaseScale()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg3067, { { 8000, 4000 }, { 2000, 1000 } });
    fixture.addMap(OverlayMap, Epsg3067, { { 8000, 4000 } }, Overlay);
    Grids grids(fixture);
    grids.showBase(4000);
    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();
    QCOMPARE(grids.overlay.getLayer(), wmsTestRaster(Epsg3067).layerName);
    QCOMPARE(grids.overlay.rowCount(), 25);

    grids.base.zoomIn(-1, -1, false);
    grids.base.finishZoom();
    QVERIFY(grids.overlay.enabled());
    QCOMPARE(grids.overlay.rowCount(), 0);
    QCOMPARE(grids.overlay.getLayer(), QString());

    grids.base.zoomOut(-1, -1, true);
    QCOMPARE(grids.overlay.rowCount(), 25);

    QSignalSpy resets(&grids.overlay, &QAbstractItemModel::modelReset);
    grids.overlay.setRowsAndCols(7, 3);
    QCOMPARE(grids.overlay.rowCount(), 25);
    grids.base.portraitMode(true);
    QCOMPARE(grids.overlay.rowCount(), 25);
    QCOMPARE(resets.count(), 0);
}

void TestLayerAreaModel::otherCodeSwitchesOff()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg3067, { { 8000, 4000 } });
    fixture.addMap(OverlayMap, Epsg::Sweref99Tm, { { 8000, 4000 } }, Overlay);
    Grids grids(fixture);
    grids.showBase(8000);
    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();
    QVERIFY(grids.overlay.enabled());
    QCOMPARE(grids.overlay.rowCount(), 0);

    grids.base.zoomIn(-1, -1, true);
    QVERIFY(!grids.overlay.enabled());
    QCOMPARE(grids.overlay.rowCount(), 0);
}

// Without an overlay map, or without a base map to follow, the overlay shows nothing.
void TestLayerAreaModel::withoutMaps()
{
    GridFixture fixture;
    fixture.addMap(OverlayMap, Epsg3067, { { 1000 } }, Overlay);
    Grids grids(fixture);
    QSignalSpy offsets(&grids.overlay, &LayerAreaModel::offsetChanged);

    grids.overlay.enable();
    QVERIFY(!grids.overlay.enabled());
    grids.overlay.setMap(QStringLiteral("nothing"));
    QCOMPARE(grids.overlay.mapName(), QString());
    QVERIFY(grids.overlay.layersWidthsAndScales().isEmpty());

    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();
    QVERIFY(grids.overlay.enabled());
    QCOMPARE(grids.overlay.mapName(), OverlayMap);
    QCOMPARE(grids.overlay.rowCount(), 0);
    QCOMPARE(offsets.count(), 0);
}

namespace {

// The URLs of the overlay's grid of rows × cols around the base grid's centre, its tiles cached.
QStringList cachedGridUrls(const Grids &grids, const Layer *layer, int rows, int cols)
{
    QStringList urls;
    for (const MapTile &tile : MapTile::tilesForView(layer, grids.base.center(), rows, cols))
        urls.append(QStringLiteral("image://layermodel/") + QString::number(tile.hash()));
    return urls;
}

QStringList shownUrls(const Grids &grids)
{
    QStringList urls;
    for (int cell = 0; cell < grids.overlay.rowCount(); ++cell)
        urls.append(grids.url(cell));
    return urls;
}

} // namespace

// A grid of another size gains or loses cells at its end, without a reset that would make QML
// rebuild every cell, and then shows its own tiles.
void TestLayerAreaModel::gridOfAnotherSizeKeepsItsCells()
{
    GridFixture fixture;
    fixture.addMap(BaseMap, Epsg3067, { { 1000 } });
    Map *overlayMap = fixture.addMap(OverlayMap, Epsg3067, { { 1000 } }, Overlay);
    Grids grids(fixture);
    grids.showBase(1000);
    const Layer *layer = overlayMap->currentLayer();
    fixture.cacheTiles(layer, grids.base.center(), 5, 5);
    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();
    QCOMPARE(shownUrls(grids), cachedGridUrls(grids, layer, 5, 5));
    QSignalSpy resets(&grids.overlay, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&grids.overlay, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&grids.overlay, &QAbstractItemModel::rowsInserted);

    grids.overlay.setRowsAndCols(3, 3);
    grids.overlay.updateBoundingBoxes();
    QCOMPARE(shownUrls(grids), cachedGridUrls(grids, layer, 3, 3));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 9);
    QCOMPARE(removed.first().at(2).toInt(), 24);

    grids.overlay.setRowsAndCols(5, 5);
    grids.overlay.updateBoundingBoxes();
    QCOMPARE(shownUrls(grids), cachedGridUrls(grids, layer, 5, 5));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 9);
    QCOMPARE(inserted.first().at(2).toInt(), 24);
    QCOMPARE(resets.count(), 0);
}

QTEST_GUILESS_MAIN(TestLayerAreaModel)
#include "tst_layerareamodel.moc"

namespace {

// Tells when a grid has given up on a server that fails every tile: each of its layer's keys
// has failed, the grid asked again after the last of them failed first, and every key's last
// request has failed.
class GiveUpWatch
{
public:
    explicit GiveUpWatch(MapTileManager &tiles)
    {
        QObject::connect(&tiles, &MapTileManager::tilesFromDbRequested, &m_context,
                         [this](const QList<MapTile> &asked) {
                             ++m_step;
                             for (const MapTile &tile : asked) {
                                 m_layers.insert(tile.hash(), tile.layer());
                                 m_lastAsked.insert(tile.hash(), m_step);
                             }
                         });
        QObject::connect(&tiles, &MapTileManager::tileFailed, &m_context,
                         [this](uint key, const QString &reason) {
                             ++m_step;
                             if (!m_firstFailed.contains(key))
                                 m_firstFailed.insert(key, m_step);
                             m_lastFailed.insert(key, m_step);
                             reasons.insert(reason);
                         });
    }

    bool gaveUp(const Layer *layer) const
    {
        const QList<uint> keys = m_layers.keys(layer);
        int lastFirstFailure = 0;
        for (const uint key : keys) {
            if (!m_firstFailed.contains(key))
                return false;
            lastFirstFailure = std::max(lastFirstFailure, m_firstFailed.value(key));
        }
        bool askedSince = false;
        for (const uint key : keys) {
            askedSince = askedSince || m_lastAsked.value(key) > lastFirstFailure;
            if (m_lastFailed.value(key) < m_lastAsked.value(key))
                return false;
        }
        return askedSince;
    }

    QSet<QString> reasons;

private:
    QObject m_context;
    int m_step = 0;
    QHash<uint, const Layer *> m_layers;
    QHash<uint, int> m_lastAsked;
    QHash<uint, int> m_firstFailed;
    QHash<uint, int> m_lastFailed;
};

// Every cell of both grids shows its tile.
bool gridsFilled(const Grids &grids)
{
    for (int cell = 0; cell < grids.base.rowCount(); ++cell) {
        const QString key
            = grids.base.data(grids.base.index(cell), MapAreaModel::TextRole).toString();
        const QString url
            = grids.base.data(grids.base.index(cell), MapAreaModel::ImageUrlRole).toString();
        if (url != QStringLiteral("image://map/") + key)
            return false;
    }
    for (int cell = 0; cell < grids.overlay.rowCount(); ++cell) {
        if (grids.url(cell).isEmpty())
            return false;
    }
    return grids.overlay.rowCount() > 0;
}

} // namespace

// A server that fails each tile the first time: the tiles still shown are asked for again, on
// both grids, and the grids fill.
void TestLayerAreaModel::failedTilesAskedForAgainWhileShown()
{
    QHash<QByteArray, int> asked;
    const QByteArray png = pngTile(qRgb(7, 7, 7));
    HttpPeer server([&](const PeerRequest &request) {
        if (asked[request.target]++ == 0)
            return PeerReply { 500, { { "Content-Type", "text/plain" } }, "Busy" };
        return pngReply(png);
    });
    QVERIFY(server.isListening());
    GridFixture fixture(QUrl(server.url(QStringLiteral("/wms"))));
    fixture.addMap(BaseMap, Epsg3067, { { 1000 } });
    // Another anchor, so that the overlay's tiles are not the base map's.
    fixture.addMap(OverlayMap, Epsg3067, { { 1000 } }, Overlay, QPointF(100, 50));
    fixture.tileManager.enableWMS();
    Grids grids(fixture);
    QSignalSpy errors(&fixture.tileManager, &MapTileManager::tileDownloadError);
    grids.showBase(1000);
    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();

    QTRY_VERIFY_WITH_TIMEOUT(gridsFilled(grids), 60000);
    // A request may also be given up before its failure arrives (a slow machine reorders the
    // grids' requests), and is then asked for again without an error; every cell's first answer
    // was a failure all the same.
    QVERIFY(!errors.isEmpty() && errors.size() <= 50);
    QCOMPARE(asked.size(), 50);
    for (const int times : qAsConst(asked))
        QVERIFY(times >= 2);
}

void TestLayerAreaModel::mendedServerReloadsFailedTiles_data()
{
    QTest::addColumn<bool>("timesOut"); // else the address refuses every connection
    QTest::addColumn<QString>("reason");

    QTest::newRow("connection refused") << false << QStringLiteral("Connection refused");
    QTest::newRow("timed out") << true
                               << QStringLiteral("The server did not send the tile within 0.25 s.");
}

// Both grids have given up on every tile of an address that fails them; once the user mends
// the address, they ask their missing tiles again at once and fill, without a move.
void TestLayerAreaModel::mendedServerReloadsFailedTiles()
{
    QFETCH(bool, timesOut);
    QFETCH(QString, reason);

    HttpPeer silent([](const PeerRequest &) { return silentReply(); });
    const QByteArray png = pngTile(qRgb(7, 7, 7));
    HttpPeer mended([&png](const PeerRequest &) { return pngReply(png); });
    QVERIFY(silent.isListening() && mended.isListening());
    // Without an address of its own the fixture's client points at a closed port.
    GridFixture fixture(timesOut ? QUrl(silent.url(QStringLiteral("/wms"))) : QUrl());
    fixture.client.setTileDeadline(250);
    fixture.addMap(BaseMap, Epsg3067, { { 1000 } });
    // Another anchor, so that the overlay's tiles are not the base map's.
    Map *overlayMap = fixture.addMap(OverlayMap, Epsg3067, { { 1000 } }, Overlay, QPointF(100, 50));
    fixture.tileManager.enableWMS();
    GiveUpWatch watch(fixture.tileManager);
    Grids grids(fixture);
    grids.showBase(1000);
    grids.overlay.setMap(OverlayMap);
    grids.overlay.enable();
    QTRY_VERIFY_WITH_TIMEOUT(watch.gaveUp(grids.base.getCurrentLayer())
                                 && watch.gaveUp(overlayMap->currentLayer())
                                 && fixture.tileManager.requestCount() == 0,
                             60000);
    QCOMPARE(watch.reasons, QSet<QString>({ reason }));

    QVERIFY(fixture.wmsManager.updateWms(GridFixture::ServerName,
                                         mended.url(QStringLiteral("/wms")),
                                         fixture.client.referer(), fixture.client.userAgent()));
    QTRY_VERIFY_WITH_TIMEOUT(gridsFilled(grids), 20000);
    QCOMPARE(mended.requests().size(), 50);
}
