/*
 * Tests the list model of position sources: adding and creating them, switching them, following
 * one, and marking one as the own source from which distances are measured. Each test builds its
 * own list and fills it mostly with LineSource objects, which get their fixes from NMEA lines
 * passed to parseNmea(), so no device or network is needed. Fixes and switches then show up as
 * rows, roles and signals of the list. The list shows rows only while it is switched on, so the
 * tests enable a source before they read rows.
 */
#include "positioning/abstractgeoposition.h"
#include "positioning/geopositions.h"
#include "tests/positioning/linesource.h"
#include "view/mapview.h"

#include <QAbstractItemModelTester>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

class tst_GeoPositions : public QObject
{
    Q_OBJECT

private slots:
    void addGeoPosition_data();
    void addGeoPosition();
    void deletesItsSources();
    void nullIsRefused();
    void modelContractThroughALife();
    void rowsWithoutPositionAreNotMeasured_data();
    void rowsWithoutPositionAreNotMeasured();
    void newOwnSourceIsAnnounced();
    void ownMoveRemeasuresEveryRow();
    void factory_data();
    void factory();
    void argumentLabels();
};

namespace {

// RMC writes latitude as degrees and minutes run together: 6010.0000 is 60 degrees 10 minutes, or
// 60.1667, and 02456.0000 is 24.9333. The A after the empty time marks the fix as valid.
const QString Helsinki = QStringLiteral("$GPRMC,,A,6010.0000,N,02456.0000,E,,,,,,A");
// 6130.0000 is 61.5 degrees north and 02345.0000 is 23.75 degrees east, about 160 km from the
// other point.
const QString Tampere = QStringLiteral("$GPRMC,,A,6130.0000,N,02345.0000,E,,,,,,A");

} // namespace

void tst_GeoPositions::addGeoPosition_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("error");

    QTest::newRow("another source") << QStringLiteral("Serial") << false << true << QString();
    QTest::newRow("name taken, own or not") << QStringLiteral("Device default") << false << false
                                            << QStringLiteral("Name already exists.");
    // The name is tested before the own source.
    QTest::newRow("name taken as own") << QStringLiteral("Device default") << true << false
                                       << QStringLiteral("Name already exists.");
    // The name is free here, so the own source already in the list is the only reason to refuse.
    QTest::newRow("second own source")
        << QStringLiteral("Phone") << true << false << QStringLiteral("Own GPS already set.");
    QTest::newRow("no name") << QString() << false << false << QStringLiteral("Unknown error.");
}

void tst_GeoPositions::addGeoPosition()
{
    QFETCH(QString, name);
    QFETCH(bool, own);
    QFETCH(bool, added);
    QFETCH(QString, error);

    GeoPositions positions(nullptr, QString(), nullptr);
    QAbstractItemModelTester tester(&positions);
    auto *device = new LineSource(QStringLiteral("Device default"));
    // Takes both the name Device default and the place of own source, which the rows then compete
    // for. The spy comes later and does not count this addition.
    QVERIFY(positions.addGeoPosition(device, true));
    QCOMPARE(positions.getOwnGeoPosition(), device);

    QSignalSpy finished(&positions, &GeoPositions::addFinished);
    auto *source = new LineSource(name);
    QCOMPARE(positions.addGeoPosition(source, own), added);
    QCOMPARE(finished.count(), 1);
    // Argument 0 is the name, 1 the success flag and 2 the error text, which is empty on success.
    QCOMPARE(finished.at(0).at(1).toBool(), added);
    QCOMPARE(finished.at(0).at(2).toString(), error);
    // Holds for every row: neither a refusal nor an accepted ordinary source moves the own source.
    QCOMPARE(positions.getOwnGeoPosition(), device);
    // The list takes ownership only of what it accepts. A refused source still belongs to the
    // caller, while deleting an accepted one here would free it twice.
    if (!added)
        delete source;
}

void tst_GeoPositions::deletesItsSources()
{
    // QPointer turns null when the object is destroyed, so the check below never touches freed
    // memory.
    QPointer<LineSource> source = new LineSource(QStringLiteral("Device default"));
    QCOMPARE(source->color(), QStringLiteral("red"));
    {
        // The block ends the life of the list while the pointer stays in view; the source has to
        // go with it.
        GeoPositions positions(nullptr, QString(), nullptr);
        QVERIFY(positions.addGeoPosition(source));
    }
    QVERIFY(source.isNull());
}

