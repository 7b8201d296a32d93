/*
 * Drives a RouteManager from outside: it loads GPX files, asks a loopback OSRM server for routes,
 * and checks the list, the signals and the row changes that views get. A new grid view, manager
 * and model tester are made for every test row and taken down in the opposite order. Loading tests
 * go through one helper that waits for success or failure, while calculation tests make a manager
 * of their own with routing settings. The server and its request log are shared by all tests, so
 * each counts from the size the log had when it began. Gpsbabel and GeodSolve serve as independent
 * references.
 */
#include "tests/tracks/osrmtestserver.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/routemanager.h"
#include "tracks/track.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPointF>
#include <QProcess>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Two minutes is only the bound for a slow machine: the waits return as soon as their condition
// holds.
constexpr int WaitMs = 120000;

// The debug and warning lines written while it lives: in normal use there are none.
class MessageLog
{
public:
    MessageLog()
        : m_previous(qInstallMessageHandler(&MessageLog::record))
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_messages.clear();
    }
    // Puts back the handler that was in force before, so later messages go where they went.
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    QStringList messages() const
    {
        // The list is copied under the lock, because another thread may still be adding to it.
        const std::lock_guard<std::mutex> lock(s_mutex);
        return s_messages;
    }

private:
    // Called on whichever thread writes a message, hence the lock. The message isn't passed on to
    // the earlier handler, so it appears nowhere but in this list.
    static void record(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_messages << message;
    }

    static inline std::mutex s_mutex;
    static inline QStringList s_messages;
    const QtMessageHandler m_previous;
};

// The view is shown here and most files begin here. The first of the taps is the same point with
// its axes swapped.
const GeoCoordinate Start(60.17, 24.94);

// A segment of count points going north-east from start in steps of about 100 m.
QList<GeoCoordinate> walkFrom(const GeoCoordinate &start, int count)
{
    // A step is 0.0009 degrees north, about 100 m, and 0.0011 degrees east, about 61 m at this
    // latitude: some 117 m in all. No two points of a walk coincide.
    QList<GeoCoordinate> points;
    for (int i = 0; i < count; ++i)
        points << GeoCoordinate(start.latitude() + i * 0.0009, start.longitude() + i * 0.0011);
    return points;
}

QByteArray pointText(const GeoCoordinate &point)
{
    // Fixed notation with nine decimals: no exponent can appear, and the rounding stays far below
    // the tolerance of near().
    return "<trkpt lat=\"" + QByteArray::number(point.latitude(), 'f', 9) + "\" lon=\""
        + QByteArray::number(point.longitude(), 'f', 9) + "\"/>";
}

QByteArray segmentText(const QList<GeoCoordinate> &points)
{
    QByteArray text = "<trkseg>";
    for (const GeoCoordinate &point : points)
        text += pointText(point);
    return text + "</trkseg>\n";
}

enum Times { Untimed, Timed, TimedInOneSegment };

// A GPX 1.0 file of the segments, untimed or with the points' times a second apart and gaps
// of an hour between segments (then also in one "trkseg").
QByteArray gpx(const QList<QList<GeoCoordinate>> &segments, Times times = Untimed)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.0\" "
                      "creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/0\">\n<trk>\n";
    QDateTime time(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    // When not split, one segment element is opened before the loop and closed after it, and only
    // the hour's jump in the times still tells the segments apart.
    const bool split = times != TimedInOneSegment;
    if (!split)
        text += "<trkseg>\n";
    for (const QList<GeoCoordinate> &segment : segments) {
        if (split)
            text += "<trkseg>\n";
        for (const GeoCoordinate &point : segment) {
            QByteArray line = pointText(point);
            if (times != Untimed) {
                // Takes off the two characters that close the empty element, so that a time can be
                // put inside and the point closed with an end tag.
                line.chop(2);
                line += "><time>" + time.toString(Qt::ISODate).toUtf8() + "</time></trkpt>";
            }
            text += line + "\n";
            time = time.addSecs(1);
        }
        if (split)
            text += "</trkseg>\n";
        // Four points from 10:00:00 leave the clock at 10:00:04, so the next segment begins at
        // 11:00:04. That is well over the five minutes at which gpsbabel is told to split.
        time = time.addSecs(3600);
    }
    if (!split)
        text += "</trkseg>\n";
    return text + "</trk>\n</gpx>\n";
}

