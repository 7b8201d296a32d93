#ifndef ABSTRACTGEOPOSITION_H
#define ABSTRACTGEOPOSITION_H

#include <QObject>
#include <QString>

// The base of every position source: its name and colour, and the signals the source list
// relays. Sources deliver no positions yet.
class AbstractGeoPosition : public QObject
{
    Q_OBJECT

public:
    // An empty colour becomes "red".
    AbstractGeoPosition(const QString &name, const QString &color, QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    const QString &color() const { return m_color; }
    virtual bool isValid() const { return !m_name.isEmpty(); }

signals:
    void positionChanged();
    void gotFix();
    void newMessage();
    void error();
    void statusChanged();

private:
    QString m_name;
    QString m_color;
};

#endif // ABSTRACTGEOPOSITION_H
