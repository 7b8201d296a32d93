#ifndef TESTHOME_H
#define TESTHOME_H

#include "tests/common/wmstestserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A temporary home folder for starting the application: the documents folder "MyDocs" with the
// settings folder in it, settings for the MapServer WMS fixture, and runs of the probe program
// (tests/app/zorviprobe.cpp) with this home.

// The map of the good settings: raster_3067 of the fixture, centred on its middle
// (E 400000, N 6700000) at 50 m a pixel.
inline const QString TestServerName = QStringLiteral("test");
inline const QString TestMapName = QStringLiteral("Test map");
inline const QString TestLayerName = QStringLiteral("raster_3067");
constexpr double TestLatitude = 60.4238988;
constexpr double TestLongitude = 25.1837288;
inline const QString TestScale = QStringLiteral("70.7106781187");
constexpr int ProbeTimeoutMs = 180000;

struct ProbeResult
{
    int exitCode = -1;
    QString output;
    QString errors;
};

// A home folder with the documents folder "MyDocs" and the settings folder in it.
class TestHome
{
public:
    TestHome() { QDir(m_dir.path()).mkpath(QStringLiteral("MyDocs/.zorvi")); }

    QString path() const { return m_dir.path(); }
    QString settingsFile(const QString &name) const
    {
        return m_dir.filePath(QStringLiteral("MyDocs/.zorvi/") + name);
    }

    void write(const QString &name, const QByteArray &content) const
    {
        QFile file(settingsFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // The fixture's server with raster_3067 (or a server at another URL with that layer), one
    // map over it, and a start on that map.
    void writeGoodSettings(bool useWms, const QUrl &serverUrl = wmsTestServerUrl()) const
    {
        write(QStringLiteral("wms_settings.ini"), serverGroup(TestServerName, serverUrl));
        write(QStringLiteral("map_settings.ini"),
              "[Test%20map]\ntype=baseMap\nepsg=3067\nlayer\\size=1\n"
              "layer\\1\\name=raster_3067\nlayer\\1\\wms=test\n"
              "layer\\1\\scales=35.3553390593, 70.7106781187, 141.4213562373\n");
        write(QStringLiteral("settings.ini"),
              "[General]\nlatitude=" + QByteArray::number(TestLatitude, 'f', 7)
                  + "\nlongitude=" + QByteArray::number(TestLongitude, 'f', 7)
                  + "\nbaseMap=Test map\nlayer=raster_3067\nscale=" + TestScale.toUtf8()
                  + "\nuseWms=" + (useWms ? "true" : "false") + "\n");
    }

    // Another server with raster_3067 in "wms_settings.ini"; keys are lines of its group.
    void addServer(const QString &name, const QUrl &url, const QByteArray &keys) const
    {
        write(QStringLiteral("wms_settings.ini"),
              content(QStringLiteral("wms_settings.ini")) + serverGroup(name, url, keys));
    }

    QByteArray content(const QString &name) const
    {
        QFile file(settingsFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Name, size, modification time and content digest of every file of the settings folder.
    QStringList snapshot() const
    {
        QStringList entries;
        const QDir folder(settingsFile(QString()));
        for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            entries
                << info.fileName() + QLatin1Char(' ') + QString::number(info.size())
                    + QLatin1Char(' ') + info.lastModified().toString(Qt::ISODateWithMs)
                    + QLatin1Char(' ')
                    + QString::fromLatin1(
                        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        }
        return entries;
    }

    // Runs the probe with this home with the software Quick backend: offscreen, or on an X
    // display of the given size without a window manager (Xvfb through xvfb-run).
    ProbeResult run(const QStringList &arguments = QStringList(),
                    const QSize &display = QSize()) const
    {
        const std::unique_ptr<QProcess> probe = start(arguments, display);
        if (!probe->waitForFinished(ProbeTimeoutMs)) {
            probe->kill();
            probe->waitForFinished();
        }
        return resultOf(*probe);
    }

    // Starts the probe as run does, for a test that serves it meanwhile; deleting the process
    // kills the probe.
    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    const QSize &display = QSize()) const
    {
        auto probe = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           display.isValid() ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        probe->setProcessEnvironment(environment);
        if (display.isValid()) {
            const QString screen
                = QStringLiteral("-screen 0 %1x%2x24").arg(display.width()).arg(display.height());
            // A free display from a random start, so that runs in parallel rarely race for one.
            const QString firstDisplay
                = QString::number(100 + QRandomGenerator::global()->bounded(20000));
            probe->start(QStringLiteral("xvfb-run"),
                         QStringList { QStringLiteral("-a"), QStringLiteral("-n"), firstDisplay,
                                       QStringLiteral("-s"), screen, QStringLiteral(ZORVI_PROBE) }
                             + arguments);
        } else {
            probe->start(QStringLiteral(ZORVI_PROBE), arguments);
        }
        return probe;
    }

    // What a finished probe left; a probe still running or killed has exit code -1.
    static ProbeResult resultOf(QProcess &probe)
    {
        ProbeResult result;
        result.exitCode
            = probe.state() == QProcess::NotRunning && probe.exitStatus() == QProcess::NormalExit
            ? probe.exitCode()
            : -1;
        result.output = QString::fromUtf8(probe.readAllStandardOutput());
        result.errors = QString::fromUtf8(probe.readAllStandardError());
        return result;
    }

    QVariant setting(const QString &key) const
    {
        return QSettings(settingsFile(QStringLiteral("settings.ini")), QSettings::IniFormat)
            .value(key);
    }

private:
    static QByteArray serverGroup(const QString &name, const QUrl &url,
                                  const QByteArray &keys = QByteArray())
    {
        return "[" + name.toUtf8() + "]\nurl=" + url.toString().toUtf8() + "\n" + keys
            + "version=1.1.1\nlayer\\size=1\nlayer\\1\\name=raster_3067\n"
              "layer\\1\\title=Raster\nlayer\\1\\epsg=3067\n"
              "layer\\1\\scaleHintMin="
            + QByteArray::number(wmsTestScaleHint(WmsTestMinScaleDenominator), 'f', 10)
            + "\nlayer\\1\\scaleHintMax="
            + QByteArray::number(wmsTestScaleHint(WmsTestMaxScaleDenominator), 'f', 10)
            + "\nlayer\\1\\imageFormat=image/png\nlayer\\1\\minx=350000\n"
              "layer\\1\\miny=6650000\nlayer\\1\\maxx=450000\nlayer\\1\\maxy=6750000\n";
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
};

#endif // TESTHOME_H
