/*
 * Shows the landmarks of the current category on a map as a list model and carries out the user's
 * changes to them. Fetch, save, remove, import and export go to LandmarkStore as jobs, whose
 * results return through its finished signal to takeResult(); categories and single landmarks are
 * asked of the store directly. A moved view leads to a fetch of its box after a quiet period, and
 * successful changes lead to one too. Requests made during a running fetch are merged into one
 * repeat. Without an open store and a default category, m_usable is false and requests are
 * refused.
 */
#include "poi/landmarks.h"

#include "geo/boundingbox.h"
#include "poi/landmarkcategory.h"
#include "poi/landmarkfilewriter.h"
#include "poi/landmarkstore.h"
#include "positioning/geopositions.h"
#include "view/mapview.h"

#include <QDebug>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

const char *const DefaultCategory = "Zorvi landmarks";

// Stored as typed, on one line.
QString cleaned(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// An absolute local path, or "".
QString localPath(const QString &filename)
{
    const QString path = QUrl::fromUserInput(filename).toLocalFile();
    return !path.isEmpty() && QFileInfo(path).isAbsolute() ? path : QString();
}

bool hasLandmarkExtension(const QString &fileName)
{
    // Case does not matter, and neither does which of the formats it is: "trip.KML" keeps its name
    // even when exported as GPX.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (LandmarkFileFormat format : { LandmarkFileFormat::Gpx, LandmarkFileFormat::Kml,
                                       LandmarkFileFormat::Kmz, LandmarkFileFormat::Lmx }) {
        if (suffix == LandmarkFileWriter::extension(format))
            return true;
    }
    return false;
}

// A name without one of the formats' extensions ("trip", "trip.2024") gets the chosen format's,
// so that the import's chooser lists the file. The user confirmed only the name as typed: a file
// of the longer name is not replaced.
void addExtension(LandmarkJob *job)
{
    if (hasLandmarkExtension(job->fileName))
        return;
    // With KMZ chosen, "trip.2024" becomes "trip.2024.kmz". The job's format must be set before
    // this.
    job->fileName += QLatin1Char('.') + LandmarkFileWriter::extension(job->format);
    job->replaceExisting = false;
}

} // namespace

Landmarks::Landmarks(MapView *map, GeoPositions *sources, const QString &databasePath)
    : OverlayModel(map)
    , m_sources(sources)
    , m_store(std::make_unique<LandmarkStore>(databasePath))
{
    qRegisterMetaType<Landmark>("Landmark");
    // The category is looked for only in an open store.
    m_usable = m_store->isOpen() && findDefaultCategory();
    if (!m_usable) {
        // Kept for enable(), which tells it to listeners that were not yet connected here.
        m_unusableReason = m_store->errorString();
        qWarning().noquote() << "Landmarks are not available:" << m_unusableReason;
    }
    // Caps fetches made without the box filter as well, before boxFilter() first replaces
    // m_filter.
    m_filter.limit = FetchLimit;
    m_quietPeriod.setSingleShot(true);
    m_quietPeriod.setInterval(QuietPeriodMs);
    connect(&m_quietPeriod, &QTimer::timeout, this, &Landmarks::quietPeriodEnded);
    connect(m_store.get(), &LandmarkStore::finished, this, &Landmarks::takeResult);
}

// Defaulted here, where LandmarkStore is a complete type, as the unique_ptr needs to delete it.
Landmarks::~Landmarks() = default;

bool Landmarks::findDefaultCategory()
{
    // Looked up first, so that later starts reuse the category instead of adding another of the
    // same name.
    m_categoryId = categoryIdOf(QString::fromLatin1(DefaultCategory));
    if (m_categoryId == 0)
        m_categoryId = m_store->saveCategory(QString::fromLatin1(DefaultCategory));
    return m_categoryId > 0;
}

// The id of the first category with exactly this name, or 0. Callers must check for 0, since in a
// filter it means every category.
qint64 Landmarks::categoryIdOf(const QString &name)
{
    QList<LandmarkCategory> categories;
    m_store->categories(&categories);
    for (const LandmarkCategory &category : qAsConst(categories)) {
        if (category.name == name)
            return category.id;
    }
    return 0;
}

