#ifndef LANDMARK_H
#define LANDMARK_H

#include <QGeoCoordinate>
#include <QMetaType>
#include <QString>

// One stored landmark. Every coordinate the store holds is a place, (0, 0) included; an id of 0
// is a landmark not stored yet.
struct Landmark
{
    qint64 id = 0;
    qint64 categoryId = 0;
    QString name;
    QString description;
    QGeoCoordinate coordinate;

    bool isStored() const { return id > 0; }
    // The id as QML and the selection carry it; "" before it is stored.
    QString localId() const { return isStored() ? QString::number(id) : QString(); }
};

Q_DECLARE_METATYPE(Landmark)

#endif // LANDMARK_H
