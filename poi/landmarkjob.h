#ifndef LANDMARKJOB_H
#define LANDMARKJOB_H

#include "poi/landmark.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The landmarks of one category, or of every category, optionally inside a box whose west edge
// may lie east of its east edge (the box then crosses ±180°), nearest the box's middle first.
struct LandmarkFilter
{
    // 0: every category.
    qint64 categoryId = 0;
    bool useBox = false;
    double north = 0.0;
    double south = 0.0;
    double west = 0.0;
    double east = 0.0;
    // Negative: no limit.
    int limit = -1;
};

enum class LandmarkFileFormat { Gpx, Kml, Kmz, Lmx };

// One request to the store's worker, copied to it whole.
struct LandmarkJob
{
    enum Kind { Fetch, Save, Remove, Import, Export };
    static constexpr int KindCount = 5;

    Kind kind = Fetch;
    LandmarkFilter filter;
    // Save: a landmark with an id replaces the stored one.
    Landmark landmark;
    QList<qint64> ids;
    // Import and export: an absolute path.
    QString fileName;
    // Export only; an import finds the format in the content.
    LandmarkFileFormat format = LandmarkFileFormat::Gpx;
    // Import: the category every landmark goes into. Export: the category written.
    qint64 categoryId = 0;
    // Export: an existing file may be replaced (the user confirmed its name as it stands).
    bool replaceExisting = true;
};

struct LandmarkResult
{
    LandmarkJob::Kind kind = LandmarkJob::Fetch;
    bool success = false;
    QString errorString;
    QString fileName;
    // Fetch: the matches. Save: the landmark as stored.
    QList<Landmark> landmarks;
    // Import: landmarks stored. Export: landmarks written. Remove: landmarks removed.
    int count = 0;
};

Q_DECLARE_METATYPE(LandmarkResult)

#endif // LANDMARKJOB_H
