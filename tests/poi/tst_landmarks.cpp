/*
 * Drives the landmark model through its public requests, over a real map model and a real SQLite
 * file, and checks what it stores, shows and reports. A request answers at once with true or false
 * for accepted or refused; the outcome of an accepted one comes later through a finished signal,
 * which the event loop delivers. So a test sets up its QSignalSpy before the request, calls
 * waitFor() for the outcome, and lets map.settle() finish before it compares rows. The shown side
 * is read through the model's roles and misplacedRows(), the stored side through storedPlaces()
 * and a separate SQLite connection. Each test builds its own model, so none depends on what
 * another left behind.
 */
#include "poi/landmarks.h"
#include "poi/landmarkstore.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tests/poi/landmarkfiles.h"
#include "tests/poi/landmarkmap.h"
#include "tests/poi/modelchanges.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>

using LandmarkFiles::Place;

namespace {

// An upper limit of two minutes for one wait. QSignalSpy::wait() returns as soon as the signal
// comes, so the full time is spent just when a signal stays away.
constexpr int WaitMs = 120000;
// Half the width of five tiles, used for both x and y. The multiplication comes first, so an odd
// tile size loses less to integer division; tiles of 256 pixels would give 1280 / 2 = 640.
const int Middle = 5 * GridFixture::TileSize / 2;

// The finished signal's arguments, once it came.
QList<QVariant> waitFor(QSignalSpy &spy)
{
    // The signal may have come already, while a test waited for another one. QSignalSpy::wait()
    // waits for a further emission, so calling it then would run into the timeout although the
    // result is there.
    if (spy.isEmpty() && !spy.wait(WaitMs))
        return {};
    // Taking the entry out leaves the spy with just the reports nobody has asked for yet. A second
    // waitFor() therefore gets the next report, and a count of 0 at the end of a test proves that
    // no stray one came.
    return spy.takeFirst();
}

// Turns the asynchronous save into one step: it starts the save, waits for the report and returns
// true once the landmark is stored. The report carries the local id at position 1 and the success
// at position 2. localId may be null, and is left untouched on failure.
bool save(Landmarks &landmarks, const QString &name, const GeoCoordinate &at, QString *localId)
{
    QSignalSpy saved(&landmarks, &Landmarks::saveFinished);
    // A refused save sends no report, so waiting for one here would cost the whole timeout.
    if (!landmarks.saveLandmark(name, QStringLiteral("at ") + name, at.latitude(), at.longitude()))
        return false;
    const QList<QVariant> result = waitFor(saved);
    if (result.isEmpty() || !result.at(2).toBool())
        return false;
    if (localId)
        *localId = result.at(1).toString();
    return true;
}

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with text that is not empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks SQLite itself whether the file is sound, over a read-only connection of its own. A sound
// database answers with the single row "ok"; otherwise the first row names the first problem
// found.
QString integrity(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    // A failed open or prepare leaves the statement null, and stepping a null statement returns an
    // error code instead of a row. Such failures thus end as "no answer", which no caller takes
    // for "ok".
    const QString verdict = sqlite3_step(check) == SQLITE_ROW
        ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)))
        : QStringLiteral("no answer");
    // The verdict has been copied into the QString by now; SQLite's text pointer dies with the
    // statement. The statement must go before the connection, since sqlite3_close() refuses to
    // close while one is open.
    sqlite3_finalize(check);
    sqlite3_close(db);
    return verdict;
}

// The model names its current category while the store works with ids, so this looks the name up
// in the store's list. It returns 0 when no category has that name. The model must have a store.
qint64 currentCategoryId(Landmarks &landmarks)
{
    QList<LandmarkCategory> categories;
    landmarks.store()->categories(&categories);
    for (const LandmarkCategory &category : qAsConst(categories)) {
        if (category.name == landmarks.category())
            return category.id;
    }
    return 0;
}

// The stored landmarks of the current category, in the store's order.
QList<Place> storedPlaces(Landmarks &landmarks)
{
    QList<qint64> ids;
    // Goes to the store and not to the model's rows, so landmarks outside the shown part of the
    // map are included, and it works before enable().
    landmarks.store()->landmarkIds(currentCategoryId(landmarks), &ids);
    QList<Place> places;
    for (const qint64 id : qAsConst(ids)) {
        // A local id is the store's number written in decimal, which is why the id can be turned
        // into the model's key here.
        const Landmark landmark = landmarks.landmark(QString::number(id));
        places.append({ landmark.name, landmark.description, landmark.coordinate.latitude(),
                        landmark.coordinate.longitude() });
    }
    return places;
}

// Writes a GPX file of count waypoints for imports that have to last a while. Returns an empty
// path if the file could not be written; importLandmarks() refuses an empty path, so that failure
// shows at the caller's next check.
QString bigGpx(const QDir &dir, int count)
{
    QList<Place> places;
    // The latitudes differ by 0.00001 degrees, so no two places coincide and even the largest file
    // stays in range: with 200000 places the last one lies at 61.99999.
    for (int i = 0; i < count; ++i)
        places.append({ QStringLiteral("w%1").arg(i), QStringLiteral("d"), 60.0 + i * 1e-5, 25.0 });
    const QString path = dir.filePath(QStringLiteral("big.gpx"));
    return LandmarkFiles::write(path, LandmarkFiles::gpx(places).toUtf8()) ? path : QString();
}

} // namespace

