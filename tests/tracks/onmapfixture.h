#ifndef ONMAPFIXTURE_H
#define ONMAPFIXTURE_H

// What the end-to-end track tests share: the settings of a start on the MapServer fixture's
// rasters, and a walk over them.

#include "geo/geocoordinate.h"
#include "tests/common/programfixture.h"
#include "tests/common/wmstestserver.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>

#include <algorithm>

namespace onmap {

using namespace program;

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

// Runs the test in the program started at centre on the 3067 raster.
template<typename Test> int runOnTheRasters(int argc, char *argv[], const GeoCoordinate &centre)
{
    return runInTheProgram<Test>(
        argc, argv, [&centre](const QString &folder) { return writeSettings(folder, centre); });
}

// <name>.gpx made by the test, <name>.nmea by gpsbabel from it, as a user would make a log: the
// points a second apart. Minutes keep three decimals there: the replayed points lie within 2 m
// of the given ones. The log's path, or nothing when gpsbabel failed.
inline QString writeNmeaLog(const QString &folder, const QString &name,
                            const QList<GeoCoordinate> &points)
{
    QString gpx = QStringLiteral("<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" creator=\"test\" "
                                 "xmlns=\"http://www.topografix.com/GPX/1/0\"><trk><trkseg>\n");
    QDateTime time(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    for (const GeoCoordinate &point : points) {
        gpx += QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"><time>%3</time><fix>3d</fix>"
                              "<sat>8</sat></trkpt>\n")
                   .arg(point.latitude(), 0, 'f', 9)
                   .arg(point.longitude(), 0, 'f', 9)
                   .arg(time.toString(Qt::ISODate));
        time = time.addSecs(1);
    }
    gpx += QStringLiteral("</trkseg></trk></gpx>\n");
    const QDir dir(folder);
    if (!writeFile(dir.filePath(name + QStringLiteral(".gpx")), gpx.toUtf8()))
        return QString();
    QProcess gpsbabel;
    gpsbabel.setWorkingDirectory(folder);
    gpsbabel.start(QStringLiteral("gpsbabel"),
                   { QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("gpx"),
                     QStringLiteral("-f"), name + QStringLiteral(".gpx"), QStringLiteral("-o"),
                     QStringLiteral("nmea"), QStringLiteral("-F"),
                     name + QStringLiteral(".nmea") });
    if (!gpsbabel.waitForFinished(60000) || gpsbabel.exitCode() != 0)
        return QString();
    return dir.filePath(name + QStringLiteral(".nmea"));
}

} // namespace onmap

#endif // ONMAPFIXTURE_H
