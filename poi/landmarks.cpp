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

#include <cmath>

namespace {

const char *const DefaultCategory = "Zorvi landmarks";
// Pixels farther off the grid than this are no place to draw at.
constexpr double MaxPixel = 1e8;

std::optional<int> pixel(double value)
{
    if (!std::isfinite(value) || std::abs(value) > MaxPixel)
        return std::nullopt;
    return int(value);
}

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

// A name without an extension gets the format's, so that the import's chooser lists the file.
// The user confirmed only the name as typed: a file of the longer name is not replaced.
void addExtension(LandmarkJob *job)
{
    if (!QFileInfo(job->fileName).suffix().isEmpty())
        return;
    job->fileName += QLatin1Char('.') + LandmarkFileWriter::extension(job->format);
    job->replaceExisting = false;
}

} // namespace

Landmarks::Landmarks(MapView *map, GeoPositions *sources, const QString &databasePath)
    : m_map(map)
    , m_sources(sources)
    , m_store(std::make_unique<LandmarkStore>(databasePath))
{
    qRegisterMetaType<Landmark>("Landmark");
    m_usable = m_store->isOpen() && findDefaultCategory();
    if (!m_usable)
        qWarning().noquote() << "Landmarks are not available:" << m_store->errorString();
    m_filter.limit = FetchLimit;
    m_quietPeriod.setSingleShot(true);
    m_quietPeriod.setInterval(QuietPeriodMs);
    connect(&m_quietPeriod, &QTimer::timeout, this, &Landmarks::quietPeriodEnded);
    connect(m_store.get(), &LandmarkStore::finished, this, &Landmarks::takeResult);
}

Landmarks::~Landmarks() = default;

bool Landmarks::findDefaultCategory()
{
    m_categoryId = categoryIdOf(QString::fromLatin1(DefaultCategory));
    if (m_categoryId == 0)
        m_categoryId = m_store->saveCategory(QString::fromLatin1(DefaultCategory));
    return m_categoryId > 0;
}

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

int Landmarks::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_enabled ? 0 : m_rows.size();
}