// The model over the real map model and its landmark file: the quiet-period fetch, the pixels,
// editing, categories, import and export, and the ends of its requests.
class tst_Landmarks : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of declaration. A slot whose name ends in _data is not
    // a test: it runs before its namesake and fills the table whose rows that test is repeated
    // for.
    void refusesEverythingWithoutAStore();
    void savedLandmarkIsShownAtItsPixel();
    void placedWhereTheMapDrawsIt_data();
    void placedWhereTheMapDrawsIt();
    void panMovesThePixelsAndKeepsTheRows();
    void namesAreStoredAsTyped();
    void equatorAndMeridianAreEditable();
    void refusesBadRequests();
    void refetchDuringAFetchFollowsIt();
    void failedStartKeepsTheKindOfTheSave();
    void updateOfARemovedLandmarkFails();
    void noPixelsWithoutAScale();
    void modelStaysConsistent();
    void panOfTwentyStepsFetchesOnce();
    void saveDuringAnImport();
    void quitDuringAnImport();
    void exportNames_data();
    void exportNames();
    void exportToAFullDiskKeepsTheOldFile();
    void unavailableStoreSaysWhy_data();
    void unavailableStoreSaysWhy();
    void endToEnd();
};

void tst_Landmarks::refusesEverythingWithoutAStore()
{
    QTemporaryDir dir;
    // SQLite creates a missing file but not a missing folder, so the store cannot be opened. The
    // model is built all the same and must then refuse every request below without crashing, also
    // with null for its first two arguments.
    Landmarks landmarks(nullptr, nullptr, dir.filePath(QStringLiteral("missing/landmarks.db")));
    QSignalSpy enabled(&landmarks, &Landmarks::enabled);
    QVERIFY(!landmarks.enable());
    QVERIFY(!landmarks.isEnabled());
    QCOMPARE(enabled.count(), 0);
    QVERIFY(!landmarks.saveLandmark(QStringLiteral("a"), QString(), 60.0, 25.0));
    QVERIFY(!landmarks.importLandmarks(dir.filePath(QStringLiteral("a.gpx"))));
    QVERIFY(!landmarks.exportLandmarks(dir.filePath(QStringLiteral("a.gpx"))));
    QVERIFY(!landmarks.removeAllLandmarks());
    QVERIFY(!landmarks.saveCategory(QStringLiteral("c")));
    // The getters have no way to refuse, so without a store they answer with empty values.
    QVERIFY(landmarks.categories().isEmpty());
    QCOMPARE(landmarks.category(), QString());
}

void tst_Landmarks::savedLandmarkIsShownAtItsPixel()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    QVERIFY(landmarks.enable());
    // Lets the fetch that enabling causes end on the empty store first. The row seen later must
    // then come from the save, without the test asking for a fetch.
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), 0);

    const GeoCoordinate tapped = map.coordinateAt(Middle + 100, Middle - 60);
    QString localId;
    QVERIFY(save(landmarks, QStringLiteral("tapped"), tapped, &localId));
    QVERIFY(map.settle());
    QCOMPARE(map.rowNames(), QStringList { QStringLiteral("tapped") });
    QCOMPARE(landmarks.index(0).data(Landmarks::LocalIdRole).toString(), localId);
    QCOMPARE(map.misplacedRows(), QStringList());
    // QCOMPARE's tolerance for doubles is relative to the values compared, so against 0.0 there is
    // none: the distance has to be exactly zero.
    QCOMPARE(landmarks.index(0).data(Landmarks::DistanceRole).toDouble(), 0.0);
}

// dx and dy move the landmark off a whole pixel, and offset is the whole-pixel step the marker
// must make. The last two rows tell rounding from its neighbours: cutting off the fraction turns
// 100.7 into 100 where 101 is wanted, and rounding up turns 99.3 into 100 where 99 is wanted.
void tst_Landmarks::placedWhereTheMapDrawsIt_data()
{
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<QPoint>("offset");

    QTest::newRow("on a pixel") << 0.0 << 0.0 << QPoint(0, 0);
    QTest::newRow("less than half a pixel off") << 0.3 << 0.2 << QPoint(0, 0);
    QTest::newRow("more than half a pixel off") << 0.7 << 0.6 << QPoint(1, 1);
    QTest::newRow("more than half a pixel off, up and left") << -0.7 << -0.6 << QPoint(-1, -1);
}

// The marker stands on the pixel nearest its landmark, as every other marker of the map.
void tst_Landmarks::placedWhereTheMapDrawsIt()
{
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(QPoint, offset);

    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    QVERIFY(landmarks.enable());
    const QPoint pixel(Middle + 100, Middle - 60);
    // The position is taken in the map's projection because it may lie between two pixels. The
    // GeoCoordinate built from easting, northing and EPSG code then supplies the latitude and
    // longitude that save() hands to the model.
    const ProjectedPoint point = map.view()->projectedAt(pixel.x() + dx, pixel.y() + dy);
    QVERIFY(save(landmarks, QStringLiteral("placed"),
                 GeoCoordinate(point.easting, point.northing, map.view()->epsg()), nullptr));
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), 1);
    // The expected pixel comes from the table and not from the map, so an error shared by the
    // map's and the model's calculation would still show here.
    QCOMPARE(landmarks.index(0).data(Landmarks::PixelCoordinateRole).toPoint(), pixel + offset);
    QCOMPARE(map.misplacedRows(0), QStringList());
}

