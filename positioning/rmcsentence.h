#ifndef RMCSENTENCE_H
#define RMCSENTENCE_H

#include <QDateTime>
#include <QString>

#include <optional>

// One position as the RMC sentence of NMEA 0183, the text in which positions leave the program
// and in which network and serial devices send them. Inside the program speed is in metres per
// second and course in degrees, each -1 when absent; the sentence carries knots.
//
// Written in the standard form that other people's tools read. Read tolerantly: any talker,
// 12 to 14 fields, a checksum when present, and the older signed forms ("-3352.1280,N",
// "0-330.0000") that earlier versions of this program wrote.
class RmcSentence
{
public:
    // Faster than any receiver reports, in metres per second: a larger speed is noise, read as
    // absent, and would not fit a sentence.
    static constexpr double MaxSpeed = 5000.0;

    RmcSentence() = default;
    // A time that is not valid is written as the moment of writing.
    RmcSentence(double latitude, double longitude, float speed, float direction,
                const QDateTime &time);

    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    float speed() const { return m_speed; }
    float direction() const { return m_direction; }
    // UTC; the moment of reading when the sentence has no usable time and date.
    const QDateTime &time() const { return m_time; }

    // "$GPRMC,...*hh" without a line end.
    QString toText() const;
    // Nothing for a line that is not an RMC sentence with a usable position: status V, a
    // checksum that does not match, fields that are not finite numbers or out of range.
    static std::optional<RmcSentence> fromText(const QString &line);

private:
    double m_latitude = 0.0;
    double m_longitude = 0.0;
    float m_speed = -1.0f;
    float m_direction = -1.0f;
    QDateTime m_time;
};

#endif // RMCSENTENCE_H
