/*
 * Keeps the rows of a map overlay in step with the geocaches around the view's centre. A move of
 * the view restarts a timer; when it runs out, requestQuery copies view and filters into a query
 * for the worker thread, and takeResult turns the answer into rows. One query is under way at a
 * time, and requests made meanwhile merge into a single further one. Single caches are read
 * directly through m_reader, on the caller's thread. enable opens the reader and starts the
 * worker; disable and the destructor stop it.
 */
#include "poi/geocaches.h"

#include "geo/boundingbox.h"
#include "poi/geocachedatabasemanager.h"
#include "poi/geocachequeryworker.h"
#include "positioning/geopositions.h"
#include "view/mapview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr int MinLimit = 10;
constexpr int MaxLimit = 200;
constexpr int LargeLimit = 500;

// Converting NaN or a number outside int's range to int is undefined, so data asks this before it
// casts.
bool fitsInt(double value)
{
    return std::isfinite(value) && std::abs(value) < double(std::numeric_limits<int>::max());
}

} // namespace

// The reader's timeout is 0: a read on this thread fails at once rather than freeze the interface
// while the other program writes.
Geocaches::Geocaches(MapView *map, GeoPositions *sources, const QString &databasePath)
    : OverlayModel(map)
    , m_sources(sources)
    , m_databasePath(databasePath)
    , m_reader(std::make_unique<GeocacheDatabaseManager>(databasePath, 0))
{
    // Queued signals can carry these types only once they are registered.
    qRegisterMetaType<QList<Geocache>>("QList<Geocache>");
    qRegisterMetaType<GeocacheQuery>("GeocacheQuery");
    connect(m_reader.get(), &GeocacheDatabaseManager::databaseError, this,
            &Geocaches::databaseError);
    m_quietPeriod.setSingleShot(true);
    m_quietPeriod.setInterval(QuietPeriodMs);
    connect(&m_quietPeriod, &QTimer::timeout, this, &Geocaches::requestQuery);
}

Geocaches::~Geocaches()
{
    stopWorker();
}

