#ifndef LANDMARKFILEREADER_H
#define LANDMARKFILEREADER_H

#include "poi/landmark.h"
#include "poi/landmarkjob.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class BoundedReadDevice;
class QXmlStreamReader;

// Reads a landmark file as a stream and hands its landmarks on in batches as they are checked,
// so that a file of any length takes little memory; a failure comes after batches were handed
// on, which the receiver then drops (all or nothing). The format comes from the content, not
// the name: a zip archive is KMZ, else the root element tells GPX (waypoints), KML (placemarks
// with a point, in folders at any depth) or LMX. Only regular files are read (a pipe or a
// device could hold the reading for ever), at most MaxFileBytes of them, or of a KMZ's
// document. A failure names the file, the line and the reason.
class LandmarkFileReader
{
public:
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;
    static constexpr int BatchSize = 1000;

    // True when the batch was taken; false with the reason.
    using Sink = std::function<bool(const QList<Landmark> &batch, QString *error)>;

    // The flag, set from another thread, ends the reading soon with a failure.
    explicit LandmarkFileReader(const std::atomic<bool> *cancelled = nullptr);

    bool read(const QString &path, const Sink &sink);
    // Landmarks handed on by the last read.
    int count() const { return m_count; }
    LandmarkFileFormat format() const { return m_format; }
    QString errorString() const { return m_error; }

private:
    bool readFile(int fd, const QString &path);
    bool readKmz(int fd, const QString &path);
    bool parseXml(BoundedReadDevice *device, const QString &name);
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
    void keep(QXmlStreamReader &xml, const Landmark &landmark);
    bool handOn();
    bool cancelled() const;
    bool fail(const QString &error);

    const std::atomic<bool> *m_cancelled = nullptr;
    Sink m_sink;
    QList<Landmark> m_batch;
    int m_count = 0;
    QString m_sinkError;
    LandmarkFileFormat m_format = LandmarkFileFormat::Gpx;
    QString m_error;
};

#endif // LANDMARKFILEREADER_H
