/*
 * Feeds small GPX texts from memory to a GpxRouteReader and checks the status it returns, the
 * routes it keeps and their lengths. The cap rows run the same twelve points through different
 * constructor limits, and the cancel flag is fixed before reading starts. Nearly antipodal lengths
 * are compared with those of GeodSolve, run as a child process, so that program must be installed
 * where the test can find it.
 */
#include "tracks/gpxroutereader.h"

#include <QBuffer>
#include <QProcess>
#include <QTest>

#include <cmath>

namespace {

// count segments of size points each.
QByteArray segments(int count, int size)
{
    // A step is 0.001 degrees both ways, about 111 m north and 56 m east at this latitude, so near
    // 125 m. Four points give some 374 m, hence the 300 m bound in the cap test.
    QByteArray text = "<gpx><trk>";
    for (int s = 0; s < count; ++s) {
        text += "<trkseg>";
        for (int i = 0; i < size; ++i) {
            text += "<trkpt lat=\"" + QByteArray::number(60.0 + s * 0.01 + i * 0.001) + "\" lon=\""
                + QByteArray::number(24.0 + i * 0.001) + "\"/>";
        }
        text += "</trkseg>";
    }
    return text + "</trk></gpx>";
}

GpxRouteReader::Status read(GpxRouteReader &reader, QByteArray text, bool cancelled = false)
{
    // The buffer reads the by-value copy of the text, which lives until the read returns.
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    const std::atomic_bool cancel { cancelled };
    return reader.read(&buffer, cancel);
}

} // namespace

class tst_GpxRouteReader : public QObject
{
    Q_OBJECT

private slots:
    void capsPointsAndRoutes_data();
    void capsPointsAndRoutes();
    void cancelled();
    void nearlyAntipodalStepsMeasure_data();
    void nearlyAntipodalStepsMeasure();
};

void tst_GpxRouteReader::capsPointsAndRoutes_data()
{
    QTest::addColumn<int>("maxRoutes");
    QTest::addColumn<qint64>("maxPoints");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("routes");

    // Three segments of four points.
    QTest::newRow("all points") << 10 << qint64(12) << int(GpxRouteReader::Read) << 3;
    // The twelfth point passes the cap of 11, and the two segments already complete are given up
    // too.
    QTest::newRow("one point too many") << 10 << qint64(11) << int(GpxRouteReader::Invalid) << 0;
    // Reading stops after the last route taken, before the cap is reached.
    QTest::newRow("two routes") << 2 << qint64(8) << int(GpxRouteReader::Read) << 2;
}

// Too many points refuse the whole file; the route cap ends the reading early.
void tst_GpxRouteReader::capsPointsAndRoutes()
{
    QFETCH(int, maxRoutes);
    QFETCH(qint64, maxPoints);
    QFETCH(int, status);
    QFETCH(int, routes);

    GpxRouteReader reader(maxRoutes, maxPoints);
    QCOMPARE(int(read(reader, segments(3, 4))), status);
    QCOMPARE(reader.status(), GpxRouteReader::Status(status));
    QCOMPARE(reader.routes().size(), routes);
    for (const GpxRouteReader::Route &route : reader.routes()) {
        QCOMPARE(route.points.size(), 4);
        QVERIFY(route.length > 300.0);
    }
}

void tst_GpxRouteReader::cancelled()
{
    GpxRouteReader reader;
    QCOMPARE(read(reader, segments(3, 4), true), GpxRouteReader::Cancelled);
    QVERIFY(reader.routes().isEmpty());
}

QTEST_APPLESS_MAIN(tst_GpxRouteReader)
#include "tst_gpxroutereader.moc"

void tst_GpxRouteReader::nearlyAntipodalStepsMeasure_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("geodSolve");

    // The second point is the exact antipode of the first.
    QTest::newRow("trkseg") << QByteArray("<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/>"
                                          "<trkpt lat=\"-1\" lon=\"-178\"/></trkseg></trk></gpx>")
                            << QByteArray("1 2 -1 -178\n");
    QTest::newRow("rte") << QByteArray("<gpx><rte><rtept lat=\"60\" lon=\"25\"/>"
                                       "<rtept lat=\"-59.6\" lon=\"-155.2\"/>"
                                       "<rtept lat=\"-59.7\" lon=\"-155.3\"/></rte></gpx>")
                         << QByteArray("60 25 -59.6 -155.2\n-59.6 -155.2 -59.7 -155.3\n");
}

// Where Vincenty does not converge, a step is measured all the same: a route's length is the
// sum GeodSolve gives, never less for a failure.
void tst_GpxRouteReader::nearlyAntipodalStepsMeasure()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, geodSolve);

    QProcess process;
    process.start(QStringLiteral("GeodSolve"),
                  { QStringLiteral("-i"), QStringLiteral("-p"), QStringLiteral("9") });
    QVERIFY(process.waitForStarted());
    process.write(geodSolve);
    // GeodSolve reads until its input ends; with the channel left open it would not finish.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    double expected = 0.0;
    // The inverse solution prints two azimuths and then the distance, so field 2 is the length in
    // metres.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            expected += line.simplified().split(' ').value(2).toDouble();
    }
    // Half the way round the earth is about 2.0e7 m; missing output would sum to 0 and stop here.
    QVERIFY(expected > 1.9e7);

    GpxRouteReader reader;
    QCOMPARE(read(reader, text), GpxRouteReader::Read);
    QCOMPARE(reader.routes().size(), 1);
    QVERIFY2(std::abs(reader.routes().first().length - expected) < 1e-3,
             qPrintable(QString::number(reader.routes().first().length, 'f', 6)));
}
