/*
 * Checks that a GeoPositions list and its ini file agree: what a file restores, what a save
 * writes, and when a file that cannot be read as settings is left alone. Each test builds a list
 * on gps_settings.ini in a temporary directory of its own and then reads the file back, raw,
 * through QSettings or through a second list. The helpers number the entries of a file from 1,
 * while the list counts its sources from 0. Problems found while loading are readable at once in
 * settingsFileErrorString() and follow later as a settingsFileError signal.
 */
#include "positioning/abstractgeoposition.h"
#include "positioning/geopositions.h"
#include "tests/positioning/linesource.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One entry of the file as its lines, numbered i.
QByteArray entry(int i, const QByteArray &name, const QByteArray &type, const QByteArray &rest)
{
    // The number goes between key and value of every part of rest: with i = 2, "port=/dev/ttyS0"
    // becomes "port_2=/dev/ttyS0". Parts are separated by ';', so no value may hold one, and each
    // part needs a '='. Further '=' signs stay in the value, as the split is at the first.
    const QByteArray n = QByteArray::number(i);
    QByteArray lines = "name_" + n + "=" + name + "\ntype_" + n + "=" + type + "\n";
    for (const QByteArray &line : rest.split(';')) {
        // An empty rest still splits into one empty part, which would otherwise add a line with
        // nothing but the number.
        if (!line.isEmpty())
            lines += line.left(line.indexOf('=')) + "_" + n + line.mid(line.indexOf('=')) + "\n";
    }
    return lines;
}

QByteArray network(int i, const QByteArray &name, const QByteArray &interval, const QByteArray &url)
{
    return entry(i, name, "Network", "pollingInterval=" + interval + ";url=" + url);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    // The fixed seed gives the same bytes at every run, so a failure can be repeated.
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Every file of the table holds this good entry first.
const QByteArray Keeper = entry(1, "Keeper", "Serial data", "port=/dev/ttyUSB7;color=blue");

// Stands for the handset source, which this machine may not have.
using LineSourceOfTheStart = LineSource;

// Keeps the order of the list, so comparing the result checks the order of the sources as well as
// their names.
QStringList namesOf(const GeoPositions &list)
{
    QStringList names;
    for (const AbstractGeoPosition *source : list.getGeoPositions())
        names << source->name();
    return names;
}

// True only if the whole content was accepted. The file closes when the function returns, so a
// list built afterwards reads all of it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Empty when the file cannot be read.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_GeoPositionsFile : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void restartKeepsTheList();
    void changesAreSavedAtOnce_data();
    void changesAreSavedAtOnce();
    void brokenFileIsKeptForTheFirstChange();

private:
    // Shared by the lists of all tests. They are locals of the slots and so are gone before it.
    QNetworkAccessManager m_manager;
};

