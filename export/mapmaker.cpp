/*
 * Builds one image of a map area from layer tiles and saves it with its calibration. The area
 * comes from two corners or from a route's bounds; it is snapped to whole pixels of the layer's
 * grid and split into cells, which a TileJob asks for one by one. Tiles are painted onto a shared
 * canvas as they come, and once the job is drained the routes are drawn and the canvas goes to a
 * worker that writes the files. A layer must be set before corners are taken, and layer and
 * corners stay fixed until the job ends, as tiles, drawing and file name depend on them.
 */
#include "export/mapmaker.h"

#include "export/calibrationfile.h"
#include "geo/boundingbox.h"
#include "geo/maptile.h"
#include "geo/pooltask.h"
#include "geo/projections.h"
#include "geo/segmentclip.h"
#include "tiles/mapmanager.h"
#include "tracks/routemanager.h"
#include "tracks/track.h"

#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// The margin of a route image, in pixels on each side.
constexpr int RouteMarginPixels = 100;
// Characters of the layer's name kept in a file name.
constexpr int MaxLayerNameLength = 64;

qint64 floorDiv(qint64 value, qint64 divisor)
{
    // C++ division truncates toward zero, which would put pixels just west or south of the anchor
    // into cell 0. With a divisor of 256, -1 gives -1, -256 gives -1 and -257 gives -2. The
    // divisor must be positive.
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// Whole pixels of the grid from its anchor, or false for a value that is no such number.
bool wholePixels(double units, double unitsPerPixel, qint64 *pixels)
{
    const double value = std::round(units / unitsPerPixel);
    // The limit keeps the cast within qint64, as converting a double out of range is undefined,
    // and below 2^53, up to which a double holds whole numbers exactly.
    if (!std::isfinite(value) || std::abs(value) > 1e15)
        return false;
    *pixels = qint64(value);
    return true;
}

// Only letters, digits, "_", "-" and "." survive, never a leading dot, within a length.
QString safeLayerName(const QString &name)
{
    QString safe = name.left(MaxLayerNameLength);
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("-"));
    // Dots are stripped after the replacement, so "..Topo 50/A" becomes "Topo-50-A"; an empty
    // name, or one of dots alone, ends up as "map".
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("map") : safe;
}

// A transparent image whose pixels the system zeroes as they are first touched: filling a large
// canvas at once would keep the GUI thread for a second.
QImage transparentImage(int width, int height)
{
    const size_t bytesPerLine = size_t(width) * 4;
    void *pixels = std::calloc(size_t(height), bytesPerLine);
    if (!pixels)
        return QImage();
    // QImage does not own a buffer passed in; the cleanup function frees it when the last copy
    // sharing the pixels is gone, which may be the worker's.
    return QImage(
        static_cast<uchar *>(pixels), width, height, int(bytesPerLine), QImage::Format_ARGB32,
        [](void *data) { std::free(data); }, pixels);
}

// "1 tile needs" or "3 tiles need".
QString tilesNeed(int count)
{
    return QString::number(count)
        + (count == 1 ? QObject::tr(" tile needs") : QObject::tr(" tiles need"));
}

} // namespace

MapMaker::MapMaker(MapManager *maps, MapTileManager *tiles, const QDir &folder,
                   RouteManager *routes)
    : m_mapManager(maps)
    , m_tiles(tiles, RequestWindow, RequestWindow - 1)
    , m_settingsFolder(folder)
    , m_routeManager(routes)
{
    // These signals carry a job on after makeMap returns: each arrived tile is painted, a failure
    // ends the job, and the drained signal leads to saving.
    connect(&m_tiles, &TileJob::arrived, this, &MapMaker::addTile);
    connect(&m_tiles, &TileJob::failed, this, &MapMaker::processTileDownloadFailure);
    connect(&m_tiles, &TileJob::drained, this, &MapMaker::saveImage);
}

MapMaker::~MapMaker()
{
    if (m_saving) {
        *m_cancelSave = true;
        // Disconnected before the wait, so that onSaved cannot be called on an object being
        // destroyed. The cancel flag set above makes the worker stop at the next name it tries.
        // m_inProgress is still true during a save, so endJob runs afterwards too.
        m_saving->disconnect(this);
        m_saving->waitForFinished();
    }
    if (m_inProgress)
        endJob();
}

bool MapMaker::setLowerLeft(int x, int y)
{
    return takesCorners() && m_corners.setLowerLeft(x, y, m_layer.epsg());
}

bool MapMaker::setUpperRight(int x, int y)
{
    return takesCorners() && m_corners.setUpperRight(x, y, m_layer.epsg());
}

