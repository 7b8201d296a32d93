/*
 * Runs SerialGeoPosition against pseudo-terminals instead of real receivers. gpsbabel writes the
 * NMEA lines for the Walk points once, before the other tests; each test or data row then gets its
 * own SocatPty, and most write bytes into it and watch the source's signals and getters. The rest
 * covers a port that is closed, unplugged, missing or already open, and a receiver in another
 * process that sends at its own pace. Arrival takes time, so results are waited for in the event
 * loop.
 */
#include "positioning/geopositions.h"
#include "positioning/serialgeoposition.h"
#include "tests/positioning/nmeafixtures.h"
#include "tests/positioning/socatpty.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int WaitMs = 30000;

// One point in each quarter of the globe, far apart, so isAt() can match no more than one.
const QList<WalkPoint> Walk = {
    { 60.5, 25.25, 2.0, 90.0 },
    { -33.8688, 151.2093, 6.5, 180.5 },
    { -22.9, -43.2, 10.0, 270.0 },
    { 40.75, -73.99, 0.5, 45.0 },
};

bool isAt(const AbstractGeoPosition &source, const WalkPoint &point)
{
    return std::abs(source.coordinate().latitude() - point.latitude) < 1e-6
        && std::abs(source.coordinate().longitude() - point.longitude) < 1e-6;
}

} // namespace

class tst_SerialGeoPosition : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void description_data();
    void description();
    void linesAsTheyCome_data();
    void linesAsTheyCome();
    void stoppedSourceForgetsWhatWaited();
    void unpluggedReceiverStopsTheSourceOnce();
    void deviceThatCannotBeOpened_data();
    void deviceThatCannotBeOpened();
    void pacedReceiver();

private:
    std::unique_ptr<SocatPty> m_pty;
    QTemporaryDir m_dir;
    QStringList m_walkLines;
};

void tst_SerialGeoPosition::initTestCase()
{
    // linesAsTheyCome_data() builds its rows from these lines, which works because Qt Test calls
    // initTestCase() before it.
    m_walkLines = gpsbabelNmea(Walk, m_dir.path());
    QCOMPARE(m_walkLines.size(), Walk.size());
}

void tst_SerialGeoPosition::init()
{
    // Runs before every data row too, so a terminal killed or filled by one test does not reach
    // the next. socat needs a moment before the device can be opened.
    m_pty = std::make_unique<SocatPty>();
    QTRY_VERIFY_WITH_TIMEOUT(m_pty->isReady(), WaitMs);
}

void tst_SerialGeoPosition::description_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("valid");

    QTest::newRow("port") << QStringLiteral("ttyS0") << true;
    QTest::newRow("no port") << QString() << false;
}

void tst_SerialGeoPosition::description()
{
    QFETCH(QString, port);
    QFETCH(bool, valid);

    SerialGeoPosition serial(QStringLiteral("GPS"), port, QString());
    QCOMPARE(serial.isValid(), valid);
    QCOMPARE(serial.typeName(), QStringLiteral("Serial data"));
    QCOMPARE(serial.info(), QStringLiteral("Port: ") + port);
    QCOMPARE(serial.argumentPairs(),
             (QList<QPair<QString, QString>> { { port, QStringLiteral("port") } }));
    // Only the row without a port is started; ttyS0 serves as a name and may not exist on the
    // machine.
    if (!valid)
        QVERIFY(!serial.start());
}

