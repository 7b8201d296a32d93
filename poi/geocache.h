#ifndef GEOCACHE_H
#define GEOCACHE_H

#include "geo/geocoordinate.h"

#include <QList>
#include <QMetaType>
#include <QString>

// One geocache of the other program's database. Its texts come from that program's users and are
// untrusted: the HTML made here escapes them, and keeps of the description only plain formatting
// tags, so that a rich-text view shows no foreign image, script or style.
class Geocache
{
public:
    // The columns of the single-cache query, in its order.
    struct Full
    {
        QString name;
        QString title;
        double latitude = 0.0;
        double longitude = 0.0;
        QString type;
        bool found = false;
        QString logs;
        int terrain = 0;
        QString owner;
        int size = 0;
        QString desc;
        bool status = false;
        int difficulty = 0;
        QString hints;
        QString shortdesc;
    };

    Geocache() = default;
    explicit Geocache(const Full &columns);
    // The columns of the area query, in its order.
    Geocache(const QString &name, const QString &title, double latitude, double longitude,
             const QString &type, bool found, int terrain, int size, bool status, int difficulty);

    bool isValid() const { return !m_name.isEmpty(); }
    // Only the name goes: the record becomes invalid.
    void clear() { m_name.clear(); }

    const QString &name() const { return m_name; }
    const QString &title() const { return m_title; }
    const GeoCoordinate &coordinate() const { return m_coordinate; }
    const QString &type() const { return m_type; }
    bool found() const { return m_found; }
    bool status() const { return m_status; }
    // Ratings times 10.
    int terrain() const { return m_terrain; }
    int difficulty() const { return m_difficulty; }
    // 1 micro, 2 small, 3 regular, 4 large, -1 none; anything else is "other".
    int size() const { return m_size; }
    const QString &owner() const { return m_owner; }
    const QString &desc() const { return m_desc; }
    const QString &shortdesc() const { return m_shortdesc; }
    const QString &logs() const { return m_logs; }
    // Metres from the point the list was last sorted from.
    double distance() const { return m_distance; }
    void setDistance(double metres) { m_distance = metres; }

    // Both ratings with their halves, labelled, difficulty first: "(D 1.5 / T 2)".
    QString ratings() const;
    // The hint as rich text, "No hints" when there is none.
    QString hints() const;
    // Type icon, title, ratings, size icon and the description, as rich text.
    QString toHtml() const;
    // One entry per log in stored order, as rich text; none for an empty list.
    QString logsToHtml() const;

    bool operator<(const Geocache &other) const { return m_distance < other.m_distance; }

private:
    QString m_logs;
    int m_terrain = 0;
    QString m_owner;
    int m_size = 0;
    QString m_title;
    GeoCoordinate m_coordinate;
    QString m_desc;
    QString m_shortdesc;
    QString m_type;
    bool m_status = false;
    int m_difficulty = 0;
    QString m_hints;
    QString m_name;
    bool m_found = false;
    double m_distance = 0.0;
};

Q_DECLARE_METATYPE(Geocache)
Q_DECLARE_METATYPE(QList<Geocache>)

#endif // GEOCACHE_H
