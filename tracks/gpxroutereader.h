#ifndef GPXROUTEREADER_H
#define GPXROUTEREADER_H

#include "geo/geocoordinate.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <limits>

class QIODevice;
class QXmlStreamAttributes;

// Reads the track segments of a GPX file (1.0, 1.1 or without namespace) as routes: each
// "trkseg" with at least two usable "trkpt" is one route, its points and its length. Nothing
// else of the file is read, and entities are never resolved: an external one stays unread and
// an internal one that grows too big is an error. A point whose lat or lon is missing, not a
// finite number or out of range is skipped. Plain values; runs on any thread.
class GpxRouteReader
{
public:
    enum Status { NotRead, Read, CannotOpen, Invalid, Cancelled };

    struct Route
    {
        QVector<GeoCoordinate> points;
        double length = 0.0;
    };

    // More points than this in one file are refused.
    static constexpr qint64 MaxPoints = 5000000;

    // Reading stops after maxRoutes routes; a file with more than maxPoints "trkpt" in its
    // segments is refused.
    explicit GpxRouteReader(int maxRoutes = std::numeric_limits<int>::max(),
                            qint64 maxPoints = MaxPoints);

    // Reads the local file; Read when it holds at least one route and parses up to the last
    // route taken. cancelled is polled as it reads.
    Status readFile(const QString &path, const std::atomic_bool &cancelled);
    Status read(QIODevice *device, const std::atomic_bool &cancelled);

    Status status() const { return m_status; }
    // The routes of a file read, in file order; none after a failure.
    const QVector<Route> &routes() const { return m_routes; }

private:
    Status parse(QIODevice *device, const std::atomic_bool &cancelled);
    void finishSegment(QVector<GeoCoordinate> &points);
    static bool readPoint(const QXmlStreamAttributes &attributes, GeoCoordinate *point);

    int m_maxRoutes;
    qint64 m_maxPoints;
    Status m_status = NotRead;
    QVector<Route> m_routes;
};

#endif // GPXROUTEREADER_H
