#ifndef LANDMARKFILEREADER_H
#define LANDMARKFILEREADER_H

#include "poi/landmark.h"
#include "poi/landmarkjob.h"

#include <QList>
#include <QString>

#include <atomic>

class QXmlStreamReader;

// Reads a landmark file whole and checks every landmark before any is taken. The format comes
// from the content, not the name: a zip archive is KMZ, else the root element tells GPX
// (waypoints), KML (placemarks with a point, in folders at any depth) or LMX. A failure names
// the file, the line and the reason.
class LandmarkFileReader
{
public:
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;

    // The flag, set from another thread, ends the reading soon with a failure.
    explicit LandmarkFileReader(const std::atomic<bool> *cancelled = nullptr);

    bool read(const QString &path);
    bool parse(const QByteArray &content, const QString &name);
    QList<Landmark> landmarks() const { return m_landmarks; }
    LandmarkFileFormat format() const { return m_format; }
    QString errorString() const { return m_error; }

private:
    bool parseXml(const QByteArray &content, const QString &name);
    void readGpx(QXmlStreamReader &xml);
    void readGpxWaypoint(QXmlStreamReader &xml);
    void readKml(QXmlStreamReader &xml);
    void readKmlPlacemark(QXmlStreamReader &xml);
    void readKmlPoint(QXmlStreamReader &xml, Landmark *landmark, bool *hasPoint);
    void readLmx(QXmlStreamReader &xml);
    void readLmxLandmark(QXmlStreamReader &xml);
    void readLmxCoordinates(QXmlStreamReader &xml, QString *latitude, QString *longitude);
    void take(QXmlStreamReader &xml, Landmark landmark, const QString &latitude,
              const QString &longitude);
    bool cancelled() const;
    bool fail(const QString &error);

    const std::atomic<bool> *m_cancelled = nullptr;
    QList<Landmark> m_landmarks;
    LandmarkFileFormat m_format = LandmarkFileFormat::Gpx;
    QString m_error;
};

#endif // LANDMARKFILEREADER_H