QVariant Geocaches::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || index.row() >= rowCount())
        return QVariant();
    // A row is not an index into m_caches: sorting moves rows and leaves the list as it is, so
    // entryAt has to translate.
    const Geocache &geocache = m_caches.at(entryAt(index.row()));
    const GeoCoordinate &coordinate = geocache.coordinate();
    switch (role) {
    case CoordinateRole:
        return QPointF(float(coordinate.longitude()), float(coordinate.latitude()));
    case PixelCoordinateRole:
        return pixelAt(index.row());
    case EtrsCoordinateRole: {
        const ProjectedPoint point = coordinate.toProjected(map() ? map()->epsg() : 0);
        if (!fitsInt(point.easting) || !fitsInt(point.northing))
            return QVariant();
        return QPoint(int(point.easting), int(point.northing));
    }
    case NameRole:
        return geocache.name();
    case TitleRole:
        return geocache.title();
    case FoundRole:
        return geocache.found();
    case TypeRole:
        return geocache.type();
    case TerrainRole:
        return geocache.terrain();
    case DifficultyRole:
        return geocache.difficulty();
    // Worked out afresh from the own position on each call. The distance stored in the cache may
    // be from the map's centre and serves for sorting.
    case DistanceRole:
        return m_sources ? m_sources->distanceFromOwnGeoPositionTo(coordinate) : 0.0;
    case DirectionRole:
        return m_sources ? m_sources->azimuthFromOwnGeoPositionTo(coordinate) : 0.0f;
    case RatingsRole:
        return geocache.ratings();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> Geocaches::roleNames() const
{
    QHash<int, QByteArray> names = OverlayModel::roleNames();
    names.insert({ { NameRole, "name" },
                   { TitleRole, "title" },
                   { FoundRole, "found" },
                   { TypeRole, "type" },
                   { TerrainRole, "terrain" },
                   { DifficultyRole, "difficulty" },
                   { DistanceRole, "distance" },
                   { DirectionRole, "direction" },
                   { RatingsRole, "ratings" } });
    return names;
}

// The quiet period counts too, since a query is due at its end.
bool Geocaches::isFetching() const
{
    return m_quietPeriod.isActive() || m_queryRunning;
}

bool Geocaches::databaseExists() const
{
    return m_reader->databaseExists();
}

bool Geocaches::enable()
{
    if (isEnabled())
        return true;
    // Comes first, so that a file that cannot be opened leaves the model disabled and no thread
    // started. The reason arrives through the reader's signal.
    if (!m_reader->openDatabase())
        return false;
    startWorker();
    setEnabled(true);
    if (MapView *view = map()) {
        setScale(view->getPixelWidth());
        const BoundingBox bounds = view->getBounds();
        setBounds(bounds.upperLeft(view->epsg()), bounds.lowerRight(view->epsg()));
    }
    emit enabled();
    return true;
}

void Geocaches::disable()
{
    stopWorker();
    m_reader->closeDatabase();
    m_quietPeriod.stop();
    // With this flag down, takeResult drops an answer that still comes in from the stopped worker.
    m_queryRunning = false;
    m_queryAgain = false;
    clearRows();
    // The cleanup above is done in any case; only the signal is kept for a real change.
    if (!isEnabled())
        return;
    setEnabled(false);
    emit disabled();
}

void Geocaches::startWorker()
{
    // The worker gets the thread's own cancel flag, the link by which a stop reaches a running
    // SQLite statement. The thread owns the worker, so m_worker is a plain pointer that stopWorker
    // only forgets.
    m_worker = new GeocacheQueryWorker(m_databasePath, m_queryThread.cancelFlag());
    m_queryThread.start(m_worker, WorkerThread::Ownership::Owned);
}

// The query under way is cancelled, and the worker's connection closes on its own thread as the
// thread ends.
void Geocaches::stopWorker()
{
    m_queryThread.stop();
    m_worker = nullptr;
}

// Asks the database rather than m_caches, whose records come from the area query and have no logs,
// owner, hints or descriptions.
Geocache Geocaches::geocache(const QString &name)
{
    return m_reader->getGeocache(name);
}

// 7 becomes 10 and 300 becomes 200, while 500 is the one value above MaxLimit that is kept.
void Geocaches::setLimit(int limit)
{
    if (limit < MinLimit)
        m_limit = MinLimit;
    else if (limit > MaxLimit && limit != LargeLimit)
        m_limit = MaxLimit;
    else
        m_limit = limit;
    fetchGeocaches();
}

void Geocaches::switchShowOnlyUnfound()
{
    m_showFound = !m_showFound;
    fetchGeocaches();
}

void Geocaches::switchShowInactive()
{
    m_showInactive = !m_showInactive;
    fetchGeocaches();
}

// Starts a running countdown anew, but never begins one.
void Geocaches::wait()
{
    if (m_quietPeriod.isActive())
        m_quietPeriod.start();
}

void Geocaches::viewMoved(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight,
                          bool shown)
{
    if (!map())
        return;
    // The corners are kept even while hidden or disabled, because a later snapshot measures the
    // area from them.
    m_topLeft = topLeft.toProjected(map()->epsg());
    m_bottomRight = bottomRight.toProjected(map()->epsg());
    // Drops what is planned; a query already running goes on.
    if (!shown) {
        m_quietPeriod.stop();
        m_queryAgain = false;
    } else if (isEnabled()) {
        m_quietPeriod.start();
    }
}

// A changed setting does not wait for the quiet period. Its timer is stopped so that the same
// query is not asked again when it runs out.
void Geocaches::fetchGeocaches()
{
    m_quietPeriod.stop();
    requestQuery();
}

void Geocaches::requestQuery()
{
    if (!isEnabled() || !gateOpen())
        return;
    // The running query has older values. However many requests come now, one repeat follows, with
    // the values of that later moment.
    if (m_queryRunning) {
        m_queryAgain = true;
        return;
    }
    m_queryRunning = true;
    const GeocacheQuery query = snapshot();
    emit queryRequested(query);
    // The worker pointer and the query are captured by value, so the query thread touches nothing
    // of this object.
    m_queryThread.request([worker = m_worker, query] { return worker->run(query); },
                          [this](const GeocacheQueryResult &result) { takeResult(result); },
                          WorkerThread::OnStop::Drop);
}

GeocacheQuery Geocaches::snapshot()
{
    GeocacheQuery query;
    query.generation = ++m_generation;
    query.centre = map()->center();
    // Takes the height when the map has more rows than columns, else the width. A third of it goes
    // to each side of the centre: 6000 gives a radius of 2000 and a box 4000 across. Corners
    // without finite coordinates give -1.
    const double extent = map()->rowsCount() > map()->colsCount()
        ? m_topLeft.northing - m_bottomRight.northing
        : m_bottomRight.easting - m_topLeft.easting;
    query.radius = std::isfinite(extent) ? extent / 3 : -1.0;
    query.showFound = m_showFound;
    query.showInactive = m_showInactive;
    query.limit = m_limit;
    query.epsg = map()->epsg();
    return query;
}

void Geocaches::takeResult(const GeocacheQueryResult &result)
{
    // An answer of a worker stopped since.
    if (result.generation != m_generation || !m_queryRunning)
        return;
    m_queryRunning = false;
    // The answer is out of date, so it is dropped, even a failure, and a new query is asked for.
    if (m_queryAgain) {
        m_queryAgain = false;
        requestQuery();
    } else if (!result.success) {
        // The rows on show stay as they are.
        emit databaseError(result.error);
    } else if (gateOpen()) {
        replaceRows(result.geocaches, result.projected, result.epsg);
    }
}

// Caches projected into another code than the map's since are projected again.
void Geocaches::replaceRows(const QList<Geocache> &geocaches,
                            const QVector<ProjectedPoint> &projected, int epsg)
{
    const bool sameCode = epsg == map()->epsg();
    // Entry i has to describe cache i, because entryAt's results are used as indexes into
    // m_caches.
    QVector<Entry> entries;
    entries.reserve(geocaches.size());
    for (int i = 0; i < geocaches.size(); ++i) {
        const Geocache &geocache = geocaches.at(i);
        entries.append(
            { geocache.name(),
              sameCode ? projected.at(i) : geocache.coordinate().toProjected(map()->epsg()) });
    }
    showEntries(entries, [this, &geocaches] { m_caches = geocaches; });
    emit geocachesFetchFinished(rows());
}

QList<Geocache> Geocaches::rows() const
{
    QList<Geocache> shown;
    for (int row = 0; row < count(); ++row)
        shown.append(m_caches.at(entryAt(row)));
    return shown;
}

// The rows keep their pixels.
void Geocaches::sortByDistance()
{
    if (count() == 0)
        return;
    // Without an own position the map's centre serves; without a map every distance is 0 and the
    // stable sort keeps the order.
    const bool fromOwnPosition = m_sources && m_sources->ownGeoPositionEnabled();
    for (int row = 0; row < count(); ++row) {
        Geocache &geocache = m_caches[entryAt(row)];
        const GeoCoordinate &coordinate = geocache.coordinate();
        geocache.setDistance(fromOwnPosition
                                 ? m_sources->distanceFromOwnGeoPositionTo(coordinate)
                                 : (map() ? map()->center().distanceTo(coordinate) : 0.0));
    }
    // Sorts row numbers, not the caches, whose places the entries refer to. Distances 300, 100 and
    // 200 give the order 1, 2, 0.
    QVector<int> order(count());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return m_caches.at(entryAt(a)) < m_caches.at(entryAt(b));
    });
    reorderRows(order);
}