// Puts the body straight into a single track, with no segment around it: the body must bring its
// own, and the row without any relies on this.
QByteArray wrapped(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk>"
        + body + "</trk></gpx>\n";
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // The size is compared as well, so a partly written input can't pass for a file the manager
    // misread.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// How a load ended: the routeLoaded arguments, or the routeLoadingFailed message.
struct Outcome
{
    // What loadRoute returned, kept apart from the result: a load can start and still fail later.
    // An empty error with a filled list means success; the list then holds length, latitude and
    // longitude.
    bool started = false;
    QString error;
    QList<QVariant> loaded;
};

Outcome load(RouteManager &routes, const QString &name)
{
    // Both spies exist before the load is asked for, since a refusal may be signalled before the
    // call returns.
    QSignalSpy loaded(&routes, &RouteManager::routeLoaded);
    QSignalSpy failed(&routes, &RouteManager::routeLoadingFailed);
    Outcome outcome;
    outcome.started = routes.loadRoute(name);
    // Either signal ends the wait. If neither comes, the error says so, and no comparison with an
    // expected message can succeed.
    if (!QTest::qWaitFor([&]() { return loaded.count() + failed.count() > 0; }, WaitMs))
        outcome.error = QStringLiteral("no answer");
    if (!failed.isEmpty())
        outcome.error = failed.first().first().toString();
    if (!loaded.isEmpty())
        outcome.loaded = loaded.first();
    return outcome;
}

// One number for each route in list order, which a test table can state as a plain list.
QList<int> pointCounts(const RouteManager &routes)
{
    QList<int> counts;
    for (int i = 0; i < routes.routeCount(); ++i)
        counts << routes.routeCoordinates(i).size();
    return counts;
}

// The default tolerance is about 5 mm on the ground, wider than the rounding of a coordinate
// written with nine decimals.
bool near(const GeoCoordinate &a, const GeoCoordinate &b, double degrees = 5e-8)
{
    return std::abs(a.latitude() - b.latitude()) <= degrees
        && std::abs(a.longitude() - b.longitude()) <= degrees;
}

// Opens and reads of a file, through inotify.
class AccessWatch
{
public:
    explicit AccessWatch(const QString &path)
        : m_fd(inotify_init1(IN_NONBLOCK))
    {
        // Only events after this line are seen, so the file has to exist already and its own
        // writing isn't counted.
        inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~AccessWatch() { close(m_fd); }
    // The descriptor doesn't block: with no event waiting the read gives -1 and the answer is
    // false. A read also takes the events away, so a second call tells only of what came later.
    bool touched() const
    {
        char buffer[4096];
        return read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
};

// Runs in the given folder, so bare file names are enough in the arguments. Returns an empty
// string after a good run, or what gpsbabel wrote to its error output when it took over a minute
// or gave a non-zero exit code.
QString gpsbabel(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("gpsbabel"), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError());
    return QString();
}

// Near the start, in tap order; x = longitude, y = latitude as the map gives them.
const QVariantList Taps { QPointF(24.94, 60.17), QPointF(24.96, 60.18), QPointF(24.99, 60.175) };

QVariantMap routing(const QString &host, int timeoutSeconds = 0)
{
    QVariantMap settings { { QStringLiteral("osm.routing.host"), host },
                           { QStringLiteral("osm.useragent"), QStringLiteral("RouteTest/1") } };
    // Zero leaves the entry out altogether, which isn't the same as asking for a timeout of zero.
    if (timeoutSeconds > 0)
        settings.insert(QStringLiteral("timeout"), timeoutSeconds);
    return settings;
}

// Turns the axes round: the tap (24.94, 60.17) becomes latitude 60.17, longitude 24.94.
QVector<GeoCoordinate> asPoints(const QVariantList &taps)
{
    QVector<GeoCoordinate> points;
    for (const QVariant &tap : taps)
        points << GeoCoordinate(tap.toPointF().y(), tap.toPointF().x());
    return points;
}

// Equal to what the polyline of six decimals carries.
bool samePoints(const QList<GeoCoordinate> &ours, const QVector<GeoCoordinate> &theirs)
{
    // Unequal sizes end the comparison before the loop, which indexes both lists by the length of
    // the first.
    if (ours.size() != theirs.size())
        return false;
    for (int i = 0; i < ours.size(); ++i) {
        // Neighbouring values of six decimals lie 1e-6 apart, so 1e-9 forgives floating-point
        // noise and nothing more.
        if (std::abs(ours.at(i).latitude() - theirs.at(i).latitude()) > 1e-9
            || std::abs(ours.at(i).longitude() - theirs.at(i).longitude()) > 1e-9)
            return false;
    }
    return true;
}

} // namespace

class tst_RouteManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsOrRefuses_data();
    void loadsOrRefuses();
    void segmentsBecomeRoutes();
    void fullListTakesOneMore();
    void servesRouteImages();
    void badIndexesAndEmptyList();
    void routeDeletedElsewhere();
    void changesReachViewsAsRows();
    void destroyedWhileLoading();
    void gpsbabelFiles_data();
    void gpsbabelFiles();
    void calculatesThroughWaypoints();
    void calculatesFromStartToEnd();
    void calculationFails_data();
    void calculationFails();
    void repliesAddInTheOrderTheyFinish();
    void destroyedWhileCalculating();

private:
    // A manager whose routing service is the loopback server in mode.
    std::unique_ptr<RouteManager> routesAsking(const QVariantMap &settings);

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // One folder for all tests: files stay from row to row, and a.gpx is written over again and
    // again. A row that needs a missing file must use a name that no other row writes.
    QTemporaryDir m_dir;
    OsrmTestServer m_osrm;
    // Declared ahead of the manager that uses it, so the manager also goes first when the members
    // are destroyed.
    std::unique_ptr<GridView> m_view;
    std::unique_ptr<RouteManager> m_routes;
    // Watches every change of the list while a test drives it.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void tst_RouteManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Written before any watch is set on it; from then on a test that sees it opened has caught
    // the XML reading following an external entity.
    QVERIFY(writeFile(path(QStringLiteral("secret.txt")), "SECRET"));
    QVERIFY(m_osrm.start());
}

