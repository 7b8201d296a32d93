#include "positioning/rmcsentence.h"

#include <QVector>

#include <cmath>

namespace {

constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;
// A course is less than a full circle.
constexpr double FullCircle = 360.0;
// Positions are written to a ten-thousandth of a minute.
constexpr qint64 UnitsPerMinute = 10000;
constexpr qint64 UnitsPerDegree = 60 * UnitsPerMinute;

QString digits(int value, int width)
{
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// "ddmm.mmmm" (latitude) or "dddmm.mmmm" (longitude) of the absolute value.
QString degreesMinutes(double value, int degreeDigits)
{
    const qint64 units = std::llround(std::abs(value) * UnitsPerDegree);
    const qint64 minuteUnits = units % UnitsPerDegree;
    return digits(int(units / UnitsPerDegree), degreeDigits)
        + digits(int(minuteUnits / UnitsPerMinute), 2) + QLatin1Char('.')
        + digits(int(minuteUnits % UnitsPerMinute), 4);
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

// Speed or course, -1 when absent: an empty field, one out of range (the old form wrote -1.00
// for an absent value) or one too large for a number. False for a field that is no number.
bool readOptional(const QStringRef &text, double limit, double *value)
{
    *value = -1.0;
    if (text.isEmpty())
        return true;
    bool ok = false;
    const double read = text.toDouble(&ok);
    // Qt answers an overflow with an infinity and no ok.
    if (!ok && !std::isinf(read))
        return false;
    if (std::isfinite(read) && read >= 0 && read < limit)
        *value = read;
    return true;
}

// Two decimal digits at the position; -1 when they are not digits.
int twoDigits(const QStringRef &text, int at)
{
    if (text.size() < at + 2 || !text.at(at).isDigit() || !text.at(at + 1).isDigit())
        return -1;
    return text.at(at).digitValue() * 10 + text.at(at + 1).digitValue();
}

// "hhmmss[.sss]" and "ddmmyy", read by hand: Qt's format parsers cost more than the rest of
// the sentence.
QDateTime readTime(const QStringRef &time, const QStringRef &date)
{
    const QDate day(2000 + twoDigits(date, 4), twoDigits(date, 2), twoDigits(date, 0));
    const QTime clock(twoDigits(time, 0), twoDigits(time, 2), twoDigits(time, 4));
    if (date.size() != 6 || !day.isValid() || !clock.isValid())
        return QDateTime::currentDateTimeUtc();
    return QDateTime(day, clock, Qt::UTC);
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
    const QTime clock = time.time();
    const QDate day = time.date();
    const QString body = QStringLiteral("GPRMC,") + digits(clock.hour(), 2)
        + digits(clock.minute(), 2) + digits(clock.second(), 2) + QLatin1Char('.')
        + digits(clock.msec() / 10, 2) + QStringLiteral(",A,") + degreesMinutes(m_latitude, 2)
        + QLatin1String(m_latitude < 0 ? ",S," : ",N,") + degreesMinutes(m_longitude, 3)
        + QLatin1String(m_longitude < 0 ? ",W," : ",E,")
        + optionalNumber(m_speed < 0 ? -1.0f : float(m_speed / MetresPerSecondPerKnot))
        + QLatin1Char(',') + optionalNumber(m_direction) + QLatin1Char(',') + digits(day.day(), 2)
        + digits(day.month(), 2) + digits(day.year() % 100, 2) + QStringLiteral(",,,A");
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
        || !readOptional(fields.at(7), MaxSpeed / MetresPerSecondPerKnot, &speed)
        || !readOptional(fields.at(8), FullCircle, &direction))
        return std::nullopt;
    sentence.m_speed = speed < 0 ? -1.0f : float(speed * MetresPerSecondPerKnot);
    sentence.m_direction = float(direction);
    sentence.m_time = readTime(fields.at(1), fields.at(9));
    return sentence;
}
