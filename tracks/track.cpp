/*
 * Filters incoming positions into a line of points and shows that line over the map as rows of
 * image tiles. New points, map moves and enable start the redraw timer; its turn takes the current
 * layer's grid, files the points not yet taken into that grid's cells, releases the tiles of
 * changed cells and brings the rows in line with the cells on view. A turn that runs out of time
 * carries on through the zero-interval catch-up timer. The cells only count the points they took,
 * so code that replaces or empties the points has to call dropDrawing.
 */
#include "tracks/track.h"

#include "geo/layer.h"
#include "positioning/abstractgeoposition.h"
#include "tracks/trackmaptile.h"
#include "tracks/trackprojection.h"
#include "view/mapview.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Quiet times rather than periods: the timer is single-shot and every start() begins its wait
// again.
constexpr int RecordedRedrawMs = 1000;
constexpr int FixedRedrawMs = 800;
// Points filed per slice of catching up, and the time after which a turn of catching up or
// drawing yields to the events.
constexpr int CatchUpSlice = 16384;
constexpr qint64 SliceMs = 30;
// Grids whose cells are kept, the newest included.
constexpr int KeptGrids = 4;
// Tile images kept per shown cell, and at least.
constexpr int TilesPerShownCell = 2;
constexpr int MinTileBudget = 16;

} // namespace

// One counter for recorded and fixed tracks alike, since the id in an image URL is what tells
// tracks apart.
int Track::nextId = 0;
const QString Track::RecordedImageProvider = QStringLiteral("tracks");

Track::Track(const AbstractGeoPosition *source, MapView *map, QObject *parent)
    : QAbstractListModel(parent)
    , m_id(nextId++)
    , m_name(QStringLiteral("track") + QString::number(m_id))
    , m_fixed(false)
    , m_imageProvider(RecordedImageProvider)
    , m_source(source)
{
    // Has to come before setInterval, as it creates the timer.
    init(map);
    m_redrawTimer->setInterval(RecordedRedrawMs);
    if (m_source)
        connect(m_source, &QObject::destroyed, this, &Track::onGeoPositionDestroyed);
}

Track::Track(MapView *map, const QString &name, QObject *parent)
    : QAbstractListModel(parent)
    , m_id(nextId++)
    , m_name(name)
    , m_fixed(true)
    , m_imageProvider(name)
{
    init(map);
    m_redrawTimer->setInterval(FixedRedrawMs);
}

void Track::init(MapView *map)
{
    m_map = map;
    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setObjectName(QStringLiteral("redrawTimer"));
    m_redrawTimer->setSingleShot(true);
    connect(m_redrawTimer, &QTimer::timeout, this, &Track::onTimerTimeOut);
    m_catchUpTimer = new QTimer(this);
    m_catchUpTimer->setSingleShot(true);
    // With an interval of 0 the next turn comes as soon as the events already waiting have been
    // handled.
    m_catchUpTimer->setInterval(0);
    connect(m_catchUpTimer, &QTimer::timeout, this, &Track::onTimerTimeOut);
}

Track::~Track()
{
    // Sent while the points, rows and tiles still exist, so a listener can still read the track.
    emit aboutToRemove();
    dropTiles();
}

int Track::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowKeys.size();
}

QVariant Track::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= rowCount())
        return QVariant(QString());
    const int row = index.row();
    switch (role) {
    case ImageUrlRole:
        return QString(QStringLiteral("image://") + m_imageProvider + QLatin1Char('/')
                       + QString::number(m_id) + QLatin1Char('/') + QString::number(row)
                       + QLatin1Char('/') + QString::number(m_rowKeys.at(row))
                       + QString::number(QRandomGenerator::global()->bounded(RAND_MAX)));
    case PixelCoordinateRole:
        return m_rowPositions.at(row);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> Track::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(ImageUrlRole, "imageUrl");
    roles.insert(PixelCoordinateRole, "pixelCoordinate");
    return roles;
}

// Rows can outlive their tiles: a grid change deletes the tiles at once while the rows stay until
// showRows. Such a row gives a null image.
QImage Track::tileImage(int row) const
{
    if (row < 0 || row >= m_rowKeys.size())
        return QImage();
    const TrackMapTile *tile = m_tiles.value(m_rowKeys.at(row));
    return tile ? QImage(*tile) : QImage();
}

QImage Track::requestImage(const QString &id, QSize *size) const
{
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() < 2)
        return QImage();
    if (size)
        *size = QSize(m_tileGrid.tileSize(), m_tileGrid.tileSize());
    return tileImage(parts.at(1).toInt());
}

