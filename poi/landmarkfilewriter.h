#ifndef LANDMARKFILEWRITER_H
#define LANDMARKFILEWRITER_H

#include "poi/landmark.h"
#include "poi/landmarkjob.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Landmarks as a file: GPX 1.1 waypoints, KML 2.2 placemarks, KML zipped as KMZ, or LMX.
class LandmarkFileWriter
{
public:
    // "Gpx", "Kml", "Kmz" or "Lmx", exactly; false for any other text.
    static bool formatFromName(const QString &name, LandmarkFileFormat *format);
    // "gpx", "kml", "kmz" or "lmx".
    static QString extension(LandmarkFileFormat format);

    static bool write(const QList<Landmark> &landmarks, LandmarkFileFormat format,
                      QByteArray *content, QString *error);

private:
    static QByteArray gpx(const QList<Landmark> &landmarks);
    static QByteArray kml(const QList<Landmark> &landmarks);
    static QByteArray lmx(const QList<Landmark> &landmarks);
};

#endif // LANDMARKFILEWRITER_H
