/*
 * Drives the geocache model over a map with a database file and compares its rows with the caches
 * the fixture expects around the centre. A test switches the model on, waits for the first answer,
 * changes filters, limit or centre, and lets events run until fetching has ended before it
 * compares names and pixels. Signal spies count queries and row changes, and persistent indexes
 * show whether rows survive. Where a second connection holds the database, the query is kept
 * waiting, which gives the tests time to act between a request and its answer.
 */
#include "poi/geocachequeryworker.h"
#include "poi/geocaches.h"
#include "positioning/rmcsentence.h"
#include "tests/poi/geocachemap.h"
#include "tests/poi/modelchanges.h"
#include "tests/positioning/linesource.h"

#include "tests/common/stallprobe.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The GUI thread never waits for the query thread, which waits the busy timeout for the writer:
// a wait of half of that is the fault's alone, far beyond what a loaded machine or a sanitizer
// keeps the thread from its events.
constexpr qint64 MaxWaitMs = GeocacheQueryWorker::BusyTimeoutMs / 2;
// Half the width of five tiles in pixels. The product comes before the division: 5 / 2 in integers
// would give two tiles instead of two and a half.
const int Middle = 5 * GridFixture::TileSize / 2;

// What the model had announced when the map announced a rebuilt grid.
struct PanNews
{
    bool announced = false;
    // No count can be -1, so a pan that was never announced cannot pass for one without row
    // changes.
    int rowChanges = -1;
    QSet<int> roles;
    QStringList misplaced;
};

// Pans the map and waits until the rebuilt grid is announced.
PanNews pan(GeocacheMap *map, const ModelChanges &changes, int dx, int dy)
{
    PanNews news;
    // The state is recorded inside the signal, before the event loop can bring a query's answer.
    // Slots run in the order of their connection, so what earlier receivers changed on this same
    // signal is already included.
    const QMetaObject::Connection seen
        = QObject::connect(map->view(), &MapView::boundsChanged, map->geocaches.get(), [&] {
              // Later announcements are ignored; they could come after the new rows and blur what
              // the first one showed.
              if (news.announced)
                  return;
              news.announced = true;
              news.rowChanges = changes.rowChanges();
              news.roles = changes.changedRoles();
              news.misplaced = map->misplacedRows(0);
          });
    // Called only once the connection stands, as the grid may be announced during the call.
    map->model.setCenterToPixelPos(Middle + dx, Middle + dy);
    // The result is not needed: after a timeout announced is still false, which the callers check.
    runUntil([&news] { return news.announced; }, 60000);
    // The lambda refers to local variables, so it must be cut off before they go out of scope.
    QObject::disconnect(seen);
    return news;
}

// The model switched on, with the rows of its first answer.
bool enabledWithRows(Geocaches &geocaches)
{
    // Made before enable(), so that the first answer cannot slip by unseen. More than ten rows are
    // demanded because the loops over rows would prove little on a nearly empty model.
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    return geocaches.enable() && fetched.wait(60000) && geocaches.rowCount() > 10;
}

QList<QPersistentModelIndex> persistentRows(const QAbstractItemModel &model)
{
    // The model has to keep these up to date through removals and layout changes, as it does for a
    // view's delegates; the index of a removed row becomes invalid.
    QList<QPersistentModelIndex> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.index(row, 0));
    return rows;
}

// The rows that do not show the name they showed, of those still there.
QStringList renamedRows(const QList<QPersistentModelIndex> &rows, const QStringList &names)
{
    QStringList renamed;
    for (int i = 0; i < rows.size(); ++i) {
        // Index and name are paired by position, so both lists must be taken from the same row
        // order. Removed rows are passed over here; panMovesThePixelsAndKeepsTheRows() checks
        // those separately.
        if (rows.at(i).isValid() && rows.at(i).data(Geocaches::NameRole).toString() != names.at(i))
            renamed.append(names.at(i));
    }
    return renamed;
}

} // namespace