QImage Track::requestImage(const QList<Track *> &tracks, const QString &id, QSize *size)
{
    const int trackId = id.section(QLatin1Char('/'), 0, 0).toInt();
    for (const Track *track : tracks) {
        if (track->id() == trackId)
            return track->requestImage(id, size);
    }
    if (size)
        *size = QSize();
    return QImage();
}

void Track::setCoordinates(const QList<GeoCoordinate> &coordinates, double length)
{
    setCoordinateVector(coordinates.toVector(), length);
}

// Starts no redraw: the new line appears at the next turn, through enable, redraw or a map move,
// and the old rows stay until then. An empty line has length 0 whatever length is passed.
void Track::setCoordinateVector(const QVector<GeoCoordinate> &coordinates, double length,
                                const QVector<int> &segmentStarts)
{
    m_coordinates = coordinates;
    m_segmentStarts = segmentStarts;
    m_length = 0.0;
    dropDrawing();
    if (m_coordinates.isEmpty())
        return;
    if (length != -1.0) {
        m_length = length;
        return;
    }
    // With five points and a segment start at 3, the steps 0-1, 1-2 and 3-4 count and 2-3 doesn't.
    // A negative distance adds nothing.
    for (int i = 1; i < m_coordinates.size(); ++i) {
        const double step = m_coordinates.at(i - 1).distanceTo(m_coordinates.at(i));
        if (step > 0.0 && !startsSegment(i))
            m_length += step;
    }
}

// The binary search relies on ascending indices; startSegment keeps that order by appending the
// growing point count.
bool Track::startsSegment(int index) const
{
    return std::binary_search(m_segmentStarts.cbegin(), m_segmentStarts.cend(), index);
}

// An active catch-up timer means points to file or tiles to draw. A track not drawn since
// dropDrawing has no cells, so it isn't caught up even without points.
bool Track::isCaughtUp() const
{
    if (m_catchUpTimer->isActive())
        return false;
    for (const TrackCells &cells : m_cells) {
        if (cells.grid() == m_tileGrid)
            return cells.pointsTaken() == m_coordinates.size();
    }
    return false;
}

bool Track::enable()
{
    if (m_enabled)
        return false;
    if (!m_fixed) {
        if (!m_source)
            return false;
        connect(m_source, &AbstractGeoPosition::positionChanged, this, &Track::onPositionChanged);
    }
    // A fixed track needs this too: until the first enable it hears nothing of the map's moves.
    followMap();
    m_enabled = true;
    m_redrawTimer->start();
    return true;
}

// The time of the last fix is kept, so when recording resumes GapSeconds or more after it, the
// next fix starts a new segment instead of a chord across the pause.
bool Track::disable()
{
    if (!m_enabled)
        return false;
    if (!m_fixed) {
        if (!m_source)
            return false;
        disconnect(m_source, &AbstractGeoPosition::positionChanged, this,
                   &Track::onPositionChanged);
    }
    // Only the recording stops: the line keeps following the map, and its rows stay.
    m_enabled = false;
    return true;
}

void Track::followMap()
{
    // Connects once for the track's lifetime. A second connection after disable and enable would
    // shift the rows twice for each map move.
    if (m_followsMap || !m_map)
        return;
    m_followsMap = true;
    connect(m_map, &MapView::boundsChanged, this, &Track::processBoundsChange);
    connect(m_map, &MapView::layerChanged, this, &Track::processLayerChange);
}

// Recording stays on if it was. The rows go first, through dropRows, so that views are told;
// forgetting the last fix lets the next one start a fresh line with no gap before it.
void Track::clear()
{
    dropRows(0, m_rowKeys.size() - 1);
    m_coordinates.clear();
    m_times.clear();
    m_segmentStarts.clear();
    m_length = 0.0;
    m_candidates.clear();
    m_lastFix = QDateTime();
    dropDrawing();
    // The length shown goes back to 0.
    emit lengthUpdated();
}

bool Track::isUsable(const GeoCoordinate &coord)
{
    return std::isfinite(coord.latitude()) && std::isfinite(coord.longitude()) && coord.isValid()
        && std::abs(coord.latitude()) <= 90.0 && std::abs(coord.longitude()) <= 180.0;
}

void Track::addCoordinate(const GeoCoordinate &coord)
{
    addCoordinate(coord, QDateTime());
}