void tst_GeoPositionsFile::entries_data()
{
    QTest::addColumn<QByteArray>("content");
    // The names expected in the list after loading, in order.
    QTest::addColumn<QStringList>("restored");
    // In the report of the start; empty when there is none.
    QTest::addColumn<QString>("report");
    // The file refused whole: it must stay as it is.
    QTest::addColumn<bool>("untouched");

    const QByteArray count2 = "[General]\ncount=2\n";
    const QString keeper = QStringLiteral("Keeper");
    const QString net = QStringLiteral("Net");
    const QString unknownError = QStringLiteral("Net (Unknown error.)");
    // Puts the entry under test second, after the good one, so each of these rows also shows that
    // a refused entry does not take its neighbour with it. None of them may lock the file against
    // saving, hence the false.
    const auto row = [&](const char *name, const QByteArray &second, const QStringList &restored,
                         const QString &report) {
        QTest::newRow(name) << count2 + Keeper + second << restored << report << false;
    };

    row("network", network(2, "Net", "5", "http://127.0.0.1:9/p"), { keeper, net }, QString());
    // Without a name the report can give nothing but the reason; the row after it has a name and
    // expects it in front.
    row("empty name", network(2, "", "5", "http://127.0.0.1:9/p"), { keeper },
        QStringLiteral("No name or type."));
    row("empty type", entry(2, "Net", "", "port=/dev/ttyS0"), { keeper },
        QStringLiteral("Net (No name or type.)"));
    // The entry is not restored, but its lines must outlive the save; entries() looks for them in
    // the saved file.
    row("type of another build", entry(2, "Radio", "Bluetooth", "address=00:11"), { keeper },
        QStringLiteral("kept for another build: Radio (Unknown type.)"));
    // The first entry of a name wins, and the second is dropped although its port differs.
    row("duplicate name", entry(2, "Keeper", "Serial data", "port=/dev/ttyS1"), { keeper },
        QStringLiteral("Keeper (Name already exists.)"));
    row("own flag", entry(2, "Own", "Serial data", "port=/dev/ttyS1;ownGps=true"),
        { keeper, QStringLiteral("Own") }, QString());
    row("replay without a file", entry(2, "Walk", "Simulation", ""), { keeper },
        QStringLiteral("Walk (Unknown error.)"));
    // The test does not create the replay file: naming one is enough to be restored.
    row("replay", entry(2, "Walk", "Simulation", "filename=/tmp/walk.nmea"),
        { keeper, QStringLiteral("Walk") }, QString());
    row("interval 0", network(2, "Net", "0", "http://127.0.0.1:9/p"), { keeper }, unknownError);
    row("interval 1", network(2, "Net", "1", "http://127.0.0.1:9/p"), { keeper }, unknownError);
    row("interval in letters", network(2, "Net", "five", "http://127.0.0.1:9/p"), { keeper },
        unknownError);
    // 4294967296 is 2^32, too large for a 32-bit int. It has to be refused like the small
    // intervals and must not wrap round to some other number.
    row("huge interval", network(2, "Net", "4294967296", "http://127.0.0.1:9/p"), { keeper },
        unknownError);
    row("address without a scheme", network(2, "Net", "5", "foo"), { keeper }, unknownError);
    row("file address", network(2, "Net", "5", "file:///tmp/p"), { keeper }, unknownError);
    // Written out without the row helper, because here the first entry needs the flag too. The
    // first flag wins, and the second source is refused whole, not restored without its flag.
    QTest::newRow("two own flags")
        << "[General]\ncount=2\n" + entry(1, "Keeper", "Serial data", "port=/dev/ttyS0;ownGps=true")
            + entry(2, "Own", "Serial data", "port=/dev/ttyS1;ownGps=true")
        << QStringList { keeper } << QStringLiteral("Own (Own GPS already set.)") << false;
    // The largest 32-bit int as count. Both entries present are restored, and the numbers from 3
    // on that have no entry are not reported.
    QTest::newRow("huge count") << "[General]\ncount=2147483647\n" + Keeper
            + network(2, "Net", "5", "http://127.0.0.1:9/p")
                                << QStringList { keeper, net } << QString() << false;
    // The count limits what is read: entry 2 is complete but lies beyond it and is passed over
    // without a report.
    QTest::newRow("entries beyond the count")
        << "[General]\ncount=1\n" + Keeper + network(2, "Net", "5", "http://127.0.0.1:9/p")
        << QStringList { keeper } << QString() << false;
    const QString notOurs = QStringLiteral("gps_settings.ini is not a valid settings file");
    // From here to the malformed row nothing is restored, even where a good Keeper entry follows
    // the bad line, and a save must leave the bytes alone.
    QTest::newRow("negative count")
        << "[General]\ncount=-1\n" + Keeper << QStringList() << notOurs << true;
    QTest::newRow("count in letters")
        << "[General]\ncount=two\n" + Keeper << QStringList() << notOurs << true;
    QTest::newRow("random bytes") << randomBytes(3000) << QStringList() << notOurs << true;
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    QTest::newRow("PNG header") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20)
                                << QStringList() << notOurs << true;
    QTest::newRow("one line of prose")
        << QByteArray("These are my GPS sources, please keep them.\n") << QStringList() << notOurs
        << true;
    QTest::newRow("stray line in the general section")
        << "[General]\ncount=1\n" + Keeper + "a line without a key\n"
        << QStringList() << notOurs << true;
    // The bracket of the section is not closed. Only the file name is looked for in the report, so
    // the rest of its wording is left open.
    QTest::newRow("malformed") << "[General\ncount=1\n" + Keeper << QStringList()
                               << QStringLiteral("gps_settings.ini") << true;
    // An empty file counts as an empty list: no report, and saving over it is allowed.
    QTest::newRow("empty file") << QByteArray() << QStringList() << QString() << false;
}

