/*
 * Keeps the recorded tracks as rows of a list model, passes their signals on under the source's
 * name and saves them as GPX files in the background. A track is tied to its source by pointer,
 * and addTrack refuses a second one for the same source, so a search by source has at most one
 * answer. Pausing is remembered here so that later tracks start in the same state. A save runs on
 * a copy of the track's data and reports back through a signal, and m_saves holds the saves that
 * have not reported yet.
 */
#include "tracks/trackmanager.h"

#include "geo/pooltask.h"
#include "positioning/abstractgeoposition.h"
#include "positioning/geopositions.h"
#include "tracks/track.h"

#include <QFileInfo>
#include <QUrl>

namespace {

// File dialogs in QML give URLs.
QString localPath(const QString &filename)
{
    return filename.startsWith(QLatin1String("file:")) ? QUrl::fromUserInput(filename).toLocalFile()
                                                       : filename;
}

// The chooser lists only ".gpx" files: any other name, "trip" or "trip.2024", gets the
// extension.
bool hasGpxExtension(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("gpx"), Qt::CaseInsensitive) == 0;
}

// The user confirmed only the name as typed: a file of the longer name is never replaced.
QString writeTrack(const GpxTrackWriter &writer, const QString &path, bool mayReplace)
{
    // Runs on a pool thread, so it works from its arguments alone. An empty string means success,
    // and saveTrack picks its signal by that.
    if (!mayReplace && QFileInfo::exists(path))
        return QStringLiteral("%1: the file exists already").arg(path);
    QString error;
    return writer.write(path, &error) ? QString() : error;
}

} // namespace

TrackManager::TrackManager(MapView *map, GeoPositions *sources, QObject *parent)
    : QAbstractListModel(parent)
    , m_map(map)
    , m_sources(sources)
{ }

TrackManager::~TrackManager()
{
    // The saves were created with the manager as parent, so they go with it; waiting first keeps a
    // task from being deleted while its file is being written.
    for (PoolTask<QString> *save : qAsConst(m_saves))
        save->waitForFinished();
}

int TrackManager::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_tracks.size();
}

QVariant TrackManager::data(const QModelIndex &index, int role) const
{
    if (role != TrackLengthRole || index.row() < 0 || index.column() < 0 || !index.model()
        || !isRow(index.row()))
        return QVariant();
    return m_tracks.at(index.row())->length();
}

QHash<int, QByteArray> TrackManager::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(TrackLengthRole, "trackLength");
    return roles;
}

// The rows are the same in both states.
bool TrackManager::enable()
{
    if (m_enabled)
        return false;
    // Only the flag changes: tracks that disable() switched off are not switched on again here.
    m_enabled = true;
    return true;
}

void TrackManager::disable()
{
    if (!m_enabled)
        return;
    for (Track *track : qAsConst(m_tracks))
        track->disable();
    m_enabled = false;
}

int TrackManager::ownGeoPositionTrackIndex() const
{
    const AbstractGeoPosition *own = m_sources ? m_sources->getOwnGeoPosition() : nullptr;
    if (!own)
        return -1;
    // Looked up afresh on each call, since the source list may name another own source later; the
    // row then follows the new one.
    for (int i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks.at(i)->source() == own)
            return i;
    }
    return -1;
}

bool TrackManager::addOwnGeoPositionTrack()
{
    const AbstractGeoPosition *own = m_sources ? m_sources->getOwnGeoPosition() : nullptr;
    return own && addTrack(own);
}

bool TrackManager::enableOwnGeoPositionTrack()
{
    return switchOwnTrack(true);
}

bool TrackManager::disableOwnGeoPositionTrack()
{
    return switchOwnTrack(false);
}

bool TrackManager::switchOwnTrack(bool on)
{
    Track *track = ownGeoPositionTrack();
    // A track that reports no change gives false and no signal. Its source can be read below
    // because the track was found by matching a source that is not null.
    if (!track || !(on ? track->enable() : track->disable()))
        return false;
    emit ownGeoPositionTrackStateChanged(on, track->source()->name(), track);
    return true;
}

