// The GPX 1.0 file of a track: its layout and value forms, UTC times from local ones, the
// schema's and gpsbabel's reading of it, and a save that replaces a file whole or not at all.

#include "tests/tracks/gpxpeers.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/gpxtrackwriter.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Finland's zone with its daylight saving time, written out so that no zone data is needed.
const char *const LocalZone = "EET-2EEST,M3.5.0/3,M10.5.0/4";

// A file that can't be opened reads as empty, so a comparison with expected text fails instead of
// crashing.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was accepted, so a test doesn't go on with a half-written old file.
bool writeContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One time for each coordinate, 7 s apart from start, since the writer refuses lists of unequal
// length. segmentStarts holds the indexes of points that open a further segment: { 2 } with three
// points gives segments of two and one.
GpxTrackWriter timedPoints(const QVector<GeoCoordinate> &coordinates, const QDateTime &start,
                           const QVector<int> &segmentStarts = {})
{
    QVector<QDateTime> times;
    for (int i = 0; i < coordinates.size(); ++i)
        times.append(start.addSecs(i * 7));
    return GpxTrackWriter(coordinates, times, segmentStarts);
}

// lat and lon of every trkpt line, in order.
QVector<QPair<QString, QString>> latLonTexts(const QByteArray &file)
{
    // The pattern expects single quotes and lat before lon, just as the writer lays a point out; a
    // change of that layout makes the list empty and the size checks fail.
    static const QRegularExpression point(QStringLiteral("<trkpt lat='([^']*)' lon='([^']*)'>"));
    QVector<QPair<QString, QString>> texts;
    auto matches = point.globalMatch(QString::fromLatin1(file));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        texts.append({ match.captured(1), match.captured(2) });
    }
    return texts;
}

// The text of every time element in file order, unparsed, so that the tests see the written form
// itself and not only the moment it means.
QStringList timeTexts(const QByteArray &file)
{
    static const QRegularExpression time(QStringLiteral("<time>([^<]*)</time>"));
    QStringList texts;
    auto matches = time.globalMatch(QString::fromLatin1(file));
    while (matches.hasNext())
        texts.append(matches.next().captured(1));
    return texts;
}

} // namespace

// Lets a test table hold a whole writer in a column. It has to stand at global scope, after the
// type is complete and before the first addColumn that names it.
Q_DECLARE_METATYPE(GpxTrackWriter)

class tst_GpxTrackWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void valueForms_data();
    void valueForms();
    void utcTimes_data();
    void utcTimes();
    void timesAgreeWithQtsConversion();
    void schemaAccepts_data();
    void schemaAccepts();
    void gpsbabelReadsThePoints();
    void refusalsLeaveTheOldFile_data();
    void refusalsLeaveTheOldFile();
    void replacesAnExistingFileWhole();
    void failingWriteLeavesTheOldFile_data();
    void failingWriteLeavesTheOldFile();
    void recordedTrackSavesAndRouteDoesNot();
    void recordingAfterAGapSavesTwoSegments_data();
    void recordingAfterAGapSavesTwoSegments();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void tst_GpxTrackWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The zone is set before any test table builds a local QDateTime, as the tables are filled
    // after this function. In the POSIX form the sign is turned round: EET-2 is two hours ahead of
    // UTC.
    qputenv("TZ", LocalZone);
    tzset();
    const QDateTime summer(QDate(2011, 6, 30), QTime(14, 5, 9));
    // Shows that Qt took up the zone. Without this check a platform that ignores TZ would fail
    // later, in rows that look like errors of conversion.
    QCOMPARE(summer.offsetFromUtc(), 3 * 3600);
}

