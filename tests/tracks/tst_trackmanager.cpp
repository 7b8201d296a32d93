// The track manager over the real source list: the own track, its signals, its rows and its
// saves.

#include "positioning/geopositions.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tests/tracks/gpxpeers.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/trackmanager.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

// Each test builds its own source list and manager, and feeds positions by calling deliver() on a
// scripted source. What the manager does at once is checked directly; saves, tile rows and the
// loss of a source are waited for with a time limit.
class tst_TrackManager : public QObject
{
    Q_OBJECT

private slots:
    void ownTrack();
    void signalsComeInOrder();
    void relaysLengthAndSourceLoss();
    void rowsAndSwitches();
    void servesTileImagesByTrackId();
    void saveRefusals();
    void savesTheOwnTrackOffTheGuiThread();
    void saveOutlivesTheManager();
    void saveOnAFullDiskSaysWhyAndKeepsTheOldFile();
    void savedNamesEndInGpx_data();
    void savedNamesEndInGpx();
};

void tst_TrackManager::ownTrack()
{
    // The list is declared before the manager that is given its address, so the manager is
    // destroyed first. The other tests keep the same order.
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    // With no source marked as the own position there is nothing to record, so the add is refused
    // and the index stays -1.
    QVERIFY(!manager.addOwnGeoPositionTrack());
    QCOMPARE(manager.ownGeoPositionTrackIndex(), -1);
    auto *own = new ScriptedSource(QStringLiteral("own"));
    auto *other = new ScriptedSource(QStringLiteral("other"));
    QVERIFY(sources.addGeoPosition(own, true));
    QVERIFY(sources.addGeoPosition(other, false));
    QVERIFY(manager.addOwnGeoPositionTrack());
    // A source gets one track: the second add is refused and the row count stays 1.
    QVERIFY(!manager.addOwnGeoPositionTrack());
    QCOMPARE(manager.rowCount(), 1);
    QVERIFY(manager.ownGeoPositionTrackExists());
    QCOMPARE(manager.ownGeoPositionTrack()->source(), own);

    QSignalSpy state(&manager, &TrackManager::ownGeoPositionTrackStateChanged);
    QVERIFY(manager.enableOwnGeoPositionTrack());
    // Enabling twice returns false and emits nothing, so the state signal still has a count of 1.
    QVERIFY(!manager.enableOwnGeoPositionTrack());
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.first().value(0).toBool(), true);
    QCOMPARE(state.first().value(1).toString(), QStringLiteral("own"));
    QCOMPARE(state.first().value(2).value<QObject *>(), manager.ownGeoPositionTrack());
    QVERIFY(manager.disableOwnGeoPositionTrack());
    QCOMPARE(state.count(), 2);
    QCOMPARE(state.last().value(0).toBool(), false);

    // The own track is the one whose source is the own position now. When source 1 takes over that
    // role, the track in row 0 stays in the list but no longer counts as the own one, and adding
    // again puts a new track in row 1.
    QVERIFY(sources.setToOwnGeoPosition(1));
    QCOMPARE(manager.ownGeoPositionTrackIndex(), -1);
    QVERIFY(!manager.ownGeoPositionTrackExists());
    QVERIFY(!manager.enableOwnGeoPositionTrack());
    QVERIFY(manager.addOwnGeoPositionTrack());
    QCOMPARE(manager.ownGeoPositionTrackIndex(), 1);
}

void tst_TrackManager::signalsComeInOrder()
{
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    QVERIFY(sources.addGeoPosition(new ScriptedSource, true));
    // The tester follows the model's signals and fails the test when they break the rules of
    // QAbstractItemModel.
    QAbstractItemModelTester tester(&manager,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList order;
    connect(&manager, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [&]() { order << QStringLiteral("inserting"); });
    connect(&manager, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int row) {
        order << QStringLiteral("inserted");
        // By the time rowsInserted is sent the row must be counted already: for row 0 the count is
        // 1.
        QCOMPARE(manager.rowCount(), row + 1);
    });
    QVERIFY(manager.addOwnGeoPositionTrack());
    QCOMPARE(order.join(QLatin1Char(' ')), QStringLiteral("inserting inserted"));
}