// A pan moves the markers with the grid at once and nothing else; the fetch that follows keeps
// the rows of the landmarks that stay, and a landmark saved comes as one row more.
void tst_Landmarks::panMovesThePixelsAndKeepsTheRows()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    const QList<Place> places = map.importPlacesAround();
    QVERIFY(!places.isEmpty());
    QVERIFY(landmarks.enable());
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), places.size());
    // Persistent indexes follow their rows when others are inserted or removed, and become invalid
    // when their row is removed or the model is reset. That makes them the proof that rows were
    // kept and not rebuilt with the same names.
    QList<QPersistentModelIndex> rows;
    QStringList names;
    for (int row = 0; row < landmarks.rowCount(); ++row) {
        rows.append(landmarks.index(row));
        names.append(rows.last().data(Landmarks::NameRole).toString());
    }
    // Checks the rows noted above and ignores those added since, so it also holds after the new
    // landmark has come, wherever its row was inserted.
    const auto keptTheirNames = [&] {
        for (int i = 0; i < rows.size(); ++i) {
            if (!rows.at(i).isValid()
                || rows.at(i).data(Landmarks::NameRole).toString() != names.at(i))
                return false;
        }
        return true;
    };

    ModelChanges changes(&landmarks);
    bool announced = false;
    // The checks run inside the signal, before the later fetch can have touched the model. After
    // settle() it would no longer be clear whether the pan or the fetch had moved the pixels.
    QObject::connect(map.view(), &MapView::boundsChanged, &landmarks, [&] {
        if (announced)
            return;
        // Set before the checks because a failing QCOMPARE returns from the lambda at once. Set
        // after them, it would stay false on a failure and runUntil() could wait out its two
        // minutes.
        announced = true;
        QCOMPARE(changes.rowChanges(), 0);
        QCOMPARE(changes.changedRoles(), QSet<int> { Landmarks::PixelCoordinateRole });
        QCOMPARE(map.misplacedRows(0), QStringList());
    });
    // More than a tile: the grid moves.
    map.model.setCenterToPixelPos(Middle - 300, Middle);
    QVERIFY(runUntil([&] { return announced; }, WaitMs));
    QVERIFY(map.settle());
    QCOMPARE(changes.resets.count() + changes.insertions.count() + changes.removals.count(), 0);
    QVERIFY(keptTheirNames());
    QCOMPARE(map.misplacedRows(0), QStringList());

    QVERIFY(save(landmarks, QStringLiteral("new"), map.coordinateAt(Middle, Middle), nullptr));
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), places.size() + 1);
    QCOMPARE(changes.resets.count(), 0);
    QCOMPARE(changes.removals.count(), 0);
    // One insertion with no removal and no reset means that the fetch compared its result with the
    // rows at hand and added what was missing. Filling the model anew would drop a view's
    // selection and the persistent indexes.
    QCOMPARE(changes.insertions.count(), 1);
    QVERIFY(keptTheirNames());
    QCOMPARE(map.misplacedRows(0), QStringList());

    landmarks.disable();
    QCOMPARE(changes.resets.count(), 0);
    // Switching off takes all rows out in a single removal and not by a reset, so one signal
    // covers places.size() + 1 rows.
    QCOMPARE(changes.removals.count(), 1);
}

// Typed text comes back as typed, however often it is saved; line feeds become spaces.
void tst_Landmarks::namesAreStoredAsTyped()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    const GeoCoordinate at = map.coordinateAt(Middle, Middle);
    QSignalSpy saved(&landmarks, &Landmarks::saveFinished);
    // The parentheses, dots and trailing backslash are characters that an escaping step could
    // alter. The literal's two backslashes stand for one in the text.
    QVERIFY(landmarks.saveLandmark(QStringLiteral("Hut (old) a.b\\"), QStringLiteral("two\nlines"),
                                   at.latitude(), at.longitude()));
    const QString localId = waitFor(saved).at(1).toString();
    QSignalSpy updated(&landmarks, &Landmarks::updateFinished);
    // Each round checks the text as stored and saves it again. Round 0 sees the result of the save
    // and round 1 that of the first update; the comparison after the loop covers the second. An
    // escape added per save would show up as growing text.
    for (int edit = 0; edit < 2; ++edit) {
        const Landmark stored = landmarks.landmark(localId);
        QCOMPARE(stored.name, QStringLiteral("Hut (old) a.b\\"));
        QCOMPARE(stored.description, QStringLiteral("two lines"));
        QVERIFY(landmarks.updateLandmark(localId, stored.name, stored.description, at.latitude(),
                                         at.longitude()));
        QVERIFY(waitFor(updated).at(2).toBool());
    }
    QCOMPARE(landmarks.landmark(localId).name, QStringLiteral("Hut (old) a.b\\"));
    // waitFor() took the save's own report, so a count of 0 shows that neither update was reported
    // as a save.
    QCOMPARE(saved.count(), 0);
}

void tst_Landmarks::equatorAndMeridianAreEditable()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    // Zero is a valid latitude and a valid longitude. The three places have a zero in the first,
    // in the second and in both, so code that took 0.0 for "not set" would fail on at least one.
    const QList<GeoCoordinate> places { GeoCoordinate(0.0, 25.0), GeoCoordinate(60.0, 0.0),
                                        GeoCoordinate(0.0, 0.0) };
    for (const GeoCoordinate &place : places) {
        QString localId;
        QVERIFY(save(landmarks, QStringLiteral("here"), place, &localId));
        QVERIFY(landmarks.landmark(localId).isStored());
        QSignalSpy updated(&landmarks, &Landmarks::updateFinished);
        QVERIFY(landmarks.updateLandmark(localId, QStringLiteral("moved"), QString(), 1.0, 1.0));
        const QList<QVariant> result = waitFor(updated);
        QCOMPARE(result.at(0).toString(), QStringLiteral("moved"));
        QCOMPARE(result.at(1).toString(), localId);
        QVERIFY(result.at(2).toBool());
        QCOMPARE(landmarks.landmark(localId).coordinate, QGeoCoordinate(1.0, 1.0));
    }
}