void tst_GpxTrackWriter::layout_data()
{
    QTest::addColumn<GpxTrackWriter>("writer");
    QTest::addColumn<QByteArray>("expected");

    // The expected files are compared byte by byte, so indentation, quotes and line ends are part
    // of what these rows fix.
    const QByteArray head = "<?xml version='1.0'?>\n"
                            "<gpx version='1.0' creator='Zorvi' "
                            "xmlns='http://www.topografix.com/GPX/1/0'>\n"
                            "  <trk>\n"
                            "    <trkseg>\n";
    const QByteArray tail = "    </trkseg>\n"
                            "  </trk>\n"
                            "</gpx>\n";
    // A track without points is still a whole file: one track holding one empty segment.
    QTest::newRow("empty track") << GpxTrackWriter() << head + tail;
    const QDateTime start(QDate(2011, 6, 30), QTime(11, 5, 9), Qt::UTC);
    // The ninth decimal rounds up, 60.123456789 to 60.12345679, and the short values get no
    // trailing zeros. The second point is 7 s after the first, so 11:05:09 becomes 11:05:16.
    QTest::newRow("two points") << timedPoints(
        { GeoCoordinate(60.123456789, 24.123456789), GeoCoordinate(60.2, 24.9) }, start)
                                << head
            + "      <trkpt lat='60.12345679' lon='24.12345679'>\n"
              "        <time>2011-06-30T11:05:09Z</time>\n"
              "      </trkpt>\n"
              "      <trkpt lat='60.2' lon='24.9'>\n"
              "        <time>2011-06-30T11:05:16Z</time>\n"
              "      </trkpt>\n"
            + tail;
    // A relocation started a new segment: the gap between them is no part of the track.
    QTest::newRow("two segments") << timedPoints(
        { GeoCoordinate(60.1, 24.1), GeoCoordinate(60.2, 24.9), GeoCoordinate(61, 25) }, start,
        { 2 })
                                  << head
            + "      <trkpt lat='60.1' lon='24.1'>\n"
              "        <time>2011-06-30T11:05:09Z</time>\n"
              "      </trkpt>\n"
              "      <trkpt lat='60.2' lon='24.9'>\n"
              "        <time>2011-06-30T11:05:16Z</time>\n"
              "      </trkpt>\n"
              "    </trkseg>\n"
              "    <trkseg>\n"
              "      <trkpt lat='61' lon='25'>\n"
              "        <time>2011-06-30T11:05:23Z</time>\n"
              "      </trkpt>\n"
            + tail;
}

void tst_GpxTrackWriter::layout()
{
    QFETCH(GpxTrackWriter, writer);
    QFETCH(QByteArray, expected);

    const QString file = path(QStringLiteral("layout.gpx"));
    QVERIFY(writer.write(file));
    QCOMPARE(contents(file), expected);
}

// The rows fix how a degree is written: rounded to eight decimals, trailing zeros and a bare
// decimal point dropped, without an exponent or a signed zero.
void tst_GpxTrackWriter::valueForms_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("latitudeText");
    QTest::addColumn<QString>("longitudeText");

    QTest::newRow("nine decimals") << 60.123456789 << 24.123456789 << "60.12345679"
                                   << "24.12345679";
    QTest::newRow("three-digit longitude") << 60.0 << 124.123456789 << "60"
                                           << "124.12345679";
    QTest::newRow("one decimal") << -89.5 << 5.5 << "-89.5"
                                 << "5.5";
    // Qt's default number format would turn 0.00003 into 3e-05; these values must come out as
    // plain decimals.
    QTest::newRow("below 0.0001") << 0.00003 << -0.00003 << "0.00003"
                                  << "-0.00003";
    // One unit in the last place kept must survive, on both sides of zero and next to the limit of
    // 180.
    QTest::newRow("eight decimals whole") << -0.00000001 << 179.99999999 << "-0.00000001"
                                          << "179.99999999";
    // 89.999999999 lies 1e-9 from 90 and -179.999999996 lies 4e-9 from -180. Both are nearer than
    // half a unit of the eighth decimal, 5e-9, so the carry runs through all the nines.
    QTest::newRow("rounding to a whole degree") << 89.999999999 << -179.999999996 << "90"
                                                << "-180";
    // Both values are smaller than 5e-9 and round to zero; the negative one must lose its sign as
    // well.
    QTest::newRow("no negative zero") << 1e-10 << -4e-9 << "0"
                                      << "0";
    // The limits themselves are valid, while the refusal rows below go beyond them.
    QTest::newRow("the limits") << -90.0 << 180.0 << "-90"
                                << "180";
}

