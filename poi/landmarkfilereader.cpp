/*
 * Recognizes a landmark file by its first bytes and its root element and turns it into landmarks
 * without holding the whole document. read() picks the source of bytes, the descriptor itself or
 * the document inside an archive, and parseXml() pulls XML from it through a BoundedReadDevice.
 * The format's own method collects landmarks in m_batch, and handOn() passes them to the sink.
 * Errors met in the nested methods are raised on the XML reader, which ends their loops, and
 * parseXml() turns them into the message for the caller.
 */
#include "poi/landmarkfilereader.h"

#include "poi/boundedreaddevice.h"
#include "poi/kmzarchive.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Leaves the reader on the element's end tag, as the readNextStartElement() loops need. Text of
// child elements is joined in: "a <b>c</b>" gives "a c", where the default behaviour would raise
// an error.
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
    // The limit itself is allowed: with 90, "-90" passes and "90.5" is out of range.
    if (std::abs(*value) > limit) {
        *reason = QStringLiteral("%1 %2 is out of range").arg(QLatin1String(what), text);
        return false;
    }
    return true;
}

// A descriptor of the regular file at the path, or -1 with the reason. The open does not wait
// for a writer, as it would for a named pipe; a regular file reads alike without waiting.
int openRegularFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    // fstat() asks about the open descriptor, not the path, so the check and the later reads
    // concern the same file even if the path is replaced meanwhile. The message is built before
    // the close, which may change errno.
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("%1: not a regular file").arg(path);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns the bytes read, 0 at the end, or -1 with the reason. A read that a signal interrupted
// before any data came is repeated rather than reported.
qint64 readFd(int fd, char *data, qint64 maxSize, QString *error)
{
    ssize_t got;
    do {
        got = ::read(fd, data, size_t(maxSize));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return got;
}

} // namespace

LandmarkFileReader::LandmarkFileReader(const std::atomic<bool> *cancelled)
    : m_cancelled(cancelled)
{ }

bool LandmarkFileReader::read(const QString &path, const Sink &sink)
{
    // Cleared first, so that one reader can read several files in turn.
    m_sink = sink;
    m_batch.clear();
    m_count = 0;
    m_sinkError.clear();
    QString error;
    const int fd = openRegularFile(path, &error);
    if (fd < 0)
        return fail(error);
    char start[4] = {};
    // pread() leaves the file offset at 0, so readFile() still gets these bytes. With no bytes to
    // look at, the file is treated as plain XML.
    const ssize_t got = ::pread(fd, start, sizeof start, 0);
    if (got > 0 && KmzArchive::isZip(QByteArray(start, int(got))))
        return readKmz(fd, path);
    // Only this path closes the descriptor here; on the KMZ path the archive owns it.
    const bool read = readFile(fd, path);
    ::close(fd);
    return read;
}

bool LandmarkFileReader::readFile(int fd, const QString &path)
{
    BoundedReadDevice file([fd](char *data, qint64 maxSize,
                                QString *error) { return readFd(fd, data, maxSize, error); },
                           MaxFileBytes, m_cancelled);
    return parseXml(&file, path);
}

// The archive takes the descriptor over.
bool LandmarkFileReader::readKmz(int fd, const QString &path)
{
    KmzArchive archive;
    if (!archive.open(fd))
        return fail(QStringLiteral("%1: %2").arg(path, archive.errorString()));
    // Declared after the archive, which its callback uses by reference, and so destroyed before
    // it.
    BoundedReadDevice document(
        [&archive](char *data, qint64 maxSize, QString *error) {
            return archive.readDocument(data, maxSize, error);
        },
        KmzArchive::MaxKmlBytes, m_cancelled);
    if (!parseXml(&document, path + QLatin1Char('/') + archive.entryName()))
        return false;
    // The root element is known only after parsing, so batches of a zipped GPX or LMX document may
    // already have reached the sink when this fails.
    if (m_format != LandmarkFileFormat::Kml)
        return fail(QStringLiteral("%1: %2 is not a KML document").arg(path, archive.entryName()));
    m_format = LandmarkFileFormat::Kmz;
    return true;
}

