/*
 * Checks RMC sentences in both directions. Positions are turned into text and compared letter by
 * letter, then such text is read back by our own parser, by gpsbabel and by Qt's NMEA source,
 * which must all land on the same place. Single lines, good and bad, go through a LineSource,
 * whose signals and getters show whether a line was taken as a position, taken as a message or
 * ignored. Data rows set up the cases; two helpers hide how the outside readers are driven.
 */
#include "positioning/rmcsentence.h"
#include "tests/positioning/gpsbabelreader.h"
#include "tests/positioning/linesource.h"

#include <QBuffer>
#include <QNmeaPositionInfoSource>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace {

const QDateTime Noon(QDate(2024, 5, 1), QTime(12, 0, 30), Qt::UTC);
constexpr double KnotsToMetresPerSecond = 1852.0 / 3600.0;

// gpsbabel's reading of the sentences: latitude, longitude, speed (m/s), course per line.
QList<QList<double>> readByGpsbabel(const QStringList &sentences)
{
    QList<QList<double>> rows;
    // Column 0 is skipped. Rows with fewer than five columns are left out rather than padded, so a
    // sentence gpsbabel could not read fully ends up as a wrong row count in readersAgree().
    for (const QStringList &fields : gpsbabelRows(sentences)) {
        if (fields.size() >= 5)
            rows.append({ fields.at(1).toDouble(), fields.at(2).toDouble(), fields.at(3).toDouble(),
                          fields.at(4).toDouble() });
    }
    return rows;
}

// Qt's own NMEA reader's first update for the sentence.
QGeoPositionInfo readByQt(const QString &sentence)
{
    QBuffer buffer;
    buffer.setData((sentence + QStringLiteral("\r\n")).toLatin1());
    QNmeaPositionInfoSource source(QNmeaPositionInfoSource::SimulationMode);
    source.setDevice(&buffer);
    QSignalSpy updates(&source, &QGeoPositionInfoSource::positionUpdated);
    source.startUpdates();
    // startUpdates() may already have delivered the update, and wait() counts only signals that
    // come after it is called: without the first check a single sentence could keep it waiting the
    // full 30 seconds. The default value returned on a timeout is invalid, which readersAgree()
    // checks before it looks at the coordinates.
    if (updates.isEmpty() && !updates.wait(30000))
        return QGeoPositionInfo();
    return updates.first().first().value<QGeoPositionInfo>();
}

} // namespace

class tst_RmcSentence : public QObject
{
    Q_OBJECT

private slots:
    void written_data();
    void written();
    void readersAgree_data();
    void readersAgree();
    void lines_data();
    void lines();
    void messageLogKeepsTheLatest();
};

void tst_RmcSentence::written_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<float>("speed");
    QTest::addColumn<float>("direction");
    QTest::addColumn<QString>("sentence");

    // 1.5 m/s divided by 1852/3600 is 2.916 knots, written as 2.92. 60.5 degrees becomes 60
    // degrees and 30 minutes, 6030.0000, and the longitude has three degree digits, 02515.0000.
    QTest::newRow("north east")
        << 60.5 << 25.25 << 1.5f << 90.0f
        << "$GPRMC,120030.00,A,6030.0000,N,02515.0000,E,2.92,90.00,010524,,,A*6A";
    // A course of -1 means absent and leaves its field empty, while a speed of 0 is a real value
    // and is written as 0.00. The signs go into S and W, with the numbers left positive.
    QTest::newRow("south west, absent course")
        << -5.25 << -3.5 << 0.0f << -1.0f
        << "$GPRMC,120030.00,A,0515.0000,S,00330.0000,W,0.00,,010524,,,A*4C";
    // 0.999999999 of a degree is 59.99999994 minutes, which four decimals round to 60.0000. That
    // has to carry into the degrees, 6000.0000 and not 5960.0000, because the parser refuses 60
    // minutes (see "minutes 60" in lines_data()). The speed of -1 is absent here.
    QTest::newRow("minutes rounding up to a degree")
        << 59.999999999 << 179.99999999 << -1.0f << 359.5f
        << "$GPRMC,120030.00,A,6000.0000,N,18000.0000,E,,359.50,010524,,,A*47";
}

void tst_RmcSentence::written()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(float, speed);
    QFETCH(float, direction);
    QFETCH(QString, sentence);

    QCOMPARE(RmcSentence(latitude, longitude, speed, direction, Noon).toText(), sentence);
}

