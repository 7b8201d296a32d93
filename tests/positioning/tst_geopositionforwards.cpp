/*
 * Tests a list model of position forwards, each of which ties a name to a source, a send interval
 * and a URL. Before every test init() deletes the settings file and builds a new source list
 * holding the single source Net; the test then puts its own forward list on top and drives it by
 * row number. Outcomes are checked twice, in the return value and in the signals for adding,
 * removing, errors and file trouble. Tests of saving destroy one forward list and build another
 * over the same file to play a restart.
 */
#include "positioning/geopositionforward.h"
#include "positioning/geopositionforwards.h"
#include "positioning/geopositions.h"

#include <QAbstractItemModelTester>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Points at the loopback interface, so a forward that does send stays on this machine. Tests
// compare the text whole with argument values, the info text and the saved url_ key.
const QString Url = QStringLiteral("http://127.0.0.1:9/in?pos=");

} // namespace

// The forward list over a real source list; the sources need not run.
class tst_GeoPositionForwards : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds this slot by its name and runs it before each test function, and again before
    // each row of a data-driven one, so no test sees sources or files left by another.
    void init();
    // Qt Test pairs this with refusals() by the _data suffix; renaming one without the other would
    // leave the test without its rows.
    void refusals_data();
    void refusals();
    void nullForwardIsRefused();
    void firstForwardEnablesTheModel();
    void enablingChangesTheRow();
    void removeOutsideTheList();
    void sourceRemovalRemovesItsForwards();
    void restartBringsForwardsBackDisabled();
    void forwardsOfMissingSourcesAreKept();
    void brokenFileIsKeptAside();
    void roles();
    void modelContractThroughALife();

private:
    // The directory lasts as long as the test object, so the path is the same in each test and two
    // lists built in one test can share the file.
    QString file() const { return m_dir.filePath(QStringLiteral("gps_forwards.ini")); }
    // A failed QVERIFY in here returns only from this helper. The caller runs on, although the
    // test is already marked as failed.
    void addSource(const QString &name)
    {
        QVERIFY(m_sources->newGeoPosition(name, QStringLiteral("Network"), QStringLiteral("2"),
                                          QStringLiteral("http://127.0.0.1:9/")));
    }

    // Declared before m_sources because members are destroyed in reverse order: the sources are
    // given this pointer and must go first.
    QNetworkAccessManager m_manager;
    QTemporaryDir m_dir;
    // Replaced by init() for each test. The forward lists hold a plain pointer to it, so they are
    // locals of the tests and are gone before the next replacement.
    std::unique_ptr<GeoPositions> m_sources;
};

void tst_GeoPositionForwards::init()
{
    // The result is ignored, since remove returns false when the test before wrote no file.
    QFile::remove(file());
    m_sources = std::make_unique<GeoPositions>(nullptr, QString(), &m_manager);
    addSource(QStringLiteral("Net"));
}

// In each row one input is bad and the rest are good, so the refusal can have only that cause.
void tst_GeoPositionForwards::refusals_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");

    // Several causes share this text, so on a failure the row name tells them apart, not the
    // message.
    const QString unknown = QStringLiteral("Unknown error.");
    QTest::newRow("missing source") << "Gone"
                                    << "5" << Url << "GPS source wasn't found.";
    // A number, yet refused, while other tests here get 5, 7 and 9 accepted: being numeric is not
    // enough.
    QTest::newRow("interval 1") << "Net"
                                << "1" << Url << unknown;
    QTest::newRow("interval of letters") << "Net"
                                         << "five" << Url << unknown;
    QTest::newRow("empty url") << "Net"
                               << "5"
                               << "" << unknown;
    QTest::newRow("url without scheme") << "Net"
                                        << "5"
                                        << "127.0.0.1/in" << unknown;
    // A client does not send the part after # to the server, so a position put there would never
    // arrive.
    QTest::newRow("url with fragment") << "Net"
                                       << "5"
                                       << "http://127.0.0.1:9/in#pos=" << unknown;
    // Source, interval and URL are all good here; the clash comes from the name, which refusals()
    // picks by looking at this error text.
    QTest::newRow("duplicate name") << "Net"
                                    << "5" << Url << "Name already exists.";
}