void tst_RouteManager::init()
{
    // Runs before every row of every test, so each starts with an empty list and without routes
    // left from an earlier load.
    m_view = std::make_unique<GridView>(3067, 300000, 6600000, 500000, 6800000, 12800.0);
    m_view->show(Start);
    m_routes = std::make_unique<RouteManager>(m_view->view(), nullptr);
    // Checks the model's signals and indexes against each other at every change and reports a
    // contradiction as a failure of the running test.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_routes.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void tst_RouteManager::cleanup()
{
    // The tester watches the manager and the manager was given the view, so each goes before what
    // it refers to.
    m_tester.reset();
    m_routes.reset();
    m_view.reset();
}

// A table of files and names with the expected message and the number of points in each route. An
// empty message means the load succeeds. DIR and RELATIVE are no real names; the test turns them
// into a folder and a relative path.
void tst_RouteManager::loadsOrRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<int>>("counts");

    // The message, or how it begins when it quotes the XML parser.
    const QString opening = QStringLiteral("Error opening file.");
    const QString invalid = QStringLiteral("a.gpx has no track segment or route with two points.");
    // The parser's own words follow, so only the beginning is fixed. The space at the end is what
    // tells the test to compare the beginning alone.
    const QString notGpx = QStringLiteral("a.gpx is not a GPX file: ");
    const QByteArray good = segmentText(walkFrom(Start, 3));
    QTest::newRow("missing file") << "missing.gpx" << QByteArray() << opening << QList<int>();
    QTest::newRow("directory") << "DIR" << QByteArray() << opening << QList<int>();
    QTest::newRow("relative name") << "RELATIVE" << QByteArray() << opening << QList<int>();
    QTest::newRow("not XML") << "a.gpx" << QByteArray("lat=60 lon=24\n") << notGpx << QList<int>();
    QByteArray full = wrapped(good + good);
    // The cut falls inside the last point's tag. The first segment is complete by then, yet
    // nothing of it may be added, as the file as a whole isn't well-formed.
    QTest::newRow("truncated") << "a.gpx" << full.left(full.lastIndexOf("</trkseg>") - 1) << notGpx
                               << QList<int>();
    // The form in which GPS programs write a route.
    QTest::newRow("only rte") << "a.gpx"
                              << QByteArray("<gpx><rte><rtept lat=\"60.1\" lon=\"24.1\"/>"
                                            "<rtept lat=\"60.2\" lon=\"24.2\"/></rte></gpx>")
                              << QString() << QList<int> { 2 };
    // A route and a track segment in the same file give one entry each, and the names inside the
    // route and its point are passed over.
    QTest::newRow("rte among trkseg")
        << "a.gpx"
        << QByteArray("<gpx xmlns=\"http://www.topografix.com/GPX/1/1\">"
                      "<rte><name>r</name><rtept lat=\"60.1\" lon=\"24.1\"><name>a</name></rtept>"
                      "<rtept lat=\"60.2\" lon=\"24.2\"/><rtept lat=\"60.3\" lon=\"24.3\"/></rte>"
                      "<trk>")
            + good + "</trk></gpx>\n"
        << QString() << QList<int> { 3, 3 };
    // A single point makes no line, in a route as in a segment.
    QTest::newRow("rte of one point")
        << "a.gpx" << QByteArray("<gpx><rte><rtept lat=\"60.1\" lon=\"24.1\"/></rte></gpx>")
        << invalid << QList<int>();
    // Points count only inside their own kind of parent: a route point needs a route, a track
    // point a track segment. Both pairs here have valid coordinates, so only their place can rule
    // them out.
    QTest::newRow("rtept outside rte, trkpt in rte")
        << "a.gpx"
        << QByteArray("<gpx><rtept lat=\"60.1\" lon=\"24.1\"/><rtept lat=\"60.2\" lon=\"24.2\"/>"
                      "<rte><trkpt lat=\"60.1\" lon=\"24.1\"/><trkpt lat=\"60.2\" lon=\"24.2\"/>"
                      "</rte></gpx>")
        << invalid << QList<int>();
    // The points are valid but lie directly in the track, which isn't enough.
    QTest::newRow("no trkseg") << "a.gpx"
                               << wrapped("<trkpt lat=\"60.1\" lon=\"24.1\"/>"
                                          "<trkpt lat=\"60.2\" lon=\"24.2\"/>")
                               << invalid << QList<int>();
    QTest::newRow("empty segments only")
        << "a.gpx" << wrapped("<trkseg></trkseg><trkseg/>") << invalid << QList<int>();
    QTest::newRow("one usable point")
        << "a.gpx" << wrapped(segmentText(walkFrom(Start, 1))) << invalid << QList<int>();
    // Seven points, each spoilt in its own way: not a number, not numeric, beyond 90, without a
    // longitude, infinite, beyond -180 and empty. With none left, the message is the same as for
    // an empty file.
    QTest::newRow("lat nan, abc, 95, no lon")
        << "a.gpx"
        << wrapped("<trkseg><trkpt lat=\"nan\" lon=\"24.1\"/><trkpt lat=\"abc\" lon=\"24.1\"/>"
                   "<trkpt lat=\"95\" lon=\"24.1\"/><trkpt lat=\"60.1\"/>"
                   "<trkpt lat=\"inf\" lon=\"24.1\"/><trkpt lat=\"60.1\" lon=\"-181\"/>"
                   "<trkpt lat=\"\" lon=\"24.1\"/></trkseg>")
        << invalid << QList<int>();
    // Four of the seven points are bad and are skipped one by one. The other three stay in one
    // route: a bad point doesn't break the segment in two.
    QTest::newRow("bad points among good ones")
        << "a.gpx"
        << wrapped("<trkseg><trkpt lat=\"nan\" lon=\"24.1\"/><trkpt lat=\"60.1\" lon=\"24.1\"/>"
                   "<trkpt lat=\"abc\" lon=\"24.1\"/><trkpt lat=\"60.2\" lon=\"24.2\"/>"
                   "<trkpt lat=\"95\" lon=\"24.1\"/><trkpt lat=\"60.3\"/>"
                   "<trkpt lat=\"60.3\" lon=\"24.3\"/></trkseg>")
        << QString() << QList<int> { 3 };
    // Each entity holds ten of the one before, so l9 would stand for 10 to the 9th copies of three
    // letters, some 3 GB. The parser has to give up on it, and the good segment after it isn't
    // loaded.
    QTest::newRow("billion laughs")
        << "a.gpx"
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY l0 \"lol\">\n"
                      "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">\n"
                      "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">\n"
                      "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">\n"
                      "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">\n"
                      "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">\n"
                      "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">\n"
                      "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">\n"
                      "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">\n"
                      "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">\n]>\n"
                      "<gpx><trk><name>&l9;</name>")
            + good + "</trk></gpx>\n"
        << notGpx << QList<int>();
    // SECRET is replaced by the path of a file that must stay unread.
    QTest::newRow("external entity") << "a.gpx"
                                     << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n"
                                                   "<!ENTITY secret SYSTEM \"file://SECRET\">\n]>\n"
                                                   "<gpx><trk><name>&secret;</name>")
            + good + "</trk></gpx>\n" << QString()
                                     << QList<int> { 3 };
    // The three bytes before the XML declaration are the UTF-8 mark and mustn't be taken for text
    // ahead of it.
    QTest::newRow("byte order mark")
        << "a.gpx" << QByteArray("\xef\xbb\xbf") + wrapped(good) << QString() << QList<int> { 3 };
    // The byte e4 followed by a plain letter isn't valid UTF-8, so this loads only if the declared
    // encoding is followed.
    QTest::newRow("ISO-8859-1") << "a.gpx"
                                << QByteArray(
                                       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gpx><trk>"
                                       "<name>J\xe4rvenp\xe4\xe4</name>")
            + good + "</trk></gpx>\n"
                                << QString() << QList<int> { 3 };
    // Elements without a namespace are accepted, and the attributes are found by name, not by
    // position.
    QTest::newRow("no namespace, lon before lat")
        << "a.gpx"
        << QByteArray("<gpx><trk><trkseg><trkpt lon=\"24.1\" lat=\"60.1\"/>"
                      "<trkpt lon=\"24.2\" lat=\"60.2\"/></trkseg></trk></gpx>")
        << QString() << QList<int> { 2 };
    // The segments have 2, 3, 4 and up to 61 points. As every size is different, the expected list
    // from 2 to 52 shows that the first 51 are kept, in order, and the rest left out.
    QList<QList<GeoCoordinate>> sixty;
    for (int i = 0; i < 60; ++i)
        sixty << walkFrom(GeoCoordinate(Start.latitude() + i * 0.01, Start.longitude()), 2 + i);
    QList<int> fiftyOne;
    for (int i = 0; i < RouteManager::MaxRoutesAfterLoad; ++i)
        fiftyOne << 2 + i;
    QTest::newRow("sixty segments") << "a.gpx" << gpx(sixty) << QString() << fiftyOne;
}

