#include "export/tilejob.h"

#include "geo/maptile.h"
#include "tests/app/gridfixture.h"
#include "tests/export/faultywmsserver.h"

#include <QImage>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr double TileWidth = 1000.0;
constexpr int WaitMs = 120000;
// The column of the other caller's tile, whose request the server never answers.
constexpr int ForeignColumn = 50;

// A tile job on the fixture's tile road, served by a loopback WMS server, asking for the tiles
// of one row of the raster layer from its south-west corner, one tile per feed call, while
// another caller's request is out at the broker.
struct Run
{
    Run(int window, int refillAt, int cellCount)
        : server(wmsTestRaster(3067).minx, wmsTestRaster(3067).miny, TileWidth)
        , grid(QUrl(server.url(QStringLiteral("/wms"))))
        , layer(grid.rasterLayer(3067, TileWidth, TileWidth))
        , job(std::make_unique<TileJob>(&grid.tileManager, window, refillAt))
        , cells(cellCount)
    {
        grid.tileManager.disableWMS();
        // Only the test fails a stalled tile, however slow the machine.
        grid.client.setTileDeadline(2 * WaitMs);
        server.setStalledEasting(eastingOf(ForeignColumn));
        QObject::connect(job.get(), &TileJob::arrived, [this](const MapTile &) { ++arrived; });
        QObject::connect(job.get(), &TileJob::failed, [this](uint) { ++failed; });
        QObject::connect(job.get(), &TileJob::drained, [this] {
            ++drained;
            job->end();
        });
    }

    double eastingOf(int column) const { return layer.minx() + column * TileWidth; }
    MapTile tileOf(int column) const
    {
        const double west = eastingOf(column);
        return MapTile(&layer, west, layer.miny(), west + TileWidth, layer.miny() + TileWidth);
    }
    // Held online for the call only, as the map view asks while WMS is on.
    void askForeignTile()
    {
        grid.tileManager.holdOnline();
        MapTile foreign = tileOf(ForeignColumn);
        QCOMPARE(grid.tileManager.fetchTile(foreign), MapTileManager::Fetch::Requested);
        grid.tileManager.releaseOnline();
    }
    void start()
    {
        job->start([this](int) {
            if (beforeAsking)
                beforeAsking();
            if (!job->isRunning())
                return TileJob::Fed::Wait;
            const MapTile tile = tileOf(asked);
            keys.append(tile.hash());
            QImage image;
            job->ask(tile, &image);
            return ++asked < cells ? TileJob::Fed::More : TileJob::Fed::Done;
        });
    }
    QSet<uint> firstKeys(int count) const
    {
        return QSet<uint>(keys.cbegin(), keys.cbegin() + count);
    }

    FaultyWmsServer server;
    GridFixture grid;
    Layer layer;
    std::unique_ptr<TileJob> job;
    int cells = 0;
    int asked = 0;
    QVector<uint> keys;
    std::function<void()> beforeAsking;
    int arrived = 0;
    int failed = 0;
    int drained = 0;
};

enum class Ending { EndWhileOut, EndInsideFeed, EndOnFailure, Destroyed, Drained };

} // namespace

class TestTileJob : public QObject
{
    Q_OBJECT

private slots:
    void windowRefillsAtItsMark_data();
    void windowRefillsAtItsMark();
    void everyEndingReleasesOnlyItsOwn_data();
    void everyEndingReleasesOnlyItsOwn();
};

void TestTileJob::windowRefillsAtItsMark_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("refillAt");
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("out");
    QTest::addColumn<int>("asked");

    QTest::newRow("the window fills at the start") << 6 << 5 << 20 << 0 << 6 << 6;
    QTest::newRow("a failure makes room at once") << 6 << 5 << 20 << 1 << 6 << 7;
    QTest::newRow("no refill above the mark") << 8 << 4 << 20 << 3 << 5 << 8;
    QTest::newRow("the mark refills the whole window") << 8 << 4 << 20 << 4 << 8 << 12;
    QTest::newRow("a short feed leaves room") << 8 << 7 << 5 << 2 << 3 << 5;
}

// The server never answers: the keys out are only those the test fails from outside. A busy
// machine may leave the rest of a window to the next slice, so the counts are waited for.
void TestTileJob::windowRefillsAtItsMark()
{
    QFETCH(int, window);
    QFETCH(int, refillAt);
    QFETCH(int, cells);
    QFETCH(int, failures);
    QFETCH(int, out);
    QFETCH(int, asked);

    Run run(window, refillAt, cells);
    run.server.setBehaviour(FaultyWmsServer::Behaviour::Stall);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.job->pendingCount(), std::min(window, cells), WaitMs);
    run.grid.tileManager.abortRequestsOf(run.firstKeys(failures));
    QCOMPARE(run.failed, failures);
    QTRY_COMPARE_WITH_TIMEOUT(run.asked, asked, WaitMs);
    QCOMPARE(run.job->pendingCount(), out);
    QCOMPARE(run.grid.tileManager.requestCount(), out);
    QVERIFY(!run.job->isDrained());
    run.job->end();
}

void TestTileJob::everyEndingReleasesOnlyItsOwn_data()
{
    QTest::addColumn<int>("ending");

    QTest::newRow("ended while tiles are out") << int(Ending::EndWhileOut);
    QTest::newRow("ended inside the feed") << int(Ending::EndInsideFeed);
    QTest::newRow("ended on a failure") << int(Ending::EndOnFailure);
    QTest::newRow("destroyed while tiles are out") << int(Ending::Destroyed);
    QTest::newRow("drained") << int(Ending::Drained);
}

// However the job ends, the user's offline choice holds again, the job's keys are no longer
// out and the other caller's request goes on; nothing reaches the job afterwards.
void TestTileJob::everyEndingReleasesOnlyItsOwn()
{
    QFETCH(int, ending);

    Run run(4, 3, 6);
    run.askForeignTile();
    switch (Ending(ending)) {
    case Ending::EndWhileOut:
        run.start();
        run.job->end();
        break;
    case Ending::EndInsideFeed:
        run.beforeAsking = [&run] {
            if (run.asked == 2)
                run.job->end();
        };
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.job->isRunning(), WaitMs);
        QCOMPARE(run.asked, 2);
        break;
    case Ending::EndOnFailure:
        QObject::connect(run.job.get(), &TileJob::failed, [&run] { run.job->end(); });
        run.start();
        run.grid.tileManager.abortRequestsOf(run.firstKeys(1));
        QCOMPARE(run.failed, 1);
        break;
    case Ending::Destroyed:
        run.start();
        run.job.reset();
        break;
    case Ending::Drained:
        run.start();
        QTRY_COMPARE_WITH_TIMEOUT(run.drained, 1, WaitMs);
        QCOMPARE(run.arrived, 6);
        break;
    }
    QVERIFY(!run.job || !run.job->isRunning());
    QVERIFY(!run.grid.tileManager.wmsInUse());
    QCOMPARE(run.grid.tileManager.requestCount(), 1);
    const int arrived = run.arrived;
    const int failed = run.failed;
    // The job's aborted tiles are failed inside the abort; a late answer would come through
    // the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(run.arrived, arrived);
    QCOMPARE(run.failed, failed);
    run.grid.tileManager.abortRequests();
}

QTEST_MAIN(TestTileJob)
#include "tst_tilejob.moc"