void tst_GpxTrackWriter::valueForms()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, latitudeText);
    QFETCH(QString, longitudeText);

    const QString file = path(QStringLiteral("values.gpx"));
    const QDateTime time(QDate(2011, 6, 30), QTime(11, 5, 9), Qt::UTC);
    QVERIFY(GpxTrackWriter({ GeoCoordinate(latitude, longitude) }, { time }).write(file));
    const QVector<QPair<QString, QString>> texts = latLonTexts(contents(file));
    // The count is checked first because first() may not be called on an empty list.
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.first().first, latitudeText);
    QCOMPARE(texts.first().second, longitudeText);
}

void tst_GpxTrackWriter::utcTimes_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");

    // Summer time is three hours ahead: 14:05:09 becomes 11:05:09.
    QTest::newRow("local summer time")
        << QDateTime(QDate(2011, 6, 30), QTime(14, 5, 9)) << "2011-06-30T11:05:09Z";
    // Winter time is two hours ahead. The 999 ms are dropped, so the second stays 09 and isn't
    // rounded to 10.
    QTest::newRow("local winter time, the fraction cut off")
        << QDateTime(QDate(2011, 1, 15), QTime(14, 5, 9, 999)) << "2011-01-15T12:05:09Z";
    // 01:30 less two hours is 23:30 of the day before, which changes the day, the month and the
    // year at once.
    QTest::newRow("local new year")
        << QDateTime(QDate(2012, 1, 1), QTime(1, 30)) << "2011-12-31T23:30:00Z";
    // Five hours are added to 23:59:59 on 29 February, which gives 04:59:59 on 1 March.
    QTest::newRow("behind UTC, into a leap day's next")
        << QDateTime(QDate(2012, 2, 29), QTime(23, 59, 59), Qt::OffsetFromUTC, -5 * 3600)
        << "2012-03-01T04:59:59Z";
    QTest::newRow("UTC") << QDateTime(QDate(2000, 2, 29), QTime(0, 0), Qt::UTC)
                         << "2000-02-29T00:00:00Z";
    // Milliseconds since 1970 are negative here. A division that cuts towards zero would give
    // second 41; the half second has to be cut downwards, to 40.
    QTest::newRow("before 1970") << QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40, 500), Qt::UTC)
                                 << "1969-07-20T20:17:40Z";
}

void tst_GpxTrackWriter::utcTimes()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);

    const QString file = path(QStringLiteral("time.gpx"));
    QVERIFY(GpxTrackWriter({ GeoCoordinate(60.2, 24.9) }, { time }).write(file));
    QCOMPARE(timeTexts(contents(file)), QStringList { text });
}

// Local moments over three centuries, both sides of every change of the clock.
void tst_GpxTrackWriter::timesAgreeWithQtsConversion()
{
    // A fixed seed gives the same moments on each run, so a failure can be repeated.
    QRandomGenerator random(5);
    QVector<GeoCoordinate> coordinates;
    QVector<QDateTime> times;
    QStringList expected;
    const qint64 from = QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 to = QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (int i = 0; i < 20000; ++i) {
        // The moments come in random order, so the writer must take each time by itself and not
        // rely on times that rise.
        const qint64 msecs = from + qint64(random.generateDouble() * double(to - from));
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        coordinates.append(GeoCoordinate(60.2, 24.9));
        times.append(local);
        // Qt's own conversion is the reference. The ISO form leaves out milliseconds and ends in Z
        // for UTC, the same form as the writer's.
        expected.append(local.toUTC().toString(Qt::ISODate));
    }
    const QString file = path(QStringLiteral("moments.gpx"));
    QVERIFY(GpxTrackWriter(coordinates, times).write(file));
    // The lists are compared as a whole, so a missing or extra time fails as well as a wrong one.
    QCOMPARE(timeTexts(contents(file)), expected);
}

