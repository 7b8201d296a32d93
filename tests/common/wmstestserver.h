#ifndef WMSTESTSERVER_H
#define WMSTESTSERVER_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cmath>

// What the MapServer WMS test server of tests/wmsserver serves. A test registered with
// zorvi_use_wms_server() in CMake finds the running server through wmsTestServerUrl(). The
// tables below repeat those of tests/wmsserver/wmsserver.py; wmsserver/smoke checks the live
// server against them. Link Qt5::Gui for QRgb.

// The URL in the file named by the environment variable, or an empty QUrl.
inline QUrl wmsServerUrlFrom(const char *urlFileVariable)
{
    const QString path = qEnvironmentVariable(urlFileVariable);
    if (path.isEmpty())
        return QUrl();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QUrl();
    const QUrl url(QString::fromUtf8(file.readLine()).trimmed(), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// The service URL (http://127.0.0.1:PORT/wms, no query part), or an empty QUrl when the test
// runs without the server (not registered with zorvi_use_wms_server, or the server is down).
inline QUrl wmsTestServerUrl()
{
    return wmsServerUrlFrom("ZORVI_WMS_SERVER_URL_FILE");
}

// The GetMap paths (from "/wms?") in the test server's log, in the order served, of the layer's
// tiles of the given width in metres; { "no log" } without the log.
inline QStringList wmsTestServerGetMaps(const QString &layer, double tileWidth)
{
    QFile log(QFileInfo(qEnvironmentVariable("ZORVI_WMS_SERVER_URL_FILE"))
                  .dir()
                  .filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return { QStringLiteral("no log") };
    const QRegularExpression request(
        QStringLiteral("\"GET (/wms\\?[^ ]*REQUEST=GetMap[^ ]*LAYERS=%1&[^ ]*BBOX=([-0-9.]+),"
                       "[-0-9.]+,([-0-9.]+),[^ ]*) HTTP")
            .arg(layer));
    QStringList paths;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QRegularExpressionMatch match = request.match(QString::fromLatin1(line));
        if (match.hasMatch()
            && std::abs(match.captured(3).toDouble() - match.captured(2).toDouble() - tileWidth)
                < 1e-3)
            paths.append(match.captured(1));
    }
    return paths;
}

// The demo map's server (wmsserver.py --demo) for a test registered with
// zorvi_use_wms_demo_server(): one layer "demo" made of five, in EPSG 3067, 3006, 32635 and
// 900913. Empty without it.
inline QUrl wmsDemoServerUrl()
{
    return wmsServerUrlFrom("ZORVI_WMS_DEMO_URL_FILE");
}

// A raster layer that covers its bounds with one opaque colour. Bounds are in the grid's own
// easting/northing in metres (100 km squares on 10 km corners, printed exactly by MapServer).
struct WmsTestRaster
{
    int epsg;
    QString layerName;
    double minx, miny, maxx, maxy;
    QRgb colour;
};

// One raster layer "raster_<code>" per grid the system supports, in the grid's own code.
inline QList<WmsTestRaster> wmsTestRasters()
{
    return {
        { 3006, QStringLiteral("raster_3006"), 600000, 6500000, 700000, 6600000,
          qRgb(220, 40, 40) },
        { 3045, QStringLiteral("raster_3045"), 400000, 6800000, 500000, 6900000,
          qRgb(40, 160, 60) },
        { 3067, QStringLiteral("raster_3067"), 350000, 6650000, 450000, 6750000,
          qRgb(40, 80, 220) },
        { 31467, QStringLiteral("raster_31467"), 3450000, 5500000, 3550000, 5600000,
          qRgb(230, 180, 30) },
        { 32632, QStringLiteral("raster_32632"), 450000, 5300000, 550000, 5400000,
          qRgb(150, 60, 200) },
        { 32633, QStringLiteral("raster_32633"), 350000, 5750000, 450000, 5850000,
          qRgb(30, 180, 190) },
        { 32634, QStringLiteral("raster_32634"), 450000, 6100000, 550000, 6200000,
          qRgb(200, 100, 40) },
        { 32635, QStringLiteral("raster_32635"), 500000, 7000000, 600000, 7100000,
          qRgb(120, 120, 30) },
        { 900913, QStringLiteral("raster_900913"), 2700000, 8400000, 2800000, 8500000,
          qRgb(230, 90, 160) },
    };
}

// The raster layer of one code; a default (epsg 0) entry for a code the server lacks.
inline WmsTestRaster wmsTestRaster(int epsg)
{
    for (const WmsTestRaster &raster : wmsTestRasters()) {
        if (raster.epsg == epsg)
            return raster;
    }
    return { 0, QString(), 0, 0, 0, 0, 0 };
}

// The other layers are all in EPSG:3067 and cover the bounds of raster_3067.

// Opaque WmsTestOverlayColour in the west half of its bounds, fully transparent in the east half.
// With TRANSPARENT=true the reply is an RGBA PNG, transparent in the east half and outside the
// bounds; without it those parts are white.
inline const QString WmsTestOverlayLayer = QStringLiteral("overlay");
constexpr QRgb WmsTestOverlayColour = qRgb(255, 0, 255);
// A raster in WmsTestNoScaleHintColour without ScaleHint / Min-MaxScaleDenominator.
inline const QString WmsTestNoScaleHintLayer = QStringLiteral("no_scalehint");
constexpr QRgb WmsTestNoScaleHintColour = qRgb(90, 90, 90);
// A named group of two leaf rasters; LAYERS=group draws group_b over group_a.
inline const QString WmsTestGroupLayer = QStringLiteral("group");
inline const QString WmsTestGroupLayerA = QStringLiteral("group_a");
inline const QString WmsTestGroupLayerB = QStringLiteral("group_b");
constexpr QRgb WmsTestGroupAColour = qRgb(0, 100, 0);
constexpr QRgb WmsTestGroupBColour = qRgb(100, 0, 0);
// Two 4-pixel road lines in WmsTestRoadColour crossing at the centre of the bounds, one CLASS
// with one STYLE: the capabilities give the layer a Style whose Name is "default".
inline const QString WmsTestClassedLayer = QStringLiteral("roads");
constexpr QRgb WmsTestRoadColour = qRgb(0, 0, 0);

// Scale denominators of every layer but no_scalehint and roads. MapServer counts 72 pixels to
// the inch and 39.3701 inches to the metre: a request's denominator is its pixel width in metres
// times 72 * 39.3701, and a layer outside its range comes back blank (white, or transparent with
// TRANSPARENT=true) rather than as an error. For 256-pixel tiles the rasters draw at tile widths
// above 90.3 m up to 180.6 km, the roads above 45.2 m up to 135.5 km.
constexpr double WmsTestMinScaleDenominator = 1000.0;
constexpr double WmsTestMaxScaleDenominator = 2000000.0;
constexpr double WmsTestRoadsMinScaleDenominator = 500.0;
constexpr double WmsTestRoadsMaxScaleDenominator = 1500000.0;

// The ScaleHint (pixel diagonal in metres) that MapServer writes in 1.1.1 for a denominator:
// 1000 gives 0.498902848429637, 2000000 gives 997.805696859274. WMS 1.3.0 writes the
// denominators themselves (MinScaleDenominator 1000, MaxScaleDenominator 2e+06).
inline double wmsTestScaleHint(double denominator)
{
    return denominator / (72.0 * 39.3701) * std::sqrt(2.0);
}

#endif // WMSTESTSERVER_H
