#ifndef ONMAPFIXTURE_H
#define ONMAPFIXTURE_H

// What the end-to-end tests in the program share: the settings of a start on the MapServer
// fixture's rasters, a walk over them, and the ways into the running program's window.

#include "app/zorvi.h"
#include "geo/geocoordinate.h"
#include "tests/common/wmstestserver.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace onmap {

// Inside the 3067 and the 900913 rasters.
const GeoCoordinate WalkStart(60.25, 24.75);
constexpr int WalkPoints = 20;
constexpr int WaitMs = 120000;

inline QByteArray layerEntry(int index, const WmsTestRaster &raster)
{
    const QByteArray prefix = "layer\\" + QByteArray::number(index) + "\\";
    return prefix + "name=" + raster.layerName.toUtf8() + "\n" + prefix + "title=Raster\n" + prefix
        + "epsg=" + QByteArray::number(raster.epsg) + "\n" + prefix + "scaleHintMin="
        + QByteArray::number(wmsTestScaleHint(WmsTestMinScaleDenominator), 'f', 10) + "\n" + prefix
        + "scaleHintMax="
        + QByteArray::number(wmsTestScaleHint(WmsTestMaxScaleDenominator), 'f', 10) + "\n" + prefix
        + "imageFormat=image/png\n" + prefix + "minx=" + QByteArray::number(raster.minx, 'f', 0)
        + "\n" + prefix + "miny=" + QByteArray::number(raster.miny, 'f', 0) + "\n" + prefix
        + "maxx=" + QByteArray::number(raster.maxx, 'f', 0) + "\n" + prefix
        + "maxy=" + QByteArray::number(raster.maxy, 'f', 0) + "\n";
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// The settings of a start at centre on the 3067 raster's "Test map", with a "Mercator map" on
// the 900913 raster.
inline bool writeSettings(const QString &folder, const GeoCoordinate &centre)
{
    const QByteArray scales = "35.3553390593, 70.7106781187, 141.4213562373\n";
    return writeFile(folder + QStringLiteral("/wms_settings.ini"),
                     "[test]\nurl=" + wmsTestServerUrl().toString().toUtf8()
                         + "\nversion=1.1.1\nlayer\\size=2\n" + layerEntry(1, wmsTestRaster(3067))
                         + layerEntry(2, wmsTestRaster(900913)))
        && writeFile(folder + QStringLiteral("/map_settings.ini"),
                     "[Test%20map]\ntype=baseMap\nepsg=3067\nlayer\\size=1\n"
                     "layer\\1\\name=raster_3067\nlayer\\1\\wms=test\nlayer\\1\\scales="
                         + scales
                         + "[Mercator%20map]\ntype=baseMap\nepsg=900913\nlayer\\size=1\n"
                           "layer\\1\\name=raster_900913\nlayer\\1\\wms=test\nlayer\\1\\scales="
                         + scales)
        && writeFile(folder + QStringLiteral("/settings.ini"),
                     "[General]\nlatitude=" + QByteArray::number(centre.latitude(), 'f', 7)
                         + "\nlongitude=" + QByteArray::number(centre.longitude(), 'f', 7)
                         + "\nbaseMap=Test map\nlayer=raster_3067\nscale=70.7106781187\n"
                           "useWms=true\n");
}

// A walk of 150 m steps to the north-east, then east.
inline QList<GeoCoordinate> walk()
{
    QList<GeoCoordinate> points;
    for (int i = 0; i < WalkPoints; ++i) {
        const int east = i < 12 ? i : 11 + 2 * (i - 11);
        points << GeoCoordinate(WalkStart.latitude() + std::min(i, 11) * 0.001,
                                WalkStart.longitude() + east * 0.0018);
    }
    return points;
}

inline QQuickView *applicationView()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            return view;
    }
    return nullptr;
}

template<typename T> T *contextObject(const char *name)
{
    return qobject_cast<T *>(
        applicationView()->rootContext()->contextProperty(QLatin1String(name)).value<QObject *>());
}

inline QObject *rootChild(const char *name)
{
    return applicationView()->rootObject()->findChild<QObject *>(QLatin1String(name));
}

inline QString noticeText()
{
    return rootChild("notice")->property("fullText").toString();
}

// Runs the test in the program started from a fresh home whose map starts at centre; the
// number of failures.
template<typename Test> int runInTheProgram(int argc, char *argv[], const GeoCoordinate &centre)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("MyDocs/.zorvi"));
    if (!writeSettings(home.path() + QStringLiteral("/MyDocs/.zorvi"), centre))
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The machine's own position plugins stay out, as QtTest would keep them.
    qputenv("QT_QTESTLIB_RUNNING", "1");
    Zorvi app(argc, argv);
    app.setup();
    Test test;
    const int failures = QTest::qExec(&test, argc, argv);
    // Ends through the program's own quit road, which frees what the set-up made.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return failures;
}

} // namespace onmap

#endif // ONMAPFIXTURE_H