QVariant Landmarks::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || index.row() >= rowCount())
        return QVariant();
    const Landmark &landmark = m_rows.at(index.row());
    const double latitude = landmark.coordinate.latitude();
    const double longitude = landmark.coordinate.longitude();
    switch (role) {
    case CoordinateRole:
        return QPointF(longitude, latitude);
    case PixelCoordinateRole:
        return m_pixels.at(index.row());
    case EtrsCoordinateRole: {
        const ProjectedPoint point
            = GeoCoordinate(latitude, longitude).toProjected(m_map ? m_map->epsg() : 0);
        return QPointF(point.easting, point.northing);
    }
    case DescriptionRole:
        return landmark.description;
    case NameRole:
        return landmark.name;
    case LocalIdRole:
        return landmark.localId();
    case DistanceRole:
        return m_sources ? m_sources->distanceFromOwnGeoPositionToLatLon(latitude, longitude) : 0.0;
    case DirectionRole:
        return m_sources ? m_sources->azimuthFromOwnGeoPositionToLatLon(latitude, longitude) : 0.0f;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> Landmarks::roleNames() const
{
    return { { CoordinateRole, "coordinate" },
             { PixelCoordinateRole, "pixelCoordinate" },
             { EtrsCoordinateRole, "etrsCoordinate" },
             { DescriptionRole, "description" },
             { NameRole, "name" },
             { LocalIdRole, "localId" },
             { DistanceRole, "distance" },
             { DirectionRole, "direction" } };
}

bool Landmarks::isFetching() const
{
    return m_quietPeriod.isActive() || m_refetch || m_store->isActive(LandmarkJob::Fetch);
}

bool Landmarks::enable()
{
    if (!m_usable)
        return false;
    if (m_enabled)
        return true;
    beginResetModel();
    m_enabled = true;
    m_rows.clear();
    m_pixels.clear();
    endResetModel();
    followMap(true);
    if (m_map) {
        setScale(m_map->getPixelWidth());
        takeViewCorners();
    }
    if (gateOpen())
        updateLandmarks(true);
    emit enabled();
    return true;
}

void Landmarks::disable()
{
    m_quietPeriod.stop();
    m_boundsPending = false;
    beginResetModel();
    m_rows.clear();
    m_pixels.clear();
    const bool wasEnabled = m_enabled;
    m_enabled = false;
    endResetModel();
    if (!wasEnabled)
        return;
    followMap(false);
    emit disabled();
}

void Landmarks::followMap(bool follow)
{
    if (!m_map)
        return;
    if (follow) {
        connect(m_map, &MapView::boundsChanged, this, &Landmarks::setBounds);
        connect(m_map, &MapView::layerChanged, this, &Landmarks::setScale);
    } else {
        disconnect(m_map, nullptr, this, nullptr);
    }
}

bool Landmarks::gateOpen() const
{
    return m_map && m_map->showLandmarks();
}

void Landmarks::takeViewCorners()
{
    const BoundingBox bounds = m_map->getBounds();
    m_topLeft = bounds.upperLeft(m_map->epsg());
    m_bottomRight = bounds.lowerRight(m_map->epsg());
    m_projectedTopLeft = m_topLeft.toProjected(m_map->epsg());
}

void Landmarks::wait()
{
    m_boundsPending = true;
}

void Landmarks::setBounds(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight)
{
    m_boundsPending = true;
    m_topLeft = topLeft;
    m_bottomRight = bottomRight;
    if (m_map)
        m_projectedTopLeft = topLeft.toProjected(m_map->epsg());
    if (!gateOpen()) {
        m_quietPeriod.stop();
        clearRows();
        return;
    }
    const QPoint offset = m_map->gridOffset();
    if (!m_pixels.isEmpty() && !offset.isNull()) {
        for (QPoint &point : m_pixels)
            point -= offset;
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1), { PixelCoordinateRole });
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

void Landmarks::setScale(double pixelWidthInMeters)
{
    m_pixelsPerMetre = pixelWidthInMeters > 0 && std::isfinite(1.0 / pixelWidthInMeters)
        ? 1.0 / pixelWidthInMeters
        : 0.0;
    clearRows();
}

LandmarkFilter Landmarks::boxFilter() const
{
    LandmarkFilter filter;
    filter.categoryId = m_categoryId;
    filter.useBox = true;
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
    if (m_store->isActive(LandmarkJob::Fetch)) {
        m_refetch = true;
        m_refetchUsesBox = useBoxFilter;
        return;
    }
    if (useBoxFilter)
        m_filter = boxFilter();
    LandmarkJob job;
    job.kind = LandmarkJob::Fetch;
    job.filter = m_filter;
    m_store->start(job);
}

void Landmarks::clearLandmarks()
{
    beginResetModel();
    m_rows.clear();
    m_pixels.clear();
    endResetModel();
}

void Landmarks::clearRows()
{
    if (m_rows.isEmpty() && m_pixels.isEmpty())
        return;
    clearLandmarks();
}

Landmark Landmarks::landmark(const QString &localId)
{
    bool ok = false;
    const qint64 id = localId.toLongLong(&ok);
    Landmark found;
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
    if (!m_usable || name.trimmed().isEmpty() || categoryIdOf(name) != 0)
        return false;
    return m_store->saveCategory(name) > 0;
}

bool Landmarks::removeCategory(const QString &name)
{
    if (!m_usable)
        return false;
    const qint64 id = categoryIdOf(name);
    if (id == 0 || id == m_categoryId || m_store->landmarkCount(id) != 0)
        return false;
    return m_store->removeCategory(id);
}

bool Landmarks::setCategory(const QString &name)
{
    const qint64 id = m_usable ? categoryIdOf(name) : 0;
    if (id == 0)
        return false;
    m_categoryId = id;
    updateLandmarks(true);
    return true;
}

bool Landmarks::saveLandmark(const QString &name, const QString &description, double lat,
                             double lon)
{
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
    return found.isStored() && found.categoryId == m_categoryId && startRemove({ found.id });
}

bool Landmarks::removeAllLandmarks()
{
    QList<qint64> ids;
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
    return m_store->start(job);
}

bool Landmarks::exportLandmarks(const QString &filename, const QString &format)
{
    const QString path = localPath(filename);
    LandmarkJob job;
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
    if (result.success)
        replaceRows(result.landmarks);
    if (m_refetch) {
        m_refetch = false;
        updateLandmarks(m_refetchUsesBox);
    }
}

// A failure is told with the landmark that was sent.
void Landmarks::takeSave(const LandmarkResult &result)
{
    const bool success = result.success && !result.landmarks.isEmpty();
    const Landmark landmark = success ? result.landmarks.first() : m_saving;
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
    QList<Landmark> rows;
    QVector<QPoint> pixels;
    for (const Landmark &landmark : landmarks) {
        const std::optional<QPoint> at = pixelOf(landmark.coordinate);
        if (!at)
            continue;
        rows.append(landmark);
        pixels.append(*at);
    }
    beginResetModel();
    m_rows = rows;
    m_pixels = pixels;
    endResetModel();
}

std::optional<QPoint> Landmarks::pixelOf(const QGeoCoordinate &coordinate) const
{
    if (!m_map || m_pixelsPerMetre <= 0)
        return std::nullopt;
    const ProjectedPoint point
        = GeoCoordinate(coordinate.latitude(), coordinate.longitude()).toProjected(m_map->epsg());
    const std::optional<int> x
        = pixel((point.easting - m_projectedTopLeft.easting) * m_pixelsPerMetre);
    const std::optional<int> y
        = pixel((m_projectedTopLeft.northing - point.northing) * m_pixelsPerMetre);
    if (!x || !y)
        return std::nullopt;
    return QPoint(*x, *y);
}