// The model over the real map model: the caches around the centre, their filters and limit,
// their pixels, the quiet period, and the query thread under the other program's writes.
class tst_Geocaches : public QObject
{
    Q_OBJECT

private slots:
    void switchesOnOnlyWithTheDatabase();
    void onlyUnfoundFlagToggles();
    void rowsAroundTheCentre_data();
    void rowsAroundTheCentre();
    void panOfTwentyStepsQueriesOnce();
    void sortByDistance_data();
    void sortByDistance();
    void panMovesThePixelsAndKeepsTheRows();
    void sortMovesTheRowsWithTheirPixels();
    void writerKeepsTheRows();
    void changeDuringAQueryIsNotLost();
    void endsWhileAQueryWaits_data();
    void endsWhileAQueryWaits();
};

void tst_Geocaches::switchesOnOnlyWithTheDatabase()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral(".agtl/caches.db"));
    // Neither a map nor positions are given: switching on has to work without them.
    Geocaches geocaches(nullptr, nullptr, path);
    QSignalSpy enabled(&geocaches, &Geocaches::enabled);
    QSignalSpy errors(&geocaches, &Geocaches::databaseError);
    QVERIFY(!geocaches.databaseExists());
    QVERIFY(!geocaches.enable());
    QVERIFY(!geocaches.isEnabled());
    QCOMPARE(errors.count(), 1);

    // The file appears only after the model was made and had failed once, so its existence must be
    // looked up anew and the failure must not stick.
    QVERIFY(!CachesDb::makeFixture(path, 60.4, 25.1).isEmpty());
    QVERIFY(geocaches.databaseExists());
    QVERIFY(geocaches.enable());
    // A second enable() succeeds without a second signal, as the count below shows.
    QVERIFY(geocaches.enable());
    QVERIFY(geocaches.isEnabled());
    QCOMPARE(enabled.count(), 1);
    geocaches.disable();
    QVERIFY(!geocaches.isEnabled());
}

void tst_Geocaches::onlyUnfoundFlagToggles()
{
    Geocaches geocaches(nullptr, nullptr, QString());
    QVERIFY(!geocaches.showOnlyUnfound());
    geocaches.switchShowOnlyUnfound();
    QVERIFY(geocaches.showOnlyUnfound());
    geocaches.switchShowOnlyUnfound();
    QVERIFY(!geocaches.showOnlyUnfound());
}

void tst_Geocaches::rowsAroundTheCentre_data()
{
    QTest::addColumn<bool>("showFound");
    QTest::addColumn<bool>("showInactive");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("clamped");

    QTest::newRow("defaults") << false << false << 100 << 100;
    QTest::newRow("found") << true << false << 100 << 100;
    QTest::newRow("inactive") << false << true << 100 << 100;
    QTest::newRow("both") << true << true << 100 << 100;
    // Limits below 10 become 10, those from 10 to 200 stay, and larger ones become 200, except for
    // 500, which is accepted as it is: 499 and 501 both give 200.
    QTest::newRow("5") << false << false << 5 << 10;
    QTest::newRow("10") << false << false << 10 << 10;
    QTest::newRow("-3") << false << false << -3 << 10;
    QTest::newRow("150") << true << true << 150 << 150;
    QTest::newRow("200") << false << false << 200 << 200;
    QTest::newRow("201") << false << false << 201 << 200;
    QTest::newRow("499") << false << false << 499 << 200;
    QTest::newRow("500") << false << false << 500 << 500;
    QTest::newRow("501") << false << false << 501 << 200;
}