bool MapMaker::takesCorners() const
{
    // Corners are refused during a job because baseName reads them again at its end, and without a
    // layer because they are given in its projection.
    return !m_inProgress && m_layer.isValid();
}

bool MapMaker::lowerLeftSet()
{
    return m_corners.lowerLeft().isValid();
}

bool MapMaker::isSaveRoutes()
{
    return m_saveRoutes;
}

bool MapMaker::switchSaveRoutes()
{
    m_saveRoutes = !m_saveRoutes;
    return m_saveRoutes;
}

void MapMaker::routeToMapImage(QString map, QString layer, double scale, int routeIndex)
{
    if (m_inProgress) {
        emit info(tr("Already in progress."));
        return;
    }
    const std::unique_ptr<Track> own(routeIndex == -1 ? m_routeManager->getOwnGeoPosTrackRoute()
                                                      : nullptr);
    m_routeLines = own
        ? linesOf(*own)
        : QList<QList<GeoCoordinate>> { m_routeManager->routeCoordinates(routeIndex) };
    // constFirst has an element in both cases: linesOf returns at least one list, and the other
    // branch builds exactly one.
    if (m_routeLines.constFirst().isEmpty()) {
        m_routeLines.clear();
        emit info(tr("Failed to get route."));
        return;
    }
    if (!setLayer(map, layer, scale)) {
        // Lines left behind would be drawn on the next map made from corners, since drawRoutes
        // prefers them to the manager's routes.
        m_routeLines.clear();
        emit error(tr("Failed to set layer."));
        return;
    }
    const int epsg = m_layer.epsg();
    const BoundingBox bounds
        = own ? own->bounds(epsg) : m_routeManager->routeBounds(routeIndex, epsg);
    const ProjectedPoint lowerLeft = bounds.projectedLowerLeft(epsg);
    const ProjectedPoint upperRight = bounds.upperRight().toProjected(epsg);
    // Pixels become projected units here: at 0.5 pixels per metre, 100 pixels are 200 m on each
    // side.
    const double margin = RouteMarginPixels / m_layer.pixelsPerMetre();
    m_corners.setLowerLeft(lowerLeft.easting - margin, lowerLeft.northing - margin, epsg);
    m_corners.setUpperRight(upperRight.easting + margin, upperRight.northing + margin, epsg);
    makeMap();
}

void MapMaker::routeToMapImage(QString map, QString layer, double scale)
{
    routeToMapImage(map, layer, scale, -1);
}

// The track's points, one list per segment.
QList<QList<GeoCoordinate>> MapMaker::linesOf(const Track &track)
{
    const QList<GeoCoordinate> points = track.coordinates();
    QList<QList<GeoCoordinate>> lines;
    int start = 0;
    // Each segment ends where the next starts, and the appended size closes the last one: 10
    // points with starts 4 and 7 give points 0-3, 4-6 and 7-9. The starts must ascend, or a length
    // would turn negative.
    for (int end : track.segmentStarts() + QVector<int> { points.size() }) {
        lines.append(points.mid(start, end - start));
        start = end;
    }
    return lines;
}

// A layer whose tiles cannot be placed, or at another scale than asked for, is refused.
bool MapMaker::setLayer(QString map, QString layer, double scale)
{
    // Tiles are made with a pointer to m_layer, so it must not change while requests are out.
    if (m_inProgress)
        return false;
    m_layer = m_mapManager->getLayer(map, layer, scale);
    const double width = m_layer.tileWidth();
    // Width and tile size are divisors in the grid arithmetic below, so zero must not pass. The
    // calibration is checked now because a grid it cannot describe would fail only at the save,
    // after all the downloads.
    if (!std::isfinite(width) || width <= 0.0 || m_layer.tileSize() <= 0
        || !qFuzzyCompare(m_layer.scale(), scale) || !CalibrationFile::canDescribe(m_layer.epsg()))
        m_layer.clear();
    return m_layer.isValid();
}

QString MapMaker::getLayer()
{
    return m_layer.title();
}

// Tells only whether the corners span an image; makeMap may still refuse for the number of tiles
// or for memory.
bool MapMaker::isReady()
{
    Frame frame;
    return frameOf(&frame);
}