void tst_TrackManager::relaysLengthAndSourceLoss()
{
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    auto *own = new ScriptedSource(QStringLiteral("walker"));
    QVERIFY(sources.addGeoPosition(own, true));
    QVERIFY(manager.addOwnGeoPositionTrack());
    QVERIFY(manager.enableOwnGeoPositionTrack());
    QAbstractItemModelTester tester(&manager,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy length(&manager, &TrackManager::lengthUpdated);
    QSignalSpy changed(&manager, &QAbstractItemModel::dataChanged);
    const QList<GeoCoordinate> points = northOf(GeoCoordinate(60.2, 24.9), { 0, 100, 250 });
    for (const GeoCoordinate &point : points)
        own->deliver(point.latitude(), point.longitude());
    // The first point has no length to add, so three points give two updates.
    QCOMPARE(length.count(), 2);
    // Views of the list see the length grow.
    QCOMPARE(changed.count(), 2);
    // The change names just the row and the length role, so a view need not read the other roles
    // again.
    QCOMPARE(changed.last().at(0).toModelIndex(), manager.index(0));
    QCOMPARE(changed.last().at(2).value<QVector<int>>(),
             QVector<int> { TrackManager::TrackLengthRole });
    QCOMPARE(length.last().value(0).toString(), QStringLiteral("walker"));
    QCOMPARE(length.last().value(1).toDouble(), manager.ownGeoPositionTrack()->length());
    QCOMPARE(manager.data(manager.index(0), TrackManager::TrackLengthRole).toDouble(),
             manager.ownGeoPositionTrack()->length());

    QSignalSpy error(&manager, &TrackManager::error);
    QVERIFY(sources.removeGeoPosition(own));
    // The loss of the source may be reported only once the event loop runs, so the test polls for
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(error.count(), 1, 30000);
    QCOMPARE(error.first(), QVariantList({ QString(), 1, QStringLiteral("GPS source deleted.") }));
    // Losing the source keeps the recorded points. The track can still be read and cleared, but it
    // can't be enabled again.
    QCOMPARE(manager.trackCoords(0), points);
    QVERIFY(!manager.enableTrack(0));
    // The spy is emptied so that the count below covers clearTrack() alone.
    length.clear();
    QVERIFY(manager.clearTrack(0));
    QVERIFY(manager.trackCoords(0).isEmpty());
    // The length shown goes back to 0.
    QCOMPARE(length.count(), 1);
    QCOMPARE(length.last().value(1).toDouble(), 0.0);
}

void tst_TrackManager::rowsAndSwitches()
{
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    QAbstractItemModelTester tester(&manager,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Counts resets through the whole test. It must end at 0, since a reset would make views drop
    // their state where an inserted row is enough.
    QSignalSpy resets(&manager, &QAbstractItemModel::modelAboutToBeReset);
    auto *first = new ScriptedSource(QStringLiteral("first"));
    auto *second = new ScriptedSource(QStringLiteral("second"));
    QVERIFY(sources.addGeoPosition(first, true));
    QVERIFY(sources.addGeoPosition(second, false));
    QVERIFY(manager.addTrack(first));
    QVERIFY(manager.addTrack(second));
    // A source that has a track already is refused, and adding tracks does not switch the manager
    // on.
    QVERIFY(!manager.addTrack(second));
    QVERIFY(!manager.enabled());
    QCOMPARE(manager.rowCount(), 2);
    // Row 2 is past the end, so index() gives an invalid index and data() answers with an empty
    // QVariant. A role the model does not serve gets the same answer.
    QCOMPARE(manager.data(manager.index(2), TrackManager::TrackLengthRole), QVariant());
    QCOMPARE(manager.data(manager.index(0), Qt::DisplayRole), QVariant());
    // The values just outside the valid rows 0 and 1. Each call has to refuse them without
    // touching a track.
    for (int bad : { -1, 2 }) {
        QVERIFY(!manager.enableTrack(bad));
        QVERIFY(!manager.disableTrack(bad));
        QVERIFY(!manager.clearTrack(bad));
        QVERIFY(manager.trackCoords(bad).isEmpty());
    }
    QVERIFY(manager.enableTrack(0));
    QVERIFY(manager.enableTrack(1));
    // The manager is not enabled yet, so this disable() leaves the tracks as they were switched
    // one by one. After enable() the same call does switch the own track off.
    manager.disable();
    QVERIFY(manager.ownGeoPositionTrack()->enabled());
    QVERIFY(manager.enable());
    QVERIFY(!manager.enable());
    manager.disable();
    QVERIFY(!manager.ownGeoPositionTrack()->enabled());
    QCOMPARE(manager.rowCount(), 2);

    manager.pauseTracks();
    QVERIFY(manager.ownGeoPositionTrack()->paused());
    auto *third = new ScriptedSource(QStringLiteral("third"));
    QVERIFY(sources.addGeoPosition(third, false));
    // A track added during a pause must not lift it: tracksPaused() stays true until
    // unpauseTracks().
    QVERIFY(manager.addTrack(third));
    QVERIFY(manager.tracksPaused());
    manager.unpauseTracks();
    QVERIFY(!manager.ownGeoPositionTrack()->paused());
    QCOMPARE(manager.rowCount(), 3);
    QCOMPARE(resets.count(), 0);
}

// The one provider of recorded tracks finds each track by the id in the image's id.
void tst_TrackManager::servesTileImagesByTrackId()
{
    GridView view(3067, 300000, 6600000, 500000, 6800000, 12800.0);
    view.show(GeoCoordinate(60.2, 24.9));
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(view.view(), &sources);
    QList<Track *> tracks;
    for (double longitude : { 24.9, 25.2 }) {
        auto *source = new ScriptedSource(QString::number(longitude));
        QVERIFY(sources.addGeoPosition(source));
        QVERIFY(manager.addTrack(source));
        // The manager's children, in the order of its rows.
        tracks = manager.findChildren<Track *>(QString(), Qt::FindDirectChildrenOnly);
        // The new track is the last row, so its index is the number of children less one. This
        // needs the children to be in row order and no other Track directly under the manager.
        QVERIFY(manager.enableTrack(tracks.size() - 1));
        for (const GeoCoordinate &point :
             northOf(GeoCoordinate(60.2, longitude), { 0, 300, 600, 900 }))
            source->deliver(point.latitude(), point.longitude());
    }
    for (const Track *track : qAsConst(tracks)) {
        // The tile rows may appear some time after the points were delivered, and
        // rowKeys().first() below needs at least one.
        QTRY_VERIFY_WITH_TIMEOUT(track->rowCount() > 0, 30000);
        QSize size;
        // QString::arg reads up to two digits after the percent sign, so the markers here are %1
        // and %21, and the 23 stays as text. Track 7 with key 5 gives the id 7/0/523.
        const QString id
            = QStringLiteral("%1/0/%2123").arg(track->id()).arg(track->rowKeys().first());
        const QImage image = manager.requestImage(id, &size, QSize());
        QVERIFY(!image.isNull());
        QCOMPARE(image, track->tileImage(0));
        QCOMPARE(size, QSize(256, 256));
    }
    // Starts as a valid size, so the comparison below proves that the manager wrote an invalid
    // QSize for the unknown track and did not leave the argument alone.
    QSize size(1, 1);
    const QString unknown = QStringLiteral("%1/0/1").arg(tracks.last()->id() + 1);
    QVERIFY(manager.requestImage(unknown, &size, QSize()).isNull());
    QCOMPARE(size, QSize());
}

void tst_TrackManager::saveRefusals()
{
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    QVERIFY(sources.addGeoPosition(new ScriptedSource, true));
    QVERIFY(manager.addOwnGeoPositionTrack());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("track.gpx"));
    // The spies are in place before the refused calls, so a signal sent by one of them would be
    // counted at the end.
    QSignalSpy saved(&manager, &TrackManager::trackSaved);
    QSignalSpy failed(&manager, &TrackManager::trackSaveFailed);
    // The only row is 0; these are its neighbours on both sides.
    QVERIFY(!manager.saveTrack(-1, file));
    QVERIFY(!manager.saveTrack(1, file));
    // An empty name, a relative path, a relative file URL and a URL without a path are all refused
    // at once by the return value, with no signal.
    for (const QString &name : { QString(), QStringLiteral("track.gpx"),
                                 QStringLiteral("file:track.gpx"), QStringLiteral("file:") })
        QVERIFY2(!manager.saveTrack(0, name), qPrintable(name));
    QVERIFY(!QFile::exists(file));

    // A good save after them is the one answer.
    QVERIFY(manager.saveTrack(0, file));
    QVERIFY(saved.wait(60000));
    QCOMPARE(saved.count(), 1);
    QCOMPARE(failed.count(), 0);
    QVERIFY(gpx10SchemaErrors(file).isEmpty());
}

// The points of the moment of the save are written while recording goes on, and read back by
// the schema and by gpsbabel with their UTC seconds.
void tst_TrackManager::savesTheOwnTrackOffTheGuiThread()
{
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    auto *own = new ScriptedSource(QStringLiteral("walker"));
    QVERIFY(sources.addGeoPosition(own, true));
    QVERIFY(manager.addOwnGeoPositionTrack());
    QVERIFY(manager.enableOwnGeoPositionTrack());
    const QList<GeoCoordinate> points
        = northOf(GeoCoordinate(60.123456789, 24.123456789), { 0, 10, 25, 45, 70, 100 });
    // Four of the six points come before the save and two after it, so the file shows which moment
    // was written.
    for (const GeoCoordinate &point : points.mid(0, 4))
        own->deliver(point.latitude(), point.longitude());
    const Track *track = manager.ownGeoPositionTrack();
    const QList<GeoCoordinate> recorded = track->coordinates();
    const QList<QDateTime> times = track->coordinateTimes();
    QCOMPARE(recorded.size(), 4);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("own track.gpx"));
    QSignalSpy saved(&manager, &TrackManager::trackSaved);
    QSignalSpy failed(&manager, &TrackManager::trackSaveFailed);
    // The name is given as a URL here, yet trackSaved reports the plain local path, space
    // included.
    QVERIFY(manager.saveTrack(manager.ownGeoPositionTrackIndex(),
                              QUrl::fromLocalFile(file).toString()));
    // The event loop has not run since saveTrack(), so these points are recorded before the save
    // can be reported.
    for (const GeoCoordinate &point : points.mid(4))
        own->deliver(point.latitude(), point.longitude());
    QCOMPARE(track->coordinateCount(), 6);
    QVERIFY(saved.wait(60000));
    QCOMPARE(saved.first().value(0).toString(), file);
    QCOMPARE(failed.count(), 0);

    const QString errors = gpx10SchemaErrors(file);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    const QVector<PeerPoint> peer
        = trackPointsByGpsbabel(file, dir.filePath(QStringLiteral("peer.gpx")));
    // Four points, not six: those delivered after the call must not reach the file.
    QCOMPARE(peer.size(), recorded.size());
    for (int i = 0; i < peer.size(); ++i) {
        // The tolerance is half a unit of the seventh decimal, so a coordinate rounded to seven
        // decimals passes: 60.123456789 becomes 60.1234568, which is 1.1e-8 off.
        QVERIFY(std::abs(peer.at(i).latitude - recorded.at(i).latitude()) <= 5e-8);
        QVERIFY(std::abs(peer.at(i).longitude - recorded.at(i).longitude()) <= 5e-8);
        // Compared in whole seconds, so a lost fraction of a second does not fail the test.
        QCOMPARE(peer.at(i).time.toSecsSinceEpoch(), times.at(i).toSecsSinceEpoch());
    }

    const QString nowhere = dir.filePath(QStringLiteral("missing/track.gpx"));
    // The name is absolute, so the call accepts it. That the directory is missing shows only
    // during the save and arrives as trackSaveFailed with a reason.
    QVERIFY(manager.saveTrack(0, nowhere));
    QVERIFY(failed.wait(60000));
    QCOMPARE(failed.first().value(0).toString(), nowhere);
    QVERIFY(!failed.first().value(1).toString().isEmpty());
    QCOMPARE(saved.count(), 1);
}