void tst_GeoPositionForwards::refusals()
{
    QFETCH(QString, source);
    QFETCH(QString, interval);
    QFETCH(QString, url);
    QFETCH(QString, error);

    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    // Added before the spy exists, so its own addFinished is not counted below. It also serves as
    // the taken name and as the row that must survive the refusal.
    QVERIFY(forwards.newForward(QStringLiteral("Taken"), QStringLiteral("Net"), QStringLiteral("5"),
                                Url));
    // Only the duplicate row asks for Taken again. The others use a free name, or the name would
    // be a second reason to refuse.
    const QString name = error == QLatin1String("Name already exists.") ? QStringLiteral("Taken")
                                                                        : QStringLiteral("New");
    QSignalSpy added(&forwards, &GeoPositionForwards::addFinished);
    QVERIFY(!forwards.newForward(name, source, interval, url));
    QCOMPARE(added.count(), 1);
    // The signal carries the name asked for, the success flag and the error text, also when no
    // forward was made.
    QCOMPARE(added.first(), (QVariantList { name, false, error }));
    QCOMPARE(forwards.rowCount(), 1);
    // The refused call must not overwrite the forward already there: it still has interval 5 and
    // the first URL.
    QCOMPARE(forwards.forwards().first()->argumentValues(),
             (QStringList { QStringLiteral("5"), Url }));
}

void tst_GeoPositionForwards::nullForwardIsRefused()
{
    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    QSignalSpy added(&forwards, &GeoPositionForwards::addFinished);
    QVERIFY(!forwards.addForward(nullptr));
    // With no object to ask for a name, the signal reports an empty one.
    QCOMPARE(added.first(), (QVariantList { QString(), false, QStringLiteral("Unknown error.") }));
    QCOMPARE(forwards.rowCount(), 0);
}