// Sorts a fix into one of five cases: first point, start after a gap, possible jump, noise, or
// next point of the line. Cases that may store more than nothing pass the earlier count to
// announceStored, which tells what changed.
void Track::addCoordinate(const GeoCoordinate &coord, const QDateTime &time)
{
    if (!isUsable(coord))
        return;
    const QDateTime taken = time.isValid() ? time.toUTC() : QDateTime::currentDateTimeUtc();
    const bool afterGap = m_lastFix.isValid() && m_lastFix.msecsTo(taken) >= GapSeconds * 1000;
    // Set before the distance tests, so noise counts as a sign of life: a source standing still
    // and polled every 30 s stores nothing new, yet no gap arises when it moves on.
    m_lastFix = taken;
    const int countBefore = m_coordinates.size();
    if (m_coordinates.isEmpty()) {
        // Not announced: a single point has neither length nor a line to draw.
        store(coord, taken, 0.0);
        return;
    }
    if (afterGap) {
        // Where the source was meanwhile is unknown: no chord across the gap, and no length.
        m_candidates.clear();
        startSegment(coord, taken);
        announceStored(countBefore);
        return;
    }
    const double step = m_coordinates.last().distanceTo(coord);
    // A negative distance is no measurement, so the fix is neither stored nor held as a candidate.
    if (step < 0.0)
        return;
    if (step > maxStep(m_times.last(), taken)) {
        holdAsRelocation(coord, taken);
        announceStored(countBefore);
        return;
    }
    // A position near the line again: what jumped away was a spike.
    m_candidates.clear();
    if (step < MinStep)
        return;
    store(coord, taken, step);
    announceStored(countBefore);
}

// Fixes far apart in time may lie far apart: a source polled every half minute while driving.
// The bound stays below MaxSpeed times GapSeconds, since a longer gap starts a new segment.
double Track::maxStep(const QDateTime &from, const QDateTime &to)
{
    // Up to 5 s the floor of 500 m applies; at 30 s the bound is 100 * 30 = 3000 m. A time that
    // runs backwards gives a negative product and so the floor.
    const double seconds = from.msecsTo(to) / 1000.0;
    return std::max(MaxStep, MaxSpeed * seconds);
}

// Each candidate is compared with the candidate before it, not with the line, so only fixes that
// agree with one another add up. One that disagrees discards the others and becomes the first of a
// new group.
void Track::holdAsRelocation(const GeoCoordinate &coord, const QDateTime &time)
{
    if (!m_candidates.isEmpty()) {
        const Candidate &last = m_candidates.last();
        const double fromLast = last.coordinate.distanceTo(coord);
        if (fromLast < 0.0 || fromLast > maxStep(last.time, time))
            m_candidates.clear();
    }
    m_candidates.append({ coord, time });
    if (m_candidates.size() < RelocationFixes)
        return;
    // Confirmed: a new segment starts where the positions now are; the gap is neither drawn
    // nor measured.
    startSegment(m_candidates.first().coordinate, m_candidates.first().time);
    // For fixes one second apart at 2000, 2003 and 2010 m from the line's end, straight ahead, the
    // segment starts at 2000, the second is skipped as only 3 m on, and the third is stored with a
    // step of 10 m.
    for (int i = 1; i < m_candidates.size(); ++i) {
        const Candidate &candidate = m_candidates.at(i);
        const double step = m_coordinates.last().distanceTo(candidate.coordinate);
        if (step >= MinStep)
            store(candidate.coordinate, candidate.time, step);
    }
    m_candidates.clear();
}

void Track::startSegment(const GeoCoordinate &coord, const QDateTime &time)
{
    // The count before storing is the index the new point will get, so this line has to precede
    // store.
    m_segmentStarts.append(m_coordinates.size());
    store(coord, time, 0.0);
}

// Recorded points enter here alone, which keeps m_coordinates and m_times equally long, index for
// index.
void Track::store(const GeoCoordinate &coord, const QDateTime &time, double step)
{
    m_coordinates.append(coord);
    m_times.append(time);
    m_length += step;
}

void Track::announceStored(int countBefore)
{
    const int count = m_coordinates.size();
    if (count == countBefore)
        return;
    emit lengthUpdated();
    // Redraws when the count passes a multiple of ten: 9 to 10 does, 10 to 11 doesn't. A confirmed
    // relocation can add three points at once, so 19 to 22 has to count as well, which a test for
    // a remainder of 0 would miss. While paused, points are still stored and the length announced.
    if (!m_paused && count / 10 != countBefore / 10)
        m_redrawTimer->start();
}