// Every load either adds its usable segments or nothing, and says which.
void tst_RouteManager::loadsOrRefuses()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(QList<int>, counts);

    const QString secret = path(QStringLiteral("secret.txt"));
    // Does nothing in rows without the word; in the external entity row it gives the entity the
    // path of a real, readable file, so the watch below has something to catch.
    content.replace("SECRET", QFile::encodeName(secret));
    if (name == QLatin1String("DIR")) {
        name = path(QStringLiteral("folder.gpx"));
        QVERIFY(QDir().mkpath(name));
    } else if (name == QLatin1String("RELATIVE")) {
        // The file exists, and its folder is made the current one. The refusal can therefore come
        // only from the name being relative.
        QVERIFY(
            writeFile(path(QStringLiteral("here.gpx")), wrapped(segmentText(walkFrom(Start, 3)))));
        QDir::setCurrent(m_dir.path());
        name = QStringLiteral("here.gpx");
    } else {
        name = path(name);
        // Rows without content write nothing, which is what keeps the missing file missing.
        if (!content.isEmpty())
            QVERIFY(writeFile(name, content));
    }
    QSignalSpy resets(m_routes.get(), &QAbstractItemModel::modelReset);
    // Set up after the inputs are written and before the load, so it covers the load and nothing
    // else.
    const AccessWatch watch(secret);

    const Outcome outcome = load(*m_routes, name);
    if (error.endsWith(QLatin1Char(' ')))
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
    else
        QCOMPARE(outcome.error, error);
    QCOMPARE(pointCounts(*m_routes), counts);
    QVERIFY(!watch.touched());
    // A name that is no file is refused at once; anything else is read aside.
    QCOMPARE(outcome.started, error != QLatin1String("Error opening file."));
    // The list turns itself on with the first route that is added and stays off after a load that
    // added none.
    QCOMPARE(m_routes->enabled(), !counts.isEmpty());
    if (counts.isEmpty()) {
        // A refused load must not make views rebuild themselves either.
        QCOMPARE(resets.count(), 0);
        return;
    }
    // The signal carries the start of the last route added, latitude before longitude, so a file
    // with many segments reports its final one.
    const QList<GeoCoordinate> last = m_routes->routeCoordinates(m_routes->routeCount() - 1);
    QCOMPARE(outcome.loaded.at(1).toDouble(), last.first().latitude());
    QCOMPARE(outcome.loaded.at(2).toDouble(), last.first().longitude());
}

// Three segments, loaded by path and then by URL: six routes, the same three twice, each
// with the points of its segment and their length on the ellipsoid.
void tst_RouteManager::segmentsBecomeRoutes()
{
    // Sizes 4, 2 and 5 at three separate places, so a route in the wrong order can't be mistaken
    // for another.
    const QList<QList<GeoCoordinate>> segments { walkFrom(Start, 4),
                                                 walkFrom(GeoCoordinate(60.3, 24.5), 2),
                                                 walkFrom(GeoCoordinate(60.4, 25.1), 5) };
    // The spaces in the name have to survive both as a path and as a URL.
    const QString file = path(QStringLiteral("three segments.gpx"));
    QVERIFY(writeFile(file, gpx(segments)));
    QStringList lines;
    // One line for each step of the last segment, because the signal gives the length of the last
    // route alone.
    for (int i = 1; i < segments.last().size(); ++i) {
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(segments.last().at(i - 1).latitude(), 0, 'f', 9)
                     .arg(segments.last().at(i - 1).longitude(), 0, 'f', 9)
                     .arg(segments.last().at(i).latitude(), 0, 'f', 9)
                     .arg(segments.last().at(i).longitude(), 0, 'f', 9);
    }
    double length = 0.0;
    for (const QString &line : geodSolve({ QStringLiteral("-i") }, lines))
        length += line.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2).toDouble();
    // Four steps of about 117 m come to some 470 m. GeodSolve giving nothing would leave 0 and
    // stop the test here.
    QVERIFY(length > 400.0);

    const Outcome byPath = load(*m_routes, file);
    QVERIFY(byPath.error.isEmpty());
    QCOMPARE(m_routes->routeCount(), 3);
    // The length must agree to a millimetre with the sum of the geodesics.
    QVERIFY(std::abs(byPath.loaded.at(0).toDouble() - length) < 0.001);
    QCOMPARE(byPath.loaded.at(1).toDouble(), segments.last().first().latitude());
    QCOMPARE(byPath.loaded.at(2).toDouble(), segments.last().first().longitude());

    const Outcome byUrl = load(*m_routes, QUrl::fromLocalFile(file).toString());
    QVERIFY(byUrl.error.isEmpty());
    // Compared exactly, as the same bytes were read both times.
    QCOMPARE(byUrl.loaded, byPath.loaded);
    QCOMPARE(m_routes->routeCount(), 6);
    QCOMPARE(m_routes->rowCount(), 6);
    for (int i = 0; i < 3; ++i) {
        const QList<GeoCoordinate> points = m_routes->routeCoordinates(i);
        // The second load is appended and doesn't replace or merge: route i + 3 repeats route i to
        // the last bit.
        QCOMPARE(m_routes->routeCoordinates(i + 3), points);
        QCOMPARE(points.size(), segments.at(i).size());
        for (int j = 0; j < points.size(); ++j)
            QVERIFY(near(points.at(j), segments.at(i).at(j)));
        // This point carries latitude in x and longitude in y, the opposite of the taps used for
        // waypoints.
        const QPointF start = m_routes->getRoutesStartPoint(i);
        QCOMPARE(start, QPointF(points.first().latitude(), points.first().longitude()));
        auto *route = qobject_cast<Track *>(m_routes->routeObject(i));
        // A loaded route is a fixed track, shown from the start.
        QVERIFY(route && route->isFixed() && route->enabled());
        QCOMPARE(route->name(), QStringLiteral("routes"));
        QCOMPARE(m_routes->routeBounds(i, 3067), route->bounds(3067));
    }
}