// The manager waits for its saves when it goes: the file is there whole.
void tst_TrackManager::saveOutlivesTheManager()
{
    // Many points give the save real work to do, so it can still be running when the manager is
    // destroyed.
    constexpr int Points = 50000;
    // Held by pointers so that the manager can be destroyed in the middle of the test while its
    // sources live on.
    auto sources = std::make_unique<GeoPositions>(nullptr, QString(), nullptr);
    auto manager = std::make_unique<TrackManager>(nullptr, sources.get());
    auto *own = new ScriptedSource;
    QVERIFY(sources->addGeoPosition(own, true));
    QVERIFY(manager->addOwnGeoPositionTrack());
    QVERIFY(manager->enableOwnGeoPositionTrack());
    for (int i = 0; i < Points; ++i)
        own->deliver(60.0 + i * 0.0001, 24.9);
    QCOMPARE(manager->ownGeoPositionTrack()->coordinateCount(), Points);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("track.gpx"));
    QVERIFY(manager->saveTrack(0, file));
    // No event loop runs between the save and this line, so the destructor itself has to wait
    // until the file is written.
    manager.reset();
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray content = written.readAll();
    // The space after the name leaves out closing tags, so each point counts once. The count and
    // the final tag together show that the file was not cut short.
    QCOMPARE(content.count("<trkpt "), Points);
    QVERIFY(content.endsWith("</gpx>\n"));
}