void tst_RmcSentence::readersAgree_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<float>("speed");
    QTest::addColumn<float>("direction");

    QTest::newRow("north east") << 60.1699 << 24.9384 << 1.5f << 90.0f;
    QTest::newRow("south east") << -33.8688 << 151.2093 << 12.25f << 180.5f;
    QTest::newRow("south west") << -22.9068 << -43.1729 << 0.0f << 359.0f;
    // A course of 0 is due north, not an absent one: it has to come back as 0 and not as -1.
    QTest::newRow("north west") << 40.7128 << -74.006 << 3.0f << 0.0f;
    QTest::newRow("near the equator") << 0.5 << 9.4536 << 0.5f << 45.0f;
    // The degrees part is 0, which has no sign of its own: -0.5 is written as 00030.0000,W, and
    // only the letter keeps it west.
    QTest::newRow("just west of Greenwich") << 51.4779 << -0.5 << 2.0f << 270.0f;
}

// Ours, gpsbabel and Qt read what we write as the same position.
void tst_RmcSentence::readersAgree()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(float, speed);
    QFETCH(float, direction);

    const QString sentence = RmcSentence(latitude, longitude, speed, direction, Noon).toText();
    const std::optional<RmcSentence> ours = RmcSentence::fromText(sentence);
    QVERIFY(ours);
    // toText() writes four decimals of a minute, steps of 0.0001 / 60 = 1.67e-6 degrees, so
    // rounding shifts a coordinate by at most 0.84e-6, just inside the 1e-6 allowed. Fewer
    // decimals would fail here.
    QVERIFY(std::abs(ours->latitude() - latitude) < 1e-6);
    QVERIFY(std::abs(ours->longitude() - longitude) < 1e-6);
    QVERIFY(std::abs(ours->speed() - speed) < 0.005);
    QCOMPARE(ours->direction(), direction);
    QCOMPARE(ours->time(), Noon);

    const QList<QList<double>> babel = readByGpsbabel({ sentence });
    QCOMPARE(babel.size(), 1);
    QVERIFY(std::abs(babel.at(0).at(0) - latitude) < 1e-6);
    QVERIFY(std::abs(babel.at(0).at(1) - longitude) < 1e-6);
    QVERIFY(std::abs(babel.at(0).at(2) - speed) < 0.01);
    QVERIFY(std::abs(babel.at(0).at(3) - direction) < 0.1);

    const QGeoPositionInfo qt = readByQt(sentence);
    QVERIFY(qt.isValid());
    QVERIFY(std::abs(qt.coordinate().latitude() - latitude) < 1e-6);
    QVERIFY(std::abs(qt.coordinate().longitude() - longitude) < 1e-6);
    QVERIFY(std::abs(qt.attribute(QGeoPositionInfo::GroundSpeed) - speed) < 0.005);
    QCOMPARE(qt.attribute(QGeoPositionInfo::Direction), direction);
    QCOMPARE(qt.timestamp(), Noon);
}