// A list holding 51 routes or more still takes the first route of each file.
void tst_RouteManager::fullListTakesOneMore()
{
    QList<QList<GeoCoordinate>> many;
    // 55 segments are more than one load may bring the list to, so the first load stops at 51.
    for (int i = 0; i < 55; ++i)
        many << walkFrom(GeoCoordinate(Start.latitude() + i * 0.01, Start.longitude()), 2);
    const QString file = path(QStringLiteral("many.gpx"));
    QVERIFY(writeFile(file, gpx(many)));
    QVERIFY(load(*m_routes, file).error.isEmpty());
    QCOMPARE(m_routes->routeCount(), 51);
    const Outcome again = load(*m_routes, file);
    // The list is full already, so the second load adds one route and then stops: 52, not 51 and
    // not 102.
    QCOMPARE(m_routes->routeCount(), 52);
    // Shows which route was taken: the signal names the file's first segment and not its last.
    QCOMPARE(again.loaded.at(1).toDouble(), many.first().first().latitude());
}

// An image id "<track id>/<row>/<key>" reaches that row of that route.
void tst_RouteManager::servesRouteImages()
{
    const QString file = path(QStringLiteral("drawn.gpx"));
    QVERIFY(writeFile(file, gpx({ walkFrom(Start, 30) })));
    QVERIFY(load(*m_routes, file).error.isEmpty());
    auto *route = qobject_cast<Track *>(m_routes->routeObject(0));
    // The drawing isn't finished when the load is reported, so the test waits until the track has
    // a row to serve.
    QTRY_VERIFY_WITH_TIMEOUT(route->rowCount() > 0, WaitMs);
    QCOMPARE(m_routes->data(m_routes->index(0), RouteManager::TrackTileCountRole).toInt(),
             route->rowCount());
    QCOMPARE(m_routes->roleNames().value(RouteManager::TrackTileCountRole),
             QByteArray("trackTileCount"));

    QSize size;
    const QString id = QStringLiteral("%1/0/%2123").arg(route->id()).arg(route->rowKeys().first());
    const QImage image = m_routes->requestImage(id, &size, QSize());
    QVERIFY(!image.isNull());
    // The manager must hand out the same picture the track gives for its row 0.
    QCOMPARE(image, route->tileImage(0));
    // An id with no row or key, and then one with a track id that no route has: both get a null
    // image.
    QVERIFY(m_routes->requestImage(QString::number(route->id()), &size, QSize()).isNull());
    QVERIFY(m_routes->requestImage(QStringLiteral("%1/0/1").arg(route->id() + 1000), &size, QSize())
                .isNull());
    // There is one route, so row 1 has no valid index, and the answer is an empty value.
    QVERIFY(m_routes->data(m_routes->index(1), RouteManager::TrackTileCountRole).isNull());
}

void tst_RouteManager::badIndexesAndEmptyList()
{
    QSignalSpy resets(m_routes.get(), &QAbstractItemModel::modelReset);
    // Turned on by hand while empty, so that clearing has something to turn off even though there
    // is no route to remove.
    m_routes->enable();
    {
        // The inner scope ends the log right after the clearing, so that later messages are
        // handled as usual again.
        const MessageLog log;
        m_routes->clearRoutes();
        QCOMPARE(log.messages(), QStringList());
    }
    QVERIFY(!m_routes->enabled());
    // Nothing changed that a view shows.
    QCOMPARE(resets.count(), 0);

    QVERIFY(writeFile(path(QStringLiteral("one.gpx")), gpx({ walkFrom(Start, 3) })));
    QVERIFY(load(*m_routes, path(QStringLiteral("one.gpx"))).error.isEmpty());
    // The two values just outside the range, one before the first row and one past the last. Every
    // accessor answers with an empty value, and removing does nothing.
    for (int index : { -1, m_routes->routeCount() }) {
        QCOMPARE(m_routes->getRoutesStartPoint(index), QPointF());
        QCOMPARE(m_routes->routeBounds(index, 3067), BoundingBox());
        QVERIFY(m_routes->routeCoordinates(index).isEmpty());
        QVERIFY(!m_routes->routeObject(index));
        m_routes->removeRoute(index);
        QCOMPARE(m_routes->routeCount(), 1);
    }
    // Neither a null nor a track that is already listed may add a row: a duplicate would put one
    // object in the list twice, and its deletion would then have to clear two rows.
    m_routes->addRoute(nullptr);
    m_routes->addRoute(qobject_cast<Track *>(m_routes->routeObject(0)));
    QCOMPARE(m_routes->routeCount(), 1);
    // Removing the last route turns the list off, just as the first load turned it on.
    m_routes->removeRoute(0);
    QCOMPARE(m_routes->routeCount(), 0);
    QVERIFY(!m_routes->enabled());
}

