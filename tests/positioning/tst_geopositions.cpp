#include "positioning/geoposition.h"
#include "positioning/geopositions.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class tst_GeoPositions : public QObject
{
    Q_OBJECT

private slots:
    void addGeoPosition_data();
    void addGeoPosition();
    void deletesItsSources();
};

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
    auto *device = new GeoPosition(QStringLiteral("Device default"), QStringLiteral("red"));
    QVERIFY(positions.addGeoPosition(device, true));
    QCOMPARE(positions.getOwnGeoPosition(), device);

    QSignalSpy finished(&positions, &GeoPositions::addFinished);
    auto *source = new GeoPosition(name, QString());
    QCOMPARE(positions.addGeoPosition(source, own), added);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), added);
    QCOMPARE(finished.at(0).at(2).toString(), error);
    QCOMPARE(positions.getOwnGeoPosition(), device);
    if (!added)
        delete source;
}

void tst_GeoPositions::deletesItsSources()
{
    QPointer<GeoPosition> source = new GeoPosition(QStringLiteral("Device default"), QString());
    QCOMPARE(source->color(), QStringLiteral("red"));
    {
        GeoPositions positions(nullptr, QString(), nullptr);
        QVERIFY(positions.addGeoPosition(source));
    }
    QVERIFY(source.isNull());
}

QTEST_GUILESS_MAIN(tst_GeoPositions)
#include "tst_geopositions.moc"