QList<GeoCoordinate> Track::coordinates() const
{
    return QList<GeoCoordinate>(m_coordinates.cbegin(), m_coordinates.cend());
}

QList<QDateTime> Track::coordinateTimes() const
{
    return QList<QDateTime>(m_times.cbegin(), m_times.cend());
}

bool Track::saveToGpxFile(QString filename) const
{
    return gpxWriter().write(filename);
}

// Projects slice by slice, so a long line never needs all its projected points in memory: 40000
// points go as 0 to 16384, to 32768 and to 40000.
BoundingBox Track::bounds(int epsg) const
{
    TrackProjection projection(epsg);
    double minE = std::numeric_limits<double>::infinity();
    double minN = minE;
    double maxE = -minE;
    double maxN = -minE;
    for (int begin = 0; begin < m_coordinates.size(); begin += CatchUpSlice) {
        projection.project(m_coordinates, begin,
                           std::min(m_coordinates.size(), begin + CatchUpSlice));
        for (int i = 0; i < projection.count(); ++i) {
            const QPointF &point = projection.at(i);
            if (!TrackProjection::isUsable(point))
                continue;
            minE = std::min(minE, point.x());
            maxE = std::max(maxE, point.x());
            minN = std::min(minN, point.y());
            maxN = std::max(maxN, point.y());
        }
    }
    // The infinities are still in place only when no point was usable. A single usable point gives
    // a box without extent, not the default one.
    if (minE > maxE)
        return BoundingBox();
    return BoundingBox(minE, minN, maxE, maxN, epsg);
}

// Runs one turn directly; what doesn't fit in its time is still left to the catch-up timer.
void Track::redraw()
{
    onTimerTimeOut();
}

void Track::onPositionChanged()
{
    if (m_source)
        addCoordinate(m_source->coordinate(), m_source->fixTime());
}

// When destroyed is emitted only the QObject part of the source is left, so nothing is asked of it
// here. The line stays as recorded, and enable refuses from now on.
void Track::onGeoPositionDestroyed()
{
    m_source = nullptr;
    m_enabled = false;
    m_errorCode = 1;
    m_errorString = QStringLiteral("GPS source deleted.");
    emit error();
}

void Track::processBoundsChange(const GeoCoordinate &, const GeoCoordinate &)
{
    // Each move puts the redraw off again, so during a long pan the existing tiles are only
    // shifted.
    m_redrawTimer->start();
    if (!m_map)
        return;
    // The shown tiles follow the grid until the next redraw.
    const QPoint offset = m_map->gridOffset();
    if (offset.isNull() || m_rowPositions.isEmpty())
        return;
    for (QPoint &position : m_rowPositions)
        position -= offset;
    // Names the position role alone, so views move their delegates without fetching the images
    // again.
    emit dataChanged(index(0), index(m_rowPositions.size() - 1), { PixelCoordinateRole });
}

void Track::processLayerChange()
{
    dropRows(0, m_rowKeys.size() - 1);
}

// One turn of drawing, reached from either timer or from redraw. Without a map, a layer or a valid
// grid it leaves the rows as they are.
void Track::onTimerTimeOut()
{
    // The turn does the waiting work itself and starts the timer again if some is left.
    m_catchUpTimer->stop();
    const Layer *layer = m_map ? m_map->getCurrentLayer() : nullptr;
    if (!layer)
        return;
    const TrackGrid grid(*layer);
    if (!grid.isValid())
        return;
    // Tile keys hold only column and row, so the same key means another place in another grid and
    // no tile can be carried over. The old grid's cells do stay in m_cells.
    if (grid != m_tileGrid) {
        dropTiles();
        m_tileGrid = grid;
    }
    QElapsedTimer turn;
    turn.start();
    // The reference points into m_cells, so nothing later in the turn may add, move or remove
    // cells there.
    TrackCells &cells = cellsFor(grid);
    // The rows stay untouched until the whole line is filed, so a half-filed line is never drawn;
    // changed cells gather in the meantime.
    if (!catchUp(cells, turn)) {
        m_catchUpTimer->start();
        return;
    }
    forgetChangedTiles(cells);
    showRows(layer, cells, turn);
}