// The corners snapped to whole pixels of the layer's grid; false unless they span an image.
bool MapMaker::frameOf(Frame *frame) const
{
    if (!m_layer.isValid() || !m_corners.spanArea(m_layer.epsg()))
        return false;
    const int epsg = m_layer.epsg();
    const ProjectedPoint lowerLeft = m_corners.lowerLeft().toProjected(epsg);
    const ProjectedPoint upperRight = m_corners.upperRight().toProjected(epsg);
    // A tile 2560 units wide with 256 pixels has 10 units per pixel, so a corner 12344 units east
    // of the anchor snaps to pixel 1234.
    const double unitsPerPixel = m_layer.tileWidth() / m_layer.tileSize();
    if (!wholePixels(lowerLeft.easting - m_layer.minx(), unitsPerPixel, &frame->west)
        || !wholePixels(lowerLeft.northing - m_layer.miny(), unitsPerPixel, &frame->south)
        || !wholePixels(upperRight.easting - m_layer.minx(), unitsPerPixel, &frame->east)
        || !wholePixels(upperRight.northing - m_layer.miny(), unitsPerPixel, &frame->north))
        return false;
    // Corners closer than a pixel can snap to the same value, which would leave an image without
    // width or height.
    return frame->east > frame->west && frame->north > frame->south;
}

qint64 MapMaker::tileCount(const Frame &frame, int tileSize)
{
    // East and north are exclusive edges, hence the - 1: from west 100 to east 512 with 256-pixel
    // tiles, columns 0 and 1 are needed, while 512 / 256 would add column 2, of which nothing
    // shows.
    const qint64 columns = floorDiv(frame.east - 1, tileSize) - floorDiv(frame.west, tileSize) + 1;
    const qint64 rows = floorDiv(frame.north - 1, tileSize) - floorDiv(frame.south, tileSize) + 1;
    return columns * rows;
}

void MapMaker::makeMap()
{
    if (m_inProgress) {
        emit info(tr("Already in progress."));
        return;
    }
    Frame frame;
    if (!frameOf(&frame)) {
        emit info(tr("Error. Aborting..."));
        // A refused area drops the layer, the corners and the route lines, and turns off the
        // saving of routes, so the next attempt starts by choosing them again.
        reset();
        return;
    }
    // Counted on the grid before anything is allocated or asked for.
    const qint64 count = tileCount(frame, m_layer.tileSize());
    if (count > MaxTiles) {
        emit info(QString::number(count)
                  + tr(" map tiles needed on the selected area. Maximum number")
                  + tr(" of map tiles is 1000. Select smaller area."));
        reset();
        return;
    }
    if (!startJob(frame)) {
        emit error(tr("Not enough memory for a map image of %1 x %2 pixels.")
                       .arg(frame.width())
                       .arg(frame.height()));
        reset();
        return;
    }
    emit info(QString::number(m_cells.size()) + tr(" tiles needed on."));
    m_tiles.start([this](int) { return requestNextCell(); });
}

bool MapMaker::startJob(const Frame &frame)
{
    // Allocated before any other state changes: on failure m_inProgress is still false, which the
    // caller's reset needs in order to do anything.
    m_canvas = transparentImage(frame.width(), frame.height());
    if (m_canvas.isNull())
        return false;
    // The painter keeps a pointer to m_canvas, so it must be gone before the canvas is replaced or
    // given away.
    m_painter = std::make_unique<QPainter>(&m_canvas);
    m_frame = frame;
    const int size = m_layer.tileSize();
    m_cells.clear();
    // Rows count northwards, so going down from the highest one asks for tiles from the top of the
    // image to the bottom.
    for (qint64 row = floorDiv(frame.north - 1, size); row >= floorDiv(frame.south, size); --row) {
        for (qint64 column = floorDiv(frame.west, size); column <= floorDiv(frame.east - 1, size);
             ++column)
            m_cells.append(QPoint(int(column), int(row)));
    }
    m_nextCell = 0;
    m_downloadAnnounced = false;
    m_inProgress = true;
    return true;
}

// A tile the broker refuses (out for someone else, or no server) leaves its place transparent.
TileJob::Fed MapMaker::requestNextCell()
{
    if (m_nextCell >= m_cells.size())
        return TileJob::Fed::Done;
    const QPoint cell = m_cells.at(m_nextCell++);
    QImage image;
    // A ready tile is painted right here; a pending one comes later through addTile.
    const TileJob::Answer answer = m_tiles.ask(tileOf(cell), &image);
    if (answer == TileJob::Answer::Ready) {
        drawTile(image, cell);
    } else if (answer == TileJob::Answer::Pending && !m_downloadAnnounced) {
        // Announced once a job, at the first tile that has to be waited for. The number includes
        // cells not asked for yet, some of which may turn out to be ready at once.
        m_downloadAnnounced = true;
        emit info(tilesNeed(tilesLeft()) + tr(" to be downloaded."));
    }
    return m_nextCell < m_cells.size() ? TileJob::Fed::More : TileJob::Fed::Done;
}

