#include "poi/geocaches.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The switches that "settings.ini" keeps: geocaches switch on only over an existing database.
class tst_Geocaches : public QObject
{
    Q_OBJECT

private slots:
    void switchesOnOnlyWithTheDatabase();
    void onlyUnfoundFlagToggles();
};

void tst_Geocaches::switchesOnOnlyWithTheDatabase()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("caches.db"));
    Geocaches geocaches(nullptr, nullptr, path);
    QSignalSpy enabled(&geocaches, &Geocaches::enabled);
    QVERIFY(!geocaches.databaseExists());
    QVERIFY(!geocaches.enable());
    QVERIFY(!geocaches.isEnabled());

    QFile database(path);
    QVERIFY(database.open(QIODevice::WriteOnly));
    database.close();
    QVERIFY(geocaches.databaseExists());
    QVERIFY(geocaches.enable());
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

QTEST_GUILESS_MAIN(tst_Geocaches)
#include "tst_geocaches.moc"
