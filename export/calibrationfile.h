#ifndef CALIBRATIONFILE_H
#define CALIBRATIONFILE_H

#include "geo/projectedpoint.h"

#include <QByteArray>
#include <QSize>
#include <QString>

// The OziExplorer 2.2 calibration ("Map Data File") of a north-up image whose pixels are square
// cells of a metric grid: the grid's own projection (transverse Mercator with the grid's central
// meridian, scale and false easting, or Mercator for spherical Mercator) on the WGS 84 datum,
// nine calibration points and the four corners, all derived from the image's upper-left ground
// point, its pixel size and its size in whole pixels. Plain value; usable on any thread.
class CalibrationFile
{
public:
    CalibrationFile(int epsg, const ProjectedPoint &upperLeft, double unitsPerPixel,
                    const QSize &size);

    // Whether the format can declare the grid's projection.
    static bool canDescribe(int epsg);

    // A grid the format can declare, a finite positive pixel size and at least one pixel.
    bool isValid() const;
    // The whole file for the image of that name (no folder), lines ending in CR LF; empty when
    // not valid.
    QByteArray data(const QString &imageFileName) const;

private:
    // The WGS84 position of the image pixel (x, y), corners counting as pixel edges.
    bool positionOf(double x, double y, double *latitude, double *longitude) const;
    QByteArray pointLine(int number, int x, int y) const;
    QByteArray cornerLine(int number, int x, int y) const;

    int m_epsg;
    ProjectedPoint m_upperLeft;
    double m_unitsPerPixel;
    QSize m_size;
};

#endif // CALIBRATIONFILE_H