void tst_GpxTrackWriter::schemaAccepts_data()
{
    QTest::addColumn<GpxTrackWriter>("writer");

    const QDateTime start(QDate(2011, 6, 30), QTime(14, 5, 9));
    QTest::newRow("empty track") << GpxTrackWriter();
    QVector<GeoCoordinate> walk;
    // Small steps with six decimals, latitude rising and longitude falling, so that the schema
    // sees many different number texts.
    for (int i = 0; i < 200; ++i)
        walk.append(GeoCoordinate(60.2 + i * 0.000123, 24.9 - i * 0.000456));
    QTest::newRow("walk") << timedPoints(walk, start);
    // Starts at 1 and 150 cut the 200 points into segments of 1, 149 and 50, so a segment of a
    // single point is covered too.
    QTest::newRow("walk in three segments") << timedPoints(walk, start, { 1, 150 });
    // Tiny values, both poles and both ends of the longitude range: the number texts the schema's
    // decimal and range types could reject.
    QTest::newRow("edge values") << timedPoints({ GeoCoordinate(0.00003, -0.00003),
                                                  GeoCoordinate(-90, 180), GeoCoordinate(90, -180),
                                                  GeoCoordinate(-0.00000001, 179.99999999) },
                                                start);
}

void tst_GpxTrackWriter::schemaAccepts()
{
    QFETCH(GpxTrackWriter, writer);

    const QString file = path(QStringLiteral("schema.gpx"));
    QVERIFY(writer.write(file));
    const QString errors = gpx10SchemaErrors(file);
    // The validator's messages serve as the failure text, so an unaccepted file says what was
    // wrong with it.
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

void tst_GpxTrackWriter::gpsbabelReadsThePoints()
{
    QRandomGenerator random(3);
    QVector<GeoCoordinate> coordinates;
    QVector<QDateTime> times;
    // The last Sunday of March 2011, an hour and a half before the clock jumps from 3 to 4. Steps
    // average 30 s, so 500 of them span about four hours and cross the jump.
    QDateTime time(QDate(2011, 3, 27), QTime(1, 30, 0, 250));
    for (int i = 0; i < 500; ++i) {
        // The range stops a degree short of the poles and 0.1 degrees short of the 180th meridian,
        // so a plain difference of two longitudes is enough to compare them.
        coordinates.append(GeoCoordinate(-89.0 + 178.0 * random.generateDouble(),
                                         -179.9 + 359.8 * random.generateDouble()));
        times.append(time);
        // Across the change to summer time.
        time = time.addMSecs(qint64(random.bounded(60000)));
    }
    const QString file = path(QStringLiteral("ours.gpx"));
    QVERIFY(GpxTrackWriter(coordinates, times).write(file));
    const QVector<PeerPoint> peer = trackPointsByGpsbabel(file, path(QStringLiteral("peer.gpx")));
    QCOMPARE(peer.size(), coordinates.size());
    for (int i = 0; i < peer.size(); ++i) {
        // The writer's rounding moves a value by at most 5e-9 degrees; ten times that is allowed
        // for the way through gpsbabel.
        QVERIFY2(std::abs(peer.at(i).latitude - coordinates.at(i).latitude()) <= 5e-8
                     && std::abs(peer.at(i).longitude - coordinates.at(i).longitude()) <= 5e-8,
                 qPrintable(QString::number(i)));
        // Whole seconds are compared because the writer cuts the milliseconds off.
        QCOMPARE(peer.at(i).time.toSecsSinceEpoch(), times.at(i).toSecsSinceEpoch());
    }
}

// Each row has one reason for refusal: the first five are wrong in the track and aim at the old
// file, the last two are valid tracks aimed at a path that can't be written.
void tst_GpxTrackWriter::refusalsLeaveTheOldFile_data()
{
    QTest::addColumn<GpxTrackWriter>("writer");
    QTest::addColumn<QString>("name");

    const QVector<GeoCoordinate> two { GeoCoordinate(60.2, 24.9), GeoCoordinate(60.3, 24.8) };
    const QDateTime time(QDate(2011, 6, 30), QTime(14, 5, 9));
    const QString old = QStringLiteral("old.gpx");
    QTest::newRow("a route, without times") << GpxTrackWriter(two, {}) << old;
    // Two points with one time: the counts must agree, or some point would have no time to write.
    QTest::newRow("a time short") << GpxTrackWriter(two, { time }) << old;
    // The first time is good, so the refusal must come from looking at every time and not only the
    // first.
    QTest::newRow("an invalid time") << GpxTrackWriter(two, { time, QDateTime() }) << old;
    QTest::newRow("a latitude beyond the pole")
        << timedPoints({ GeoCoordinate(90.5, 24.9) }, time) << old;
    // NaN makes every ordered comparison false, so a check that only asks whether a value is
    // beyond a limit would let it through.
    QTest::newRow("a longitude not a number")
        << timedPoints({ GeoCoordinate(60.2, std::numeric_limits<double>::quiet_NaN()) }, time)
        << old;
    // The folder must not be created for the sake of the save; the listing is compared afterwards.
    QTest::newRow("a missing folder") << timedPoints(two, time) << "missing/track.gpx";
    QTest::newRow("a folder's name") << timedPoints(two, time) << "folder";
}

void tst_GpxTrackWriter::refusalsLeaveTheOldFile()
{
    QFETCH(GpxTrackWriter, writer);
    QFETCH(QString, name);

    QTemporaryDir dir;
    const QByteArray old = "<gpx>the old track</gpx>\n";
    QVERIFY(writeContents(dir.filePath(QStringLiteral("old.gpx")), old));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Taken before the attempt, so that a new folder or a temporary file left beside the old one
    // shows as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    QVERIFY(!writer.write(dir.filePath(name)));
    QCOMPARE(contents(dir.filePath(QStringLiteral("old.gpx"))), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    // The listing above doesn't look inside the folder, so anything put there is checked for on
    // its own.
    QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
}

void tst_GpxTrackWriter::replacesAnExistingFileWhole()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("track.gpx"));
    // Far longer than the new track. Writing over the start without cutting the file would leave a
    // tail of x behind the closing tag.
    QVERIFY(writeContents(file, QByteArray(200000, 'x')));
    const GpxTrackWriter writer = timedPoints(
        { GeoCoordinate(60.2, 24.9) }, QDateTime(QDate(2011, 6, 30), QTime(11, 5, 9), Qt::UTC));
    QVERIFY(writer.write(file));
    // The same writer saves to a name that didn't exist before; this gives the bytes the replaced
    // file must have.
    const QString fresh = path(QStringLiteral("fresh.gpx"));
    QVERIFY(writer.write(fresh));
    QCOMPARE(contents(file), contents(fresh));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList { QStringLiteral("track.gpx") });
}

