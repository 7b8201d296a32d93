#ifndef GEOCACHE_H
#define GEOCACHE_H

#include <QList>
#include <QMetaType>
#include <QString>

// One geocache of the other program's database. Only its code name is carried yet.
class Geocache
{
public:
    QString name;
};

Q_DECLARE_METATYPE(Geocache)
Q_DECLARE_METATYPE(QList<Geocache>)

#endif // GEOCACHE_H
