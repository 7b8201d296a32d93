#ifndef GPXTRACKWRITER_H
#define GPXTRACKWRITER_H

#include "geo/geocoordinate.h"

#include <QDateTime>
#include <QString>
#include <QVector>

class WholeFileWriter;

// The GPX 1.0 file of a recorded track: one track of its segments (one unless the recording
// relocated), a point per coordinate with its time in UTC. It keeps its own copy of the points
// (shared with the track until either changes), so it can write on any thread while the track goes
// on recording.
class GpxTrackWriter
{
public:
    GpxTrackWriter() = default;
    // segmentStarts: the indices, besides 0 and ascending, at which a new segment begins.
    GpxTrackWriter(const QVector<GeoCoordinate> &coordinates, const QVector<QDateTime> &times,
                   const QVector<int> &segmentStarts = {});

    // One time per coordinate: a route has none and cannot be written.
    bool hasTimes() const { return m_times.size() == m_coordinates.size(); }

    // Writes the file whole in place of whatever held the name, or nothing: false without
    // times, for a point the format cannot hold, when the file cannot be made (no such folder)
    // or a write fails, and then an existing file is left as it was. Why goes to `error`.
    bool write(const QString &filename, QString *error = nullptr) const;

private:
    bool writeLines(WholeFileWriter &file, QString *error) const;

    QVector<GeoCoordinate> m_coordinates;
    QVector<QDateTime> m_times;
    QVector<int> m_segmentStarts;
};

#endif // GPXTRACKWRITER_H