void tst_SerialGeoPosition::linesAsTheyCome_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<int>("point");
    QTest::addColumn<QString>("message");

    for (int i = 0; i < Walk.size(); ++i) {
        const QByteArray line = m_walkLines.at(i).toLatin1() + "\r\n";
        // Cut after 7 and 27 bytes, so the source has to join the pieces before it can read a
        // line.
        QTest::addRow("gpsbabel point %d in pieces", i)
            << QList<QByteArray> { line.left(7), line.mid(7, 20), line.mid(27) } << i << QString();
    }
    // The zero is built as a one-byte array, since a literal would end there. The message is
    // expected to stop at it: "kept".
    QTest::newRow("zero byte cuts the line")
        << QList<QByteArray> { m_walkLines.at(0).toLatin1() + "\r\n",
                               "MSG,kept" + QByteArray(1, '\0') + "dropped\n" }
        << 0 << QStringLiteral("kept");
    QTest::newRow("message") << QList<QByteArray> { "MSG,Battery low\r\n" } << -1
                             << QStringLiteral("Battery low");
    // Junk without line feeds is dropped at the cap; the next line is read.
    QTest::newRow("junk without line feeds")
        << QList<QByteArray> { QByteArray(4000, 'x'), "\n" + m_walkLines.at(1).toLatin1() + "\n" }
        << 1 << QString();
    QTest::newRow("other sentences")
        << QList<QByteArray> { "$GPGGA,100000,6030.000,N,02515.000,E,1,08,1.0,10.0,M,,,,*00\r\n",
                               m_walkLines.at(3).toLatin1() + "\n" }
        << 3 << QString();
}

void tst_SerialGeoPosition::linesAsTheyCome()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(int, point);
    QFETCH(QString, message);

    SerialGeoPosition serial(QStringLiteral("GPS"), m_pty->device(), QString());
    QSignalSpy positions(&serial, &AbstractGeoPosition::positionChanged);
    QSignalSpy fixes(&serial, &AbstractGeoPosition::gotFix);
    QVERIFY(serial.start());
    for (const QByteArray &bytes : writes) {
        QVERIFY(m_pty->write(bytes));
        // Lets the port read one piece before the next is written, though the pieces may still
        // arrive together.
        QCoreApplication::processEvents();
    }
    if (point >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), WaitMs);
        QVERIFY(isAt(serial, Walk.at(point)));
        QVERIFY(std::abs(serial.speed() - Walk.at(point).knots * MetresPerSecondPerKnot) < 1e-4);
        QCOMPARE(fixes.count(), 1);
    }
    if (!message.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(serial.lastMessage(), message, WaitMs);
    // Checked last: where a row waits for a message sent after the position, a surplus position
    // would have arrived by now.
    QCOMPARE(positions.count(), point >= 0 ? 1 : 0);
}

// The port is closed while stopped: what the receiver sent meanwhile is not replayed.
void tst_SerialGeoPosition::stoppedSourceForgetsWhatWaited()
{
    SerialGeoPosition serial(QStringLiteral("GPS"), m_pty->device(), QString());
    QSignalSpy positions(&serial, &AbstractGeoPosition::positionChanged);
    QVERIFY(serial.start());
    QVERIFY(m_pty->write(m_walkLines.at(0).toLatin1() + "\r\n"));
    // The first position has to be in before the stop, or the count of 2 at the end would not
    // hold.
    QVERIFY(positions.wait(WaitMs));
    QVERIFY(serial.stop());
    QVERIFY(serial.stop());
    const QByteArray waiting = m_walkLines.at(1).toLatin1() + "\r\n";
    for (int i = 0; i < 50; ++i)
        QVERIFY(m_pty->write(waiting));
    // socat passes them on in its own time: they must wait at the device before the start.
    QTRY_COMPARE_WITH_TIMEOUT(m_pty->deviceHolds(), 50 * waiting.size(), WaitMs);
    QVERIFY(serial.start());
    QVERIFY(m_pty->write(m_walkLines.at(2).toLatin1() + "\r\n"));
    // Reaching 2 ends the wait, and the exact count follows: the first position and the new one.
    // Had the 50 waiting lines been replayed, there would be more, or the source would stand at
    // point 1.
    QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 2, WaitMs);
    QCOMPARE(positions.count(), 2);
    QVERIFY(isAt(serial, Walk.at(2)));
}

