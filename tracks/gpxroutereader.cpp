/*
 * Turns the track segments and routes of a GPX stream into lists of coordinates with their
 * lengths. The parser walks the XML tokens, gathers the points of one open line at a time and
 * stores the line when its element closes. The result is all or nothing: whatever was gathered is
 * dropped unless the reading succeeds. A reader can be used again, as each reading starts by
 * clearing the routes.
 */
#include "tracks/gpxroutereader.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

bool readDegrees(const QStringRef &text, double limit, double *degrees)
{
    bool ok = false;
    *degrees = text.toDouble(&ok);
    return ok && std::isfinite(*degrees) && std::abs(*degrees) <= limit;
}

// The points of a read line lie on the ellipsoid: every step measures.
double lengthOf(const QVector<GeoCoordinate> &points)
{
    double length = 0.0;
    for (int i = 1; i < points.size(); ++i)
        length += std::max(0.0, points.at(i - 1).distanceTo(points.at(i)));
    return length;
}

// The element that holds a route's points, and theirs.
struct Line
{
    QLatin1String element;
    QLatin1String point;
};

// The segment is listed, not the track around it, so a track with three segments can give three
// routes.
const Line Lines[] = { { QLatin1String("trkseg"), QLatin1String("trkpt") },
                       { QLatin1String("rte"), QLatin1String("rtept") } };

const Line *lineOf(const QStringRef &element)
{
    // By reference, since the address returned must be that of the table's entry and not of a loop
    // copy.
    for (const Line &line : Lines) {
        if (element == line.element)
            return &line;
    }
    return nullptr;
}

} // namespace

GpxRouteReader::GpxRouteReader(int maxRoutes, qint64 maxPoints)
    : m_maxRoutes(maxRoutes)
    , m_maxPoints(maxPoints)
{ }

GpxRouteReader::Status GpxRouteReader::readFile(const QString &path,
                                                const std::atomic_bool &cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_routes.clear();
        return m_status = CannotOpen;
    }
    return read(&file, cancelled);
}

GpxRouteReader::Status GpxRouteReader::read(QIODevice *device, const std::atomic_bool &cancelled)
{
    m_routes.clear();
    m_problem.clear();
    m_status = parse(device, cancelled);
    // Well-formed XML without a usable line counts as invalid too.
    if (m_status == Read && m_routes.isEmpty())
        m_status = refuse(QStringLiteral("has no track segment or route with two points"));
    if (m_status != Read)
        m_routes.clear();
    return m_status;
}

GpxRouteReader::Status GpxRouteReader::refuse(const QString &problem)
{
    m_problem = problem;
    return Invalid;
}

GpxRouteReader::Status GpxRouteReader::parse(QIODevice *device, const std::atomic_bool &cancelled)
{
    QXmlStreamReader xml(device);
    QVector<GeoCoordinate> points;
    // The line being read: a track segment or a route.
    const Line *line = nullptr;
    qint64 pointCount = 0;
    // Reaching the route limit is no error: reading stops there and the rest of the file is not
    // looked at.
    while (m_routes.size() < m_maxRoutes && !xml.atEnd()) {
        if (cancelled.load(std::memory_order_relaxed))
            return Cancelled;
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (const Line *started = lineOf(xml.name())) {
                points.clear();
                line = started;
            } else if (line && xml.name() == line->point) {
                // Counts the whole file's points, unusable ones included, so that the limit bounds
                // the work. With a limit of 5 the sixth is refused.
                if (++pointCount > m_maxPoints)
                    return refuse(QStringLiteral("has more than %1 points").arg(m_maxPoints));
                GeoCoordinate point;
                if (readPoint(xml.attributes(), &point))
                    points.append(point);
            }
            break;
        case QXmlStreamReader::EndElement:
            if (line && xml.name() == line->element) {
                finishSegment(points);
                line = nullptr;
            }
            break;
        default:
            break;
        }
    }
    // atEnd is also true after an error, so a broken or cut-off file leaves the loop and is caught
    // here.
    if (xml.hasError()) {
        return refuse(QStringLiteral("is not a GPX file: %1 (line %2)")
                          .arg(xml.errorString())
                          .arg(xml.lineNumber()));
    }
    return Read;
}

void GpxRouteReader::finishSegment(QVector<GeoCoordinate> &points)
{
    // A single point makes no line and is dropped.
    if (points.size() >= 2) {
        points.squeeze();
        m_routes.append({ points, lengthOf(points) });
    }
    points = QVector<GeoCoordinate>();
}

bool GpxRouteReader::readPoint(const QXmlStreamAttributes &attributes, GeoCoordinate *point)
{
    double latitude = 0.0;
    double longitude = 0.0;
    // The point is written only when both values are good; the caller skips a bad point and the
    // line goes on without it.
    if (!readDegrees(attributes.value(QLatin1String("lat")), 90.0, &latitude)
        || !readDegrees(attributes.value(QLatin1String("lon")), 180.0, &longitude))
        return false;
    *point = GeoCoordinate(latitude, longitude);
    return true;
}