void tst_RmcSentence::lines_data()
{
    QTest::addColumn<QString>("line");
    // NaN: position, fix and signals untouched.
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("direction");
    // Null: no message.
    QTest::addColumn<QString>("message");

    // NaN in latitude alone decides in lines() whether a row expects a position; the other NaNs
    // only fill their columns.
    const double none = qQNaN();
    const double knots = 2.0 * KnotsToMetresPerSecond;
    const QString body = QStringLiteral("%1,120030,%2,6030.000,%3,02515.000,%4,2.00,90.0,010524,,");
    auto rmc = [&body](const char *talker, const char *status, const char *ns, const char *ew) {
        return body.arg(QLatin1String(talker), QLatin1String(status), QLatin1String(ns),
                        QLatin1String(ew));
    };

    QTest::newRow("12 fields") << rmc("$GPRMC", "A", "N", "E") << 60.5 << 25.25 << knots << 90.0
                               << QString();
    QTest::newRow("13 fields") << rmc("$GPRMC", "A", "N", "E") + QLatin1String(",A") << 60.5
                               << 25.25 << knots << 90.0 << QString();
    QTest::newRow("14 fields") << rmc("$GPRMC", "A", "N", "E") + QLatin1String(",A,V") << 60.5
                               << 25.25 << knots << 90.0 << QString();
    // Twelve to fourteen fields are taken; with one fewer or one more the whole line is ignored,
    // whatever its values.
    QTest::newRow("11 fields") << "$GPRMC,120030,A,6030.000,N,02515.000,E,2.00,90.0,010524," << none
                               << none << none << none << QString();
    QTest::newRow("15 fields") << rmc("$GPRMC", "A", "N", "E") + QLatin1String(",A,V,X") << none
                               << none << none << none << QString();
    QTest::newRow("other talker") << rmc("$GNRMC", "A", "N", "E") << 60.5 << 25.25 << knots << 90.0
                                  << QString();
    QTest::newRow("other sentence")
        << rmc("$GPGGA", "A", "N", "E") << none << none << none << none << QString();
    QTest::newRow("south west") << rmc("$GPRMC", "A", "S", "W") << -60.5 << -25.25 << knots << 90.0
                                << QString();
    // Status V rejects the line even though its coordinates are complete.
    QTest::newRow("status V") << rmc("$GPRMC", "V", "N", "E") << none << none << none << none
                              << QString();
    // An empty time does not stop the position. The checksum is optional, as the rows without an
    // asterisk show, but one that is there has to match.
    QTest::newRow("checksum") << "$GPRMC,,A,6030.0000,N,02515.0000,E,,,,,,A*76" << 60.5 << 25.25
                              << -1.0 << -1.0 << QString();
    QTest::newRow("wrong checksum") << "$GPRMC,,A,6030.0000,N,02515.0000,E,,,,,,A*77" << none
                                    << none << none << none << QString();
    QTest::newRow("CR LF") << rmc("$GPRMC", "A", "N", "E") + QLatin1String("\r\n") << 60.5 << 25.25
                           << knots << 90.0 << QString();
    QTest::newRow("equator band") << "$GPRMC,,A,0030.0000,S,00130.0000,E,,,,,,A" << -0.5 << 1.5
                                  << -1.0 << -1.0 << QString();
    // Here the minus is inside the number and the letters stay N and E. It covers the minutes too:
    // 33 + 52.1280 / 60 = 33.8688, then negated. In the longitude the minus follows the padding
    // zero, so 0-330.0000 is -3.5. The course of -1.00 reads as absent.
    QTest::newRow("old signed form")
        << "$GPRMC,000000.000,A,-3352.1280,N,0-330.0000,E,1.50,-1.00,000000,,," << -33.8688 << -3.5
        << 1.5 * KnotsToMetresPerSecond << -1.0 << QString();
    QTest::newRow("empty latitude")
        << "$GPRMC,,A,,N,02515.0000,E,,,,,,A" << none << none << none << none << QString();
    QTest::newRow("no hemisphere")
        << "$GPRMC,,A,6030.0000,,02515.0000,E,,,,,,A" << none << none << none << none << QString();
    QTest::newRow("latitude 95") << "$GPRMC,,A,9500.0000,N,02515.0000,E,,,,,,A" << none << none
                                 << none << none << QString();
    QTest::newRow("longitude 181")
        << "$GPRMC,,A,6030.0000,N,18100.0000,E,,,,,,A" << none << none << none << none << QString();
    QTest::newRow("minutes 60") << "$GPRMC,,A,6060.0000,N,02515.0000,E,,,,,,A" << none << none
                                << none << none << QString();
    QTest::newRow("nan") << "$GPRMC,,A,nan,N,02515.0000,E,,,,,,A" << none << none << none << none
                         << QString();
    // A speed or course out of range is an absent field of a usable position.
    QTest::newRow("inf speed") << "$GPRMC,,A,6030.0000,N,02515.0000,E,inf,,,,,A" << 60.5 << 25.25
                               << -1.0 << -1.0 << QString();
    QTest::newRow("1e999 course") << "$GPRMC,,A,6030.0000,N,02515.0000,E,,1e999,,,,A" << 60.5
                                  << 25.25 << -1.0 << -1.0 << QString();
    QTest::newRow("1e30 course") << "$GPRMC,,A,6030.0000,N,02515.0000,E,2.00,1e30,,,,A" << 60.5
                                 << 25.25 << knots << -1.0 << QString();
    QTest::newRow("720.5 course") << "$GPRMC,,A,6030.0000,N,02515.0000,E,2.00,720.5,,,,A" << 60.5
                                  << 25.25 << knots << -1.0 << QString();
    // The course runs from 0 up to but not including 360: 360 is dropped as absent and 359.5, in
    // the next row, is kept.
    QTest::newRow("360 course") << "$GPRMC,,A,6030.0000,N,02515.0000,E,2.00,360,,,,A" << 60.5
                                << 25.25 << knots << -1.0 << QString();
    QTest::newRow("359.5 course") << "$GPRMC,,A,6030.0000,N,02515.0000,E,2.00,359.5,,,,A" << 60.5
                                  << 25.25 << knots << 359.5 << QString();
    QTest::newRow("nan course") << "$GPRMC,,A,6030.0000,N,02515.0000,E,2.00,nan,,,,A" << 60.5
                                << 25.25 << knots << -1.0 << QString();
    QTest::newRow("1e30 speed") << "$GPRMC,,A,6030.0000,N,02515.0000,E,1e30,90.0,,,,A" << 60.5
                                << 25.25 << -1.0 << 90.0 << QString();
    QTest::newRow("negative speed") << "$GPRMC,,A,6030.0000,N,02515.0000,E,-3,90.0,,,,A" << 60.5
                                    << 25.25 << -1.0 << 90.0 << QString();
    // Words are worse than numbers out of range: they reject the whole line, position included,
    // whereas inf, nan and 1e30 cost only their own field.
    QTest::newRow("text course") << "$GPRMC,,A,6030.0000,N,02515.0000,E,,east,,,,A" << none << none
                                 << none << none << QString();
    QTest::newRow("text speed") << "$GPRMC,,A,6030.0000,N,02515.0000,E,fast,,,,,A" << none << none
                                << none << none << QString();
    QTest::newRow("garbage") << "\x01\xff,,,*" << none << none << none << none << QString();
    QTest::newRow("empty") << "" << none << none << none << none << QString();
    QTest::newRow("message") << "MSG,hello world" << none << none << none << none << "hello world";
    QTest::newRow("message, more fields")
        << "MSG,hello,world" << none << none << none << none << "hello";
    QTest::newRow("message with CR LF") << "MSG,hello\r\n"
                                        << none << none << none << none << "hello";
    // A comma with nothing behind it is a message with empty text; MSG without a comma is none.
    // The "" is empty but not null, the difference lines() goes by.
    QTest::newRow("empty message") << "MSG," << none << none << none << none << "";
    QTest::newRow("MSG alone") << "MSG" << none << none << none << none << QString();
    QTest::newRow("msg in lower case") << "msg,hello" << none << none << none << none << QString();
    QTest::newRow("13 fields of a message")
        << "MSG,hi,,,,,,,,,,," << none << none << none << none << "hi";
}

