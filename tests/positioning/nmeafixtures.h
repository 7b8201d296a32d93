#ifndef NMEAFIXTURES_H
#define NMEAFIXTURES_H

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// One point of a walk as the tests write it: speed in knots, so that gpsbabel's two decimals
// of knots are exact; a negative course is left out of the file.
struct WalkPoint
{
    double latitude;
    double longitude;
    double knots;
    double course;
};

constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;

// gpsbabel's RMC sentences (one per point, a second apart) for a GPX 1.0 track of the points.
inline QStringList gpsbabelNmea(const QList<WalkPoint> &points, const QString &folder)
{
    QString gpx = QStringLiteral("<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" creator=\"test\" "
                                 "xmlns=\"http://www.topografix.com/GPX/1/0\"><trk><trkseg>\n");
    QDateTime time(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    for (const WalkPoint &point : points) {
        gpx += QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"><time>%3</time>")
                   .arg(point.latitude, 0, 'f', 9)
                   .arg(point.longitude, 0, 'f', 9)
                   .arg(time.toString(Qt::ISODate));
        if (point.course >= 0)
            gpx += QStringLiteral("<course>%1</course>").arg(point.course, 0, 'f', 3);
        gpx += QStringLiteral("<speed>%1</speed><fix>3d</fix><sat>8</sat></trkpt>\n")
                   .arg(point.knots * MetresPerSecondPerKnot, 0, 'f', 9);
        time = time.addSecs(1);
    }
    gpx += QStringLiteral("</trkseg></trk></gpx>\n");
    const QString in = QDir(folder).filePath(QStringLiteral("walk.gpx"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(gpx.toUtf8()) < 0)
        return {};
    file.close();
    QProcess gpsbabel;
    gpsbabel.start(QStringLiteral("gpsbabel"),
                   { QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), in,
                     QStringLiteral("-o"), QStringLiteral("nmea,gpgga=0,gpvtg=0,gpgsa=0"),
                     QStringLiteral("-F"), QStringLiteral("-") });
    if (!gpsbabel.waitForFinished(60000) || gpsbabel.exitCode() != 0)
        return {};
    return QString::fromLatin1(gpsbabel.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Makes the platform's default position source Qt's serial NMEA source: the program sees a
// plugin folder holding only that plugin, and the plugin reads the first end of a pair of
// pseudo-terminals made by socat, whose other end the test writes.
class PtyGps
{
public:
    PtyGps()
    {
        const QString plugins = m_dir.filePath(QStringLiteral("plugins/position"));
        QDir().mkpath(plugins);
        const QString serial = QStringLiteral("/position/libqtposition_serialnmea.so");
        QFile::link(QLibraryInfo::location(QLibraryInfo::PluginsPath) + serial,
                    m_dir.filePath(QStringLiteral("plugins")) + serial);
        QCoreApplication::setLibraryPaths({ m_dir.filePath(QStringLiteral("plugins")) });
        // Qt Positioning hides its non-testable plugins, the serial one among them, from a
        // process that QtTest runs.
        qunsetenv("QT_QTESTLIB_RUNNING");
        const QString device = m_dir.filePath(QStringLiteral("gps"));
        m_feedPath = m_dir.filePath(QStringLiteral("feed"));
        m_socat.start(QStringLiteral("socat"),
                      { QStringLiteral("pty,raw,echo=0,link=") + device,
                        QStringLiteral("pty,raw,echo=0,link=") + m_feedPath });
        qputenv("QT_NMEA_SERIAL_PORT", device.toLocal8Bit());
    }

    ~PtyGps()
    {
        m_feed.close();
        m_socat.terminate();
        m_socat.waitForFinished();
    }

    // Both ends exist and the test's end is open.
    bool isReady()
    {
        if (!QFile::exists(m_dir.filePath(QStringLiteral("gps"))) || !QFile::exists(m_feedPath))
            return false;
        if (!m_feed.isOpen()) {
            m_feed.setFileName(m_feedPath);
            m_feed.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        }
        return m_feed.isOpen();
    }

    bool write(const QString &line)
    {
        return m_feed.write((line + QStringLiteral("\r\n")).toLatin1()) > 0;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_feedPath;
    QFile m_feed;
};

#endif // NMEAFIXTURES_H