void tst_GeoPositions::nullIsRefused()
{
    GeoPositions positions(nullptr, QString(), nullptr);
    QSignalSpy finished(&positions, &GeoPositions::addFinished);
    // Asked for as own source, so that the last check can show that the refusal left no own source
    // behind.
    QVERIFY(!positions.addGeoPosition(nullptr, true));
    QCOMPARE(finished.at(0).at(2).toString(), QStringLiteral("Unknown error."));
    QVERIFY(!positions.ownGeoPositionExists());
}

// Every change of the list, of its switch, of its sources and of the map keeps the item-model
// contract and reaches views as rows and data: no change rebuilds every delegate.
void tst_GeoPositions::modelContractThroughALife()
{
    // Declared before the list, which keeps a pointer to it, so the map is destroyed after the
    // list.
    MapView map(5, 7, -1);
    GeoPositions positions(&map, QString(), nullptr);
    QAbstractItemModelTester tester(&positions,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&positions, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy inserted(&positions, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&positions, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&positions, &QAbstractItemModel::dataChanged);
    // Takes first and last row from the arguments of rowsInserted or rowsRemoved, skipping the
    // parent in front.
    const auto rows = [](const QList<QVariant> &args) {
        return QPair<int, int>(args.at(1).toInt(), args.at(2).toInt());
    };
    auto *own = new LineSource(QStringLiteral("own"));
    auto *other = new LineSource(QStringLiteral("other"));
    QVERIFY(positions.addGeoPosition(own, true));
    QVERIFY(positions.addGeoPosition(other));
    // Two sources are held, yet the model reports no rows while the list is off.
    QCOMPARE(positions.rowCount(), 0);
    // Messages and fixes of rows that no view holds.
    other->parseNmea(Helsinki);
    other->addMessage(QStringLiteral("hello"));
    // A dataChanged for rows the model does not report would break the item-model contract, so
    // fixes and messages stay silent here.
    QCOMPARE(changed.count(), 0);
    QVERIFY(positions.enableGeoPosition(0));
    QCOMPARE(positions.rowCount(), 2);
    // Enabling one source switches the list on, and both rows appear in a single insertion,
    // including the one still off.
    QCOMPARE(rows(inserted.last()), qMakePair(0, 1));
    QVERIFY(positions.enableGeoPosition(1));
    QVERIFY(positions.follow(1));
    other->parseNmea(Tampere);
    own->parseNmea(Helsinki);
    positions.setColor(1, QStringLiteral("blue"));
    // Drops what the fixes and the colour emitted, so the next count belongs to the map alone.
    changed.clear();
    map.announceBounds();
    // Moved bounds shift every source on the screen; one signal covers rows 0 to 1 and names the
    // pixel role.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
    QVERIFY(
        changed.first().at(2).value<QVector<int>>().contains(GeoPositions::PixelCoordinateRole));
    // From here the source at row 1 is both the followed one and the own one, although the
    // variable own still points to row 0.
    QVERIFY(positions.setToOwnGeoPosition(1));
    QVERIFY(positions.disableGeoPosition(0));
    // One source is still on, so the rows stay. Only when the last is disabled does the list
    // switch off and take both rows away.
    QCOMPARE(positions.rowCount(), 2);
    QVERIFY(positions.disableGeoPosition(1));
    QCOMPARE(positions.rowCount(), 0);
    QCOMPARE(rows(removed.last()), qMakePair(0, 1));
    // Switches the list itself on without enabling a source, which brings the two rows back, so
    // the third source lands at row 2.
    QVERIFY(positions.enable());
    QVERIFY(positions.addGeoPosition(new LineSource(QStringLiteral("third"))));
    QCOMPARE(rows(inserted.last()), qMakePair(2, 2));
    QVERIFY(positions.remove(1));
    QCOMPARE(rows(removed.last()), qMakePair(1, 1));
    // The removed row was followed and own at once. Both references must be cleared, or they would
    // point to a deleted source.
    QVERIFY(!positions.following());
    QVERIFY(!positions.ownGeoPositionExists());
    // Rows 0 and 1 are left, so 2 is one past the end.
    QVERIFY(!positions.remove(2));
    QVERIFY(positions.removeGeoPosition(own));
    // The removal by pointer took row 0, so the third source has moved up to 0.
    QVERIFY(positions.remove(0));
    QCOMPARE(positions.rowCount(), 0);
    // Removing the last source also switches the list off, although nobody called disable().
    QVERIFY(!positions.enabled());
    QCOMPARE(resets.count(), 0);
}

void tst_GeoPositions::rowsWithoutPositionAreNotMeasured_data()
{
    QTest::addColumn<QString>("ownLine");
    QTest::addColumn<QString>("otherLine");
    QTest::addColumn<bool>("measured");

    // A distance needs both ends, so each of the other two rows leaves out one.
    QTest::newRow("both placed") << Helsinki << Tampere << true;
    QTest::newRow("row without position") << Helsinki << QString() << false;
    QTest::newRow("own without position") << QString() << Tampere << false;
}

void tst_GeoPositions::rowsWithoutPositionAreNotMeasured()
{
    QFETCH(QString, ownLine);
    QFETCH(QString, otherLine);
    QFETCH(bool, measured);

    GeoPositions positions(nullptr, QString(), nullptr);
    auto *own = new LineSource(QStringLiteral("own"));
    auto *other = new LineSource(QStringLiteral("other"));
    QVERIFY(positions.addGeoPosition(own, true));
    QVERIFY(positions.addGeoPosition(other));
    QVERIFY(positions.enableGeoPosition(0));
    QVERIFY(positions.enableGeoPosition(1));
    own->parseNmea(ownLine);
    other->parseNmea(otherLine);
    const QModelIndex row = positions.index(1);
    // Row 0 is the own source; row 1 is the one measured from it.
    const double distance = positions.data(row, GeoPositions::DistanceRole).toDouble();
    const double azimuth = positions.data(row, GeoPositions::AzimuthFromOwnGeoPosRole).toDouble();
    // The two points lie about 160 km apart, inside the range in metres. Comparing the whole test
    // with the flag lets one line cover both cases: without a fix the distance is 0, which falls
    // outside.
    QCOMPARE(distance > 100000 && distance < 200000, measured);
    QCOMPARE(azimuth != 0.0, measured);
    // The range check alone would also pass for a huge distance measured from a made-up position,
    // so the value must be exactly zero.
    if (!measured)
        QCOMPARE(distance, 0.0);
    // The same rule for a free point, here the coordinates of the Tampere line: without an own fix
    // there is nothing to measure from.
    if (ownLine.isEmpty())
        QCOMPARE(positions.distanceFromOwnGeoPositionToLatLon(61.5, 23.75), 0.0);
}

// The button, the fix and the speed shown follow the new own source.
void tst_GeoPositions::newOwnSourceIsAnnounced()
{
    GeoPositions positions(nullptr, QString(), nullptr);
    auto *own = new LineSource(QStringLiteral("own"));
    auto *other = new LineSource(QStringLiteral("other"));
    QVERIFY(positions.addGeoPosition(own, true));
    QVERIFY(positions.addGeoPosition(other));
    // Only the second source is on. The first own source stays off, so the states below tell the
    // two apart.
    QVERIFY(positions.enableGeoPosition(1));
    // The fix arrives before the spies and before the source is own. The signal below therefore
    // repeats a known fix and does not wait for a new one.
    other->parseNmea(QStringLiteral("$GPRMC,,A,6010.0000,N,02456.0000,E,2.0,45.0,,,,A"));
    QSignalSpy sources(&positions, &GeoPositions::ownGeoPositionSourceChanged);
    QSignalSpy states(&positions, &GeoPositions::ownGeoPositionStateChanged);
    QSignalSpy changes(&positions, &GeoPositions::ownGeoPositionChanged);
    QVERIFY(positions.setToOwnGeoPosition(1));
    QCOMPARE(sources.at(0).at(0).toBool(), true);
    QCOMPARE(states.at(0).at(0).toBool(), true);
    QCOMPARE(changes.count(), 1);
    // Argument 0 is the latitude: 6010.0000 is 60 degrees and 10/60, so 1/6 is left after
    // subtracting 60.
    QVERIFY(std::abs(changes.at(0).at(0).toDouble() - 60 - 1.0 / 6) < 1e-9);
    // Argument 3 is the speed in metres per second. The line gives 2.0 knots, and a knot is 1852 m
    // per hour, so about 1.029 is expected.
    QVERIFY(std::abs(changes.at(0).at(3).toDouble() - 2.0 * 1852 / 3600) < 1e-6);
}

// A still source's distance changes when the own source moves.
void tst_GeoPositions::ownMoveRemeasuresEveryRow()
{
    GeoPositions positions(nullptr, QString(), nullptr);
    auto *own = new LineSource(QStringLiteral("own"));
    auto *other = new LineSource(QStringLiteral("other"));
    QVERIFY(positions.addGeoPosition(own, true));
    QVERIFY(positions.addGeoPosition(other));
    QVERIFY(positions.enableGeoPosition(0));
    QVERIFY(positions.enableGeoPosition(1));
    // Placed before the spy is made, so the signals counted come from the move of the own source
    // only.
    other->parseNmea(Tampere);
    QSignalSpy changes(&positions, &QAbstractItemModel::dataChanged);
    own->parseNmea(Helsinki);
    const QModelIndex row = positions.index(1);
    // The list may send one range or several signals, so it is enough that one of them covers row
    // 1 and concerns the distance.
    const bool otherRemeasured
        = std::any_of(changes.cbegin(), changes.cend(), [&](const auto &args) {
              const int first = args.at(0).toModelIndex().row();
              const int last = args.at(1).toModelIndex().row();
              const auto roles = args.at(2).template value<QVector<int>>();
              // An empty role list means that all roles changed, so it counts as naming the
              // distance.
              return first <= row.row() && row.row() <= last
                  && (roles.isEmpty() || roles.contains(GeoPositions::DistanceRole));
          });
    QVERIFY(otherRemeasured);
    // The signal alone is not enough: the value read afterwards must already use the new own
    // position.
    QVERIFY(positions.data(row, GeoPositions::DistanceRole).toDouble() > 100000);
}

void tst_GeoPositions::factory_data()
{
    // The arg column is the first argument of the type: an interval for Network, a port for Serial
    // data. The URL of Network is added in factory().
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("error");

    QTest::newRow("network") << QStringLiteral("Net") << QStringLiteral("Network")
                             << QStringLiteral("5") << QString();
    QTest::newRow("serial") << QStringLiteral("GPS") << QStringLiteral("Serial data")
                            << QStringLiteral("/dev/ttyS0") << QString();
    QTest::newRow("serial without a port") << QStringLiteral("GPS") << QStringLiteral("Serial data")
                                           << QString() << QStringLiteral("Unknown error.");
    QTest::newRow("unknown type") << QStringLiteral("X") << QStringLiteral("Radio") << QString()
                                  << QStringLiteral("Unknown type.");
    // The name is tested before the type.
    QTest::newRow("no name, unknown type")
        << QString() << QStringLiteral("Radio") << QString() << QStringLiteral("Name is not set.");
    // The name clashes with the source that factory() puts in first; type and port are good.
    QTest::newRow("name taken") << QStringLiteral("Device default") << QStringLiteral("Serial data")
                                << QStringLiteral("/dev/ttyS0")
                                << QStringLiteral("Name already exists.");
}

void tst_GeoPositions::factory()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, arg);
    QFETCH(QString, error);

    // Declared before the list, so it outlives the sources that the list makes with it.
    QNetworkAccessManager manager;
    GeoPositions positions(nullptr, QString(), &manager);
    QVERIFY(positions.addGeoPosition(new LineSource(QStringLiteral("Device default"))));
    QSignalSpy finished(&positions, &GeoPositions::addFinished);
    // The page's form: four texts, a green source.
    const bool made = type == QLatin1String("Network")
        ? positions.newGeoPosition(name, type, arg, QStringLiteral("http://127.0.0.1:9/p"))
        : positions.newGeoPosition(name, type, arg);
    QCOMPARE(made, error.isEmpty());
    QCOMPARE(finished.count(), 1);
    // Compares name, flag and text in one go. The name is reported as given, even when it is
    // empty.
    QCOMPARE(finished.at(0), QList<QVariant>({ name, error.isEmpty(), error }));
    // Counts the sources held, not the rows: no source is enabled here, and a list that is off
    // reports no rows.
    QCOMPARE(positions.getGeoPositions().size(), error.isEmpty() ? 2 : 1);
    if (made) {
        // A LineSource starts red, so green shows that the colour was set for sources made through
        // the form.
        QCOMPARE(positions.getGeoPositions().last()->color(), QStringLiteral("green"));
        QCOMPARE(positions.getGeoPositions().last()->typeName(), type);
    }
}

// The labels stand in the order in which newGeoPosition() takes the arguments, interval before
// URL, so a form can pass its fields on as they come.
void tst_GeoPositions::argumentLabels()
{
    GeoPositions positions(nullptr, QString(), nullptr);
    QCOMPARE(positions.arguments(QStringLiteral("Network")).toStringList(),
             QStringList({ QStringLiteral("Polling interval (sec)"), QStringLiteral("URL") }));
    QCOMPARE(positions.arguments(QStringLiteral("Serial data")).toStringList(),
             QStringList { QStringLiteral("Port") });
    QCOMPARE(positions.arguments(QStringLiteral("Device default")).toStringList(),
             QStringList { QStringLiteral("Filename") });
    // A type without arguments or without a name gives an empty list, not an error.
    QVERIFY(positions.arguments(QStringLiteral("Simulation")).toStringList().isEmpty());
    QVERIFY(positions.arguments(QString()).toStringList().isEmpty());
}

// Runs on a core application without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(tst_GeoPositions)
#include "tst_geopositions.moc"
