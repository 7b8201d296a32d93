#ifndef PROGRAMSETTINGS_H
#define PROGRAMSETTINGS_H

// Settings-file fragments that the end-to-end tests give the program, for maps of the
// MapServer fixture.

#include "geo/geocoordinate.h"
#include "geo/scales.h"
#include "tests/common/wmstestserver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace program {

// The scale of tiles of the width in metres, as the settings files write it.
inline QByteArray scaleText(double tileWidth)
{
    return QByteArray::number(scaleForTileWidth(tileWidth, 256), 'f', 10);
}

// One layer of the fixture in wms_settings.ini; bounds "minx miny maxx maxy".
inline QByteArray wmsLayerEntry(int index, const QString &name, int epsg, const QString &bounds)
{
    const QByteArray prefix = "layer\\" + QByteArray::number(index) + "\\";
    const QStringList box = bounds.split(QLatin1Char(' '));
    return prefix + "name=" + name.toUtf8() + "\n" + prefix + "title=" + name.toUtf8() + "\n"
        + prefix + "epsg=" + QByteArray::number(epsg) + "\n" + prefix + "scaleHintMin="
        + QByteArray::number(wmsTestScaleHint(WmsTestRoadsMinScaleDenominator), 'f', 10) + "\n"
        + prefix + "scaleHintMax="
        + QByteArray::number(wmsTestScaleHint(WmsTestMaxScaleDenominator), 'f', 10) + "\n" + prefix
        + "imageFormat=image/png\n" + prefix + "minx=" + box.at(0).toUtf8() + "\n" + prefix
        + "miny=" + box.at(1).toUtf8() + "\n" + prefix + "maxx=" + box.at(2).toUtf8() + "\n"
        + prefix + "maxy=" + box.at(3).toUtf8() + "\n";
}

// settings.ini of a view of "Test map" centred on the point, on the layer's tiles of the width,
// WMS on.
inline QByteArray testMapViewSettings(const GeoCoordinate &centre, const QString &layer,
                                      double tileWidth)
{
    return "[General]\nlatitude=" + QByteArray::number(centre.latitude(), 'f', 7) + "\nlongitude="
        + QByteArray::number(centre.longitude(), 'f', 7) + "\nbaseMap=Test map\nlayer="
        + layer.toUtf8() + "\nscale=" + scaleText(tileWidth) + "\nuseWms=true\n";
}

} // namespace program

#endif // PROGRAMSETTINGS_H
