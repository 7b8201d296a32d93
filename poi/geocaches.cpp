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
// Pixels farther off the grid than this are no place to draw at.
constexpr double MaxPixel = 1e8;

// A pixel coordinate rounded as the grid rounds it.
std::optional<int> pixel(double value)
{
    if (!std::isfinite(value) || std::abs(value) > MaxPixel)
        return std::nullopt;
    return int(value + 0.5);
}

bool fitsInt(double value)
{
    return std::isfinite(value) && std::abs(value) < double(std::numeric_limits<int>::max());
}

} // namespace

Geocaches::Geocaches(MapView *map, GeoPositions *sources, const QString &databasePath)
    : m_map(map)
    , m_sources(sources)
    , m_databasePath(databasePath)
    , m_reader(std::make_unique<GeocacheDatabaseManager>(databasePath, 0))
{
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

int Geocaches::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_enabled ? 0 : m_rows.size();
}

QVariant Geocaches::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || index.row() >= rowCount())
        return QVariant();
    const Geocache &geocache = m_rows.at(index.row());
    const GeoCoordinate &coordinate = geocache.coordinate();
    switch (role) {
    case CoordinateRole:
        return QPointF(float(coordinate.longitude()), float(coordinate.latitude()));
    case PixelCoordinateRole:
        return m_pixels.at(index.row());
    case EtrsCoordinateRole: {
        const ProjectedPoint point = coordinate.toProjected(m_map ? m_map->epsg() : 0);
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
    return { { CoordinateRole, "coordinate" },
             { PixelCoordinateRole, "pixelCoordinate" },
             { EtrsCoordinateRole, "etrsCoordinate" },
             { NameRole, "name" },
             { TitleRole, "title" },
             { FoundRole, "found" },
             { TypeRole, "type" },
             { TerrainRole, "terrain" },
             { DifficultyRole, "difficulty" },
             { DistanceRole, "distance" },
             { DirectionRole, "direction" },
             { RatingsRole, "ratings" } };
}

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
    if (m_enabled)
        return true;
    if (!m_reader->openDatabase())
        return false;
    startWorker();
    m_enabled = true;
    followMap(true);
    if (m_map) {
        setScale(m_map->getPixelWidth());
        const BoundingBox bounds = m_map->getBounds();
        setBounds(bounds.upperLeft(m_map->epsg()), bounds.lowerRight(m_map->epsg()));
    }
    emit enabled();
    return true;
}

void Geocaches::disable()
{
    stopWorker();
    m_reader->closeDatabase();
    m_quietPeriod.stop();
    m_queryRunning = false;
    m_queryAgain = false;
    beginResetModel();
    m_rows.clear();
    m_pixels.clear();
    endResetModel();
    if (!m_enabled)
        return;
    followMap(false);
    m_enabled = false;
    emit disabled();
}