// Keeps the grids in order of use. With A, B, C, D kept, asking for A gives B, C, D, A; asking for
// E then drops B. Returning to a kept grid files only the points added since, a new one the whole
// line.
TrackCells &Track::cellsFor(const TrackGrid &grid)
{
    for (int i = 0; i < m_cells.size(); ++i) {
        if (m_cells.at(i).grid() == grid) {
            m_cells.move(i, m_cells.size() - 1);
            return m_cells.last();
        }
    }
    if (m_cells.size() >= KeptGrids)
        m_cells.removeFirst();
    m_cells.append(TrackCells(grid));
    return m_cells.last();
}

// Resumes at the first point not taken. The time is checked only after a slice, so each call with
// points left makes progress.
bool Track::catchUp(TrackCells &cells, const QElapsedTimer &turn)
{
    // Projected a slice at a time and not kept: the cells keep what the drawing needs.
    TrackProjection projection(cells.grid().epsg());
    const int total = m_coordinates.size();
    while (cells.pointsTaken() < total) {
        const int begin = cells.pointsTaken();
        const int end = std::min(total, begin + CatchUpSlice);
        projection.project(m_coordinates, begin, end);
        for (int i = begin; i < end; ++i)
            cells.addPoint(projection.at(i - begin), startsSegment(i));
        if (cells.pointsTaken() < total && turn.elapsed() >= SliceMs)
            return false;
    }
    return true;
}

void Track::forgetChangedTiles(TrackCells &cells)
{
    const QSet<quint64> changed = cells.takeChangedCells();
    // Walks the smaller side: after a long line is filed, thousands of cells may have changed
    // while few tiles are kept.
    if (m_tiles.size() < changed.size()) {
        for (auto tile = m_tiles.begin(); tile != m_tiles.end(); ++tile) {
            if (changed.contains(tile.key()))
                (*tile)->release();
        }
        return;
    }
    for (quint64 key : changed) {
        // value() gives null for a cell without a tile and, unlike operator[], adds no entry.
        if (TrackMapTile *tile = m_tiles.value(key))
            tile->release();
    }
}

void Track::showRows(const Layer *layer, TrackCells &cells, const QElapsedTimer &turn)
{
    const QList<quint64> keys
        = tileKeysAround(layer, m_map->center(), m_map->rowsCount(), m_map->colsCount());
    // Marks this turn's tiles as just shown, which keeps trimTiles from deleting them.
    ++m_tick;
    bool allDrawn = true;
    // A turn that caught up for long draws nothing it need not; any other draws at least one.
    bool mayDefer = turn.elapsed() >= SliceMs / 2;
    qint64 lastTileMs = 0;
    ShownRows shown;
    for (quint64 key : keys) {
        // A cell the line doesn't touch gets neither row nor tile.
        if (!cells.hasSegments(key))
            continue;
        TrackMapTile *tile = tileFor(key, layer);
        m_tileLastShown.insert(key, m_tick);
        const qint64 before = turn.elapsed();
        // The last tile's time serves as the guess for the next: 20 ms into the turn after a tile
        // of 12 ms, 32 exceeds SliceMs and the tile waits.
        if (!tile->drawn() && mayDefer && before + lastTileMs >= SliceMs) {
            // A tile that would overrun the turn comes in the next one, so that events run in
            // between; one shown already keeps its row, and views their image of it, until then.
            allDrawn = false;
            if (!m_rowKeys.contains(key))
                continue;
        } else if (!tile->drawn()) {
            tile->draw(cells.tileSegments(key));
            shown.redrawn.insert(key);
            mayDefer = true;
            lastTileMs = turn.elapsed() - before;
        }
        const QPoint corner
            = m_map->toPixelCoordinate(tile->lowerLeft().easting, tile->lowerLeft().northing);
        shown.keys.append(key);
        // Pixel rows grow downwards, so the top-left corner lies one tile size above the
        // lower-left: (100, 600) becomes (100, 344) for 256 pixels.
        shown.positions.append(QPoint(corner.x(), corner.y() - m_tileGrid.tileSize()));
    }
    updateRows(shown);
    // Comes after updateRows, when no row refers to a tile that may be deleted here.
    trimTiles();
    if (!allDrawn)
        m_catchUpTimer->start();
}