void tst_Geocaches::rowsAroundTheCentre()
{
    QFETCH(bool, showFound);
    QFETCH(bool, showInactive);
    QFETCH(int, limit);
    QFETCH(int, clamped);

    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    QVERIFY(geocaches.enable());
    QVERIFY(fetched.wait(60000));
    // The first answer is checked with the defaults, which also fixes the state that the switches
    // below start from.
    QCOMPARE(map.rowNames(), map.nearNames(false, false, Geocaches::DefaultLimit));

    // The switches toggle. Both kinds of cache are hidden at first, so one call each is enough to
    // show them.
    if (showFound)
        geocaches.switchShowOnlyUnfound();
    if (showInactive)
        geocaches.switchShowInactive();
    geocaches.setLimit(limit);
    QCOMPARE(geocaches.limit(), clamped);
    // The changes are made one after another without waiting; only the state after the last of
    // them is compared.
    QVERIFY(map.settle());
    QCOMPARE(map.rowNames(), map.nearNames(showFound, showInactive, clamped));
    QCOMPARE(map.misplacedRows(), QStringList());
}

void tst_Geocaches::panOfTwentyStepsQueriesOnce()
{
    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    QVERIFY(geocaches.enable());
    QVERIFY(fetched.wait(60000));

    // Made after the first answer, so the query that enable() caused is not counted.
    QSignalSpy queries(&geocaches, &Geocaches::queryRequested);
    const int middle = 5 * GridFixture::TileSize / 2;
    for (int step = 0; step < 20; ++step) {
        // The loop never waits for events between its steps, so all twenty moves fall within one
        // quiet period. The single query must then be for the final centre, which the comparison
        // of names shows.
        geocaches.wait();
        map.model.setCenterToPixelPos(middle + 2, middle - 1);
    }
    QVERIFY(map.settle());
    QCOMPARE(queries.count(), 1);
    QCOMPARE(map.rowNames(), map.nearNames(false, false, Geocaches::DefaultLimit));
    QCOMPARE(map.misplacedRows(), QStringList());
}

void tst_Geocaches::sortByDistance_data()
{
    QTest::addColumn<bool>("ownSourceRuns");
    QTest::newRow("own source stopped: from the map centre") << false;
    QTest::newRow("own source running: from the own position") << true;
}

// The rows are sorted from where the user is, or from the map centre without a running own
// source; each keeps its pixel.
void tst_Geocaches::sortByDistance()
{
    QFETCH(bool, ownSourceRuns);

    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    QVERIFY(geocaches.enable());
    QVERIFY(fetched.wait(60000));
    auto *own = new LineSource(QStringLiteral("own"));
    QVERIFY(map.sources.addGeoPosition(own, true));
    // About 1.1 km from the map's centre, far enough for the two origins to give different orders.
    const GeoCoordinate north(map.view()->center().latitude() + 0.01,
                              map.view()->center().longitude());
    if (ownSourceRuns) {
        // The source has to be running before the position arrives, as the case is about a running
        // one.
        QVERIFY(map.sources.enableOwnGeoPosition());
        own->parseNmea(
            RmcSentence(north.latitude(), north.longitude(), 1.0f, 90.0f, QDateTime()).toText());
    }

    const int middle = 5 * GridFixture::TileSize / 2;
    // The map moves away from the centre the rows were fetched for, and the sort follows before
    // any new answer: it has to use the present centre or the own position, not the one of the
    // query.
    map.model.setCenterToPixelPos(middle + 300, middle + 200);
    geocaches.sortByDistance();
    QVERIFY(geocaches.rowCount() > 10);
    // Read back from the source and not taken from north, as the way through the sentence's text
    // may round the coordinate.
    const GeoCoordinate origin = ownSourceRuns ? own->coordinate() : map.view()->center();
    double previous = 0;
    for (int row = 0; row < geocaches.rowCount(); ++row) {
        const QModelIndex index = geocaches.index(row);
        const Geocache record = geocaches.geocache(index.data(Geocaches::NameRole).toString());
        const double distance = origin.distanceTo(record.coordinate());
        // Equal distances are allowed; only a step back towards the origin fails.
        QVERIFY2(distance >= previous, qPrintable(record.name()));
        previous = distance;
        // The distance shown is the one from the own position; without a running own source it
        // stays 0.
        QVERIFY(std::abs(index.data(Geocaches::DistanceRole).toDouble()
                         - (ownSourceRuns ? distance : 0.0))
                < 1e-3);
    }
    QCOMPARE(map.misplacedRows(), QStringList());
}