// Adding switches the list on only when it was empty. A later addition respects a list that the
// user has switched off.
void tst_GeoPositionForwards::firstForwardEnablesTheModel()
{
    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    QVERIFY(!forwards.enabled());
    QVERIFY(
        forwards.newForward(QStringLiteral("A"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    QVERIFY(forwards.enabled());
    // Switched off with A in the list, so that adding B shows whether the automatic switch acts a
    // second time.
    forwards.disable();
    QVERIFY(
        forwards.newForward(QStringLiteral("B"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    QVERIFY(!forwards.enabled());
    // enable() returns whether it changed anything: true from off to on, false on the second call.
    QVERIFY(forwards.enable());
    QVERIFY(!forwards.enable());
}

// Views see the switch at once, not at the next reset.
void tst_GeoPositionForwards::enablingChangesTheRow()
{
    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    QVERIFY(
        forwards.newForward(QStringLiteral("A"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    QVERIFY(
        forwards.newForward(QStringLiteral("B"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    // Made after both additions, so the counts below hold only what the switching emits.
    QSignalSpy changed(&forwards, &QAbstractItemModel::dataChanged);
    const QModelIndex second = forwards.index(1);
    QVERIFY(forwards.enableForward(1));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), second);
    // Naming the one changed role lets a view refresh just the switch of that row; an empty role
    // list would mean that everything changed.
    QCOMPARE(changed.first().at(2).value<QVector<int>>(),
             QVector<int> { GeoPositionForwards::ForwardEnabledRole });
    QCOMPARE(forwards.data(second, GeoPositionForwards::ForwardEnabledRole), QVariant(true));
    QVERIFY(forwards.disableForward(1));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(forwards.data(second, GeoPositionForwards::ForwardEnabledRole), QVariant(false));
    // With two rows the valid numbers are 0 and 1, so 2 is just past the end and -1 just before
    // the start. Both are refused without a dataChanged.
    QVERIFY(!forwards.enableForward(2));
    QVERIFY(!forwards.disableForward(-1));
    QCOMPARE(changed.count(), 2);
}

void tst_GeoPositionForwards::removeOutsideTheList()
{
    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    QVERIFY(
        forwards.newForward(QStringLiteral("A"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    QSignalSpy removed(&forwards, &GeoPositionForwards::removeFinished);
    // With one row, -1 and 1 are the nearest numbers outside the list. Each refusal still emits
    // removeFinished, with an empty name and false, so a caller waiting for the signal gets an
    // answer.
    QVERIFY(!forwards.remove(-1));
    QVERIFY(!forwards.remove(1));
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed.first(), (QVariantList { QString(), false }));
    QVERIFY(forwards.remove(0));
    // The signal names the forward even though its row is gone.
    QCOMPARE(removed.last(), (QVariantList { QStringLiteral("A"), true }));
    QCOMPARE(forwards.rowCount(), 0);
}

// Each forward of the source reports the loss and then goes.
void tst_GeoPositionForwards::sourceRemovalRemovesItsForwards()
{
    // Net is source 0 and this one is source 1. B hangs on it and must outlive the removal of
    // source 0.
    addSource(QStringLiteral("Other"));
    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    QVERIFY(
        forwards.newForward(QStringLiteral("A"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    QVERIFY(forwards.newForward(QStringLiteral("B"), QStringLiteral("Other"), QStringLiteral("5"),
                                Url));
    QVERIFY(
        forwards.newForward(QStringLiteral("C"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    // Only A is switched on. C, left off, has to report the lost source in the same way.
    QVERIFY(forwards.enableForward(0));
    // Both signals write into one list, because two separate spies could not show their order
    // relative to each other.
    QStringList heard;
    connect(&forwards, &GeoPositionForwards::error, this,
            [&heard](const QString &name, const QString &error) {
                heard << QStringLiteral("error(%1, %2)").arg(name, error);
            });
    connect(&forwards, &GeoPositionForwards::removeFinished, this,
            [&heard](const QString &name, bool success) {
                // The flag is formatted as a number, so true reads as 1 in the expected texts.
                heard << QStringLiteral("removeFinished(%1, %2)").arg(name).arg(success);
            });
    QVERIFY(m_sources->remove(0));
    // Waits with the event loop running, so the test also holds if the forwards go only after
    // remove() has returned.
    QTRY_COMPARE(heard.size(), 4);
    // The split gives four texts. The error of A precedes its removal, and A is finished before C
    // starts.
    QCOMPARE(heard,
             QStringLiteral("error(A, GPS source was destroyed.);removeFinished(A, 1);"
                            "error(C, GPS source was destroyed.);removeFinished(C, 1)")
                 .split(QLatin1Char(';')));
    QCOMPARE(forwards.rowCount(), 1);
    QCOMPARE(forwards.data(forwards.index(0), GeoPositionForwards::NameRole),
             QVariant(QStringLiteral("B")));
}

void tst_GeoPositionForwards::restartBringsForwardsBackDisabled()
{
    {
        // The inner block ends the life of the first list before the second reads the file, as a
        // restart would.
        GeoPositionForwards forwards(m_sources.get(), file(), &m_manager);
        // The interval 7 differs from the 5 used elsewhere, so a value that was not restored would
        // show.
        QVERIFY(forwards.newForward(QStringLiteral("Forward for Net"), QStringLiteral("Net"),
                                    QStringLiteral("7"), Url));
        QVERIFY(forwards.enableForward(0));
        forwards.saveSettings();
    }
    QSettings written(file(), QSettings::IniFormat);
    // Keys are numbered from 1 up to count, while rows are numbered from 0: row 0 is stored under
    // _1.
    QCOMPARE(written.value(QStringLiteral("count")).toInt(), 1);
    QCOMPARE(written.value(QStringLiteral("gpsSourceName_1")).toString(), QStringLiteral("Net"));
    QCOMPARE(written.value(QStringLiteral("sendInterval_1")).toString(), QStringLiteral("7"));
    QCOMPARE(written.value(QStringLiteral("url_1")).toString(), Url);

    GeoPositionForwards again(m_sources.get(), file(), &m_manager);
    QCOMPARE(again.rowCount(), 1);
    const GeoPositionForward *forward = again.forwards().first();
    QCOMPARE(forward->name(), QStringLiteral("Forward for Net"));
    // It was on when saved. The switch is not restored, so nothing is sent after a start until
    // someone enables it.
    QVERIFY(!forward->isEnabled());
    QCOMPARE(forward->argumentValues(), (QStringList { QStringLiteral("7"), Url }));
}

// A source list that lost a source at start costs no forward: its entry goes back to the file.
// Entries without a name or source are skipped; invalid ones are dropped.
void tst_GeoPositionForwards::forwardsOfMissingSourcesAreKept()
{
    {
        // Scoped so that the QSettings destructor writes the file before the forward list opens
        // it.
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("count"), 4);
        // The lists are read by column. Entry 1 is Kept on Gone, entry 2 has no name, entry 3 is
        // Bad with interval 1, and entry 4 is Here on Net with interval 9. The split keeps the
        // empty part between the commas, so all lists stay four long.
        const QStringList names = QStringLiteral("Kept,,Bad,Here").split(QLatin1Char(','));
        const QStringList sources = QStringLiteral("Gone,Net,Net,Net").split(QLatin1Char(','));
        const QStringList intervals = QStringLiteral("5,5,1,9").split(QLatin1Char(','));
        for (int i = 0; i < 4; ++i) {
            const QString n = QString::number(i + 1);
            settings.setValue(QStringLiteral("name_") + n, names.at(i));
            settings.setValue(QStringLiteral("gpsSourceName_") + n, sources.at(i));
            settings.setValue(QStringLiteral("sendInterval_") + n, intervals.at(i));
            settings.setValue(QStringLiteral("url_") + n, Url);
        }
    }
    {
        GeoPositionForwards forwards(m_sources.get(), file(), &m_manager);
        // Kept is not a row, as its source is missing, but the list must remember it for the next
        // save.
        QCOMPARE(forwards.rowCount(), 1);
        QCOMPARE(forwards.forwards().first()->name(), QStringLiteral("Here"));
        forwards.saveSettings();
    }
    QSettings written(file(), QSettings::IniFormat);
    // Two of four entries are written back and numbered anew: the live forward moves from 4 to 1,
    // and the kept one follows it, from 1 to 2, with its values unchanged.
    QCOMPARE(written.value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(written.value(QStringLiteral("name_1")).toString(), QStringLiteral("Here"));
    QCOMPARE(written.value(QStringLiteral("name_2")).toString(), QStringLiteral("Kept"));
    QCOMPARE(written.value(QStringLiteral("gpsSourceName_2")).toString(), QStringLiteral("Gone"));
    QCOMPARE(written.value(QStringLiteral("sendInterval_2")).toString(), QStringLiteral("5"));
    QCOMPARE(written.value(QStringLiteral("url_2")).toString(), Url);

    // Once the source is back, so is the forward.
    addSource(QStringLiteral("Gone"));
    // Net and Gone both exist now, so both saved entries become rows.
    GeoPositionForwards again(m_sources.get(), file(), &m_manager);
    QCOMPARE(again.rowCount(), 2);
}

// A file that is not ours is named, stays as it is while nothing is added, and is kept aside
// when the first forward is added.
void tst_GeoPositionForwards::brokenFileIsKeptAside()
{
    QFile broken(file());
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The count is not a number, which is enough to make the list reject the file.
    const QByteArray content = "count=oops\nname_1=A\n";
    broken.write(content);
    broken.close();
    {
        GeoPositionForwards forwards(m_sources.get(), file(), &m_manager);
        QSignalSpy told(&forwards, &GeoPositionForwards::settingsFileError);
        // The spy can be connected only once the constructor has returned, so the message has to
        // come later, from the event loop that wait() runs.
        QVERIFY(told.wait(10000));
        QVERIFY2(told.first().first().toString().startsWith(
                     file() + QStringLiteral(" is not a valid settings")),
                 qPrintable(told.first().first().toString()));
        // With nothing added, saving must not replace a file that could not be read; the bytes are
        // compared below.
        forwards.saveSettings();
    }
    QVERIFY(broken.open(QIODevice::ReadOnly));
    QCOMPARE(broken.readAll(), content);
    broken.close();
    {
        GeoPositionForwards forwards(m_sources.get(), file(), &m_manager);
        QCOMPARE(forwards.rowCount(), 0);
        QSignalSpy told(&forwards, &GeoPositionForwards::settingsFileError);
        QVERIFY(forwards.newForward(QStringLiteral("B"), QStringLiteral("Net"), QStringLiteral("5"),
                                    Url));
        // Two messages are expected from this list, and the last one names the copy, so the user
        // can find the old content.
        QTRY_COMPARE(told.count(), 2);
        QVERIFY2(told.last().first().toString().contains(file() + QStringLiteral(".broken")),
                 qPrintable(told.last().first().toString()));
    }
    QFile aside(file() + QStringLiteral(".broken"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    QCOMPARE(QSettings(file(), QSettings::IniFormat).value(QStringLiteral("name_1")).toString(),
             QStringLiteral("B"));
    // init() deletes only the settings file itself, so the copy has to be removed here.
    QVERIFY(aside.remove());
}

void tst_GeoPositionForwards::roles()
{
    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    QVERIFY(
        forwards.newForward(QStringLiteral("A"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    const QModelIndex row = forwards.index(0);
    const QHash<int, QByteArray> names = forwards.roleNames();
    QCOMPARE(names.value(GeoPositionForwards::NameRole), QByteArray("name"));
    QCOMPARE(names.value(GeoPositionForwards::ArgumentValuesRole), QByteArray("argumentValues"));
    QCOMPARE(forwards.data(row, GeoPositionForwards::TypeRole), QVariant(QStringLiteral("type")));
    QCOMPARE(forwards.data(row, GeoPositionForwards::LogsRole),
             QVariant(QString(QLatin1String(""))));
    // For this forward the text reads as source, target and interval: Net to the URL, then 5 s in
    // brackets.
    QCOMPARE(forwards.data(row, GeoPositionForwards::InfoRole),
             QVariant(QStringLiteral("Net to %1 (5 s)").arg(Url)));
    QCOMPARE(forwards.data(row, GeoPositionForwards::ArgumentNamesRole),
             QVariant(QStringList { QStringLiteral("Send interval"), QStringLiteral("URL") }));
    // Row 1 does not exist, so index() gives an invalid index and data() answers with an invalid
    // variant.
    QCOMPARE(forwards.data(forwards.index(1), GeoPositionForwards::NameRole), QVariant());
    // Stands for an unknown role, which holds only while ArgumentValuesRole has the highest value.
    // A role added after it must take its place here.
    QCOMPARE(forwards.data(row, GeoPositionForwards::ArgumentValuesRole + 1), QVariant());
}

// Every change reaches views as rows and data, within the item-model contract: no change
// rebuilds every delegate.
void tst_GeoPositionForwards::modelContractThroughALife()
{
    addSource(QStringLiteral("Other"));
    GeoPositionForwards forwards(m_sources.get(), QString(), &m_manager);
    // Checks the model at each of its signals and reports a breach as a test failure, so it is
    // created before the first change.
    QAbstractItemModelTester tester(&forwards,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&forwards, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy inserted(&forwards, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&forwards, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&forwards, &QAbstractItemModel::dataChanged);
    for (const QString &name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }) {
        // B alone hangs on Other, so removing Net later takes two rows that were not neighbours at
        // first.
        const QString source
            = name == QLatin1String("B") ? QStringLiteral("Other") : QStringLiteral("Net");
        QVERIFY(forwards.newForward(name, source, QStringLiteral("5"), Url));
        // The arguments of rowsInserted are parent, first and last. The first must be the new last
        // row: forwards are appended.
        QCOMPARE(inserted.last().at(1).toInt(), forwards.rowCount() - 1);
    }
    QVERIFY(
        !forwards.newForward(QStringLiteral("A"), QStringLiteral("Net"), QStringLiteral("5"), Url));
    QCOMPARE(inserted.count(), 3);
    QVERIFY(forwards.enableForward(0));
    QVERIFY(forwards.enableForward(2));
    // Switching the list off switches every forward off, as views see.
    changed.clear();
    forwards.disable();
    // One signal spans rows 0 to 2, although B in the middle was off already; a view gets one
    // update instead of one per forward.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
    QCOMPARE(forwards.data(forwards.index(2), GeoPositionForwards::ForwardEnabledRole),
             QVariant(false));
    QVERIFY(forwards.enable());
    QVERIFY(forwards.remove(1));
    QCOMPARE(removed.last().at(1).toInt(), 1);
    QVERIFY(m_sources->remove(0));
    QTRY_COMPARE(forwards.rowCount(), 0);
    // B was removed by hand, then A and C each went in a removal of their own when their source
    // did.
    QCOMPARE(removed.count(), 3);
    QCOMPARE(resets.count(), 0);
}

// Supplies the application object whose event loop the waiting tests need. The moc file is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_GeoPositionForwards)
#include "tst_geopositionforwards.moc"