// A child process with a small file size limit: the disk is full from the writer's view.
void tst_GpxTrackWriter::failingWriteLeavesTheOldFile_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("written");

    // A point takes some 85 bytes and its digits, so 5000 points need over 400 kB: far more than
    // 64 KiB, far less than the 4 MiB of the last row.
    QTest::newRow("full midway") << 5000 << qint64(64 * 1024) << false;
    // Ten points and the header come to about a kilobyte. So little can stay in a buffer until the
    // end, where the failure must still be noticed.
    QTest::newRow("full at the last write") << 10 << qint64(512) << false;
    QTest::newRow("room enough") << 5000 << qint64(4 * 1024 * 1024) << true;
}

void tst_GpxTrackWriter::failingWriteLeavesTheOldFile()
{
    QFETCH(int, points);
    QFETCH(qint64, limit);
    QFETCH(bool, written);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("track.gpx"));
    const QByteArray old = "<gpx>the old track</gpx>\n";
    QVERIFY(writeContents(file, old));
    QProcess child;
    // The limit applies to a whole process, so the writing is done in a program of its own and the
    // test can still write its files.
    child.start(QStringLiteral(ZORVI_GPX_WRITE_CHILD),
                { file, QString::number(points), QString::number(limit) });
    QVERIFY(child.waitForFinished(120000));
    // Passing a file size limit raises a signal that ends a process by default; the child must
    // instead see the write fail and exit by itself.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), written ? 0 : 1);
    const QByteArray now = contents(file);
    if (written) {
        QCOMPARE(now.count("<trkpt "), points);
        // The closing tag at the very end, together with the count of points, shows a file written
        // to its last byte.
        QVERIFY(now.endsWith("</gpx>\n"));
    } else {
        QCOMPARE(now, old);
    }
    // Whether the save worked or failed, no other file may be left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList { QStringLiteral("track.gpx") });
}