// A pan moves the markers with the grid at once, exactly where the map draws their caches, and
// nothing else; the query at the new centre keeps the rows of the caches that stay, so that their
// delegates stay too, and removes the others.
void tst_Geocaches::panMovesThePixelsAndKeepsTheRows()
{
    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QVERIFY(enabledWithRows(geocaches));
    QCOMPARE(map.misplacedRows(0), QStringList());
    const QList<QPersistentModelIndex> rows = persistentRows(geocaches);
    const QStringList names = map.rowNames();

    // Made after the first rows came, so that only what the pan causes is counted.
    ModelChanges changes(&geocaches);
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    // More than a tile: the grid moves.
    const PanNews news = pan(&map, changes, -300, 0);
    QVERIFY(news.announced);
    // At the announcement the new query has not touched the rows yet, and pixels are the only role
    // named. A dataChanged without roles would add -1 to the set and fail the next line.
    QCOMPARE(news.rowChanges, 0);
    QCOMPARE(news.roles, QSet<int> { Geocaches::PixelCoordinateRole });
    QCOMPARE(news.misplaced, QStringList());

    QVERIFY(map.settle());
    QCOMPARE(fetched.count(), 1);
    // A reset would invalidate every persistent index, and views would build all their delegates
    // again.
    QCOMPARE(changes.resets.count(), 0);
    QCOMPARE(map.misplacedRows(0), QStringList());
    QCOMPARE(renamedRows(rows, names), QStringList());
    const QStringList shown = map.rowNames();
    int kept = 0;
    for (int i = 0; i < rows.size(); ++i) {
        // A row lives on exactly if its cache is still shown. Removing a cache and inserting it
        // again would leave the right names but an invalid index, and fails here.
        QCOMPARE(rows.at(i).isValid(), shown.contains(names.at(i)));
        kept += rows.at(i).isValid() ? 1 : 0;
    }
    // Without rows that stay, the checks above would hold for a model that replaced everything.
    QVERIFY(kept > 10);
}

// Sorted, the rows change places as a layout change: each delegate keeps its cache and pixel.
void tst_Geocaches::sortMovesTheRowsWithTheirPixels()
{
    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QVERIFY(enabledWithRows(geocaches));
    ModelChanges changes(&geocaches);
    // Only the grid is waited for, not the query, so the rows are still in the order of the old
    // centre and the sort has something to change.
    QVERIFY(pan(&map, changes, 300, 200).announced);
    const QList<QPersistentModelIndex> rows = persistentRows(geocaches);
    const QStringList names = map.rowNames();

    geocaches.sortByDistance();
    QCOMPARE(changes.rowChanges(), 0);
    QCOMPARE(changes.layouts.count(), 1);
    // Shows that the order did change; otherwise the next two checks would pass for a sort that
    // does nothing.
    QVERIFY(map.rowNames() != names);
    // If the layout change left the persistent indexes at their old row numbers, they would now
    // show other caches' names.
    QCOMPARE(renamedRows(rows, names), QStringList());
    QCOMPARE(map.misplacedRows(0), QStringList());
}

void tst_Geocaches::writerKeepsTheRows()
{
    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    QSignalSpy errors(&geocaches, &Geocaches::databaseError);
    QVERIFY(geocaches.enable());
    QVERIFY(fetched.wait(60000));
    const QStringList rows = map.rowNames();
    QVERIFY(!rows.isEmpty());

    CachesDb::Writer writer(map.databasePath());
    QVERIFY(writer.isHolding());
    const StallProbe probe;
    // Asks for a query that meets the lock and has to give up after the busy timeout.
    geocaches.switchShowInactive();
    QVERIFY(runUntil([&] { return !errors.isEmpty(); }, 60000));
    QVERIFY2(probe.longestWaitMs() < MaxWaitMs, qPrintable(QString::number(probe.longestWaitMs())));
    QVERIFY2(errors.first().first().toString().contains(QLatin1String("database is locked")),
             qPrintable(errors.first().first().toString()));
    // A failed query leaves the last good rows in place and is not announced as finished: the
    // count is still the 1 of the first answer.
    QCOMPARE(map.rowNames(), rows);
    QCOMPARE(fetched.count(), 1);

    writer.release();
    // The test asks again itself and does not count on a retry. The filter switched during the
    // lock must have been kept for this query.
    geocaches.fetchGeocaches();
    QVERIFY(map.settle());
    QCOMPARE(map.rowNames(), map.nearNames(false, true, Geocaches::DefaultLimit));
}