void tst_RmcSentence::lines()
{
    QFETCH(QString, line);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, speed);
    QFETCH(double, direction);
    QFETCH(QString, message);

    LineSource source(QStringLiteral("lines"));
    QSignalSpy fixes(&source, &AbstractGeoPosition::gotFix);
    QSignalSpy positions(&source, &AbstractGeoPosition::positionChanged);
    QSignalSpy messages(&source, &AbstractGeoPosition::newMessage);
    source.parseNmea(line);
    const bool accepted = !qIsNaN(latitude);
    QCOMPARE(positions.count(), accepted ? 1 : 0);
    QCOMPARE(fixes.count(), accepted ? 1 : 0);
    QCOMPARE(source.hasFix(), accepted);
    // A refused line has to leave the starting values alone, which are 0 for coordinate, speed and
    // course. The -1 for an absent field appears only after an accepted line.
    QVERIFY(std::abs(source.coordinate().latitude() - (accepted ? latitude : 0.0)) < 1e-9);
    QVERIFY(std::abs(source.coordinate().longitude() - (accepted ? longitude : 0.0)) < 1e-9);
    QVERIFY(std::abs(source.speed() - (accepted ? speed : 0.0)) < 1e-6);
    QCOMPARE(source.direction(), float(accepted ? direction : 0.0));
    // NMEA 0183 allows 82 characters with the line end.
    QVERIFY2(source.nmeaPosition().size() <= 80, qPrintable(source.nmeaPosition()));
    QCOMPARE(messages.count(), message.isNull() ? 0 : 1);
    QCOMPARE(source.lastMessage(), message.isNull() ? QString(QLatin1String("")) : message);
}

void tst_RmcSentence::messageLogKeepsTheLatest()
{
    LineSource source(QStringLiteral("lines"));
    source.parseNmea(QStringLiteral("$GPRMC,,A,6030.0000,N,02515.0000,E,,,,,,A"));
    for (int i = 0; i < 1000; ++i)
        source.addMessage(QString::number(i));
    QCOMPARE(source.messages().size(), AbstractGeoPosition::MaxMessages);
    // The oldest go first: of the texts 0 to 999, a log capped at 100 would begin with 900.
    // MaxMessages has to stay below 1000, or nothing gets dropped here.
    QCOMPARE(source.messages().first().text, QString::number(1000 - source.MaxMessages));
    QCOMPARE(source.messages().last().text, QStringLiteral("999"));
    QCOMPARE(source.messages().last().position, GeoCoordinate(60.5, 25.25));
    QCOMPARE(source.lastMessage(), QStringLiteral("999"));
}

QTEST_GUILESS_MAIN(tst_RmcSentence)
#include "tst_rmcsentence.moc"