// Each refusal has to come from the call itself, as false, and leave the state as it was. The
// landmark and the second category are made first because several refusals depend on them: the
// duplicate name, and the removal of a category in use.
void tst_Landmarks::refusesBadRequests()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    const QString current = landmarks.category();
    QCOMPARE(current, QStringLiteral("Zorvi landmarks"));
    QString localId;
    QVERIFY(save(landmarks, QStringLiteral("a"), map.coordinateAt(Middle, Middle), &localId));
    QVERIFY(landmarks.saveCategory(QStringLiteral("other")));
    const QString file = map.settings.filePath(QStringLiteral("out.gpx"));

    QVERIFY(!landmarks.saveCategory(QString()));
    // A name of blanks counts as no name.
    QVERIFY(!landmarks.saveCategory(QStringLiteral("  ")));
    QVERIFY(!landmarks.saveCategory(QStringLiteral("other")));
    QVERIFY(!landmarks.removeCategory(current));
    QVERIFY(!landmarks.removeCategory(QStringLiteral("none")));
    QVERIFY(!landmarks.setCategory(QStringLiteral("none")));
    QCOMPARE(landmarks.category(), current);
    // Format names are matched with their capitals: "gpx" is refused here, while "Kml" is accepted
    // at the end of this test.
    QVERIFY(!landmarks.exportLandmarks(file, QStringLiteral("gpx")));
    QVERIFY(!landmarks.exportLandmarks(file, QStringLiteral("Shp")));
    QVERIFY(!landmarks.exportLandmarks(QString()));
    // A relative path is refused for export and import alike, whether it is a bare name or has a
    // folder in front.
    QVERIFY(!landmarks.exportLandmarks(QStringLiteral("out.gpx")));
    QVERIFY(!landmarks.exportLandmarks(QStringLiteral("sub/out.gpx")));
    QVERIFY(!landmarks.importLandmarks(QString()));
    QVERIFY(!landmarks.importLandmarks(QStringLiteral("in.gpx")));
    QVERIFY(!landmarks.updateLandmark(QStringLiteral("999"), QStringLiteral("x"), QString(), 1, 1));
    QVERIFY(!landmarks.saveLandmark(QStringLiteral("x"), QString(), 91.0, 1.0));
    // NaN needs a case of its own: any ordering comparison with it is false, so a test such as
    // "greater than 90" lets it pass, although it stops 91.0 above.
    QVERIFY(!landmarks.saveLandmark(QStringLiteral("x"), QString(),
                                    std::numeric_limits<double>::quiet_NaN(), 1.0));
    QVERIFY(!landmarks.landmark(QStringLiteral("999")).isStored());

    // A category that holds landmarks is kept; once empty it goes.
    QVERIFY(landmarks.setCategory(QStringLiteral("other")));
    // The landmark exists, but in a category that is not the current one, so it cannot be removed
    // from here. The same call succeeds below once its category is chosen again.
    QVERIFY(!landmarks.removeLandmark(localId));
    // Refused earlier while the category was the current one, and now while it is not. The
    // landmark in it is the reason left.
    QVERIFY(!landmarks.removeCategory(current));
    QVERIFY(landmarks.setCategory(current));
    QSignalSpy removed(&landmarks, &Landmarks::removeFinished);
    QVERIFY(landmarks.removeLandmark(localId));
    QVERIFY(waitFor(removed).at(0).toBool());
    QVERIFY(landmarks.setCategory(QStringLiteral("other")));
    QVERIFY(landmarks.removeCategory(current));
    QCOMPARE(landmarks.categories(), QStringList { QStringLiteral("other") });
    // The file URL form of an absolute path is taken.
    QSignalSpy exported(&landmarks, &Landmarks::exportFinished);
    // The store holds no landmark by now, so this also shows that an empty export ends in success.
    // The report names the plain path, not the URL that was passed in.
    QVERIFY(landmarks.exportLandmarks(QUrl::fromLocalFile(file).toString(), QStringLiteral("Kml")));
    const QList<QVariant> result = waitFor(exported);
    QCOMPARE(result.at(0).toString(), file);
    QVERIFY(result.at(1).toBool());
}

// A category chosen while a fetch runs is shown once that fetch ends, without a pan.
void tst_Landmarks::refetchDuringAFetchFollowsIt()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    QVERIFY(landmarks.enable());
    const QString first = landmarks.category();
    QVERIFY(save(landmarks, QStringLiteral("in first"), map.coordinateAt(Middle, Middle), nullptr));
    QVERIFY(landmarks.saveCategory(QStringLiteral("second")));
    QVERIFY(landmarks.setCategory(QStringLiteral("second")));
    QVERIFY(save(landmarks, QStringLiteral("in second"), map.coordinateAt(Middle + 5, Middle),
                 nullptr));
    QVERIFY(landmarks.setCategory(first));
    QVERIFY(map.settle());
    QCOMPARE(map.rowNames(), QStringList { QStringLiteral("in first") });

    landmarks.updateLandmarks(true);
    // Makes sure the overlap under test really exists. No event loop runs between the request and
    // the change of category, so the first fetch has not been delivered when the second category
    // is chosen.
    QVERIFY(landmarks.store()->isActive(LandmarkJob::Fetch));
    QVERIFY(landmarks.setCategory(QStringLiteral("second")));
    QVERIFY(map.settle());
    // The first fetch was started for the other category, so its result must not be what remains
    // on show.
    QCOMPARE(map.rowNames(), QStringList { QStringLiteral("in second") });
}

