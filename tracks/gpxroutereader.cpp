#include "tracks/gpxroutereader.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cmath>

namespace {

bool readDegrees(const QStringRef &text, double limit, double *degrees)
{
    bool ok = false;
    *degrees = text.toDouble(&ok);
    return ok && std::isfinite(*degrees) && std::abs(*degrees) <= limit;
}

double lengthOf(const QVector<GeoCoordinate> &points)
{
    double length = 0.0;
    for (int i = 1; i < points.size(); ++i)
        length += points.at(i - 1).distanceTo(points.at(i));
    return length;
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
    m_status = parse(device, cancelled);
    if (m_status == Read && m_routes.isEmpty())
        m_status = Invalid;
    if (m_status != Read)
        m_routes.clear();
    return m_status;
}

GpxRouteReader::Status GpxRouteReader::parse(QIODevice *device, const std::atomic_bool &cancelled)
{
    QXmlStreamReader xml(device);
    QVector<GeoCoordinate> points;
    bool inSegment = false;
    qint64 pointCount = 0;
    while (m_routes.size() < m_maxRoutes && !xml.atEnd()) {
        if (cancelled.load(std::memory_order_relaxed))
            return Cancelled;
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (xml.name() == QLatin1String("trkseg")) {
                points.clear();
                inSegment = true;
            } else if (xml.name() == QLatin1String("trkpt") && inSegment) {
                if (++pointCount > m_maxPoints)
                    return Invalid;
                GeoCoordinate point;
                if (readPoint(xml.attributes(), &point))
                    points.append(point);
            }
            break;
        case QXmlStreamReader::EndElement:
            if (xml.name() == QLatin1String("trkseg") && inSegment) {
                finishSegment(points);
                inSegment = false;
            }
            break;
        default:
            break;
        }
    }
    return xml.hasError() ? Invalid : Read;
}

void GpxRouteReader::finishSegment(QVector<GeoCoordinate> &points)
{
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
    if (!readDegrees(attributes.value(QLatin1String("lat")), 90.0, &latitude)
        || !readDegrees(attributes.value(QLatin1String("lon")), 180.0, &longitude))
        return false;
    *point = GeoCoordinate(latitude, longitude);
    return true;
}
