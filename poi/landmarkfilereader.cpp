#include "poi/landmarkfilereader.h"

#include "poi/kmzarchive.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cmath>

namespace {

QString elementText(QXmlStreamReader &xml)
{
    return xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

// The value, or a reason for the reader's error.
bool degrees(const QString &text, const char *what, double limit, double *value, QString *reason)
{
    if (text.isEmpty()) {
        *reason = QStringLiteral("missing %1").arg(QLatin1String(what));
        return false;
    }
    bool ok = false;
    *value = text.toDouble(&ok);
    if (!ok || !std::isfinite(*value)) {
        *reason = QStringLiteral("%1 \"%2\" is not a number").arg(QLatin1String(what), text);
        return false;
    }
    if (std::abs(*value) > limit) {
        *reason = QStringLiteral("%1 %2 is out of range").arg(QLatin1String(what), text);
        return false;
    }
    return true;
}

} // namespace

LandmarkFileReader::LandmarkFileReader(const std::atomic<bool> *cancelled)
    : m_cancelled(cancelled)
{ }

bool LandmarkFileReader::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (file.size() > MaxFileBytes)
        return fail(QStringLiteral("%1: larger than %2 MiB").arg(path).arg(MaxFileBytes >> 20));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return parse(content, path);
}

bool LandmarkFileReader::parse(const QByteArray &content, const QString &name)
{
    m_landmarks.clear();
    if (!KmzArchive::isZip(content))
        return parseXml(content, name);
    KmzArchive archive;
    if (!archive.read(content))
        return fail(QStringLiteral("%1: %2").arg(name, archive.errorString()));
    if (!parseXml(archive.kml(), name + QLatin1Char('/') + archive.entryName()))
        return false;
    if (m_format != LandmarkFileFormat::Kml)
        return fail(QStringLiteral("%1: %2 is not a KML document").arg(name, archive.entryName()));
    m_format = LandmarkFileFormat::Kmz;
    return true;
}

bool LandmarkFileReader::parseXml(const QByteArray &content, const QString &name)
{
    QXmlStreamReader xml(content);
    if (xml.readNextStartElement()) {
        const QStringRef root = xml.name();
        if (root == QLatin1String("gpx")) {
            m_format = LandmarkFileFormat::Gpx;
            readGpx(xml);
        } else if (root == QLatin1String("kml")) {
            m_format = LandmarkFileFormat::Kml;
            readKml(xml);
        } else if (root == QLatin1String("lmx")) {
            m_format = LandmarkFileFormat::Lmx;
            readLmx(xml);
        } else {
            xml.raiseError(QStringLiteral("not a GPX, KML or LMX file (root element \"%1\")")
                               .arg(root.toString()));
        }
    }
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (!xml.hasError() && m_landmarks.isEmpty())
        xml.raiseError(QStringLiteral("no landmarks in the file"));
    if (xml.hasError()) {
        m_landmarks.clear();
        return fail(
            QStringLiteral("%1:%2: %3").arg(name).arg(xml.lineNumber()).arg(xml.errorString()));
    }
    m_error.clear();
    return true;
}

void LandmarkFileReader::readGpx(QXmlStreamReader &xml)
{
    while (xml.readNextStartElement() && !cancelled()) {
        if (xml.name() == QLatin1String("wpt"))
            readGpxWaypoint(xml);
        else
            xml.skipCurrentElement();
    }
    if (cancelled())
        xml.raiseError(QStringLiteral("cancelled"));
}

void LandmarkFileReader::readGpxWaypoint(QXmlStreamReader &xml)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    const QString latitude = attributes.value(QLatin1String("lat")).toString().trimmed();
    const QString longitude = attributes.value(QLatin1String("lon")).toString().trimmed();
    Landmark landmark;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("name"))
            landmark.name = elementText(xml);
        else if (xml.name() == QLatin1String("desc"))
            landmark.description = elementText(xml);
        else
            xml.skipCurrentElement();
    }
    take(xml, landmark, latitude, longitude);
}

