/*
 * Carries one row of the categories table, its id and name.
 */
#ifndef LANDMARKCATEGORY_H
#define LANDMARKCATEGORY_H

#include <QString>

struct LandmarkCategory
{
    qint64 id = 0;
    QString name;
};

#endif // LANDMARKCATEGORY_H