// An update refused because a save runs leaves that save reported as a save.
void tst_Landmarks::failedStartKeepsTheKindOfTheSave()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    QString localId;
    QVERIFY(save(landmarks, QStringLiteral("first"), map.coordinateAt(Middle, Middle), &localId));
    QSignalSpy saved(&landmarks, &Landmarks::saveFinished);
    QSignalSpy updated(&landmarks, &Landmarks::updateFinished);
    QVERIFY(landmarks.saveLandmark(QStringLiteral("second"), QString(), 60.0, 25.0));
    // No event loop has run since the save was accepted, so it still counts as running, and both
    // an update and a further save are refused. Neither may leave a trace in the report that
    // follows.
    QVERIFY(!landmarks.updateLandmark(localId, QStringLiteral("renamed"), QString(), 60.0, 25.0));
    QVERIFY(!landmarks.saveLandmark(QStringLiteral("third"), QString(), 60.0, 25.0));
    QCOMPARE(waitFor(saved).at(0).toString(), QStringLiteral("second"));
    // Requests end in order: a stray report would come before this save's.
    QVERIFY(landmarks.saveLandmark(QStringLiteral("fourth"), QString(), 60.0, 25.0));
    QCOMPARE(waitFor(saved).at(0).toString(), QStringLiteral("fourth"));
    QCOMPARE(updated.count(), 0);
    // Both accepted saves were taken by waitFor(), so nothing is left over for the refused
    // "third".
    QCOMPARE(saved.count(), 0);
}

// The removal runs first on the store's thread: the update finds nothing to change and says so
// with the landmark it was given.
void tst_Landmarks::updateOfARemovedLandmarkFails()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    QString localId;
    QVERIFY(save(landmarks, QStringLiteral("gone"), map.coordinateAt(Middle, Middle), &localId));
    QSignalSpy removed(&landmarks, &Landmarks::removeFinished);
    QSignalSpy updated(&landmarks, &Landmarks::updateFinished);
    QVERIFY(landmarks.removeLandmark(localId));
    // Accepted although the removal has not been reported yet: a running save blocks an update, a
    // running removal does not. The failure therefore shows in the report and not in the return
    // value.
    QVERIFY(landmarks.updateLandmark(localId, QStringLiteral("renamed"), QString(), 60.0, 25.0));
    QVERIFY(waitFor(removed).at(0).toBool());
    const QList<QVariant> result = waitFor(updated);
    QCOMPARE(result.at(0).toString(), QStringLiteral("renamed"));
    QCOMPARE(result.at(1).toString(), localId);
    QVERIFY(!result.at(2).toBool());
    // Position 3 of the report holds the reason, which must name the landmark's id.
    QVERIFY2(result.at(3).toString().contains(localId), qPrintable(result.at(3).toString()));
    QVERIFY(!landmarks.landmark(localId).isStored());
}

void tst_Landmarks::noPixelsWithoutAScale()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    QVERIFY(landmarks.enable());
    QVERIFY(save(landmarks, QStringLiteral("a"), map.coordinateAt(Middle, Middle), nullptr));
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), 1);

    // Pixel widths that yield no usable position. The last one, 1e-320, is positive and finite and
    // so passes simple checks, but its inverse, 1e320, is beyond the largest double of about
    // 1.8e308 and becomes infinite.
    for (const double width : { 0.0, -1.0, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 1e-320 }) {
        ModelChanges changes(&landmarks);
        const int shown = landmarks.rowCount();
        landmarks.setScale(width);
        QCOMPARE(landmarks.rowCount(), 0);
        // The first width removes the one row shown. The later ones find the model empty already
        // and must not announce a removal of nothing.
        QCOMPARE(changes.removals.count(), shown > 0 ? 1 : 0);
        landmarks.updateLandmarks(true);
        QVERIFY(map.settle());
        QCOMPARE(landmarks.rowCount(), 0);
        // The forced fetch finds the stored landmark but has no pixel to put it on, so it must add
        // no row change to the removal counted before.
        QCOMPARE(changes.rowChanges(), changes.removals.count());
    }
    // An unusable width must not stick: with the map's own width and one more fetch, the landmark
    // comes back in its place.
    landmarks.setScale(map.view()->getPixelWidth());
    landmarks.updateLandmarks(true);
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), 1);
    QCOMPARE(map.misplacedRows(), QStringList());
}

void tst_Landmarks::modelStaysConsistent()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    // Noted before the map moves, so that the test can return to the view that held all the
    // places.
    const GeoCoordinate centre = map.view()->center();
    const QList<Place> places = map.importPlacesAround();
    QVERIFY(!places.isEmpty());

    QVERIFY(landmarks.enable());
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), places.size());
    for (int step = 0; step < 3; ++step) {
        landmarks.wait();
        map.model.setCenterToPixelPos(Middle + 40, Middle - 30);
        QVERIFY(map.settle());
        QCOMPARE(map.misplacedRows(), QStringList());
    }
    // Places may have left the view during the pans, so their number is not fixed here. A model
    // without rows would pass the check for misplaced rows without having tested anything.
    QVERIFY(landmarks.rowCount() > 0);
    map.model.zoomIn(-1, -1, false);
    map.model.finishZoom();
    QVERIFY(map.settle());
    QCOMPARE(map.misplacedRows(), QStringList());
    map.model.zoomOut(-1, -1, false);
    map.model.finishZoom();
    // Back at the old centre and zoom all places are in view again, so the full number of rows is
    // expected.
    map.model.setCenterToGeoCoordinate(centre);
    QVERIFY(map.settle());
    QCOMPARE(landmarks.rowCount(), places.size());
    QCOMPARE(map.misplacedRows(), QStringList());
    landmarks.disable();
    QCOMPARE(landmarks.rowCount(), 0);
    QCOMPARE(landmarks.count(), 0);
}

void tst_Landmarks::panOfTwentyStepsFetchesOnce()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    QVERIFY(save(landmarks, QStringLiteral("a"), map.coordinateAt(Middle, Middle), nullptr));
    QVERIFY(landmarks.enable());
    QVERIFY(map.settle());

    // The spies watch the store because the model's rows would look the same after one fetch or
    // twenty. They are made after settle(), so the fetch caused by enable() is not counted.
    QSignalSpy requests(landmarks.store(), &LandmarkStore::jobRequested);
    QSignalSpy results(landmarks.store(), &LandmarkStore::finished);
    for (int step = 0; step < 20; ++step) {
        landmarks.wait();
        map.model.setCenterToPixelPos(Middle + 2, Middle - 1);
    }
    QVERIFY(map.settle());
    QCOMPARE(requests.count(), 1);
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.first().first().value<LandmarkResult>().kind, LandmarkJob::Fetch);
    QCOMPARE(map.rowNames(), QStringList { QStringLiteral("a") });
    QCOMPARE(map.misplacedRows(), QStringList());
}