void tst_GeoPositionsFile::entries()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, restored);
    QFETCH(QString, report);
    QFETCH(bool, untouched);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gps_settings.ini"));
    QVERIFY(writeFile(path, content));

    QStringList kept;
    {
        // The inner block ends the life of the first list before the file is read back.
        GeoPositions list(nullptr, path, &m_manager);
        // The spy can only be attached once the constructor has loaded the file, yet the wait
        // below expects a signal. The report therefore has to be sent from the event loop and not
        // from within the constructor.
        QSignalSpy reported(&list, &GeoPositions::settingsFileError);
        QCOMPARE(namesOf(list), restored);
        for (const AbstractGeoPosition *source : list.getGeoPositions())
            QVERIFY(!source->isRunning());
        if (report.isEmpty()) {
            QVERIFY2(list.settingsFileErrorString().isEmpty(),
                     qPrintable(list.settingsFileErrorString()));
        } else {
            QVERIFY2(list.settingsFileErrorString().contains(report),
                     qPrintable(list.settingsFileErrorString()));
            QVERIFY(reported.wait(10000));
            QCOMPARE(reported.count(), 1);
        }
        // Saves without any change made, which is what could overwrite a refused file.
        list.saveSettings();
    }
    const QByteArray saved = readFile(path);
    // Compared byte for byte, as a refused file may not even be reformatted.
    if (untouched) {
        QCOMPARE(saved, content);
        return;
    }
    // What was restored comes back, and an entry of another build is still there.
    GeoPositions again(nullptr, path, &m_manager);
    QCOMPARE(namesOf(again), restored);
    if (content.contains("Bluetooth"))
        QVERIFY(saved.contains("address_2=00:11") && saved.contains("type_2=Bluetooth"));
}

// Colours, the own flag and the arguments survive; the handset source's empty file name is
// not written.
void tst_GeoPositionsFile::restartKeepsTheList()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gps_settings.ini"));
    {
        // No file exists at this path yet, so the list starts empty.
        GeoPositions list(nullptr, path, &m_manager);
        QVERIFY(list.newGeoPosition(QStringLiteral("Net"), QStringLiteral("Network"),
                                    QStringLiteral("7"), QStringLiteral("http://127.0.0.1:9/p")));
        QVERIFY(list.newGeoPosition(QStringLiteral("GPS"), QStringLiteral("Serial data"),
                                    QStringLiteral("/dev/ttyS3"), QString(), QString(),
                                    QStringLiteral("yellow"), true));
        // Index 0 is the source written under number 1, so this colour belongs to "Net".
        list.setColor(0, QStringLiteral("purple"));
        list.saveSettings();
    }
    // QSettings keeps keys without a group in the [General] section, so plain names such as
    // "count" find what the list wrote.
    QSettings saved(path, QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(saved.value(QStringLiteral("pollingInterval_1")).toString(), QStringLiteral("7"));
    QCOMPARE(saved.value(QStringLiteral("useCompass_2")).toBool(), false);
    // A source that is not the own one gets no flag line at all, rather than one that says false.
    QVERIFY(!saved.contains(QStringLiteral("ownGps_1")));

    GeoPositions list(nullptr, path, &m_manager);
    QCOMPARE(namesOf(list), QStringList({ QStringLiteral("Net"), QStringLiteral("GPS") }));
    QCOMPARE(list.getGeoPositions().at(0)->color(), QStringLiteral("purple"));
    QCOMPARE(list.getGeoPositions().at(1)->color(), QStringLiteral("yellow"));
    // Compares pointers: the own source is the very object in the list, not a second one with the
    // same data.
    QCOMPARE(list.getOwnGeoPosition(), list.getGeoPositions().at(1));
    QCOMPARE(list.getGeoPositions().at(0)->info(), QStringLiteral("http://127.0.0.1:9/p@7"));
}