void tst_GpxTrackWriter::recordedTrackSavesAndRouteDoesNot()
{
    const QList<GeoCoordinate> points = northOf(GeoCoordinate(60.2, 24.9), { 0, 10, 25 });
    Track recorded(nullptr, nullptr);
    // No time is given here, so the track supplies its own; the expected texts are read back from
    // it below.
    for (const GeoCoordinate &point : points)
        recorded.addCoordinate(point);
    QCOMPARE(recorded.coordinateCount(), 3);
    const QString file = path(QStringLiteral("recorded.gpx"));
    QVERIFY(recorded.saveToGpxFile(file));
    const QByteArray saved = contents(file);
    QStringList expectedTimes;
    for (const QDateTime &time : recorded.coordinateTimes())
        expectedTimes << time.toUTC().toString(Qt::ISODate);
    QCOMPARE(timeTexts(saved), expectedTimes);
    const QVector<QPair<QString, QString>> texts = latLonTexts(saved);
    QCOMPARE(texts.size(), points.size());
    for (int i = 0; i < points.size(); ++i) {
        // Half a unit of the eighth decimal, which is all that rounding may change.
        QVERIFY(std::abs(texts.at(i).first.toDouble() - points.at(i).latitude()) <= 5e-9);
        QVERIFY(std::abs(texts.at(i).second.toDouble() - points.at(i).longitude()) <= 5e-9);
    }

    Track route(nullptr, QStringLiteral("routes"));
    route.setCoordinates(points, -1);
    // The route is saved to the name of the recording just written, so the refusal can be seen to
    // leave that file as it was.
    QVERIFY(!route.saveToGpxFile(file));
    QCOMPARE(contents(file), saved);
}

void tst_GpxTrackWriter::recordingAfterAGapSavesTwoSegments_data()
{
    QTest::addColumn<double>("jumpMetres");
    QTest::addColumn<int>("gapSeconds");

    // 5000 m in 60 s is over 80 m/s, while 2000 km in a day is only about 23 m/s. The second row
    // therefore splits only if something other than speed alone decides.
    QTest::newRow("5 km after 60 s") << 5000.0 << 60;
    QTest::newRow("2000 km a day later") << 2000000.0 << 86400;
}

// The segments of a recording interrupted for a while are separate in the file, which the GPX
// schema and gpsbabel take as such.
void tst_GpxTrackWriter::recordingAfterAGapSavesTwoSegments()
{
    QFETCH(double, jumpMetres);
    QFETCH(int, gapSeconds);

    const QList<GeoCoordinate> points
        = northOf(GeoCoordinate(10.2, 24.9), { 0, 10, 20, jumpMetres, jumpMetres + 10 });
    const QDateTime start(QDate(2011, 6, 30), QTime(11, 5, 9), Qt::UTC);
    // With a gap of 60 s the times are 0, 1, 2, 62 and 63. The steps on either side are 10 m in a
    // second, so the one break lies between the third and the fourth point.
    const QList<int> seconds = { 0, 1, 2, 2 + gapSeconds, 3 + gapSeconds };
    Track recorded(nullptr, nullptr);
    for (int i = 0; i < points.size(); ++i)
        recorded.addCoordinate(points.at(i), start.addSecs(seconds.at(i)));
    // The jump may start a new segment but must not drop a point.
    QCOMPARE(recorded.coordinates(), points);
    const QString file = path(QStringLiteral("gap.gpx"));
    QVERIFY(recorded.saveToGpxFile(file));
    QCOMPARE(contents(file).count("<trkseg>"), 2);
    const QString errors = gpx10SchemaErrors(file);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));

    const QString peerFile = path(QStringLiteral("gap-peer.gpx"));
    // Gpsbabel's count covers all segments together; the split is looked for in the file it writes
    // back.
    QCOMPARE(trackPointsByGpsbabel(file, peerFile).size(), points.size());
    QCOMPARE(contents(peerFile).count("<trkseg>"), 2);
}

QTEST_GUILESS_MAIN(tst_GpxTrackWriter)
#include "tst_gpxtrackwriter.moc"
