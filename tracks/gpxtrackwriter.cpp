/*
 * Formats positions and their times by hand as GPX text in one fixed buffer, which goes to a
 * WholeFileWriter in large pieces. write() opens, writes the lines and commits, stopping at the
 * first step that fails, so commit is reached only when each point was accepted. The helpers write
 * at a given position and advance it without a bounds check; the room writeLines keeps free is
 * what holds them inside the buffer.
 */
#include "tracks/gpxtrackwriter.h"

#include "geo/wholefilewriter.h"

#include <QByteArray>

#include <cmath>
#include <cstring>

namespace {

constexpr char Head[] = "<?xml version='1.0'?>\n"
                        "<gpx version='1.0' creator='Zorvi' "
                        "xmlns='http://www.topografix.com/GPX/1/0'>\n"
                        "  <trk>\n"
                        "    <trkseg>\n";
constexpr char Tail[] = "    </trkseg>\n"
                        "  </trk>\n"
                        "</gpx>\n";
constexpr char NextSegment[] = "    </trkseg>\n"
                               "    <trkseg>\n";
constexpr char PointStart[] = "      <trkpt lat='";
constexpr char BetweenLatLon[] = "' lon='";
constexpr char BeforeTime[] = "'>\n        <time>";
constexpr char PointEnd[] = "</time>\n      </trkpt>\n";

// Bytes gathered before each write, and room kept for one point's lines (about 110 bytes)
// or the closing lines.
constexpr int BufferSize = 1 << 16;
// Must exceed the longest point together with NextSegment, since the room is tested once per
// point, before either is written.
constexpr int PointRoom = 256;
// Degrees keep eight decimals: about a millimetre.
constexpr double DecimalScale = 1e8;
constexpr qint64 DecimalsDivisor = 100000000;
constexpr int Decimals = 8;

char *put(char *out, const char *text, size_t length)
{
    std::memcpy(out, text, length);
    return out + length;
}

// For literals: N counts the closing zero byte, which must not reach the file.
template<size_t N> char *put(char *out, const char (&text)[N])
{
    return put(out, text, N - 1);
}

// Fills from the right, so a short value gets leading zeros: 7 at width 2 gives 07. The value must
// not be negative, and digits beyond the width are lost.
char *putDigits(char *out, qint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

char *putInteger(char *out, qint64 value)
{
    // Starting at 1 gives the value 0 its one digit.
    int width = 1;
    for (qint64 rest = value / 10; rest > 0; rest /= 10)
        ++width;
    return putDigits(out, value, width);
}

// Fixed notation, trailing zeros and a trailing point dropped: the decimal form the schema
// takes, where printf's %g would turn small values into an exponent.
char *putDegrees(char *out, double value)
{
    // Rounding to a whole number first lets a carry reach the degrees. For -0.05 it gives
    // -5000000: a minus, 0 whole degrees, and the fraction 5000000, which loses six zeros and is
    // written as 5 at width 2. A tiny negative that rounds to 0 gets no minus.
    qint64 scaled = std::llround(value * DecimalScale);
    if (scaled < 0) {
        *out++ = '-';
        scaled = -scaled;
    }
    out = putInteger(out, scaled / DecimalsDivisor);
    qint64 fraction = scaled % DecimalsDivisor;
    if (fraction == 0)
        return out;
    int width = Decimals;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --width;
    }
    *out++ = '.';
    return putDigits(out, fraction, width);
}

// yyyy-MM-ddTHH:mm:ssZ of the moment, the second cut off; false outside the four-digit years.
bool putUtcTime(char *&out, const QDateTime &time)
{
    if (!time.isValid())
        return false;
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    // Tested after the conversion, as the UTC year can differ from the local one.
    if (date.year() < 0 || date.year() > 9999)
        return false;
    char *at = putDigits(out, date.year(), 4);
    *at++ = '-';
    at = putDigits(at, date.month(), 2);
    *at++ = '-';
    at = putDigits(at, date.day(), 2);
    *at++ = 'T';
    at = putDigits(at, clock.hour(), 2);
    *at++ = ':';
    at = putDigits(at, clock.minute(), 2);
    *at++ = ':';
    at = putDigits(at, clock.second(), 2);
    *at++ = 'Z';
    out = at;
    return true;
}

bool isWritable(const GeoCoordinate &coordinate)
{
    // Both limits are inclusive. The range also keeps the scaled degrees well within qint64.
    return std::isfinite(coordinate.latitude()) && std::isfinite(coordinate.longitude())
        && std::abs(coordinate.latitude()) <= 90.0 && std::abs(coordinate.longitude()) <= 180.0;
}

} // namespace

GpxTrackWriter::GpxTrackWriter(const QVector<GeoCoordinate> &coordinates,
                               const QVector<QDateTime> &times, const QVector<int> &segmentStarts)
    : m_coordinates(coordinates)
    , m_times(times)
    , m_segmentStarts(segmentStarts)
{ }

bool GpxTrackWriter::write(const QString &filename, QString *error) const
{
    QString reason = QStringLiteral("the track has no times");
    WholeFileWriter file(filename);
    // The times are tested before the file is opened, and writeLines relies on that: it reads
    // m_times at each coordinate's index.
    const bool written = hasTimes() && file.open() && writeLines(file, &reason) && file.commit();
    // The file's own error text, when there is one, takes precedence over the reason set here or
    // by writeLines.
    if (!written && error)
        *error = file.errorString().isEmpty() ? reason : file.errorString();
    return written;
}

bool GpxTrackWriter::writeLines(WholeFileWriter &file, QString *error) const
{
    *error = QStringLiteral("a point without a valid position or time");
    QByteArray buffer(BufferSize, Qt::Uninitialized);
    char *const start = buffer.data();
    char *out = put(start, Head);
    auto segmentStart = m_segmentStarts.cbegin();
    for (int i = 0; i < m_coordinates.size(); ++i) {
        // Flushes once more than 65280 of the 65536 bytes are used, so a whole point, or the
        // closing lines after the last one, still fits.
        if (out - start > BufferSize - PointRoom) {
            if (!file.write(start, out - start))
                return false;
            out = start;
        }
        const GeoCoordinate &coordinate = m_coordinates.at(i);
        if (!isWritable(coordinate))
            return false;
        // One iterator follows the ascending starts and moves on only at a match, so the starts
        // are never searched.
        if (segmentStart != m_segmentStarts.cend() && *segmentStart == i && i > 0) {
            out = put(out, NextSegment);
            ++segmentStart;
        }
        out = put(out, PointStart);
        out = putDegrees(out, coordinate.latitude());
        out = put(out, BetweenLatLon);
        out = putDegrees(out, coordinate.longitude());
        out = put(out, BeforeTime);
        if (!putUtcTime(out, m_times.at(i)))
            return false;
        out = put(out, PointEnd);
    }
    out = put(out, Tail);
    return file.write(start, out - start);
}