// What the pages change is in the file at once, without a quit.
void tst_GeoPositionsFile::changesAreSavedAtOnce_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    // Two entries are in the file at the start, so the new one gets number 3.
    QTest::newRow("added") << QStringLiteral("add") << QStringLiteral("name_3")
                           << QVariant(QStringLiteral("Added"));
    QTest::newRow("removed") << QStringLiteral("remove") << QStringLiteral("count")
                             << QVariant(QStringLiteral("1"));
    // The test colours index 1, which is number 2 in the file; the own flag below follows the same
    // rule.
    QTest::newRow("coloured") << QStringLiteral("colour") << QStringLiteral("color_2")
                              << QVariant(QStringLiteral("purple"));
    QTest::newRow("made the own") << QStringLiteral("own") << QStringLiteral("ownGps_2")
                                  << QVariant(QStringLiteral("true"));
}

void tst_GeoPositionsFile::changesAreSavedAtOnce()
{
    QFETCH(QString, change);
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gps_settings.ini"));
    QVERIFY(writeFile(
        path, "[General]\ncount=2\n" + Keeper + network(2, "Net", "5", "http://127.0.0.1:9/p")));

    // This list is still alive when the file is read, and saveSettings() is not called. What is
    // found there was written by the change itself and not by a destructor.
    GeoPositions list(nullptr, path, &m_manager);
    if (change == QLatin1String("add"))
        QVERIFY(list.newGeoPosition(QStringLiteral("Added"), QStringLiteral("Serial data"),
                                    QStringLiteral("/dev/ttyS4")));
    else if (change == QLatin1String("remove"))
        QVERIFY(list.remove(0));
    else if (change == QLatin1String("colour"))
        list.setColor(1, QStringLiteral("purple"));
    else
        QVERIFY(list.setToOwnGeoPosition(1));
    const QSettings saved(path, QSettings::IniFormat);
    // Both sides are compared as text, since an ini file holds numbers and flags as text.
    QCOMPARE(saved.value(key).toString(), value.toString());
}

// The handset source that the start-up adds does not replace a file that is not ours; the
// first source the user adds does, and the file is kept beside it.
void tst_GeoPositionsFile::brokenFileIsKeptForTheFirstChange()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gps_settings.ini"));
    const QByteArray content = "These are my GPS sources, please keep them.\n";
    QVERIFY(writeFile(path, content));

    GeoPositions list(nullptr, path, &m_manager);
    QSignalSpy told(&list, &GeoPositions::settingsFileError);
    QVERIFY(list.addGeoPosition(new LineSourceOfTheStart(QStringLiteral("Device default")), true));
    // Even an explicit save must not touch the file while only the start-up's source has been
    // added.
    list.saveSettings();
    QCOMPARE(readFile(path), content);

    QVERIFY(list.newGeoPosition(QStringLiteral("GPS"), QStringLiteral("Serial data"),
                                QStringLiteral("/dev/ttyS3")));
    QFile aside(path + QStringLiteral(".broken"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    // Number 2, because the source added at the start-up is still first in the list.
    QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("name_2")).toString(),
             QStringLiteral("GPS"));
    // Two signals in all, and the last one has to name the file put aside, so the user can find
    // the old content. QTRY_COMPARE runs the event loop, which delayed signals need.
    QTRY_COMPARE(told.count(), 2);
    QVERIFY2(told.last().first().toString().contains(aside.fileName()),
             qPrintable(told.last().first().toString()));
}

// Gives the tests a QCoreApplication, and so an event loop, without needing a display. The moc
// file is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_GeoPositionsFile)
#include "tst_geopositionsfile.moc"
