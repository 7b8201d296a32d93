#include "app/mapareamodel.h"

#include "app/gridimageprovider.h"
#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "tiles/mapmanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsclient.h"

#include <QGeoCoordinate>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

constexpr int ReRequestDelay = 400;
constexpr int ImageSize = 256;

int gridSize(int size)
{
    return (size == 3 || size == 5 || size == 7 || size == 9 || size == 11) ? size : 5;
}

// Whole ground units, kept inside the range of int.
int toInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

// The writer pads a one-digit number before a decimal point (the minutes, or the seconds) of
// the latitude and then of the longitude with a zero.
QString zeroFilled(QString text)
{
    const int first = text.indexOf(QLatin1Char('.'));
    if (first >= 2 && text.at(first - 2) == QLatin1Char(' '))
        text.insert(first - 1, QLatin1Char('0'));
    const int second = text.indexOf(QLatin1Char('.'), first == -1 ? 1 : first + 2);
    if (second >= 2 && text.at(second - 2) == QLatin1Char(' '))
        text.insert(second - 1, QLatin1Char('0'));
    return text;
}

// One angle of a degree text without spaces: an optional minus, degrees with an optional
// degree sign, optional minutes and seconds, and an optional hemisphere letter, the second of
// which (S or W) makes the angle negative.
bool readAngle(const QString &text, const char *hemispheres, double limit, double *angle)
{
    static const QRegularExpression form(
        QStringLiteral("^(-?)%1\\x{00B0}?(?:%1')?(?:%1\")?([A-Z]?)$")
            .arg(QStringLiteral("(\\d+(?:\\.\\d*)?)")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const QString letter = match.captured(5);
    const bool minus = !match.captured(1).isEmpty();
    if (!letter.isEmpty() && (minus || !QLatin1String(hemispheres).contains(letter)))
        return false;
    const QString minutesText = match.captured(3);
    const QString secondsText = match.captured(4);
    if (!secondsText.isEmpty() && minutesText.isEmpty())
        return false;
    const double minutes = minutesText.toDouble();
    const double seconds = secondsText.toDouble();
    if (minutes >= 60.0 || seconds >= 60.0)
        return false;
    const double value = match.captured(2).toDouble() + minutes / 60.0 + seconds / 3600.0;
    if (value > limit)
        return false;
    const bool negative = minus || letter == QLatin1Char(hemispheres[1]);
    *angle = negative ? -value : value;
    return true;
}

// The tiles of the given cells; a grid whose every cell asks hands over its own list.
QList<MapTile> tilesOf(const QList<MapTile> &tiles, const QList<int> &cells)
{
    if (cells.size() == tiles.size())
        return tiles;
    QList<MapTile> picked;
    picked.reserve(cells.size());
    for (int cell : cells)
        picked.append(tiles.at(cell));
    return picked;
}

} // namespace

MapAreaModel::MapAreaModel(MapTileManager *tileManager, MapManager *mapManager, int rows, int cols,
                           int maxTileWidthToShowLandmarks, QObject *parent)
    : QAbstractListModel(parent)
    , m_view(gridSize(rows), gridSize(cols), maxTileWidthToShowLandmarks)
    , m_tileManager(tileManager)
    , m_mapManager(mapManager)
{
    const int gridRows = m_view.rowsCount();
    const int gridCols = m_view.colsCount();
    m_visibleRows = gridRows <= 4 ? gridRows : gridRows - 2;
    m_visibleCols = gridCols <= 4 ? gridCols : (gridCols <= 7 ? gridCols - 2 : gridCols - 4);
    m_reRequestTimer.setSingleShot(true);
    m_reRequestTimer.setInterval(ReRequestDelay);
    connect(&m_reRequestTimer, &QTimer::timeout, this, &MapAreaModel::reRequestMapTiles);
    m_shownCells.assign(QVector<QString>(gridRows * gridCols));
    m_tileManager->addShownCells(gridRows * gridCols);
    connect(m_tileManager, &MapTileManager::tileArrived, this, &MapAreaModel::updateTile);
    connect(m_tileManager, &MapTileManager::tileFailed, this, &MapAreaModel::retryTile);
    connect(m_tileManager, &MapTileManager::serverChanged, this, &MapAreaModel::askServerAgain);
    connect(&m_view, &MapView::boundsChanged, this, &MapAreaModel::boundsChanged);
    connect(&m_view, &MapView::layerChanged, this, &MapAreaModel::layerChanged);
    connect(&m_view, &MapView::rowsAndColsChanged, this, &MapAreaModel::rowsAndColsChanged);
    connect(&m_view, &MapView::centerRequested, this, &MapAreaModel::recentre);
}

MapAreaModel::~MapAreaModel()
{
    m_tileManager->addShownCells(-m_shownCells.size());
}

QQuickImageProvider *MapAreaModel::createImageProvider()
{
    return new GridImageProvider(
        this, [this](const QString &id, QSize *size) { return requestImage(id, size); });
}

QImage MapAreaModel::requestImage(const QString &id, QSize *size)
{
    if (size)
        *size = QSize(ImageSize, ImageSize);
    const uint key = GridImageProvider::tileKey(id);
    // A cell without a tile lets the map's background show through.
    if (key == 0) {
        static const QImage blank = [] {
            QImage image(ImageSize, ImageSize, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        }();
        return blank;
    }
    return m_tileManager->cachedImage(key);
}

int MapAreaModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowsCount() * colsCount();
}

QVariant MapAreaModel::data(const QModelIndex &index, int role) const
{
    if (role != ImageUrlRole && role != TextRole)
        return QVariant();
    // QML warns about every invalid value of a url role, so an empty cell reads "".
    const int cell = index.row();
    if (!index.isValid() || cell >= m_cells.size() || cell >= m_shownCells.size())
        return QString();
    if (role == TextRole)
        return QString::number(m_cells.key(cell));
    return m_shownCells.url(cell);
}

QHash<int, QByteArray> MapAreaModel::roleNames() const
{
    return { { ImageUrlRole, QByteArrayLiteral("imageUrl") },
             { TextRole, QByteArrayLiteral("text") } };
}

void MapAreaModel::applyMap(double latitude, double longitude, const QString &mapName,
                            const QString &layerName, double scale)
{
    m_pendingBox.clear();
    m_settled = true;
    Map *map = m_mapManager->getMap(mapName);
    Layer *layer = nullptr;
    if (map && (map->setLayer(layerName, -1) || map->setMiddleLayer())) {
        map->setScale(scale);
        layer = map->currentLayer();
    }
    if (!layer) {
        m_map = nullptr;
        m_view.setLayer(nullptr);
        return;
    }
    m_tileManager->clearCache();
    Notices notices;
    m_map = map;
    notices.layer = true;
    setShownLayer(layer, notices);
    const GeoCoordinate saved(latitude, longitude);
    if (saved.isValid() && layer->contains(saved))
        m_view.setCenter(saved);
    else if (map->baseCoordinate().isValid())
        m_view.setCenter(map->baseCoordinate());
    else
        m_view.setCenter(layer->center());
    rebuild(GeoCoordinate(), notices);
}

void MapAreaModel::setMap(const QString &mapName)
{
    const Map *map = m_mapManager->getMap(mapName);
    if (!map || !map->currentLayer())
        return;
    // The scale goes along, also one that the new map has as a step of a layer that now shows
    // another; a zoom under way counts with the scale it reached.
    const Layer *present = m_map ? m_map->currentLayer() : nullptr;
    const double scale = present ? present->scale() : 0.0;
    const Layer *sameScale = map->layerWithCurrentScale(scale);
    applyMap(center().latitude(), center().longitude(), mapName,
             sameScale ? sameScale->name() : QString(), scale);
}

void MapAreaModel::portraitMode(bool on)
{
    const int rows = rowsCount();
    const int cols = colsCount();
    if (!hasView() || (on ? cols <= rows : rows <= cols))
        return;
    Notices notices;
    m_view.setGridSize(cols, rows);
    std::swap(m_visibleRows, m_visibleCols);
    dropPendingZoom(notices);
    m_view.announceGridSize();
    rebuild(GeoCoordinate(), notices);
}

void MapAreaModel::setViewSize(int width, int height)
{
    m_viewSize = QSize(width, height);
}

// Without a view size, the window a zoom requests first. The view's is a pixel wider each way,
// for the centre rounded to whole pixels.
QSizeF MapAreaModel::screenExtent() const
{
    if (m_viewSize.isEmpty() || !layer() || layer()->tileSize() <= 0)
        return QSizeF(m_visibleCols - 1, m_visibleRows - 1);
    return QSizeF(m_viewSize + QSize(2, 2)) / layer()->tileSize();
}

QPoint MapAreaModel::centerPos() const
{
    return geoCoordinateToPixelCoordinate(center());
}

double MapAreaModel::zoomIn(int pixelX, int pixelY, bool notifyFound)
{
    return zoom(pixelX, pixelY, notifyFound, true);
}

double MapAreaModel::zoomOut(int pixelX, int pixelY, bool notifyFound)
{
    return zoom(pixelX, pixelY, notifyFound, false);
}

double MapAreaModel::zoom(int pixelX, int pixelY, bool notifyFound, bool in)
{
    if (!hasView())
        return 1.0;
    GeoCoordinate centre = center();
    if (pixelX != -1) {
        const ProjectedPoint point = m_view.projectedAt(pixelX, pixelY);
        centre = GeoCoordinate(point.easting, point.northing, epsg());
    }
    const double ratio = in ? m_map->zoomIn() : m_map->zoomOut();
    if (ratio == 1.0)
        return ratio;
    m_reRequestTimer.stop();
    m_retriedKeys.clear();
    m_settled = notifyFound;
    if (centre.isValid())
        m_view.setCenter(centre);
    buildGrid(m_map->currentLayer(), true);
    // No animation will finish an announced zoom: its outer cells, and its grid when no tile
    // comes, are left to the re-request.
    if (notifyFound)
        m_reRequestTimer.start();
    Notices notices;
    flush(notices, !m_tileManager->wmsInUse());
    emitNotices(notices);
    return ratio;
}

double MapAreaModel::zoomInRatio() const
{
    return m_map ? m_map->zoomInRatio() : 1.0;
}

double MapAreaModel::zoomOutRatio() const
{
    return m_map ? m_map->zoomOutRatio() : 1.0;
}

void MapAreaModel::finishZoom()
{
    if (!hasView())
        return;
    m_reRequestTimer.start();
    Notices notices;
    m_settled = true;
    flush(notices, !m_tileManager->wmsInUse());
    emitNotices(notices);
}

void MapAreaModel::reRequestMapTiles()
{
    if (!hasView())
        return;
    // A zoom whose tiles never came is shown now rather than holding up every later rebuild.
    Notices notices;
    const bool viewShown = m_shown && !zoomPending();
    adoptPendingZoom(notices);
    m_settled = true;
    buildGrid(layer(), false);
    // The view on screen only gets its cells; announcing it again would scroll the map back
    // under the user's finger.
    if (viewShown && gridOffset().isNull())
        m_shown = true;
    else
        announceView(notices);
    flush(notices, true);
    emitNotices(notices);
}

// The re-request asks again for every tile still missing; a zoom under way has its own.
void MapAreaModel::retryTile(uint key)
{
    if (zoomPending() || !m_cells.awaits(key) || m_retriedKeys.contains(key))
        return;
    m_retriedKeys.insert(key);
    if (!m_reRequestTimer.isActive())
        m_reRequestTimer.start();
}

// A mended server may give what it failed: the missing tiles are asked again at once, and each
// may be retried once more. A zoom under way asks for its own.
void MapAreaModel::askServerAgain(const WMSClient *client)
{
    const Layer *current = m_map ? m_map->currentLayer() : nullptr;
    if (!current || current->wmsClient() != client)
        return;
    m_retriedKeys.clear();
    if (zoomPending() || !hasView())
        return;
    m_reRequestTimer.stop();
    reRequestMapTiles();
}

void MapAreaModel::recentre(const GeoCoordinate &centre)
{
    rebuild(centre, Notices());
}

void MapAreaModel::setCenterToGeoCoordinate(const GeoCoordinate &coord, int offsetPixels,
                                            int direction)
{
    if (m_map)
        m_view.setCenterToGeoCoordinate(coord, offsetPixels, direction);
}

void MapAreaModel::setCenterToGeoCoordinate(const GeoCoordinate &coord, int offsetPixels)
{
    setCenterToGeoCoordinate(coord, offsetPixels, 0);
}

void MapAreaModel::setCenterToGeoCoordinate(const GeoCoordinate &coord)
{
    setCenterToGeoCoordinate(coord, 0, 0);
}

void MapAreaModel::setCenterToLatLon(double lat, double lon)
{
    setCenterToGeoCoordinate(GeoCoordinate(lat, lon), 0, 0);
}

void MapAreaModel::setCenter(double coordX, double coordY)
{
    setCenterToGeoCoordinate(GeoCoordinate(coordX, coordY, epsg()), 0, 0);
}

void MapAreaModel::setCenterToPixelPos(int pixelX, int pixelY)
{
    if (!hasView())
        return;
    const ProjectedPoint target = m_view.projectedAt(pixelX, pixelY);
    setCenterToGeoCoordinate(
        GeoCoordinate(std::trunc(target.easting), std::trunc(target.northing), epsg()), 0, 0);
}

void MapAreaModel::updateTile(const MapTile &tile)
{
    const QList<int> cells = m_cells.arrive(tile.hash());
    if (cells.isEmpty())
        return;
    m_queuedCells += cells;
    Notices notices;
    flush(notices, !m_tileManager->wmsInUse());
    emitNotices(notices);
}

void MapAreaModel::rebuild(const GeoCoordinate &centre, Notices notices)
{
    m_settled = true;
    if (centre.isValid())
        m_view.setCenter(centre);
    const bool pending = zoomPending();
    if (!pending && layer())
        setShownLayer(layer(), notices);
    if (!hasView())
        return;
    // No tiles are asked for while a zoom waits to be shown; the re-request shows its grid
    // around the new centre, also when no tile of it ever comes.
    if (pending) {
        m_reRequestTimer.start();
        emitNotices(notices);
        emit centerPosChanged(geoCoordinateToPixelCoordinate(center()));
        return;
    }
    m_reRequestTimer.stop();
    m_retriedKeys.clear();
    buildGrid(layer(), false);
    flush(notices, !m_tileManager->wmsInUse());
    emitNotices(notices);
}

// The grid of the layer around the centre: the view's own, or for a zoom the window cells of
// the grid it prepares.
void MapAreaModel::buildGrid(const Layer *gridLayer, bool zoom)
{
    const int rows = rowsCount();
    const int cols = colsCount();
    const BoundingBox oldBox = getBounds();
    // A layer without a tile grid leaves the box as it was.
    BoundingBox box = zoom ? m_pendingBox : oldBox;
    const QList<MapTile> tiles = MapTile::tilesForView(gridLayer, center(), rows, cols, &box);
    const int count = rows * cols;
    m_cells.reset(count);
    m_queuedCells.clear();
    m_shown = false;
    QList<int> requestCells;
    for (int cell = 0; cell < tiles.size(); ++cell) {
        const MapTile &tile = tiles.at(cell);
        // A cell beyond the layer's bounds stays empty: the server has nothing there.
        if (cell >= count || (zoom && !isWindowCell(cell)) || !tile.overlapsLayer())
            continue;
        m_cells.expect(cell, tile.hash());
        requestCells.append(cell);
    }
    const int code = gridLayer->epsg();
    m_view.setGridOffset(oldBox.hasCoordinates() && !tiles.isEmpty() ? gridLayer->pixelOffset(
                             oldBox.projectedLowerLeft(code), box.projectedLowerLeft(code))
                                                                     : QPoint());
    if (zoom)
        m_pendingBox = box;
    else
        m_view.setBounds(box);
    int visibleKeys = 0;
    const QVector<uint> wanted
        = m_cells.keysByPriority(cols, *gridLayer, box, center(), screenExtent(), &visibleKeys);
    m_tileManager->setShownTiles(this, wanted, false, visibleKeys);
    QList<int> served;
    for (int index : m_tileManager->requestTiles(tilesOf(tiles, requestCells)))
        served.append(requestCells.at(index));
    m_queuedCells += m_cells.serve(served);
}

// Shows what has come: the grid itself once something of it is there, or when nothing will
// come from the servers; afterwards each cell as its tile arrives. Nothing while a zoom runs.
void MapAreaModel::flush(Notices &notices, bool offline)
{
    if (!m_settled)
        return;
    if (!m_shown) {
        if (m_queuedCells.isEmpty() && !offline)
            return;
        announceView(notices);
    }
    notices.cells += m_queuedCells;
    m_queuedCells.clear();
}

void MapAreaModel::dropPendingZoom(Notices &notices)
{
    if (!zoomPending())
        return;
    m_pendingBox.clear();
    m_settled = true;
    setShownLayer(m_map->currentLayer(), notices);
}

void MapAreaModel::adoptPendingZoom(Notices &notices)
{
    if (!zoomPending())
        return;
    setShownLayer(m_map->currentLayer(), notices);
    m_view.setBounds(m_pendingBox);
    m_pendingBox.clear();
}

void MapAreaModel::announceView(Notices &notices)
{
    adoptPendingZoom(notices);
    m_shown = true;
    notices.view = true;
}

void MapAreaModel::emitNotices(const Notices &notices)
{
    if (notices.layer)
        m_view.announceLayer();
    if (notices.view) {
        m_view.announceBounds();
        showCells();
        emit centerPosChanged(geoCoordinateToPixelCoordinate(center()));
        emit gotFirstTile();
        return;
    }
    for (int cell : notices.cells) {
        if (m_shownCells.set(cell, cellUrl(cell)))
            emit dataChanged(index(cell), index(cell), { ImageUrlRole });
    }
}

QString MapAreaModel::cellUrl(int cell) const
{
    if (!m_shown || cell >= m_cells.size() || m_cells.isWaiting(cell))
        return QString();
    return QStringLiteral("image://map/") + QString::number(m_cells.key(cell));
}

// The grid on screen: cells that still show a tile of it move to their new place, the others
// are announced.
void MapAreaModel::showCells()
{
    QVector<QString> urls(rowCount());
    for (int cell = 0; cell < urls.size(); ++cell)
        urls[cell] = cellUrl(cell);
    const int shift = m_shownCells.shiftTowards(urls);
    const int count = m_shownCells.size();
    if (shift != 0) {
        if (shift > 0)
            beginMoveRows(QModelIndex(), 0, shift - 1, QModelIndex(), count);
        else
            beginMoveRows(QModelIndex(), count + shift, count - 1, QModelIndex(), 0);
        m_shownCells.shift(shift);
        endMoveRows();
    }
    for (const auto &run : m_shownCells.update(urls))
        emit dataChanged(index(run.first), index(run.second), { ImageUrlRole });
}

// A new layer on screen: the conversions follow it at once, its announcement goes out with
// the notices.
void MapAreaModel::setShownLayer(const Layer *shown, Notices &notices)
{
    const double pixelWidth = shown->tileWidth() / shown->tileSize();
    notices.layer = notices.layer || shown != layer() || pixelWidth != m_view.getPixelWidth();
    m_view.setLayer(shown);
}

bool MapAreaModel::isWindowCell(int cell) const
{
    const int rows = rowsCount();
    const int cols = colsCount();
    const int row = cell / cols;
    const int col = cell % cols;
    return (rows - m_visibleRows) / 2 <= row && row < (rows + m_visibleRows) / 2
        && (cols - m_visibleCols) / 2 <= col && col < (cols + m_visibleCols) / 2;
}

bool MapAreaModel::hasView() const
{
    return m_map && m_view.hasView();
}

QPoint MapAreaModel::toCoordinate(int pixelX, int pixelY)
{
    return hasView() ? m_view.toCoordinate(pixelX, pixelY) : QPoint();
}

QPointF MapAreaModel::toLatLonCoordinate(int pixelX, int pixelY) const
{
    return hasView() ? m_view.toLatLonCoordinate(pixelX, pixelY) : QPointF();
}

QPoint MapAreaModel::toPixelCoordinate(double coordX, double coordY) const
{
    return hasView() ? m_view.toPixelCoordinate(coordX, coordY) : QPoint(-1, -1);
}

QPoint MapAreaModel::latLonToPixelCoordinate(double lat, double lon) const
{
    return hasView() ? m_view.latLonToPixelCoordinate(lat, lon) : QPoint(-1, -1);
}

QPoint MapAreaModel::geoCoordinateToPixelCoordinate(const GeoCoordinate &coord) const
{
    return hasView() ? m_view.geoCoordinateToPixelCoordinate(coord) : QPoint(-1, -1);
}

bool MapAreaModel::latLonInsideBounds(double lat, double lon) const
{
    return hasView() && m_view.latLonInsideBounds(lat, lon);
}

QPoint MapAreaModel::latLonToNorthEast(double lat, double lon) const
{
    const ProjectedPoint point = GeoCoordinate(lat, lon).toProjected(epsg());
    return QPoint(toInt(point.easting), toInt(point.northing));
}

QPointF MapAreaModel::northEastToLatLon(int e, int n) const
{
    const GeoCoordinate coord(e, n, epsg());
    return QPointF(coord.latitude(), coord.longitude());
}

double MapAreaModel::distance(int pixel1x, int pixel1y, int pixel2x, int pixel2y) const
{
    return hasView() ? m_view.distance(pixel1x, pixel1y, pixel2x, pixel2y) : 0.0;
}

double MapAreaModel::getPixelWidth() const
{
    return hasView() ? m_view.getPixelWidth() : 0.0;
}

bool MapAreaModel::showLandmarks() const
{
    return !hasView() || m_view.showLandmarks();
}

const Layer *MapAreaModel::getCurrentLayer() const
{
    return m_map ? layer() : nullptr;
}

bool MapAreaModel::canZoomIn() const
{
    return m_map && m_map->canZoomIn();
}

bool MapAreaModel::canZoomOut() const
{
    return m_map && m_map->canZoomOut();
}

QString MapAreaModel::epsgName() const
{
    return coordinateSystemName(epsg());
}

QStringList MapAreaModel::layersWidthsAndScales() const
{
    return m_map ? m_map->layersWidthsAndScales() : QStringList();
}

QString MapAreaModel::scaleString() const
{
    return hasView() ? QString::number(layer()->scale(), 'f', 10) : QStringLiteral("-1.0");
}

QString MapAreaModel::layerTitle() const
{
    return hasView() ? layer()->title() : QStringLiteral("no layer");
}

QString MapAreaModel::layerName() const
{
    return hasView() ? layer()->name() : QStringLiteral("no layer");
}

QString MapAreaModel::mapName() const
{
    return m_map ? m_map->name() : QString();
}

QString MapAreaModel::latLonToString(double lat, double lon, const QString &format) const
{
    if (format == QLatin1String("EPSG"))
        return GeoCoordinate(lat, lon).toNorthEastString(epsg());
    static const QList<QPair<QLatin1String, QGeoCoordinate::CoordinateFormat>> formats = {
        { QLatin1String("Degrees"), QGeoCoordinate::Degrees },
        { QLatin1String("DegreesWithHemisphere"), QGeoCoordinate::DegreesWithHemisphere },
        { QLatin1String("DegreesMinutes"), QGeoCoordinate::DegreesMinutes },
        { QLatin1String("DegreesMinutesWithHemisphere"),
          QGeoCoordinate::DegreesMinutesWithHemisphere },
        { QLatin1String("DegreesMinutesSeconds"), QGeoCoordinate::DegreesMinutesSeconds },
    };
    const QGeoCoordinate coord(lat, lon);
    for (const auto &entry : formats) {
        if (format == entry.first) {
            const QString text = coord.toString(entry.second);
            return entry.second == QGeoCoordinate::DegreesMinutes ? zeroFilled(text) : text;
        }
    }
    return zeroFilled(coord.toString(QGeoCoordinate::DegreesMinutesSecondsWithHemisphere));
}

QPointF MapAreaModel::stringToLatLon(const QString &string) const
{
    const QStringList parts = QString(string).remove(QLatin1Char(' ')).split(QLatin1Char(','));
    if (parts.size() != 2 || parts.at(0).size() < 5 || parts.at(1).size() < 5)
        return QPointF();
    // "N <northing>, E <easting>" in the grid on screen, as "EPSG" writes it.
    if (parts.at(0).startsWith(QLatin1Char('N')) || parts.at(0).startsWith(QLatin1Char('S'))) {
        bool northingRead = false;
        bool eastingRead = false;
        const double northing = parts.at(0).mid(1).toDouble(&northingRead);
        const double easting = parts.at(1).mid(1).toDouble(&eastingRead);
        if (!northingRead || !eastingRead)
            return QPointF();
        const GeoCoordinate coord(easting, northing, epsg());
        // Far outside its zone a projection's inverse wraps round the earth: a place that does
        // not project back onto the text is not the text's.
        const ProjectedPoint back = coord.toProjected(epsg());
        if (!coord.isValid() || std::abs(back.northing - northing) > 1.0
            || std::abs(back.easting - easting) > 1.0)
            return QPointF();
        return QPointF(coord.latitude(), coord.longitude());
    }
    double latitude = 0.0;
    double longitude = 0.0;
    if (!readAngle(parts.at(0), "NS", 90.0, &latitude)
        || !readAngle(parts.at(1), "EW", 180.0, &longitude))
        return QPointF();
    return QPointF(latitude, longitude);
}
