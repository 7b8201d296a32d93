#include "positioning/rmcsentence.h"

#include <QVector>

#include <cmath>

namespace {

constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;
// Positions are written to a ten-thousandth of a minute.
constexpr qint64 UnitsPerMinute = 10000;
constexpr qint64 UnitsPerDegree = 60 * UnitsPerMinute;

// "ddmm.mmmm" (latitude) or "dddmm.mmmm" (longitude) of the absolute value.
QString degreesMinutes(double value, int degreeDigits)
{
    const qint64 units = std::llround(std::abs(value) * UnitsPerDegree);
    const qint64 minuteUnits = units % UnitsPerDegree;
    return QStringLiteral("%1%2.%3")
        .arg(units / UnitsPerDegree, degreeDigits, 10, QLatin1Char('0'))
        .arg(minuteUnits / UnitsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(minuteUnits % UnitsPerMinute, 4, 10, QLatin1Char('0'));
}

QString optionalNumber(float value)
{
    return value < 0 ? QString() : QString::number(value, 'f', 2);
}

int checksum(const QStringRef &body)
{
    int sum = 0;
    for (QChar c : body)
        sum ^= c.toLatin1();
    return sum;
}

bool isFiniteNumber(const QStringRef &text, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value);
}

// An angle from "ddmm.mmmm" with its hemisphere letter; the old signed forms carry the sign
// in the number ("-3352.1280") or after a leading zero ("0-330.0000").
bool readAngle(QStringRef number, const QStringRef &letter, QChar positive, QChar negative,
               double limit, double *angle)
{
    if (number.startsWith(QLatin1String("0-")))
        number = number.mid(1);
    double value = 0.0;
    if (letter.size() != 1 || (letter.at(0) != positive && letter.at(0) != negative)
        || !isFiniteNumber(number, &value))
        return false;
    const double absolute = std::abs(value);
    const double degrees = std::floor(absolute / 100.0);
    const double minutes = absolute - degrees * 100.0;
    *angle = degrees + minutes / 60.0;
    if (minutes >= 60.0 || *angle > limit)
        return false;
    if (value < 0 || letter.at(0) == negative)
        *angle = -*angle;
    return true;
}

// Speed or course: -1 when empty or negative (the old form wrote -1.00 for an absent value).
bool readOptional(const QStringRef &text, double *value)
{
    if (text.isEmpty()) {
        *value = -1.0;
        return true;
    }
    if (!isFiniteNumber(text, value))
        return false;
    if (*value < 0)
        *value = -1.0;
    return true;
}

QDateTime readTime(const QStringRef &time, const QStringRef &date)
{
    const QDateTime read(QDate::fromString(date.toString(), QStringLiteral("ddMMyy")).addYears(100),
                         QTime::fromString(time.left(6).toString(), QStringLiteral("hhmmss")),
                         Qt::UTC);
    return read.isValid() ? read : QDateTime::currentDateTimeUtc();
}

bool isRmcAddress(const QStringRef &address)
{
    return address.size() == 6 && address.at(0) == QLatin1Char('$') && address.at(1).isLetter()
        && address.at(2).isLetter() && address.endsWith(QLatin1String("RMC"));
}

// The fields between "$" and the checksum; an empty list when a checksum does not match.
QVector<QStringRef> checkedFields(const QString &line)
{
    QStringRef text = QStringRef(&line).trimmed();
    const int star = text.lastIndexOf(QLatin1Char('*'));
    if (star >= 0) {
        bool ok = false;
        const QStringRef written = text.mid(star + 1);
        if (written.size() != 2 || written.toInt(&ok, 16) != checksum(text.mid(1, star - 1)) || !ok)
            return {};
        text = text.left(star);
    }
    return text.split(QLatin1Char(','));
}

} // namespace

RmcSentence::RmcSentence(double latitude, double longitude, float speed, float direction,
                         const QDateTime &time)
    : m_latitude(latitude)
    , m_longitude(longitude)
    , m_speed(speed)
    , m_direction(direction)
    , m_time(time)
{ }

QString RmcSentence::toText() const
{
    const QDateTime time = m_time.isValid() ? m_time.toUTC() : QDateTime::currentDateTimeUtc();
    const QString body
        = QStringLiteral("GPRMC,%1,A,%2,%3,%4,%5,%6,%7,%8,,,A")
              .arg(time.toString(QStringLiteral("hhmmss.zzz")).left(9),
                   degreesMinutes(m_latitude, 2), QLatin1String(m_latitude < 0 ? "S" : "N"),
                   degreesMinutes(m_longitude, 3), QLatin1String(m_longitude < 0 ? "W" : "E"),
                   optionalNumber(m_speed < 0 ? -1.0f : float(m_speed / MetresPerSecondPerKnot)),
                   optionalNumber(m_direction), time.toString(QStringLiteral("ddMMyy")));
    return QStringLiteral("$%1*%2").arg(body,
                                        QString::number(checksum(QStringRef(&body)), 16)
                                            .rightJustified(2, QLatin1Char('0'))
                                            .toUpper());
}

std::optional<RmcSentence> RmcSentence::fromText(const QString &line)
{
    const QVector<QStringRef> fields = checkedFields(line);
    if (fields.size() < 12 || fields.size() > 14 || !isRmcAddress(fields.at(0))
        || fields.at(2) == QLatin1String("V"))
        return std::nullopt;
    RmcSentence sentence;
    double speed = 0.0;
    double direction = 0.0;
    if (!readAngle(fields.at(3), fields.at(4), QLatin1Char('N'), QLatin1Char('S'), 90.0,
                   &sentence.m_latitude)
        || !readAngle(fields.at(5), fields.at(6), QLatin1Char('E'), QLatin1Char('W'), 180.0,
                      &sentence.m_longitude)
        || !readOptional(fields.at(7), &speed) || !readOptional(fields.at(8), &direction))
        return std::nullopt;
    sentence.m_speed = speed < 0 ? -1.0f : float(speed * MetresPerSecondPerKnot);
    sentence.m_direction = float(direction);
    sentence.m_time = readTime(fields.at(1), fields.at(9));
    return sentence;
}