void tst_TrackManager::saveOnAFullDiskSaysWhyAndKeepsTheOldFile()
{
    SmallFileSystem disk(1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    auto *own = new ScriptedSource(QStringLiteral("walker"));
    QVERIFY(sources.addGeoPosition(own, true));
    QVERIFY(manager.addOwnGeoPositionTrack());
    QVERIFY(manager.enableOwnGeoPositionTrack());
    for (const GeoCoordinate &point : northOf(GeoCoordinate(60.1, 24.1), { 0, 10, 25, 45 }))
        own->deliver(point.latitude(), point.longitude());
    const QString file = disk.filePath(QStringLiteral("walk.gpx"));
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("<gpx>the old walk</gpx>\n");
    }
    QVERIFY(disk.fill());

    QSignalSpy failed(&manager, &TrackManager::trackSaveFailed);
    QVERIFY(manager.saveTrack(manager.ownGeoPositionTrackIndex(), file));
    QVERIFY(failed.wait(60000));
    QCOMPARE(failed.first().value(0).toString(), file);
    // The reason is the system's own text for a full device, passed on without the path, which is
    // the signal's first value.
    QCOMPARE(failed.first().value(1).toString(), QStringLiteral("No space left on device"));
    QFile old(file);
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The old content must survive byte for byte, so a save may not truncate the target before the
    // new data is complete.
    QCOMPARE(old.readAll(), QByteArray("<gpx>the old walk</gpx>\n"));
}

