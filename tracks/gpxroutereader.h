#ifndef GPXROUTEREADER_H
#define GPXROUTEREADER_H

#include "geo/geocoordinate.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <limits>

class QIODevice;
class QXmlStreamAttributes;

// Reads the track segments and routes of a GPX file (1.0, 1.1 or without namespace) as routes:
// each "trkseg" with at least two usable "trkpt", and each "rte" with at least two usable
// "rtept", is one route, its points and its length, in file order. Nothing else of the file is
// read, and entities are never resolved: an external one stays unread and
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
    // route taken. cancelled is polled as it reads. A file refused as Invalid says why in
    // problem().
    Status readFile(const QString &path, const std::atomic_bool &cancelled);
    Status read(QIODevice *device, const std::atomic_bool &cancelled);

    Status status() const { return m_status; }
    // The routes of a file read, in file order; none after a failure.
    const QVector<Route> &routes() const { return m_routes; }
    // Why the file was refused, to follow its name ("has no track segment or route with two
    // points"); empty unless Invalid.
    const QString &problem() const { return m_problem; }

private:
    Status parse(QIODevice *device, const std::atomic_bool &cancelled);
    Status refuse(const QString &problem);
    void finishSegment(QVector<GeoCoordinate> &points);
    static bool readPoint(const QXmlStreamAttributes &attributes, GeoCoordinate *point);

    int m_maxRoutes;
    qint64 m_maxPoints;
    Status m_status = NotRead;
    QVector<Route> m_routes;
    QString m_problem;
};

#endif // GPXROUTEREADER_H