QVariant Landmarks::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || index.row() >= rowCount())
        return QVariant();
    // A row is not an index into m_fetched; entryAt() maps one to the other.
    const Landmark &landmark = m_fetched.at(entryAt(index.row()));
    const double latitude = landmark.coordinate.latitude();
    const double longitude = landmark.coordinate.longitude();
    switch (role) {
    case CoordinateRole:
        // As a point, x is the longitude and y the latitude, the reverse of the order
        // GeoCoordinate takes.
        return QPointF(longitude, latitude);
    case PixelCoordinateRole:
        return pixelAt(index.row());
    // Projected anew on each call, with the map's present projection.
    case EtrsCoordinateRole: {
        const ProjectedPoint point
            = GeoCoordinate(latitude, longitude).toProjected(map() ? map()->epsg() : 0);
        return QPointF(point.easting, point.northing);
    }
    case DescriptionRole:
        return landmark.description;
    case NameRole:
        return landmark.name;
    case LocalIdRole:
        return landmark.localId();
    case DistanceRole:
        // Without a source of positions the distance is 0, which looks the same as standing on the
        // landmark.
        return m_sources ? m_sources->distanceFromOwnGeoPositionToLatLon(latitude, longitude) : 0.0;
    case DirectionRole:
        return m_sources ? m_sources->azimuthFromOwnGeoPositionToLatLon(latitude, longitude) : 0.0f;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> Landmarks::roleNames() const
{
    QHash<int, QByteArray> names = OverlayModel::roleNames();
    names.insert({ { DescriptionRole, "description" },
                   { NameRole, "name" },
                   { LocalIdRole, "localId" },
                   { DistanceRole, "distance" },
                   { DirectionRole, "direction" } });
    return names;
}

bool Landmarks::isFetching() const
{
    // The quiet period counts as fetching, though no job has been sent yet, so the state does not
    // flicker between a view change and its fetch.
    return m_quietPeriod.isActive() || m_refetch || m_store->isActive(LandmarkJob::Fetch);
}

bool Landmarks::enable()
{
    if (!m_usable) {
        // Queued, so that the caller has its false before the signal arrives. With this as the
        // context, the call is dropped if the model is destroyed first.
        QMetaObject::invokeMethod(
            this, [this]() { emit unavailable(m_unusableReason); }, Qt::QueuedConnection);
        return false;
    }
    if (isEnabled())
        return true;
    // Rows of fetches while switched off are not shown.
    clearRows();
    setEnabled(true);
    // The corners are taken from the map itself, as they may be out of date or unset if no
    // viewMoved() came before.
    if (map()) {
        setScale(map()->getPixelWidth());
        takeViewCorners();
    }
    if (gateOpen())
        updateLandmarks(true);
    emit enabled();
    return true;
}

void Landmarks::disable()
{
    // Done even when already switched off. A fetch under way is not stopped; enable() clears
    // whatever rows it brings.
    m_quietPeriod.stop();
    m_boundsPending = false;
    clearRows();
    if (!isEnabled())
        return;
    setEnabled(false);
    emit disabled();
}

void Landmarks::takeViewCorners()
{
    // Needs a map; enable() checks for one before the call.
    const BoundingBox bounds = map()->getBounds();
    m_topLeft = bounds.upperLeft(map()->epsg());
    m_bottomRight = bounds.lowerRight(map()->epsg());
}

void Landmarks::wait()
{
    // Only prolongs a running quiet period; it starts none by itself.
    m_boundsPending = true;
}

void Landmarks::viewMoved(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight,
                          bool shown)
{
    // The corners are taken even for a hidden view, so the next box is the latest one. Only the
    // first change starts the timer; later ones leave the mark set. With a period P, moves at 0
    // and P/2 make quietPeriodEnded() start a second period at P, and the fetch comes at 2P if
    // nothing else moves.
    m_boundsPending = true;
    m_topLeft = topLeft;
    m_bottomRight = bottomRight;
    if (!shown) {
        m_quietPeriod.stop();
        return;
    }
    if (!m_quietPeriod.isActive()) {
        m_boundsPending = false;
        m_quietPeriod.start();
    }
}

// A bounds change or wait() during the period starts another.
void Landmarks::quietPeriodEnded()
{
    if (m_boundsPending) {
        m_boundsPending = false;
        m_quietPeriod.start();
    } else if (gateOpen()) {
        updateLandmarks(true);
    }
}

LandmarkFilter Landmarks::boxFilter() const
{
    LandmarkFilter filter;
    filter.categoryId = m_categoryId;
    filter.useBox = true;
    // Latitudes are sorted, so north is not below south whichever corner lies higher. Longitudes
    // must not be: west 170 and east -170 mean a box of 20 degrees across ±180°, and sorting them
    // would select the other 340.
    filter.north = std::max(m_topLeft.latitude(), m_bottomRight.latitude());
    filter.south = std::min(m_topLeft.latitude(), m_bottomRight.latitude());
    filter.west = m_topLeft.longitude();
    filter.east = m_bottomRight.longitude();
    filter.limit = FetchLimit;
    return filter;
}

void Landmarks::updateLandmarks(bool useBoxFilter)
{
    if (!m_usable)
        return;
    // One fetch runs at a time. Further requests only set the flag, so three calls during a fetch
    // cause one repeat, with the box choice of the last call.
    if (m_store->isActive(LandmarkJob::Fetch)) {
        m_refetch = true;
        m_refetchUsesBox = useBoxFilter;
        return;
    }
    // Without the box, the filter of the previous fetch is used again, its category included.
    if (useBoxFilter)
        m_filter = boxFilter();
    LandmarkJob job;
    job.kind = LandmarkJob::Fetch;
    job.filter = m_filter;
    m_store->start(job);
}

void Landmarks::clearLandmarks()
{
    // Empties the rows on show only; the store keeps its landmarks.
    clearRows();
}

Landmark Landmarks::landmark(const QString &localId)
{
    bool ok = false;
    const qint64 id = localId.toLongLong(&ok);
    Landmark found;
    // Texts such as "abc", "0" or "-5" are not looked up. A failed lookup is reset to an empty
    // landmark, so callers can rely on isStored().
    if (m_usable && ok && id > 0 && !m_store->landmark(id, &found))
        found = Landmark();
    return found;
}

QString Landmarks::category()
{
    QList<LandmarkCategory> categories;
    if (m_usable)
        m_store->categories(&categories);
    for (const LandmarkCategory &category : qAsConst(categories)) {
        if (category.id == m_categoryId)
            return category.name;
    }
    return QString();
}

QStringList Landmarks::categories()
{
    QList<LandmarkCategory> categories;
    if (m_usable)
        m_store->categories(&categories);
    QStringList names;
    for (const LandmarkCategory &category : qAsConst(categories))
        names.append(category.name);
    return names;
}

bool Landmarks::saveCategory(const QString &name)
{
    // Blank names and exact duplicates are refused. The name is passed on untrimmed, so " Trips"
    // and "Trips" are two categories.
    if (!m_usable || name.trimmed().isEmpty() || categoryIdOf(name) != 0)
        return false;
    return m_store->saveCategory(name) > 0;
}

bool Landmarks::removeCategory(const QString &name)
{
    if (!m_usable)
        return false;
    const qint64 id = categoryIdOf(name);
    // The current category must stay, since m_categoryId would otherwise point to a missing one,
    // and a category goes only when it holds no landmarks.
    if (id == 0 || id == m_categoryId || m_store->landmarkCount(id) != 0)
        return false;
    return m_store->removeCategory(id);
}

bool Landmarks::setCategory(const QString &name)
{
    const qint64 id = m_usable ? categoryIdOf(name) : 0;
    if (id == 0)
        return false;
    // From here on, saves, imports, exports and box fetches use this category; jobs already
    // started keep the one they were given.
    m_categoryId = id;
    updateLandmarks(true);
    return true;
}

bool Landmarks::saveLandmark(const QString &name, const QString &description, double lat,
                             double lon)
{
    // No id is set, which makes the store add a landmark rather than replace one.
    Landmark landmark;
    landmark.categoryId = m_categoryId;
    landmark.name = cleaned(name);
    landmark.description = cleaned(description);
    landmark.coordinate = QGeoCoordinate(lat, lon);
    return startSave(landmark, false);
}

bool Landmarks::updateLandmark(const QString &localId, const QString &name,
                               const QString &description, double lat, double lon)
{
    // Starting from the stored landmark keeps its id and category. The "this->" is needed because
    // the local variable hides the method.
    Landmark landmark = this->landmark(localId);
    if (!landmark.isStored())
        return false;
    landmark.name = cleaned(name);
    landmark.description = cleaned(description);
    landmark.coordinate = QGeoCoordinate(lat, lon);
    return startSave(landmark, true);
}

// The kind is taken only for a request that started.
bool Landmarks::startSave(const Landmark &landmark, bool isUpdate)
{
    // One save at a time, because m_saving and m_savingIsUpdate describe a single request and a
    // second would overwrite them before takeSave() reads them.
    if (!m_usable || !landmark.coordinate.isValid() || m_store->isActive(LandmarkJob::Save))
        return false;
    LandmarkJob job;
    job.kind = LandmarkJob::Save;
    job.landmark = landmark;
    if (!m_store->start(job))
        return false;
    m_saving = landmark;
    m_savingIsUpdate = isUpdate;
    return true;
}

bool Landmarks::removeLandmark(const Landmark &landmark)
{
    return landmark.isStored() && startRemove({ landmark.id });
}

bool Landmarks::removeLandmark(const QString &localId)
{
    const Landmark found = landmark(localId);
    // Unlike the overload above, this removes only from the current category, so an id left over
    // from another one is refused.
    return found.isStored() && found.categoryId == m_categoryId && startRemove({ found.id });
}

bool Landmarks::removeAllLandmarks()
{
    QList<qint64> ids;
    // The ids are gathered now, so a landmark added after this point is not removed.
    return m_usable && m_store->landmarkIds(m_categoryId, &ids) && startRemove(ids);
}

bool Landmarks::startRemove(const QList<qint64> &ids)
{
    if (!m_usable)
        return false;
    LandmarkJob job;
    job.kind = LandmarkJob::Remove;
    job.ids = ids;
    return m_store->start(job);
}

bool Landmarks::importLandmarks(const QString &filename)
{
    const QString path = localPath(filename);
    if (!m_usable || path.isEmpty())
        return false;
    LandmarkJob job;
    job.kind = LandmarkJob::Import;
    job.fileName = path;
    job.categoryId = m_categoryId;
    // True means only that the request started; the outcome comes with importFinished.
    return m_store->start(job);
}

bool Landmarks::exportLandmarks(const QString &filename, const QString &format)
{
    const QString path = localPath(filename);
    LandmarkJob job;
    // formatFromName() fills job.format, which addExtension() below depends on.
    if (!m_usable || path.isEmpty() || !LandmarkFileWriter::formatFromName(format, &job.format))
        return false;
    job.kind = LandmarkJob::Export;
    job.fileName = path;
    addExtension(&job);
    job.categoryId = m_categoryId;
    return m_store->start(job);
}

void Landmarks::takeResult(const LandmarkResult &result)
{
    switch (result.kind) {
    case LandmarkJob::Fetch:
        takeFetch(result);
        break;
    case LandmarkJob::Save:
        takeSave(result);
        break;
    case LandmarkJob::Remove:
        // Listeners are told before the rows are fetched again, so during the signal the model
        // still holds the old rows.
        emit removeFinished(result.success, result.errorString);
        if (result.success)
            updateLandmarks(true);
        break;
    case LandmarkJob::Import:
        emit importFinished(result.fileName, result.success, result.errorString);
        if (result.success)
            updateLandmarks(true);
        break;
    case LandmarkJob::Export:
        emit exportFinished(result.fileName, result.success, result.errorString);
        break;
    }
}

void Landmarks::takeFetch(const LandmarkResult &result)
{
    // After a failed fetch the old rows stay on show.
    if (result.success)
        replaceRows(result.landmarks);
    if (m_refetch) {
        // Reset before the call, which may set the flag again if a fetch is active.
        m_refetch = false;
        updateLandmarks(m_refetchUsesBox);
    }
}

// A failure is told with the landmark that was sent.
void Landmarks::takeSave(const LandmarkResult &result)
{
    // A success without a landmark counts as a failure, since first() needs a non-empty list. The
    // stored landmark, not m_saving, is used on success because a new one gets its id only when
    // stored.
    const bool success = result.success && !result.landmarks.isEmpty();
    const Landmark landmark = success ? result.landmarks.first() : m_saving;
    // Copied and reset before the signals: a slot may start the next save, and resetting
    // afterwards would wipe out its kind.
    const bool isUpdate = m_savingIsUpdate;
    m_savingIsUpdate = false;
    if (isUpdate)
        emit updateFinished(landmark.name, landmark.localId(), success, result.errorString);
    else
        emit saveFinished(landmark.name, landmark.localId(), success, result.errorString);
    if (success)
        updateLandmarks(true);
}

void Landmarks::replaceRows(const QList<Landmark> &landmarks)
{
    const int epsg = map() ? map()->epsg() : 0;
    QVector<Entry> entries;
    entries.reserve(landmarks.size());
    for (const Landmark &landmark : landmarks) {
        const QGeoCoordinate &coordinate = landmark.coordinate;
        // Entries keep the order of the landmarks, so that an entry's index is also its index in
        // m_fetched, as data() assumes.
        entries.append(
            { landmark.localId(),
              GeoCoordinate(coordinate.latitude(), coordinate.longitude()).toProjected(epsg) });
    }
    // m_fetched is replaced inside the callback, so that rows and landmarks change together. The
    // callback holds the list by reference and must run before this method returns.
    showEntries(entries, [this, &landmarks] { m_fetched = landmarks; });
}