// A filter switched while the query waits for the other program is applied once it can read.
void tst_Geocaches::changeDuringAQueryIsNotLost()
{
    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    QSignalSpy queries(&geocaches, &Geocaches::queryRequested);
    QVERIFY(geocaches.enable());
    QVERIFY(fetched.wait(60000));

    CachesDb::Writer writer(map.databasePath());
    QVERIFY(writer.isHolding());
    geocaches.setLimit(10);
    // One query from enable() and one from the new limit, which now waits for the writer.
    QCOMPARE(queries.count(), 2);
    geocaches.switchShowOnlyUnfound();
    geocaches.switchShowInactive();
    // Neither switch sends a query of its own while one is running; the model has to remember that
    // something changed.
    QCOMPARE(queries.count(), 2);
    writer.release();
    QVERIFY(map.settle());
    // The third query stands for both switches together: the second one was sent before them and
    // its answer would be out of date.
    QCOMPARE(queries.count(), 3);
    QCOMPARE(map.rowNames(), map.nearNames(true, true, 10));
}

void tst_Geocaches::endsWhileAQueryWaits_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("disable") << QStringLiteral("disable");
    QTest::newRow("delete") << QStringLiteral("delete");
    QTest::newRow("disable and enable") << QStringLiteral("reenable");
}

// The query thread is stopped while its query waits for the other program's write; a pan and
// the switches before keep asking.
void tst_Geocaches::endsWhileAQueryWaits()
{
    QFETCH(QString, ending);

    GeocacheMap map;
    Geocaches &geocaches = *map.geocaches;
    QSignalSpy fetched(&geocaches, &Geocaches::geocachesFetchFinished);
    QSignalSpy queries(&geocaches, &Geocaches::queryRequested);
    QVERIFY(geocaches.enable());
    QVERIFY(fetched.wait(60000));
    const QStringList rows = map.rowNames();

    CachesDb::Writer writer(map.databasePath());
    QVERIFY(writer.isHolding());
    const int middle = 5 * GridFixture::TileSize / 2;
    // The pan and the first switch make a query run into the lock; the second switch, after
    // isFetching() is confirmed, leaves a further request pending at the end.
    map.model.setCenterToPixelPos(middle + 10, middle);
    geocaches.switchShowInactive();
    QVERIFY(geocaches.isFetching());
    geocaches.switchShowOnlyUnfound();

    if (ending == QLatin1String("delete")) {
        // Passing means that the destructor returns although the query thread is waiting. From
        // here on geocaches refers to a deleted object, so the test has to leave at once.
        map.geocaches.reset();
        return;
    }
    geocaches.disable();
    // Checked without running any events: disable() itself must end the fetch, drop the pending
    // request and empty the rows.
    QVERIFY(!geocaches.isFetching());
    QCOMPARE(geocaches.rowCount(), 0);
    if (ending == QLatin1String("reenable")) {
        // Released first, because a database held by the writer cannot be opened.
        writer.release();
        QVERIFY(geocaches.enable());
        QVERIFY(map.settle());
        // The filters switched before disable() still apply after enable(), and no answer of the
        // stopped query may stand in for theirs.
        QCOMPARE(map.rowNames(), map.nearNames(true, true, Geocaches::DefaultLimit));
    }
}

QTEST_MAIN(tst_Geocaches)
#include "tst_geocaches.moc"