// Through the list, as the program runs it: the row and the own position say it stopped.
void tst_SerialGeoPosition::unpluggedReceiverStopsTheSourceOnce()
{
    GeoPositions list(nullptr, QString(), nullptr);
    auto *serial = new SerialGeoPosition(QStringLiteral("GPS"), m_pty->device(), QString());
    QVERIFY(list.addGeoPosition(serial, true));
    QSignalSpy errors(&list, &GeoPositions::error);
    QSignalSpy states(&list, &GeoPositions::ownGeoPositionStateChanged);
    QVERIFY(list.enableOwnGeoPosition());
    QVERIFY(m_pty->write(m_walkLines.at(0).toLatin1() + "\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(serial->hasFix(), WaitMs);

    m_pty->kill();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, WaitMs);
    QCOMPARE(errors.first(),
             QVariantList({ QStringLiteral("GPS"),
                            m_pty->device() + QStringLiteral(" was disconnected.") }));
    QVERIFY(!serial->isRunning());
    QVERIFY(!list.ownGeoPositionEnabled());
    QCOMPARE(states.count(), 2);
    QCOMPARE(states.last().at(0).toBool(), false);
    QVERIFY(!list.enabled());
    // With the device gone, enabling again has to fail rather than report a running source.
    QVERIFY(!list.enableOwnGeoPosition());
}

void tst_SerialGeoPosition::deviceThatCannotBeOpened_data()
{
    QTest::addColumn<bool>("busy");

    QTest::newRow("missing") << false;
    QTest::newRow("busy") << true;
}

void tst_SerialGeoPosition::deviceThatCannotBeOpened()
{
    QFETCH(bool, busy);

    // A QSerialPort takes the device for itself while open, so a second open fails. This one lives
    // to the end of the test and holds the device throughout; in the "missing" row it stays
    // closed.
    QSerialPort other(m_pty->device());
    if (busy)
        QVERIFY(other.open(QIODevice::ReadWrite));
    const QString device = busy ? m_pty->device() : m_dir.filePath(QStringLiteral("nothing"));
    SerialGeoPosition serial(QStringLiteral("GPS"), device, QString());
    QSignalSpy errors(&serial, &AbstractGeoPosition::error);
    QVERIFY(!serial.start());
    QVERIFY(!serial.isRunning());
    QCOMPARE(errors.count(), 1);
    QVERIFY(serial.errorString().contains(device));
}

// A receiver paced by gpsfake's machinery, one sentence at a time.
void tst_SerialGeoPosition::pacedReceiver()
{
    const QString log = m_dir.filePath(QStringLiteral("walk.log"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_walkLines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    // Closed before the script starts, so that all lines have left the buffer.
    file.close();
    QProcess receiver;
    receiver.start(QStringLiteral("/usr/bin/python3"),
                   { QStringLiteral(ZORVI_TEST_DIR "/fakegps.py"), log, QStringLiteral("0.2") });
    // The script prints the name of its device as its first line; nothing can be opened before
    // that is read.
    QTRY_VERIFY_WITH_TIMEOUT(receiver.canReadLine(), WaitMs);
    const QString device = QString::fromLocal8Bit(receiver.readLine()).trimmed();

    SerialGeoPosition serial(QStringLiteral("GPS"), device, QString());
    QList<int> seen;
    connect(&serial, &AbstractGeoPosition::positionChanged, this, [&] {
        for (int i = 0; i < Walk.size(); ++i) {
            // Keeps each point once and ignores the order, so a repeated line does not count
            // twice.
            if (isAt(serial, Walk.at(i)) && !seen.contains(i))
                seen.append(i);
        }
    });
    QVERIFY(serial.start());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), Walk.size(), WaitMs);
    receiver.kill();
    receiver.waitForFinished();
}

QTEST_GUILESS_MAIN(tst_SerialGeoPosition)
#include "tst_serialgeoposition.moc"