// Views rebuild only the delegates of rows that came or went, and fetch again only the images
// of tiles drawn anew. The cells come in the grid's order, so the rows that stay keep theirs.
void Track::updateRows(const ShownRows &shown)
{
    // With the departed rows gone first, a mismatch below means a new cell. Rows A, B, C and shown
    // B, D, C: A is removed, D is inserted at row 1, and C matches again.
    removeRowsNotIn(QSet<quint64>(shown.keys.cbegin(), shown.keys.cend()));
    for (int row = 0; row < shown.keys.size(); ++row) {
        const quint64 key = shown.keys.at(row);
        const QPoint &position = shown.positions.at(row);
        if (row < m_rowKeys.size() && m_rowKeys.at(row) == key) {
            updateRow(row, position, shown.redrawn.contains(key));
            continue;
        }
        beginInsertRows(QModelIndex(), row, row);
        m_rowKeys.insert(row, key);
        m_rowPositions.insert(row, position);
        endInsertRows();
    }
    // Finds rows to drop only if the kept ones came in another order: each moved key was then
    // inserted anew and its old row pushed to the end.
    dropRows(shown.keys.size(), m_rowKeys.size() - 1);
}

void Track::updateRow(int row, const QPoint &position, bool redrawn)
{
    QVector<int> roles;
    if (m_rowPositions.at(row) != position) {
        m_rowPositions[row] = position;
        roles.append(PixelCoordinateRole);
    }
    if (redrawn)
        roles.append(ImageUrlRole);
    if (!roles.isEmpty())
        emit dataChanged(index(row), index(row), roles);
}

// Works from the end, so a removal doesn't shift rows still to be looked at, and joins neighbours:
// of A, B, C, D with A and D kept, rows 1 to 2 go in one step.
void Track::removeRowsNotIn(const QSet<quint64> &keys)
{
    int last = m_rowKeys.size() - 1;
    while (last >= 0) {
        if (keys.contains(m_rowKeys.at(last))) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !keys.contains(m_rowKeys.at(first - 1)))
            --first;
        dropRows(first, last);
        last = first - 1;
    }
}

// Rows first to last; none when last is before first.
void Track::dropRows(int first, int last)
{
    if (last < first)
        return;
    // Keys and positions have to change together between the begin and end calls, as views may
    // read the rows right after.
    beginRemoveRows(QModelIndex(), first, last);
    m_rowKeys.remove(first, last - first + 1);
    m_rowPositions.remove(first, last - first + 1);
    endRemoveRows();
}

TrackMapTile *Track::tileFor(quint64 key, const Layer *layer)
{
    // A reference to the hash's own slot, null when just added, so the assignment below stores the
    // new tile in m_tiles.
    TrackMapTile *&tile = m_tiles[key];
    if (!tile) {
        const double west = m_tileGrid.cellWest(TrackGrid::columnOfKey(key));
        const double south = m_tileGrid.cellSouth(TrackGrid::rowOfKey(key));
        const double width = m_tileGrid.tileWidth();
        tile = new TrackMapTile(layer, west, south, west + width, south + width,
                                m_tileGrid.tileSize(), m_tileGrid.tileSize());
    }
    return tile;
}

int Track::tileBudget() const
{
    const int shown = m_map ? m_map->rowsCount() * m_map->colsCount() : 0;
    // A view of 3 by 4 cells allows 24 tiles; one of 2 by 2 would allow 8 and gets the minimum of
    // 16.
    return std::max(MinTileBudget, TilesPerShownCell * shown);
}

// Deletes the tiles shown longest ago until the budget holds. Tiles of the current tick are
// exempt, even if they alone exceed it. With a budget of 24 and 30 tiles, 10 of them current, the
// six oldest of the other 20 go.
void Track::trimTiles()
{
    const int budget = tileBudget();
    if (m_tiles.size() <= budget)
        return;
    QVector<QPair<quint64, quint64>> byAge;
    for (auto tile = m_tiles.cbegin(); tile != m_tiles.cend(); ++tile) {
        const quint64 shown = m_tileLastShown.value(tile.key());
        if (shown != m_tick)
            byAge.append({ shown, tile.key() });
    }
    std::sort(byAge.begin(), byAge.end());
    for (int i = 0; i < byAge.size() && m_tiles.size() > budget; ++i) {
        delete m_tiles.take(byAge.at(i).second);
        m_tileLastShown.remove(byAge.at(i).second);
    }
}

void Track::dropTiles()
{
    qDeleteAll(m_tiles);
    m_tiles.clear();
    m_tileLastShown.clear();
}

// Leaves the rows alone: clear removes them itself, and after a new line the next turn sorts them
// out. Resetting the grid makes that turn set it afresh.
void Track::dropDrawing()
{
    m_redrawTimer->stop();
    m_catchUpTimer->stop();
    m_cells.clear();
    dropTiles();
    m_tileGrid = TrackGrid();
}
