/*
 * Turns a list of landmarks into the bytes of a GPX, KML, KMZ or LMX file in memory; putting them
 * on disk is left to the caller. write() picks the builder for the format, and KMZ is the KML text
 * packed by KmzArchive. The builders share the number format of degreesText(), and they use the
 * element names and coordinate order that LandmarkFileReader looks for, so a change here needs a
 * matching one there.
 */
#include "poi/landmarkfilewriter.h"

#include "poi/kmzarchive.h"

#include <QXmlStreamWriter>

namespace {

// Plain decimals: the GPX schema takes no exponent.
QString degreesText(double value)
{
    // The default format would turn 0.00001 into "1e-05"; this gives "0.000010000". Nine decimals
    // of a degree are about 0.1 mm on the ground.
    return QString::number(value, 'f', 9);
}

// An empty text gets no element at all. The reader then leaves the field empty, so nothing is
// lost.
void optionalElement(QXmlStreamWriter &xml, const QString &name, const QString &text)
{
    if (!text.isEmpty())
        xml.writeTextElement(name, text);
}

} // namespace

// Leaves *format as it was when the name is unknown, so the result must be checked before it is
// used.
bool LandmarkFileWriter::formatFromName(const QString &name, LandmarkFileFormat *format)
{
    if (name == QLatin1String("Gpx"))
        *format = LandmarkFileFormat::Gpx;
    else if (name == QLatin1String("Kml"))
        *format = LandmarkFileFormat::Kml;
    else if (name == QLatin1String("Kmz"))
        *format = LandmarkFileFormat::Kmz;
    else if (name == QLatin1String("Lmx"))
        *format = LandmarkFileFormat::Lmx;
    else
        return false;
    return true;
}

QString LandmarkFileWriter::extension(LandmarkFileFormat format)
{
    switch (format) {
    case LandmarkFileFormat::Gpx:
        return QStringLiteral("gpx");
    case LandmarkFileFormat::Kml:
        return QStringLiteral("kml");
    case LandmarkFileFormat::Kmz:
        return QStringLiteral("kmz");
    case LandmarkFileFormat::Lmx:
        return QStringLiteral("lmx");
    }
    // Reached only by a value outside the enum; the switch has no default, so that compilers can
    // warn when a new format is not handled.
    return QStringLiteral("gpx");
}

// An empty list still gives a well-formed document, which LandmarkFileReader refuses with "no
// landmarks in the file".
bool LandmarkFileWriter::write(const QList<Landmark> &landmarks, LandmarkFileFormat format,
                               QByteArray *content, QString *error)
{
    switch (format) {
    case LandmarkFileFormat::Gpx:
        *content = gpx(landmarks);
        return true;
    case LandmarkFileFormat::Kml:
        *content = kml(landmarks);
        return true;
    case LandmarkFileFormat::Kmz:
        // The one format whose packing can fail, and so the only case that passes error on.
        return KmzArchive::write(kml(landmarks), content, error);
    case LandmarkFileFormat::Lmx:
        *content = lmx(landmarks);
        return true;
    }
    return false;
}

QByteArray LandmarkFileWriter::gpx(const QList<Landmark> &landmarks)
{
    QByteArray content;
    QXmlStreamWriter xml(&content);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Written before the root element, the declaration applies to it, and the unprefixed elements
    // inside inherit the namespace.
    xml.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
    xml.writeStartElement(QStringLiteral("gpx"));
    // GPX 1.1 requires both version and creator on the root.
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Zorvi"));
    for (const Landmark &landmark : landmarks) {
        xml.writeStartElement(QStringLiteral("wpt"));
        xml.writeAttribute(QStringLiteral("lat"), degreesText(landmark.coordinate.latitude()));
        xml.writeAttribute(QStringLiteral("lon"), degreesText(landmark.coordinate.longitude()));
        // The GPX schema fixes the order of a waypoint's children: name comes before desc.
        optionalElement(xml, QStringLiteral("name"), landmark.name);
        optionalElement(xml, QStringLiteral("desc"), landmark.description);
        xml.writeEndElement();
    }
    // Closes the elements still open, here the gpx root, which has no writeEndElement() of its
    // own.
    xml.writeEndDocument();
    return content;
}

QByteArray LandmarkFileWriter::kml(const QList<Landmark> &landmarks)
{
    QByteArray content;
    QXmlStreamWriter xml(&content);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(QStringLiteral("http://www.opengis.net/kml/2.2"));
    xml.writeStartElement(QStringLiteral("kml"));
    xml.writeStartElement(QStringLiteral("Document"));
    for (const Landmark &landmark : landmarks) {
        xml.writeStartElement(QStringLiteral("Placemark"));
        optionalElement(xml, QStringLiteral("name"), landmark.name);
        optionalElement(xml, QStringLiteral("description"), landmark.description);
        xml.writeStartElement(QStringLiteral("Point"));
        // KML puts the longitude first: latitude 60.17 and longitude 24.94 give
        // "24.940000000,60.170000000". Swapped values would often still be in range and land in
        // the wrong place unnoticed.
        xml.writeTextElement(QStringLiteral("coordinates"),
                             degreesText(landmark.coordinate.longitude()) + QLatin1Char(',')
                                 + degreesText(landmark.coordinate.latitude()));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return content;
}

QByteArray LandmarkFileWriter::lmx(const QList<Landmark> &landmarks)
{
    const QString ns = QStringLiteral("http://www.nokia.com/schemas/location/landmarks/1/0");
    QByteArray content;
    QXmlStreamWriter xml(&content);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Binds the prefix "lm", which the calls with ns below then write, as in "lm:landmark". The
    // reader compares local names, so it does not depend on the prefix.
    xml.writeNamespace(ns, QStringLiteral("lm"));
    xml.writeStartElement(ns, QStringLiteral("lmx"));
    xml.writeStartElement(ns, QStringLiteral("landmarkCollection"));
    for (const Landmark &landmark : landmarks) {
        xml.writeStartElement(ns, QStringLiteral("landmark"));
        // The name is written even when empty, unlike the description. optionalElement() does not
        // fit here, as it writes names without a namespace.
        xml.writeTextElement(ns, QStringLiteral("name"), landmark.name);
        if (!landmark.description.isEmpty())
            xml.writeTextElement(ns, QStringLiteral("description"), landmark.description);
        xml.writeStartElement(ns, QStringLiteral("coordinates"));
        xml.writeTextElement(ns, QStringLiteral("latitude"),
                             degreesText(landmark.coordinate.latitude()));
        xml.writeTextElement(ns, QStringLiteral("longitude"),
                             degreesText(landmark.coordinate.longitude()));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return content;
}