MapTile MapMaker::tileOf(const QPoint &cell) const
{
    const double w = m_layer.tileWidth();
    const double east = m_layer.minx() + cell.x() * w;
    const double north = m_layer.miny() + cell.y() * w;
    return MapTile(&m_layer, east, north, east + w, north + w);
}

// The inverse of tileOf.
QPoint MapMaker::cellOf(const MapTile &tile) const
{
    // Rounded, not truncated: the quotient of doubles may come out as 2.9999999 for column 3.
    const double w = m_layer.tileWidth();
    return QPoint(int(std::lround((tile.lowerLeft().easting - m_layer.minx()) / w)),
                  int(std::lround((tile.lowerLeft().northing - m_layer.miny()) / w)));
}

// Tiles sit at whole multiples of the tile size from the grid's anchor.
void MapMaker::drawTile(const QImage &tile, const QPoint &cell)
{
    const int size = m_layer.tileSize();
    const qint64 x = qint64(cell.x()) * size - m_frame.west;
    // Image rows run down while grid rows run up, so the offset is taken from the tile's top edge,
    // (row + 1) * size. With north at 1000 and 256-pixel tiles, row 3 has its top at 1024 and is
    // drawn at y = -24, its first 24 lines cut off.
    const qint64 y = m_frame.north - (qint64(cell.y()) + 1) * size;
    m_painter->drawImage(QPoint(int(x), int(y)), tile);
}

int MapMaker::tilesLeft() const
{
    return m_tiles.pendingCount() + (m_cells.size() - m_nextCell);
}

void MapMaker::addTile(const MapTile &tile)
{
    drawTile(tile, cellOf(tile));
    emit info(tr("Got a new tile. ") + QString::number(tilesLeft()) + tr(" left."));
}

void MapMaker::processTileDownloadFailure(uint, const QString &reason)
{
    emit info(tr("Failed to download tile: %1. Aborting...").arg(reason));
    // One failed download gives up the whole image, unlike a refused tile, which only leaves a
    // gap.
    endJob();
}

