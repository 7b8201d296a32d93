/*
 * Holds the state that position sources share and turns what they deliver into signals. Data comes
 * in as a text line, which parseNmea() sorts into a position or a message, or directly through
 * acceptPosition(). Values are stored before the signal goes out, so a directly connected slot
 * reads the new state.
 */
#include "positioning/abstractgeoposition.h"

#include "positioning/rmcsentence.h"

#include <cmath>

namespace {

// -1 for a value that is not finite or outside [0, limit).
float presentOrAbsent(double value, double limit)
{
    // The limit itself counts as absent: a course of 359.5 is kept, 360 becomes -1.
    return std::isfinite(value) && value >= 0 && value < limit ? float(value) : -1.0f;
}

// The text of a "MSG,<text>[,...]" line; nothing for any other line.
std::optional<QString> messageOf(const QString &line)
{
    QStringRef text(&line);
    // The line end would otherwise stay in the last field: "MSG,hello\r\n" gives "hello". A
    // further comma ends the text.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QVector<QStringRef> fields = text.split(QLatin1Char(','));
    if (fields.size() < 2 || fields.at(0) != QLatin1String("MSG"))
        return std::nullopt;
    return fields.at(1).toString();
}

} // namespace

AbstractGeoPosition::AbstractGeoPosition(const QString &name, const QString &color, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_color(color.isEmpty() ? QStringLiteral("red") : color)
{ }

void AbstractGeoPosition::resetFix()
{
    m_fix = false;
    m_coordinate.clear();
    m_speed = 0.0f;
    m_direction = 0.0f;
    m_time = QDateTime();
}

GeoCoordinate AbstractGeoPosition::coordinate() const
{
    return m_coordinate.isValid() ? m_coordinate : GeoCoordinate();
}

QString AbstractGeoPosition::nmeaPosition() const
{
    const GeoCoordinate position = coordinate();
    if (!position.isValid())
        return QString();
    return RmcSentence(position.latitude(), position.longitude(), m_speed, m_direction, m_time)
        .toText();
}

void AbstractGeoPosition::parseNmea(const QString &line)
{
    if (const std::optional<RmcSentence> sentence = RmcSentence::fromText(line)) {
        // Direction comes before speed here, but after it in the RmcSentence constructor; swapped
        // numbers would still compile.
        acceptPosition(sentence->latitude(), sentence->longitude(), sentence->direction(),
                       sentence->speed(), sentence->time());
    } else if (const std::optional<QString> message = messageOf(line)) {
        addMessage(*message);
    }
}

void AbstractGeoPosition::addMessage(const QString &text)
{
    m_lastMessage = text;
    // Dropping the oldest entry before appending keeps the list within MaxMessages.
    if (m_messages.size() >= MaxMessages)
        m_messages.removeFirst();
    m_messages.append({ text, coordinate(), QDateTime::currentDateTime() });
    emit newMessage();
}

bool AbstractGeoPosition::useCompass(bool)
{
    return false;
}

QStringList AbstractGeoPosition::types()
{
    return { QStringLiteral("Device default"), QStringLiteral("Serial data"),
             QStringLiteral("Network") };
}

void AbstractGeoPosition::acceptPosition(double latitude, double longitude, double direction,
                                         double speed, const QDateTime &time)
{
    m_coordinate = GeoCoordinate(latitude, longitude);
    m_direction = presentOrAbsent(direction, 360.0);
    m_speed = presentOrAbsent(speed, RmcSentence::MaxSpeed);
    m_time = time;
    // The first position raises both signals, gotFix() before positionChanged().
    if (!m_fix) {
        m_fix = true;
        emit gotFix();
    }
    emit positionChanged();
}

void AbstractGeoPosition::reportError(const QString &text)
{
    m_errorString = text;
    emit error();
}