void Geocaches::startWorker()
{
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

void Geocaches::followMap(bool follow)
{
    if (!m_map)
        return;
    if (follow) {
        connect(m_map, &MapView::boundsChanged, this, &Geocaches::setBounds);
        connect(m_map, &MapView::layerChanged, this, &Geocaches::setScale);
    } else {
        disconnect(m_map, nullptr, this, nullptr);
    }
}

bool Geocaches::gateOpen() const
{
    return m_map && m_map->showLandmarks();
}

Geocache Geocaches::geocache(const QString &name)
{
    return m_reader->getGeocache(name);
}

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

void Geocaches::wait()
{
    if (m_quietPeriod.isActive())
        m_quietPeriod.start();
}

void Geocaches::setBounds(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight)
{
    if (!m_map)
        return;
    m_topLeft = topLeft.toProjected(m_map->epsg());
    m_bottomRight = bottomRight.toProjected(m_map->epsg());
    if (!gateOpen()) {
        m_quietPeriod.stop();
        m_queryAgain = false;
        clearRows();
        return;
    }
    const QPoint offset = m_map->gridOffset();
    if (!m_pixels.isEmpty() && !offset.isNull()) {
        for (QPoint &point : m_pixels)
            point -= offset;
        emit dataChanged(index(0), index(m_pixels.size() - 1), { PixelCoordinateRole });
    }
    if (m_enabled)
        m_quietPeriod.start();
}

void Geocaches::setScale(double pixelWidthInMeters)
{
    m_pixelsPerMetre = pixelWidthInMeters > 0 && std::isfinite(pixelWidthInMeters)
        ? 1.0 / pixelWidthInMeters
        : 0.0;
    clearRows();
}

void Geocaches::fetchGeocaches()
{
    m_quietPeriod.stop();
    requestQuery();
}

void Geocaches::requestQuery()
{
    if (!m_enabled || !gateOpen())
        return;
    if (m_queryRunning) {
        m_queryAgain = true;
        return;
    }
    m_queryRunning = true;
    const GeocacheQuery query = snapshot();
    emit queryRequested(query);
    m_queryThread.request([worker = m_worker, query] { return worker->run(query); },
                          [this](const GeocacheQueryResult &result) { takeResult(result); },
                          WorkerThread::OnStop::Drop);
}

GeocacheQuery Geocaches::snapshot()
{
    GeocacheQuery query;
    query.generation = ++m_generation;
    query.centre = m_map->center();
    const double extent = m_map->rowsCount() > m_map->colsCount()
        ? m_topLeft.northing - m_bottomRight.northing
        : m_bottomRight.easting - m_topLeft.easting;
    query.radius = std::isfinite(extent) ? extent / 3 : -1.0;
    query.showFound = m_showFound;
    query.showInactive = m_showInactive;
    query.limit = m_limit;
    query.epsg = m_map->epsg();
    return query;
}

void Geocaches::takeResult(const GeocacheQueryResult &result)
{
    // An answer of a worker stopped since.
    if (result.generation != m_generation || !m_queryRunning)
        return;
    m_queryRunning = false;
    if (m_queryAgain) {
        m_queryAgain = false;
        requestQuery();
    } else if (!result.success) {
        emit databaseError(result.error);
    } else if (gateOpen()) {
        replaceRows(result.geocaches, result.projected, result.epsg);
    }
}

void Geocaches::replaceRows(const QList<Geocache> &geocaches,
                            const QVector<ProjectedPoint> &projected, int epsg)
{
    const bool sameCode = epsg == m_map->epsg();
    QList<Geocache> rows;
    QVector<QPoint> pixels;
    for (int i = 0; i < geocaches.size(); ++i) {
        const Geocache &geocache = geocaches.at(i);
        const std::optional<QPoint> at = pixelOf(
            sameCode ? projected.at(i) : geocache.coordinate().toProjected(m_map->epsg()));
        if (!at)
            continue;
        rows.append(geocache);
        pixels.append(*at);
    }
    beginResetModel();
    m_rows = rows;
    m_pixels = pixels;
    endResetModel();
    emit geocachesFetchFinished(m_rows);
}

std::optional<QPoint> Geocaches::pixelOf(const ProjectedPoint &point) const
{
    if (m_pixelsPerMetre <= 0)
        return std::nullopt;
    const std::optional<int> x = pixel((point.easting - m_topLeft.easting) * m_pixelsPerMetre);
    const std::optional<int> y = pixel((m_topLeft.northing - point.northing) * m_pixelsPerMetre);
    if (!x || !y)
        return std::nullopt;
    return QPoint(*x, *y);
}

void Geocaches::clearRows()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    m_pixels.clear();
    endResetModel();
}

void Geocaches::sortByDistance()
{
    if (m_rows.isEmpty())
        return;
    const bool fromOwnPosition = m_sources && m_sources->ownGeoPositionEnabled();
    for (Geocache &geocache : m_rows) {
        const GeoCoordinate &coordinate = geocache.coordinate();
        geocache.setDistance(fromOwnPosition
                                 ? m_sources->distanceFromOwnGeoPositionTo(coordinate)
                                 : (m_map ? m_map->center().distanceTo(coordinate) : 0.0));
    }
    QVector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return m_rows.at(a) < m_rows.at(b); });
    QList<Geocache> rows;
    QVector<QPoint> pixels;
    for (const int i : qAsConst(order)) {
        rows.append(m_rows.at(i));
        pixels.append(m_pixels.at(i));
    }
    beginResetModel();
    m_rows = rows;
    m_pixels = pixels;
    endResetModel();
}