void tst_Landmarks::saveDuringAnImport()
{
    LandmarkMap map;
    Landmarks &landmarks = *map.landmarks;
    const QString file = bigGpx(QDir(map.settings.path()), 10000);
    QSignalSpy imported(&landmarks, &Landmarks::importFinished);
    QSignalSpy saved(&landmarks, &Landmarks::saveFinished);
    QVERIFY(landmarks.importLandmarks(file));
    // A second import is refused while one runs, but the save on the next line is accepted.
    QVERIFY(!landmarks.importLandmarks(file));
    QVERIFY(landmarks.saveLandmark(QStringLiteral("during"), QString(), 60.0, 25.0));
    QVERIFY(waitFor(imported).at(1).toBool());
    QVERIFY(waitFor(saved).at(2).toBool());
    // 10000 waypoints and the one saved. The saved landmark has the coordinates of the first
    // waypoint, 60.0 and 25.0, and is kept beside it: equal positions are not merged.
    QCOMPARE(landmarks.store()->landmarkCount(currentCategoryId(landmarks)), 10001);
}

// The program quits while a long file is read: the import is cancelled and the file holds none
// of it, while the save and the removal queued behind it are carried out before the store's
// thread is joined.
void tst_Landmarks::quitDuringAnImport()
{
    LandmarkMap map;
    QString goneId;
    QVERIFY(save(*map.landmarks, QStringLiteral("gone"), GeoCoordinate(60.0, 25.0), &goneId));
    // Large enough that the import is likely still at work when the restart comes a few calls
    // later.
    const QString file = bigGpx(QDir(map.settings.path()), 200000);
    QSignalSpy imported(map.landmarks.get(), &Landmarks::importFinished);
    QVERIFY(map.landmarks->importLandmarks(file));
    QVERIFY(map.landmarks->saveLandmark(QStringLiteral("during"), QString(), 60.0, 25.0));
    QVERIFY(map.landmarks->removeLandmark(goneId));
    map.restart();
    QCOMPARE(imported.count(), 0);
    const QList<Place> stored = storedPlaces(*map.landmarks);
    // Two outcomes are right. 1 means the import was cancelled and just "during" is left; 200001
    // means it got through before the cancel took hold. Any number between would be a file
    // imported in part. "gone" is missing from both counts.
    QVERIFY2(stored.size() == 1 || stored.size() == 200001,
             qPrintable(QString::number(stored.size())));
    QVERIFY(std::any_of(stored.cbegin(), stored.cend(),
                        [](const Place &place) { return place.name == QLatin1String("during"); }));
    QVERIFY(std::none_of(stored.cbegin(), stored.cend(),
                         [](const Place &place) { return place.name == QLatin1String("gone"); }));
    QCOMPARE(integrity(map.databasePath()), QStringLiteral("ok"));
}

// A name without one of the formats' extensions gets the chosen one's, so that the import's
// chooser lists the file; since the user confirmed only the name as typed, a file of the longer
// name stays. A name with an extension replaces the file the user confirmed, but never writes
// into a named pipe.
void tst_Landmarks::exportNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("existing"); // "", "file" or "pipe", under the written name
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("reason"); // "" for a success

    QTest::newRow("GPX without extension") << "lm_export"
                                           << "Gpx"
                                           << ""
                                           << "lm_export.gpx"
                                           << "";
    QTest::newRow("KMZ without extension") << "lm_export"
                                           << "Kmz"
                                           << ""
                                           << "lm_export.kmz"
                                           << "";
    // "2024" looks like an extension but belongs to no format, so the name is extended and not
    // cut: lm.2024 becomes lm.2024.kml.
    QTest::newRow("a dot that is no extension") << "lm.2024"
                                                << "Kml"
                                                << ""
                                                << "lm.2024.kml"
                                                << "";
    // Extensions are recognised whatever their case, and the name stays as typed: neither lm.lmx
    // nor lm.LMX.lmx is written.
    QTest::newRow("LMX in capitals") << "lm.LMX"
                                     << "Lmx"
                                     << ""
                                     << "lm.LMX"
                                     << "";
    QTest::newRow("without extension, the longer name taken") << "lm_export"
                                                              << "Gpx"
                                                              << "file"
                                                              << "lm_export.gpx"
                                                              << "the file exists already";
    QTest::newRow("with extension, confirmed") << "lm.gpx"
                                               << "Gpx"
                                               << "file"
                                               << "lm.gpx"
                                               << "";
    QTest::newRow("named pipe") << "lm.gpx"
                                << "Gpx"
                                << "pipe"
                                << "lm.gpx"
                                << "not a regular file";
}