// A route handed to QML stays the list's; deleted by someone else, it leaves the list.
void tst_RouteManager::routeDeletedElsewhere()
{
    QVERIFY(writeFile(path(QStringLiteral("two.gpx")),
                      gpx({ walkFrom(Start, 3), walkFrom(GeoCoordinate(60.2, 25.0), 3) })));
    QVERIFY(load(*m_routes, path(QStringLiteral("two.gpx"))).error.isEmpty());
    QObject *first = m_routes->routeObject(0);
    // An object without a parent that is returned to QML would otherwise belong to the engine,
    // whose garbage collector could delete it while it is still listed.
    QCOMPARE(QQmlEngine::objectOwnership(first), QQmlEngine::CppOwnership);
    QObject *second = m_routes->routeObject(1);
    // Deleted behind the manager's back: the row has to go, and the other route must move up to
    // index 0.
    delete first;
    QCOMPARE(m_routes->routeCount(), 1);
    QCOMPARE(m_routes->routeObject(0), second);
}

// Loads, removals and the drawing of a route reach views as rows and data: no change rebuilds
// every delegate.
void tst_RouteManager::changesReachViewsAsRows()
{
    QSignalSpy resets(m_routes.get(), &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy inserted(m_routes.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(m_routes.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(m_routes.get(), &QAbstractItemModel::dataChanged);
    QVERIFY(writeFile(path(QStringLiteral("three.gpx")),
                      gpx({ walkFrom(Start, 30), walkFrom(GeoCoordinate(60.2, 25.0), 3),
                            walkFrom(GeoCoordinate(60.3, 25.0), 3) })));
    QVERIFY(load(*m_routes, path(QStringLiteral("three.gpx"))).error.isEmpty());
    // One signal for each route, not one for the range; the last names row 2 as its first row.
    QCOMPARE(inserted.count(), 3);
    QCOMPARE(inserted.last().at(1).toInt(), 2);
    // The first route's tiles, once drawn, are counted in its row.
    auto *first = qobject_cast<Track *>(m_routes->routeObject(0));
    QTRY_VERIFY_WITH_TIMEOUT(first->rowCount() > 0, WaitMs);
    // Looks for a change of row 0 that names the tile count as its only role, so a delegate
    // needn't read anything else again. Other changes may come before or after it.
    QVERIFY(std::any_of(changed.cbegin(), changed.cend(), [](const QList<QVariant> &args) {
        return args.at(0).toModelIndex().row() == 0
            && args.at(2).value<QVector<int>>()
            == QVector<int> { RouteManager::TrackTileCountRole };
    }));
    QCOMPARE(m_routes->data(m_routes->index(0), RouteManager::TrackTileCountRole).toInt(),
             first->rowCount());

    // Of three routes the middle one goes, so the former third becomes row 1. It is then deleted
    // directly and must again be reported as row 1.
    m_routes->removeRoute(1);
    QCOMPARE(removed.last().at(1).toInt(), 1);
    delete m_routes->routeObject(1);
    QCOMPARE(removed.last().at(1).toInt(), 1);
    m_routes->clearRoutes();
    // One removal by call, one by deletion and one for the single route left to clear: this count
    // also shows that the deletion was signalled at all.
    QCOMPARE(removed.count(), 3);
    QCOMPARE(m_routes->rowCount(), 0);
    QCOMPARE(resets.count(), 0);
}

// A manager that goes while a big file is being read stops the reading and waits for it.
void tst_RouteManager::destroyedWhileLoading()
{
    QByteArray big = "<gpx><trk><trkseg>";
    // The same point throughout: 46 bytes times 400000 is about 18 MB, enough to keep the reader
    // busy while the manager is destroyed.
    const QByteArray point = pointText(Start);
    big.reserve(point.size() * 400000 + 100);
    for (int i = 0; i < 400000; ++i)
        big += point;
    QVERIFY(writeFile(path(QStringLiteral("big.gpx")), big + "</trkseg></trk></gpx>"));
    // Repeated because the moment at which the reading is interrupted varies from run to run.
    for (int round = 0; round < 3; ++round) {
        auto routes = std::make_unique<RouteManager>(m_view->view(), nullptr);
        QSignalSpy loaded(routes.get(), &RouteManager::routeLoaded);
        QVERIFY(routes->loadRoute(path(QStringLiteral("big.gpx"))));
        // A second load is asked for while the first is likely still running, so both have to be
        // stopped.
        QVERIFY(routes->loadRoute(path(QStringLiteral("big.gpx"))));
        routes.reset();
        // Delivers whatever was queued before the end, so that a late signal would show in the
        // count.
        QCoreApplication::processEvents();
        QCOMPARE(loaded.count(), 0);
    }
}

// The arguments go between gpsbabel's input and output options. All rows expect the same sizes 4,
// 2 and 5, however the segments travelled through the file.
void tst_RouteManager::gpsbabelFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("counts");

    // The track's times jump by an hour between its three segments.
    QTest::newRow("split at 5 minutes")
        << QStringList { QStringLiteral("-x"), QStringLiteral("track,split=5m"),
                         QStringLiteral("-o"), QStringLiteral("gpx") }
        << QList<int> { 4, 2, 5 };
    // No splitting is asked for, so the input already has three segments and they have to come
    // through as they are.
    QTest::newRow("GPX 1.1") << QStringList { QStringLiteral("-o"),
                                              QStringLiteral("gpx,gpxver=1.1") }
                             << QList<int> { 4, 2, 5 };
    // Split into tracks, each written as a route of route points, as GPS programs write routes.
    QTest::newRow("GPX 1.1 routes")
        << QStringList { QStringLiteral("-x"), QStringLiteral("track,split=5m"),
                         QStringLiteral("-x"), QStringLiteral("transform,rte=trk,del"),
                         QStringLiteral("-o"), QStringLiteral("gpx,gpxver=1.1") }
        << QList<int> { 4, 2, 5 };
}

// Files written by gpsbabel load one route per segment with its coordinates.
void tst_RouteManager::gpsbabelFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, counts);

    QList<QList<GeoCoordinate>> segments;
    // Nine decimals in the longitude, so a loss of precision on the way through gpsbabel or the
    // reader would show.
    for (int i = 0; i < counts.size(); ++i)
        segments << walkFrom(GeoCoordinate(60.1 + 0.1 * i, 24.123456789 + 0.1 * i), counts.at(i));
    // One segment in for the split, so that the splitting is gpsbabel's.
    const bool split = arguments.contains(QStringLiteral("track,split=5m"));
    QVERIFY(writeFile(path(QStringLiteral("in.gpx")),
                      gpx(segments, split ? TimedInOneSegment : Timed)));
    // The -t option makes gpsbabel work on tracks. The names are relative to the folder it runs
    // in.
    const QString error = gpsbabel(
        m_dir.path(),
        QStringList { QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("gpx"),
                      QStringLiteral("-f"), QStringLiteral("in.gpx") }
            + arguments + QStringList { QStringLiteral("-F"), QStringLiteral("peer.gpx") });
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const Outcome outcome = load(*m_routes, path(QStringLiteral("peer.gpx")));
    QVERIFY(outcome.error.isEmpty());
    QCOMPARE(pointCounts(*m_routes), counts);
    for (int i = 0; i < counts.size(); ++i) {
        const QList<GeoCoordinate> points = m_routes->routeCoordinates(i);
        // The sizes were compared just before, so both lists can be indexed by the same j.
        for (int j = 0; j < points.size(); ++j)
            QVERIFY2(near(points.at(j), segments.at(i).at(j)), qPrintable(QString::number(j)));
    }
}

