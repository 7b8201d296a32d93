#ifndef ABSTRACTGEOPOSITION_H
#define ABSTRACTGEOPOSITION_H

#include "geo/geocoordinate.h"
#include "positioning/geopositionmessage.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class RmcSentence;

// The base of every position source: name and colour, the running and fix flags, the last
// position with course (degrees) and speed (metres per second), each -1 when the source does
// not have it, and the last message and error. The source list starts, stops and relays the
// sources through this interface without knowing their kind. GUI thread only.
class AbstractGeoPosition : public QObject
{
    Q_OBJECT

public:
    // The log keeps the latest messages only.
    static constexpr int MaxMessages = 100;

    // An empty colour becomes "red".
    AbstractGeoPosition(const QString &name, const QString &color, QObject *parent = nullptr);

    // True at once when running; false when not valid or the kind's own start fails.
    virtual bool start() = 0;
    // Clears the fix and the position, then ends delivery when running. Always true.
    virtual bool stop() = 0;
    virtual bool isValid() const = 0;
    void resetFix();
    virtual void setUpdateInterval(int milliseconds) { m_updateInterval = milliseconds; }
    virtual QString typeName() const = 0;
    virtual QStringList argumentValues() const = 0;
    // (value, key) pairs of argumentValues().
    virtual QList<QPair<QString, QString>> argumentPairs() const = 0;
    // One line for the pages.
    virtual QString info() const = 0;
    // The last position, or (0, 0) when it is not valid.
    GeoCoordinate coordinate() const;

    const QString &name() const { return m_name; }
    const QString &color() const { return m_color; }
    void setColor(const QString &color) { m_color = color; }
    bool isRunning() const { return m_running; }
    bool hasFix() const { return m_fix; }
    float direction() const { return m_direction; }
    float speed() const { return m_speed; }
    // When the last fix was taken, as the source says; invalid when it does not say.
    const QDateTime &fixTime() const { return m_time; }
    int updateInterval() const { return m_updateInterval; }
    const QString &lastMessage() const { return m_lastMessage; }
    const QString &errorString() const { return m_errorString; }
    const QString &statusString() const { return m_statusString; }
    const QList<GeoPositionMessage> &messages() const { return m_messages; }

    // The position as an RMC sentence; empty without a valid position.
    QString nmeaPosition() const;
    // Takes an RMC sentence as a position or a "MSG,<text>" line as a message; ignores
    // anything else.
    void parseNmea(const QString &line);
    void addMessage(const QString &text);
    // The sources have no compass: always false.
    bool useCompass(bool use);
    bool compassInUse() const { return false; }

    // The kinds a user may create.
    static QStringList types();

signals:
    void positionChanged();
    // Once, at the first position after construction or resetFix().
    void gotFix();
    void newMessage();
    void error();
    void statusChanged();

protected:
    void setRunning(bool running) { m_running = running; }
    // A course outside [0, 360) and a speed that is negative or not finite are stored as
    // absent (-1).
    void acceptPosition(double latitude, double longitude, double direction, double speed,
                        const QDateTime &time);
    void reportError(const QString &text);

private:
    bool m_running = false;
    QString m_name;
    bool m_fix = false;
    GeoCoordinate m_coordinate;
    float m_direction = 0.0f;
    float m_speed = 0.0f;
    QDateTime m_time;
    QString m_lastMessage;
    QString m_color;
    QList<GeoPositionMessage> m_messages;
    QString m_errorString;
    QString m_statusString;
    int m_updateInterval = 2000;
};

#endif // ABSTRACTGEOPOSITION_H