void tst_Landmarks::exportNames()
{
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(QString, existing);
    QFETCH(QString, written);
    QFETCH(QString, reason);

    LandmarkMap map;
    QVERIFY(save(*map.landmarks, QStringLiteral("kept"), GeoCoordinate(60.0, 25.0), nullptr));
    // Whatever exists beforehand is put under the name that will be written, while the export
    // below is asked for the name as typed. For "lm_export" the two differ by the added ".gpx".
    const QString path = map.settings.filePath(written);
    if (existing == QLatin1String("file"))
        QVERIFY(LandmarkFiles::write(path, "the user's old file"));
    else if (existing == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    QSignalSpy exported(map.landmarks.get(), &Landmarks::exportFinished);
    // Accepted in the failing rows too: a name already taken or a pipe is found during the export
    // and told in its report.
    QVERIFY(map.landmarks->exportLandmarks(map.settings.filePath(name), format));
    const QList<QVariant> result = waitFor(exported);
    // value() gives an empty QVariant for a missing argument where at() would stop the program, so
    // a timeout shows as a failed comparison. The path reported is the one written, with the
    // extension added.
    QCOMPARE(result.value(0).toString(), path);
    QCOMPARE(result.value(1).toBool(), reason.isEmpty());
    // A success row has an empty reason, which any text contains, so this line tests just the
    // failing rows.
    QVERIFY2(result.value(2).toString().contains(reason), qPrintable(result.value(2).toString()));
    if (!reason.isEmpty()) {
        // The old file must still be a regular file, and the pipe must still be none: it may not
        // have been replaced by the export either.
        QCOMPARE(QFileInfo(path).isFile(), existing == QLatin1String("file"));
        // The pipe is not read back, because opening one for reading blocks until a writer comes.
        if (existing == QLatin1String("file"))
            QCOMPARE(contentOf(path), QByteArray("the user's old file"));
        return;
    }
    QSignalSpy imported(map.landmarks.get(), &Landmarks::importFinished);
    QVERIFY(map.landmarks->importLandmarks(path));
    QVERIFY(waitFor(imported).value(1).toBool());
    // The one landmark saved and its copy from the exported file. The import adds to the category
    // and does not merge a landmark with its equal.
    QCOMPARE(storedPlaces(*map.landmarks).size(), 2);
}

// The export fails whole, says why, and leaves the file it was to replace as it was.
void tst_Landmarks::exportToAFullDiskKeepsTheOldFile()
{
    SmallFileSystem disk(1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    LandmarkMap map;
    for (int i = 0; i < 50; ++i) {
        QVERIFY(save(*map.landmarks, QStringLiteral("landmark %1").arg(i),
                     GeoCoordinate(60.0 + i / 1000.0, 25.0), nullptr));
    }
    const QString path = disk.filePath(QStringLiteral("landmarks.gpx"));
    // The old file has to be written before the disk is filled, as there is no room for it
    // afterwards. The landmarks themselves lie in the map's own folder, so their saves do not
    // depend on this disk.
    QVERIFY(LandmarkFiles::write(path, "the user's old file"));
    QVERIFY(disk.fill());

    QSignalSpy exported(map.landmarks.get(), &Landmarks::exportFinished);
    QVERIFY(map.landmarks->exportLandmarks(path, QStringLiteral("Gpx")));
    const QList<QVariant> result = waitFor(exported);
    QCOMPARE(result.value(1).toBool(), false);
    QCOMPARE(result.value(2).toString(), path + QStringLiteral(": No space left on device"));
    // An export that emptied its target before writing would have lost this text by the time the
    // disk proved full.
    QCOMPARE(contentOf(path), QByteArray("the user's old file"));
}

void tst_Landmarks::unavailableStoreSaysWhy_data()
{
    QTest::addColumn<bool>("readOnly"); // a read-only file system, else a missing folder
    QTest::addColumn<QString>("reason");

    // Both reasons are SQLite's own error texts. The first comes from an open that fails; the
    // second from a write to a database that could be opened for reading.
    QTest::newRow("missing folder") << false << "unable to open database file";
    QTest::newRow("read-only file system") << true << "attempt to write a readonly database";
}

// Landmarks that cannot be switched on say why, as the store had it, after the refusal.
void tst_Landmarks::unavailableStoreSaysWhy()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);

    SmallFileSystem disk(1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    QString path = disk.filePath(QStringLiteral("missing/landmarks.db"));
    if (readOnly) {
        path = disk.filePath(QStringLiteral("landmarks.db"));
        // A store made here before, in a rollback journal's mode, as an older build left it.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // sqlite3_open() alone puts nothing on the disk; the first write does. Without this table
        // there would be no database to find once the file system is read-only.
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        // The kernel refuses to remount a file system read-only while a file on it is open for
        // writing, so the connection has to be closed first.
        sqlite3_close(db);
        QCOMPARE(::mount("tmpfs", QFile::encodeName(disk.path()).constData(), "tmpfs",
                         MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    }
    Landmarks landmarks(nullptr, nullptr, path);
    QSignalSpy unavailable(&landmarks, &Landmarks::unavailable);
    QVERIFY(!landmarks.enable());
    // The signal has not been sent when enable() returns; it comes from the event loop. A caller
    // therefore sees the refusal before the reason.
    QCOMPARE(unavailable.count(), 0);
    const QString said = waitFor(unavailable).value(0).toString();
    // Passing both texts to one arg() call fills them in together, so a percent sign with a digit
    // in the path is not taken for a placeholder.
    QCOMPARE(said, QStringLiteral("Cannot open %1: %2").arg(path, reason));
}

// On the demo-like map with an empty settings folder: a landmark saved at a tapped point and
// renamed, a KML of gpsbabel's imported into a second category and shown, that category written
// in every format and read back by gpsbabel and GDAL, and everything kept across a restart.
void tst_Landmarks::endToEnd()
{
    LandmarkMap map;
    QVERIFY(map.landmarks->enable());
    QVERIFY(map.settle());
    const QString defaultCategory = map.landmarks->category();

    const GeoCoordinate tapped = map.coordinateAt(Middle - 120, Middle + 80);
    QString localId;
    QVERIFY(save(*map.landmarks, QStringLiteral("tapped"), tapped, &localId));
    QVERIFY(map.settle());
    QCOMPARE(map.rowNames(), QStringList { QStringLiteral("tapped") });
    QCOMPARE(map.misplacedRows(), QStringList());
    QSignalSpy updated(map.landmarks.get(), &Landmarks::updateFinished);
    // The position stays the same and the name changes, so the row must be refreshed although its
    // pixel does not move.
    QVERIFY(map.landmarks->updateLandmark(localId, QStringLiteral("renamed"), QString(),
                                          tapped.latitude(), tapped.longitude()));
    QVERIFY(waitFor(updated).at(2).toBool());
    QVERIFY(map.settle());
    QCOMPARE(map.rowNames(), QStringList { QStringLiteral("renamed") });

    const GeoCoordinate centre = map.view()->center();
    const QList<Place> places = LandmarkFiles::placesAround(centre.latitude(), centre.longitude());
    const QString kml
        = LandmarkFiles::make(QDir(map.settings.path()), QStringLiteral("kml"), places);
    QVERIFY(!kml.isEmpty());
    QVERIFY(map.landmarks->saveCategory(QStringLiteral("imported")));
    // Creating a category does not choose it, so the import needs this step to go into the new
    // one.
    QVERIFY(map.landmarks->setCategory(QStringLiteral("imported")));
    QSignalSpy imported(map.landmarks.get(), &Landmarks::importFinished);
    QVERIFY(map.landmarks->importLandmarks(QUrl::fromLocalFile(kml).toString()));
    const QList<QVariant> importResult = waitFor(imported);
    QVERIFY2(importResult.at(1).toBool(), qPrintable(importResult.at(2).toString()));
    QVERIFY(map.landmarks->setCategory(QStringLiteral("imported")));
    QVERIFY(map.settle());
    QCOMPARE(map.landmarks->rowCount(), places.size());
    QCOMPARE(map.misplacedRows(), QStringList());
    // Far from the places around the map's centre, so it adds a stored landmark but no row. It
    // also takes zero coordinates through all four file formats.
    QVERIFY(save(*map.landmarks, QStringLiteral("origin"), GeoCoordinate(0.0, 0.0), nullptr));
    const QList<Place> stored = storedPlaces(*map.landmarks);
    QCOMPARE(stored.size(), places.size() + 1);

    // The first of a pair is the format's name for exportLandmarks(), the second the extension and
    // the type told to the reader.
    const QList<QPair<QString, QString>> formats { { QStringLiteral("Gpx"), QStringLiteral("gpx") },
                                                   { QStringLiteral("Kml"), QStringLiteral("kml") },
                                                   { QStringLiteral("Kmz"), QStringLiteral("kmz") },
                                                   { QStringLiteral("Lmx"),
                                                     QStringLiteral("lmx") } };
    for (const auto &format : formats) {
        const QString file = map.settings.filePath(QStringLiteral("export.") + format.second);
        QSignalSpy exported(map.landmarks.get(), &Landmarks::exportFinished);
        QVERIFY(map.landmarks->exportLandmarks(file, format.first));
        const QList<QVariant> result = waitFor(exported);
        QVERIFY2(result.at(1).toBool(), qPrintable(result.at(2).toString()));
        // gpsbabel reads back all four formats. GDAL's reader joins in where the extension begins
        // with "km", which is KML and KMZ.
        QStringList readers { QStringLiteral("gpsbabel") };
        if (format.second.startsWith(QLatin1String("km")))
            readers.append(QStringLiteral("ogr"));
        for (const QString &reader : qAsConst(readers)) {
            const auto read = LandmarkFiles::readBack(reader, file, format.second);
            QVERIFY(read);
            // Compared with what the store holds, not with the places imported, so "origin" has to
            // be in the file as well. An empty difference means equal.
            QVERIFY2(LandmarkFiles::difference(*read, stored).isEmpty(),
                     qPrintable(reader + QLatin1Char(' ') + format.second + QLatin1String(": ")
                                + LandmarkFiles::difference(*read, stored)));
        }
        // The GPX file is also checked against the GPX 1.1 schema, since a reader may accept a
        // file that the schema does not.
        if (format.second == QLatin1String("gpx"))
            QVERIFY(
                LandmarkFiles::run(QStringLiteral("xmllint"),
                                   { QStringLiteral("--noout"), QStringLiteral("--schema"),
                                     QStringLiteral(ZORVI_POI_TEST_DATA "/gpx-1.1.xsd"), file }));
    }

    map.restart();
    QVERIFY(map.landmarks->enable());
    // The categories outlast the restart but the choice does not: "imported" was current before
    // it, and the default is current again.
    QCOMPARE(map.landmarks->category(), defaultCategory);
    // Neither the order of creation, which has the default first, nor a comparison of character
    // codes, where a capital Z (90) precedes i (105). The expected order ignores case.
    QCOMPARE(map.landmarks->categories(),
             (QStringList { QStringLiteral("imported"), defaultCategory }));
    QVERIFY(map.settle());
    QCOMPARE(map.rowNames(), QStringList { QStringLiteral("renamed") });
    QVERIFY(map.landmarks->setCategory(QStringLiteral("imported")));
    QVERIFY(map.settle());
    // One less than the store holds, as "origin" lies outside the map; the next line compares all
    // that is stored.
    QCOMPARE(map.landmarks->rowCount(), places.size());
    QCOMPARE(LandmarkFiles::difference(storedPlaces(*map.landmarks), stored), QString());
    // Destroys the model first, so that the file is checked as the program leaves it after
    // closing.
    map.landmarks.reset();
    QCOMPARE(integrity(map.databasePath()), QStringLiteral("ok"));
}

// Supplies main() with an application object, which signals and timers need. The class is defined
// in this source file, so moc's output must be included here, below the definition it refers to.
QTEST_MAIN(tst_Landmarks)
#include "tst_landmarks.moc"