// Uses the view made for the running test but leaves the ready manager alone, as the routing
// settings are given at construction.
std::unique_ptr<RouteManager> tst_RouteManager::routesAsking(const QVariantMap &settings)
{
    return std::make_unique<RouteManager>(m_view->view(), nullptr, settings);
}

// Three taps and a point at (0, 0), which is left out: the request carries the taps in order,
// and the route is the server's line with the server's length.
void tst_RouteManager::calculatesThroughWaypoints()
{
    OsrmTestServer &server = m_osrm;
    const int before = server.requests().size();
    auto routes = routesAsking(routing(server.host(QStringLiteral("ok"))));
    QSignalSpy calculated(routes.get(), &RouteManager::routeCalculated);
    QSignalSpy failed(routes.get(), &RouteManager::routeCalculationFailed);

    // The point at (0, 0) stands between real taps, so leaving it out must not disturb the order
    // of the others.
    QVERIFY(routes->addWaypointRoute({ Taps.at(0), QPointF(0, 0), Taps.at(1), Taps.at(2) }));
    QVERIFY(calculated.wait(WaitMs));
    QCOMPARE(failed.count(), 0);
    const QList<QJsonObject> requests = server.requests().mid(before);
    // One request carries all the waypoints; asking leg by leg would make two.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(OsrmTestServer::points(requests.at(0).value(QStringLiteral("waypoints")).toArray()),
             asPoints(Taps));
    QCOMPARE(requests.at(0).value(QStringLiteral("userAgent")).toString(),
             QStringLiteral("RouteTest/1"));
    const QVector<GeoCoordinate> answer
        = OsrmTestServer::points(requests.at(0).value(QStringLiteral("answer")).toArray());
    // Makes sure the server gave a line with more points than the three waypoints, so that the
    // comparison tells the answer from the taps.
    QCOMPARE(answer.size(), 17);
    QCOMPARE(routes->routeCount(), 1);
    QVERIFY(samePoints(routes->routeCoordinates(0), answer));
    const double distance = requests.at(0).value(QStringLiteral("distance")).toDouble();
    // Exact equality: the distance is taken over from the answer, whereas measuring the line again
    // would give a slightly different number.
    QCOMPARE(calculated.at(0).at(0).toDouble(), distance);
    QCOMPARE(qobject_cast<Track *>(routes->routeObject(0))->length(), distance);
    QVERIFY(routes->enabled());
}

void tst_RouteManager::calculatesFromStartToEnd()
{
    OsrmTestServer &server = m_osrm;
    const int before = server.requests().size();
    auto routes = routesAsking(routing(server.host(QStringLiteral("ok"))));
    QSignalSpy calculated(routes.get(), &RouteManager::routeCalculated);

    // Here latitude comes before longitude for both ends, unlike the taps, where x is the
    // longitude.
    QVERIFY(routes->addRoute(60.17, 24.94, 60.18, 24.96));
    QVERIFY(calculated.wait(WaitMs));
    // value(0) gives an empty object if no request was logged, so the comparison below fails
    // instead of reading past the end.
    const QJsonObject request = server.requests().mid(before).value(0);
    QCOMPARE(OsrmTestServer::points(request.value(QStringLiteral("waypoints")).toArray()),
             (QVector<GeoCoordinate> { GeoCoordinate(60.17, 24.94), GeoCoordinate(60.18, 24.96) }));
    QVERIFY(samePoints(routes->routeCoordinates(0),
                       OsrmTestServer::points(request.value(QStringLiteral("answer")).toArray())));
}