void MapMaker::drawRoutes()
{
    QList<QList<GeoCoordinate>> routes = m_routeLines;
    // A map made for a route shows that route alone; the manager's routes are added only to a map
    // made from corners.
    if (routes.isEmpty() && m_saveRoutes) {
        for (int i = 0; i < m_routeManager->routeCount(); ++i)
            routes.append(m_routeManager->routeCoordinates(i));
    }
    QPen pen(QColor(0, 200, 0, 100), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    m_painter->setPen(pen);
    m_painter->setBrush(Qt::NoBrush);
    m_painter->setRenderHint(QPainter::Antialiasing);
    for (const QList<GeoCoordinate> &route : qAsConst(routes))
        drawRoute(route);
}

// Segments are cut at the image's edge, and a gap where a point cannot be projected stays
// open; the rings mark the route's own first and last points.
void MapMaker::drawRoute(const QList<GeoCoordinate> &route)
{
    const int epsg = m_layer.epsg();
    const double ppm = m_layer.pixelsPerMetre();
    // The tiles are placed by tileWidth / tileSize, so the lines fall on them only as long as
    // pixelsPerMetre is the inverse of that.
    const double west = m_layer.minx() + m_frame.west / ppm;
    const double north = m_layer.miny() + m_frame.north / ppm;
    // Far enough out that nothing cut off would have shown.
    const QRectF visible
        = QRectF(QPointF(0, 0), QSizeF(m_canvas.size())).adjusted(-20, -20, 20, 20);
    QList<QPointF> pixels;
    QList<bool> projected;
    for (const GeoCoordinate &point : route) {
        ProjectedPoint p;
        const bool ok = Projections::forCurrentThread().toProjected(epsg, point.latitude(),
                                                                    point.longitude(), &p);
        // An unprojectable point still gets an entry, which keeps both lists in step with the
        // route's indexes.
        pixels.append(ok ? QPointF((p.easting - west) * ppm, (north - p.northing) * ppm)
                         : QPointF());
        projected.append(ok);
    }
    QPen pen = m_painter->pen();
    for (int i = 1; i < pixels.size(); ++i) {
        // Copies, because clipping moves the ends, while the next segment and the rings need the
        // points where they were.
        QPointF a = pixels.at(i - 1);
        QPointF b = pixels.at(i);
        if (projected.at(i - 1) && projected.at(i) && SegmentClip::toRect(&a, &b, visible))
            m_painter->drawLine(a, b);
    }
    const auto ring = [&](int index, const QColor &colour, int radius) {
        // A ring reaches 12 pixels from its centre, radius 10 plus half the pen's width of 4, so
        // one centred beyond the 20-pixel border could not show.
        if (!projected.at(index) || !visible.contains(pixels.at(index)))
            return;
        QPen ringPen = pen;
        ringPen.setColor(colour);
        m_painter->setPen(ringPen);
        m_painter->drawEllipse(pixels.at(index), radius, radius);
    };
    if (pixels.isEmpty())
        return;
    const int last = pixels.size() - 1;
    // The black outer rings go first and the end's colour last, so where a route closes on itself
    // the green of the end covers the red of the start.
    ring(0, Qt::black, 10);
    ring(last, Qt::black, 10);
    ring(0, QColor(255, 0, 0), 5);
    ring(last, QColor(0, 255, 0), 5);
    // The rings changed the painter's pen; the next route reads its line pen from there.
    m_painter->setPen(pen);
}

// The finished canvas goes to a worker; the job ends when both files are saved or failed.
void MapMaker::saveImage()
{
    m_tiles.end();
    m_cells.clear();
    drawRoutes();
    m_painter->end();
    m_painter.reset();
    const double unitsPerPixel = m_layer.tileWidth() / m_layer.tileSize();
    // The northing comes first in this initialiser. The snapped frame is used, not the requested
    // corners, so that the calibration fits the pixels drawn.
    const ProjectedPoint upperLeft { m_layer.miny() + m_frame.north * unitsPerPixel,
                                     m_layer.minx() + m_frame.west * unitsPerPixel };
    // Takes the canvas size, so it must come before the exchange below empties m_canvas.
    const CalibrationFile calibration(m_layer.epsg(), upperLeft, unitsPerPixel, m_canvas.size());
    m_cancelSave = std::make_shared<std::atomic_bool>(false);
    const MapImageSaver saver(m_settingsFolder.absolutePath(), baseName(),
                              std::exchange(m_canvas, QImage()), calibration, m_cancelSave);
    // The lambda holds its own copy of the saver, sharing the image's pixels, so the worker
    // touches no member of this object except through the shared cancel flag.
    m_saving = new PoolTask<MapImageSaver::Result>([saver] { return saver.save(); }, this);
    connect(m_saving, &PoolTaskBase::finished, this, &MapMaker::onSaved);
    m_saving->start();
}

void MapMaker::onSaved()
{
    const MapImageSaver::Result result = m_saving->result();
    const bool cancelled = *m_cancelSave;
    // Deleted later, as this slot runs from the task's own signal.
    m_saving->deleteLater();
    m_saving = nullptr;
    m_inProgress = false;
    // An abort that came after the worker's last look at the flag finds the files saved, and the
    // job is then reported as done.
    if (cancelled && !result.saved) {
        emit info(tr("Map making aborted."));
        clearJobInput();
        return;
    }
    if (result.saved) {
        emit info(tr("Map making done. Saving map to ") + result.imagePath);
        reset();
    } else {
        emit error(tr("Failed to save the map image: ") + result.error);
        clearJobInput();
    }
}

// The layer's name made safe, then the requested corners in the grid's text form.
QString MapMaker::baseName() const
{
    return safeLayerName(m_layer.name()) + QLatin1Char('-')
        + m_corners.box().toString(m_layer.epsg()).replace(QLatin1Char(','), QLatin1Char('_'));
}

// A failed or aborted job: its own requests are aborted (their failures find it over) and the
// canvas goes.
void MapMaker::endJob()
{
    m_inProgress = false;
    // Requests end before clearJobInput clears the layer their tiles point to, and the painter
    // goes before the canvas it paints on.
    m_tiles.end();
    m_painter.reset();
    m_canvas = QImage();
    m_cells.clear();
    clearJobInput();
}

// What a new job must choose again; the switch to save routes stays.
void MapMaker::clearJobInput()
{
    m_corners.clear();
    m_layer.clear();
    m_routeLines.clear();
}

void MapMaker::abort()
{
    if (!m_inProgress)
        return;
    emit info(tr("Aborting map making..."));
    if (m_saving) {
        // The worker stops before it names the files; its end reports the abort.
        *m_cancelSave = true;
        return;
    }
    endJob();
    emit info(tr("Map making aborted."));
}

void MapMaker::reset()
{
    // A running job still needs its layer and corners; onSaved therefore clears m_inProgress
    // before it calls this.
    if (m_inProgress)
        return;
    clearJobInput();
    m_saveRoutes = false;
}

bool MapMaker::isInProgress()
{
    return m_inProgress;
}