void LandmarkFileReader::readKml(QXmlStreamReader &xml)
{
    while (!xml.atEnd() && !xml.hasError() && !cancelled()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name() == QLatin1String("Placemark"))
            readKmlPlacemark(xml);
    }
    if (cancelled())
        xml.raiseError(QStringLiteral("cancelled"));
}

// Placemarks without a point (paths, areas) are no landmarks.
void LandmarkFileReader::readKmlPlacemark(QXmlStreamReader &xml)
{
    Landmark landmark;
    bool hasPoint = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("name"))
            landmark.name = elementText(xml);
        else if (xml.name() == QLatin1String("description"))
            landmark.description = elementText(xml);
        else if (xml.name() == QLatin1String("Point"))
            readKmlPoint(xml, &landmark, &hasPoint);
        else
            xml.skipCurrentElement();
    }
    if (hasPoint && !xml.hasError())
        m_landmarks.append(landmark);
}

// "longitude,latitude[,altitude]".
void LandmarkFileReader::readKmlPoint(QXmlStreamReader &xml, Landmark *landmark, bool *hasPoint)
{
    QString text;
    bool found = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("coordinates")) {
            text = elementText(xml);
            found = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        return;
    const QStringList fields
        = text.section(QRegExp(QStringLiteral("\\s+")), 0, 0, QString::SectionSkipEmpty)
              .split(QLatin1Char(','));
    QString reason;
    double latitude = 0;
    double longitude = 0;
    if (!found || fields.size() < 2)
        reason = QStringLiteral("missing coordinates");
    if (reason.isEmpty() && degrees(fields.at(1).trimmed(), "latitude", 90, &latitude, &reason)
        && degrees(fields.at(0).trimmed(), "longitude", 180, &longitude, &reason)) {
        landmark->coordinate = QGeoCoordinate(latitude, longitude);
        *hasPoint = true;
        return;
    }
    xml.raiseError(reason);
}

void LandmarkFileReader::readLmx(QXmlStreamReader &xml)
{
    while (!xml.atEnd() && !xml.hasError() && !cancelled()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name() == QLatin1String("landmark"))
            readLmxLandmark(xml);
    }
    if (cancelled())
        xml.raiseError(QStringLiteral("cancelled"));
}

void LandmarkFileReader::readLmxLandmark(QXmlStreamReader &xml)
{
    Landmark landmark;
    QString latitude;
    QString longitude;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("name"))
            landmark.name = elementText(xml);
        else if (xml.name() == QLatin1String("description"))
            landmark.description = elementText(xml);
        else if (xml.name() == QLatin1String("coordinates"))
            readLmxCoordinates(xml, &latitude, &longitude);
        else
            xml.skipCurrentElement();
    }
    take(xml, landmark, latitude, longitude);
}

void LandmarkFileReader::readLmxCoordinates(QXmlStreamReader &xml, QString *latitude,
                                            QString *longitude)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("latitude"))
            *latitude = elementText(xml);
        else if (xml.name() == QLatin1String("longitude"))
            *longitude = elementText(xml);
        else
            xml.skipCurrentElement();
    }
}

void LandmarkFileReader::take(QXmlStreamReader &xml, Landmark landmark, const QString &latitude,
                              const QString &longitude)
{
    if (xml.hasError())
        return;
    QString reason;
    double lat = 0;
    double lon = 0;
    if (!degrees(latitude, "latitude", 90, &lat, &reason)
        || !degrees(longitude, "longitude", 180, &lon, &reason)) {
        xml.raiseError(reason);
        return;
    }
    landmark.coordinate = QGeoCoordinate(lat, lon);
    m_landmarks.append(landmark);
}

bool LandmarkFileReader::cancelled() const
{
    return m_cancelled && m_cancelled->load(std::memory_order_relaxed);
}

bool LandmarkFileReader::fail(const QString &error)
{
    m_error = error;
    m_landmarks.clear();
    return false;
}