bool LandmarkFileReader::parseXml(BoundedReadDevice *device, const QString &name)
{
    QXmlStreamReader xml(device);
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
    // Reads on to the end of the document, so that malformed XML after the last landmark also
    // fails the read.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    // The order of these checks picks the message. A device failure comes first because it cuts
    // the input short, which the parser may report as an XML error of its own; a refusal by the
    // sink comes next, without a line number, since the file is not at fault.
    if (device->failed())
        return fail(QStringLiteral("%1: %2").arg(name, device->errorString()));
    if (!m_sinkError.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(name, m_sinkError));
    // Landmarks still in the batch count too: a file with 3 has handed none on yet.
    if (!xml.hasError() && m_count + m_batch.size() == 0)
        xml.raiseError(QStringLiteral("no landmarks in the file"));
    if (xml.hasError())
        return fail(
            QStringLiteral("%1:%2: %3").arg(name).arg(xml.lineNumber()).arg(xml.errorString()));
    // The rest goes out only once the whole document has parsed. Of 2300 landmarks, keep() has
    // sent two batches of 1000 and this sends the last 300.
    if (!handOn())
        return fail(QStringLiteral("%1: %2").arg(name, m_sinkError));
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
    // Raised as an error because the loop's end alone would look like a complete file.
    if (cancelled())
        xml.raiseError(QStringLiteral("cancelled"));
}

void LandmarkFileReader::readGpxWaypoint(QXmlStreamReader &xml)
{
    // Copied before the loop: the reader's attributes belong to the current start tag and are gone
    // once it reads on.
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
    // Looks at each token instead of skipping unknown elements, so that Placemarks inside Document
    // and nested Folder elements are found. readKmlPlacemark() consumes its element up to the end
    // tag.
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
    // Goes straight to keep(), since readKmlPoint() has already checked the coordinate. Only a
    // Point directly under the Placemark sets hasPoint; one inside another element is skipped with
    // it.
    if (hasPoint && !xml.hasError())
        keep(xml, landmark);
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
    // Only the first tuple up to white space is used: "24.9,60.2,0 25,61" gives the fields 24.9,
    // 60.2 and 0. A space after the comma cuts the tuple: "24.9, 60.2" leaves an empty second
    // field, reported as a missing latitude.
    const QStringList fields
        = text.section(QRegExp(QStringLiteral("\\s+")), 0, 0, QString::SectionSkipEmpty)
              .split(QLatin1Char(','));
    QString reason;
    double latitude = 0;
    double longitude = 0;
    // A Point without usable coordinates fails the whole file, unlike a Placemark without a Point,
    // which is passed over.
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

// The coordinates stay text until take() checks them, so a landmark without a coordinates element
// ends as "missing latitude".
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
    // A waypoint cut off by an XML error may already have valid coordinates; it must not be kept,
    // nor its error replaced by another.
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
    keep(xml, landmark);
}

void LandmarkFileReader::keep(QXmlStreamReader &xml, const Landmark &landmark)
{
    // Callers pass checked coordinates only. Raising the sink's refusal on the reader stops the
    // parsing at once.
    m_batch.append(landmark);
    if (m_batch.size() >= BatchSize && !handOn())
        xml.raiseError(m_sinkError);
}

bool LandmarkFileReader::handOn()
{
    if (m_batch.isEmpty())
        return true;
    if (!m_sink(m_batch, &m_sinkError))
        return false;
    // Counted only after the sink took the batch, so count() leaves out a refused one.
    m_count += m_batch.size();
    m_batch.clear();
    return true;
}

bool LandmarkFileReader::cancelled() const
{
    // Relaxed order is enough, as no other data is read on the strength of the flag. Without a
    // flag the reading cannot be cancelled.
    return m_cancelled && m_cancelled->load(std::memory_order_relaxed);
}

// Returns false so that callers can end with "return fail(...)". m_count keeps the landmarks
// already handed on.
bool LandmarkFileReader::fail(const QString &error)
{
    m_error = error;
    m_batch.clear();
    return false;
}
