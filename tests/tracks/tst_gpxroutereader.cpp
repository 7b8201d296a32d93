#include "tracks/gpxroutereader.h"

#include <QBuffer>
#include <QTest>

namespace {

// count segments of size points each.
QByteArray segments(int count, int size)
{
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
};

void tst_GpxRouteReader::capsPointsAndRoutes_data()
{
    QTest::addColumn<int>("maxRoutes");
    QTest::addColumn<qint64>("maxPoints");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("routes");

    // Three segments of four points.
    QTest::newRow("all points") << 10 << qint64(12) << int(GpxRouteReader::Read) << 3;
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