bool TrackManager::ownGeoPositionTrackExists() const
{
    return ownGeoPositionTrackIndex() >= 0;
}

Track *TrackManager::ownGeoPositionTrack() const
{
    const int row = ownGeoPositionTrackIndex();
    return row >= 0 ? m_tracks.at(row) : nullptr;
}

bool TrackManager::addTrack(const AbstractGeoPosition *geoPosSrc)
{
    if (!geoPosSrc)
        return false;
    for (const Track *track : qAsConst(m_tracks)) {
        if (track->source() == geoPosSrc)
            return false;
    }
    auto *track = new Track(geoPosSrc, m_map, this);
    // A track added between pauseTracks and unpauseTracks must start paused like the others.
    track->pause(m_paused);
    const int row = m_tracks.size();
    // The append has to stand between beginInsertRows and endInsertRows, or attached views lose
    // count of the rows.
    beginInsertRows(QModelIndex(), row, row);
    m_tracks.append(track);
    endInsertRows();
    connect(track, &Track::lengthUpdated, this, [this, track]() { onLengthUpdated(track); });
    connect(track, &Track::error, this,
            [this, track]() { emit error(QString(), track->errorCode(), track->errorString()); });
    return true;
}

QImage TrackManager::requestImage(const QString &id, QSize *size, const QSize &)
{
    return Track::requestImage(m_tracks, id, size);
}

void TrackManager::onLengthUpdated(Track *track)
{
    const QModelIndex row = index(m_tracks.indexOf(track));
    emit dataChanged(row, row, { TrackLengthRole });
    // The source may be gone while its track lives on; the length is then reported under an empty
    // name.
    const QString name = track->source() ? track->source()->name() : QString();
    emit lengthUpdated(name, track->length());
}

bool TrackManager::enableTrack(int index)
{
    return isRow(index) && m_tracks.at(index)->enable();
}

bool TrackManager::disableTrack(int index)
{
    return isRow(index) && m_tracks.at(index)->disable();
}

bool TrackManager::clearTrack(int index)
{
    if (!isRow(index))
        return false;
    m_tracks.at(index)->clear();
    return true;
}

void TrackManager::pauseTracks()
{
    m_paused = true;
    for (Track *track : qAsConst(m_tracks))
        track->pause(true);
}

void TrackManager::unpauseTracks()
{
    m_paused = false;
    for (Track *track : qAsConst(m_tracks))
        track->pause(false);
}

QList<GeoCoordinate> TrackManager::trackCoords(int index) const
{
    return isRow(index) ? m_tracks.at(index)->coordinates() : QList<GeoCoordinate>();
}

bool TrackManager::saveTrack(int index, QString filename)
{
    QString path = localPath(filename);
    // A relative name would be resolved against the process's working directory, which the user
    // did not choose.
    if (!isRow(index) || path.isEmpty() || QFileInfo(path).isRelative())
        return false;
    // Taken here on the GUI thread and copied into the task, so points recorded during the save
    // cannot disturb the writing.
    const GpxTrackWriter writer = m_tracks.at(index)->gpxWriter();
    if (!writer.hasTimes())
        return false;
    // Decided before the extension is added, since only a name typed in full may replace a file.
    // For "/home/trip" the path becomes "/home/trip.gpx"; if that exists, this method still
    // returns true and the refusal arrives as trackSaveFailed.
    const bool typed = hasGpxExtension(path);
    if (!typed)
        path += QLatin1String(".gpx");
    auto *save = new PoolTask<QString>(
        [writer, path, typed]() { return writeTrack(writer, path, typed); }, this);
    m_saves.append(save);
    // Connected before start(), so that even a very quick save is heard.
    connect(save, &PoolTaskBase::finished, this, [this, save, path]() {
        // Off the list first, so the destructor never waits on a deleted task. deleteLater only
        // deletes once control is back in the event loop, so the result can still be read below.
        m_saves.removeOne(save);
        save->deleteLater();
        const QString error = save->result();
        if (error.isEmpty())
            emit trackSaved(path);
        else
            emit trackSaveFailed(path, error);
    });
    save->start();
    return true;
}