// The mode picks the server's behaviour, requested tells whether addWaypointRoute should return
// true, and reason is the whole text the signal must carry.
void tst_RouteManager::calculationFails_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QVariantList>("taps");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<QString>("reason");

    const QString osm = QStringLiteral("osm");
    QTest::newRow("HTTP 500") << "http500" << osm << Taps << true
                              << "the server replied: Internal Server Error";
    QTest::newRow("NoRoute") << "noroute" << osm << Taps << true
                             << "the routing service answered NoRoute";
    QTest::newRow("bad JSON") << "badjson" << osm << Taps << true << "couldn't parse json";
    // This row and the next four leave out one part of an otherwise parsable answer each, down to
    // a line of a single point, and all end in the same message.
    QTest::newRow("empty routes") << "emptyroutes" << osm << Taps << true << "no route found";
    QTest::newRow("a route without legs") << "nolegs" << osm << Taps << true << "no route found";
    QTest::newRow("steps without intersections")
        << "nointersections" << osm << Taps << true << "no route found";
    QTest::newRow("a route without a line")
        << "nogeometry" << osm << Taps << true << "no route found";
    QTest::newRow("a line of one point") << "points1" << osm << Taps << true << "no route found";
    QTest::newRow("a closed port") << "closed" << osm << Taps << true << "connection refused";
    QTest::newRow("never answers") << "hang" << osm << Taps << true << "no answer within 1 s";
    // The settings hold no credentials for this provider, so there is no service to ask, and the
    // failure comes without a request.
    QTest::newRow("nokia without credentials")
        << "ok"
        << "nokia" << Taps << false << "no routing service \"nokia\"";
    // A default QPointF is (0, 0) and is dropped as above, which leaves one waypoint where two are
    // needed.
    QTest::newRow("one waypoint left") << "ok" << osm << QVariantList { Taps.at(0), QPointF() }
                                       << false << "fewer than two points";
}

// Each ends in one routeCalculationFailed, after the call has returned, with no route added.
void tst_RouteManager::calculationFails()
{
    QFETCH(QString, mode);
    QFETCH(QString, provider);
    QFETCH(QVariantList, taps);
    QFETCH(bool, requested);
    QFETCH(QString, reason);

    OsrmTestServer &server = m_osrm;
    const int before = server.requests().size();
    // The closed port needs an address of its own, since no server may listen there.
    const QString host = mode == QLatin1String("closed")
        ? QStringLiteral("http://127.0.0.1:%1/route/v1/driving/").arg(OsrmTestServer::closedPort())
        : server.host(mode);
    // One second, so that the row whose server never answers ends soon and its message has a known
    // number.
    QVariantMap settings = routing(host, 1);
    settings.insert(QStringLiteral("provider"), provider);
    auto routes = routesAsking(settings);
    QSignalSpy calculated(routes.get(), &RouteManager::routeCalculated);
    QSignalSpy failed(routes.get(), &RouteManager::routeCalculationFailed);

    const MessageLog log;
    QCOMPARE(routes->addWaypointRoute(taps), requested);
    // Nothing may be signalled from inside the call: a caller can still connect or update itself
    // after it returns, even when no request is made.
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, WaitMs);
    QCOMPARE(calculated.count(), 0);
    QCOMPARE(routes->routeCount(), 0);
    // The reason goes to the user's notice, not to stderr.
    QCOMPARE(failed.at(0).at(0).toString(), reason);
    QCOMPARE(log.messages(), QStringList());
    // The aborted request lets its connection go.
    if (mode == QLatin1String("hang")) {
        // The server logs a second entry with closed set when the connection ends, so two entries
        // mean the request came and was let go.
        QTRY_VERIFY_WITH_TIMEOUT(
            server.requests().mid(before).size() == 2
                && server.requests().mid(before).at(1).value(QStringLiteral("closed")).toBool(),
            WaitMs);
    }
    // Gives a second failure signal the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    if (!requested || mode == QLatin1String("closed"))
        QCOMPARE(server.requests().mid(before).size(), 0);
}

// The server holds the first request until the second is answered: the second's route comes
// first, each announced on its own.
void tst_RouteManager::repliesAddInTheOrderTheyFinish()
{
    OsrmTestServer &server = m_osrm;
    const int before = server.requests().size();
    auto routes = routesAsking(routing(server.host(QStringLiteral("staggered"))));
    QSignalSpy calculated(routes.get(), &RouteManager::routeCalculated);

    const QVariantList first { Taps.at(0), Taps.at(1) };
    const QVariantList second { Taps.at(1), Taps.at(2) };
    QVERIFY(routes->addWaypointRoute(first));
    // The second request goes out only after the first has reached the server; otherwise which of
    // them is held would be left to chance.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().mid(before).size(), 1, WaitMs);
    QVERIFY(routes->addWaypointRoute(second));
    QTRY_COMPARE_WITH_TIMEOUT(calculated.count(), 2, WaitMs);
    QCOMPARE(routes->routeCount(), 2);
    // The routes are told apart by their first point: the second request starts at tap 1 and the
    // first at tap 0, so index 0 must begin at tap 1.
    QCOMPARE(routes->routeCoordinates(0).constFirst(), asPoints(second).constFirst());
    QCOMPARE(routes->routeCoordinates(1).constFirst(), asPoints(first).constFirst());
    // Each signal has to carry the length of its own route, not that of whichever was added last.
    QCOMPARE(calculated.at(0).at(0).toDouble(),
             qobject_cast<Track *>(routes->routeObject(0))->length());
    QCOMPARE(calculated.at(1).at(0).toDouble(),
             qobject_cast<Track *>(routes->routeObject(1))->length());
}

// A manager that goes with requests out lets them go without a word.
void tst_RouteManager::destroyedWhileCalculating()
{
    OsrmTestServer &server = m_osrm;
    const int before = server.requests().size();
    auto routes = routesAsking(routing(server.host(QStringLiteral("hang"))));
    QSignalSpy failed(routes.get(), &RouteManager::routeCalculationFailed);
    QVERIFY(routes->addWaypointRoute(Taps));
    QVERIFY(routes->addWaypointRoute(Taps));
    // Both requests must have arrived before the manager goes, or there would be no open
    // connection to let go.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().mid(before).size(), 2, WaitMs);
    routes.reset();
    // Two requests and one closing entry for each make four: the connections end with the manager
    // and don't wait for an answer.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().mid(before).size(), 4, WaitMs);
    // The spy outlives the manager, so it still holds any failure signalled during the
    // destruction.
    QCOMPARE(failed.count(), 0);
}

QTEST_MAIN(tst_RouteManager)
#include "tst_routemanager.moc"