// The column existing says whether a file with the written name is there before the save. The last
// two rows differ only in what was typed, and that alone decides between replacing and keeping it.
void tst_TrackManager::savedNamesEndInGpx_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("existing");

    QTest::newRow("no extension") << "trip"
                                  << "trip.gpx" << false;
    // Only gpx counts as the extension. Any other ending is kept and .gpx is added after it, so
    // trip.kml does not become trip.gpx.
    QTest::newRow("a dot that is no extension") << "trip.2024"
                                                << "trip.2024.gpx" << false;
    QTest::newRow("another format's extension") << "trip.kml"
                                                << "trip.kml.gpx" << false;
    QTest::newRow("gpx") << "trip.gpx"
                         << "trip.gpx" << false;
    // The extension is matched without regard to case, and the name is left as typed.
    QTest::newRow("GPX in capitals") << "TRIP.GPX"
                                     << "TRIP.GPX" << false;
    QTest::newRow("gpx typed, replaced") << "trip.gpx"
                                         << "trip.gpx" << true;
    QTest::newRow("no extension, the longer name kept") << "trip"
                                                        << "trip.gpx" << true;
}

// The route chooser lists ".gpx" files only. The file dialog asked about replacing the name as
// typed: an existing file of the longer name stays, and the user is told why.
void tst_TrackManager::savedNamesEndInGpx()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(bool, existing);

    GeoPositions sources(nullptr, QString(), nullptr);
    TrackManager manager(nullptr, &sources);
    auto *own = new ScriptedSource;
    QVERIFY(sources.addGeoPosition(own, true));
    QVERIFY(manager.addOwnGeoPositionTrack());
    QVERIFY(manager.enableOwnGeoPositionTrack());
    own->deliver(60.1, 24.9);
    QTemporaryDir dir;
    const QString path = dir.filePath(written);
    const QByteArray before("not a track");
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    QSignalSpy saved(&manager, &TrackManager::trackSaved);
    QSignalSpy failed(&manager, &TrackManager::trackSaveFailed);

    // The call is accepted even when the longer name is taken; that refusal comes later through
    // trackSaveFailed.
    QVERIFY(manager.saveTrack(0, dir.filePath(typed)));
    // Either signal ends the wait. Adding the counts lets one line serve the rows that succeed and
    // the one that fails.
    QTRY_COMPARE_WITH_TIMEOUT(saved.count() + failed.count(), 1, 60000);
    // Equal names mean that the user named this very file, so it may be overwritten. With trip
    // typed and trip.gpx present, the two differ and the file stays.
    const bool replaced = typed == written;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (existing && !replaced) {
        QCOMPARE(failed.first().value(0).toString(), path);
        QCOMPARE(failed.first().value(1).toString(),
                 path + QStringLiteral(": the file exists already"));
        QCOMPARE(file.readAll(), before);
    } else {
        QCOMPARE(saved.first().value(0).toString(), path);
        QVERIFY(gpx10SchemaErrors(path).isEmpty());
    }
    // Exactly one file may remain: nothing under the shorter typed name and no temporary file left
    // by the save, also after a refusal.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { written });
}

// This test shows a map view and compares images, so it runs with a GUI application object and not
// just a core one.
QTEST_MAIN(tst_TrackManager)
#include "tst_trackmanager.moc"
