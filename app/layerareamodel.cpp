/*
 * Keeps an overlay's grid in step with the base grid. A change of the base view runs
 * updateBoundingBoxes, which works out the tiles around the base centre, puts their keys into
 * m_cells, asks the tile manager for them and publishes the result through showCells. m_cells
 * holds what the grid wants and still waits for, m_shownCells what QML was last told, and
 * comparing the two decides which model signals go out. Later tiles come in through updateTile
 * cell by cell, while failures start one timer that repeats the whole update. When the map or the
 * scale changes, setLayer has to run before updateBoundingBoxes.
 */
#include "app/layerareamodel.h"

#include "app/gridimageprovider.h"
#include "app/mapareamodel.h"
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/maptile.h"
#include "tiles/mapmanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsclient.h"

#include <utility>

namespace {

// As long as the base grid waits before its own re-request.
constexpr int RetryDelay = 400;

} // namespace

LayerAreaModel::LayerAreaModel(MapAreaModel *baseModel, MapTileManager *tileManager,
                               MapManager *mapManager, const QString &providerName, QObject *parent)
    : QAbstractListModel(parent)
    , m_providerName(providerName)
    , m_urlPrefix(QStringLiteral("image://") + providerName + QLatin1Char('/'))
    , m_baseModel(baseModel)
    , m_tileManager(tileManager)
    , m_mapManager(mapManager)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(RetryDelay);
    connect(&m_retryTimer, &QTimer::timeout, this, &LayerAreaModel::updateBoundingBoxes);
}

LayerAreaModel::~LayerAreaModel()
{
    // After disable() the count is 0, so the cells are not given back twice.
    m_tileManager->addShownCells(-m_countedCells);
}

QQuickImageProvider *LayerAreaModel::createImageProvider()
{
    return new GridImageProvider(
        this, [this](const QString &id, QSize *size) { return requestImage(id, size); });
}

QImage LayerAreaModel::requestImage(const QString &id, QSize *size)
{
    if (size)
        *size = QSize(256, 256);
    const uint key = GridImageProvider::tileKey(id);
    return key != 0 ? m_tileManager->cachedImage(key) : QImage();
}

int LayerAreaModel::rowCount(const QModelIndex &parent) const
{
    // Counts the cells QML knows of, not those of m_cells, so the number changes only between the
    // begin and end calls of resizeShownCells.
    return parent.isValid() ? 0 : m_shownCells.size();
}

QVariant LayerAreaModel::data(const QModelIndex &index, int role) const
{
    if (role != ImageUrlRole)
        return QVariant();
    const int cell = index.row();
    // An empty string, because QML warns about an invalid value of a url role.
    if (!index.isValid() || cell >= m_shownCells.size())
        return QString();
    return m_shownCells.url(cell);
}

QHash<int, QByteArray> LayerAreaModel::roleNames() const
{
    return { { ImageUrlRole, QByteArrayLiteral("imageUrl") } };
}

void LayerAreaModel::enable()
{
    // Without a map nothing is connected, and a later setMap does not enable the overlay by
    // itself.
    if (m_enabled || !m_map)
        return;
    m_connections = {
        connect(m_tileManager, &MapTileManager::tileArrived, this, &LayerAreaModel::updateTile),
        connect(m_tileManager, &MapTileManager::tileFailed, this, &LayerAreaModel::retryTile),
        connect(m_tileManager, &MapTileManager::serverChanged, this,
                &LayerAreaModel::askServerAgain),
        connect(m_baseModel, &MapAreaModel::boundsChanged, this,
                &LayerAreaModel::updateBoundingBoxes),
        connect(m_baseModel, &MapAreaModel::layerChanged, this, &LayerAreaModel::setLayer),
        connect(m_baseModel, &MapAreaModel::rowsAndColsChanged, this,
                &LayerAreaModel::setRowsAndCols),
    };
    // Read afresh, since a change of the base grid's size is not heard while disabled.
    m_rows = m_baseModel->rowsCount();
    m_cols = m_baseModel->colsCount();
    // A turn of the base grid swaps rows and columns, so the product stays right: 5 by 7 and 7 by
    // 5 are both 35.
    m_countedCells = m_rows * m_cols;
    m_tileManager->addShownCells(m_countedCells);
    setLayer();
    updateBoundingBoxes();
    m_enabled = true;
}

void LayerAreaModel::disable()
{
    if (!m_enabled)
        return;
    for (const QMetaObject::Connection &connection : qAsConst(m_connections))
        disconnect(connection);
    m_connections.clear();
    // Gives the cells back and zeroes the count in one step, for the destructor's sake.
    m_tileManager->addShownCells(-std::exchange(m_countedCells, 0));
    // m_layer is kept, so a timer still running would fill the cleared grid again.
    m_retryTimer.stop();
    clearGrid();
    m_enabled = false;
}

void LayerAreaModel::setMap(const QString &mapName)
{
    m_map = m_mapManager->getMap(mapName);
    // For a disabled overlay the map is only remembered; enable() then picks its layer and builds
    // the grid.
    if (m_map && m_enabled) {
        setLayer();
        updateBoundingBoxes();
    }
}

QString LayerAreaModel::mapName() const
{
    return m_map ? m_map->name() : QString();
}

QString LayerAreaModel::getLayer() const
{
    return m_layer ? m_layer->name() : QString();
}

QStringList LayerAreaModel::layersWidthsAndScales() const
{
    return m_map ? m_map->layersWidthsAndScales() : QStringList();
}

void LayerAreaModel::setRowsAndCols(int rows, int cols)
{
    // Only noted here; the next updateBoundingBoxes builds the grid in the new size.
    m_rows = rows;
    m_cols = cols;
}

void LayerAreaModel::setLayer()
{
    const Layer *baseLayer = m_baseModel->getCurrentLayer();
    // Differing EPSG codes switch a running overlay off. That also cuts its connections, so a
    // later base layer that fits does not bring it back without another enable().
    if (m_map && baseLayer && m_map->epsg() != m_baseModel->epsg()) {
        disable();
        m_layer = nullptr;
        return;
    }
    // Without a map of its own, or a base map to follow, the overlay shows nothing.
    Layer *layer = nullptr;
    if (m_map && baseLayer && m_map->setScale(baseLayer->scale()))
        layer = m_map->currentLayer();
    m_layer = layer;
    // updateBoundingBoxes returns at once without a layer, so the old tiles would otherwise stay
    // on screen.
    if (!layer)
        clearGrid();
}

void LayerAreaModel::updateBoundingBoxes()
{
    if (!m_layer)
        return;
    const QList<MapTile> tiles
        = MapTile::tilesForView(m_layer, m_baseModel->center(), m_rows, m_cols, &m_gridBounds);
    // Cells beyond the overlay's bounds stay empty, and nothing is asked for them.
    QVector<uint> keys;
    keys.reserve(tiles.size());
    QList<MapTile> request;
    QList<int> requestCells;
    for (int cell = 0; cell < tiles.size(); ++cell) {
        const MapTile &tile = tiles.at(cell);
        if (!tile.overlapsLayer()) {
            // Key 0 marks an empty cell and keeps the list aligned, one key for each cell.
            keys.append(0);
            continue;
        }
        keys.append(tile.hash());
        request.append(tile);
        requestCells.append(cell);
    }
    // Must come before keysByPriority and serve, which work on the keys stored here.
    setKeys(keys);

    // Rounded: the corners come back from PROJ a hair off whole pixels.
    const int epsg = m_layer->epsg();
    const QPoint offset = m_layer->pixelOffset(m_baseModel->getBounds().projectedLowerLeft(epsg),
                                               m_gridBounds.projectedLowerLeft(epsg));
    emit offsetChanged(offset.x(), offset.y());
    int visibleKeys = 0;
    const QVector<uint> wanted
        = m_cells.keysByPriority(m_cols, *m_layer, m_gridBounds, m_baseModel->center(),
                                 m_baseModel->screenExtent(), &visibleKeys);
    m_tileManager->setShownTiles(this, wanted, true, visibleKeys);
    QList<int> served;
    // The indexes count within the request, which leaves out empty cells. If cell 1 of four is
    // empty, requestCells is 0, 2, 3, and index 1 means cell 2.
    for (int index : m_tileManager->requestTiles(request))
        served.append(requestCells.at(index));
    // Has to precede showCells, as a cell still waiting gets an empty url.
    m_cells.serve(served);
    showCells();
}

void LayerAreaModel::updateTile(const MapTile &tile)
{
    // The signal also brings tiles that other grids asked for; only cells waiting for this key are
    // touched.
    for (int cell : m_cells.arrive(tile.hash())) {
        if (m_shownCells.set(cell, cellUrl(cell)))
            emit dataChanged(index(cell), index(cell), { ImageUrlRole });
    }
}

void LayerAreaModel::retryTile(uint key)
{
    if (!m_cells.awaits(key) || m_retriedKeys.contains(key))
        return;
    m_retriedKeys.insert(key);
    // A running timer is not restarted, so further failures cannot put the retry off: those at 0
    // and 300 ms are both retried at 400 ms.
    if (!m_retryTimer.isActive())
        m_retryTimer.start();
}

// A mended server may give what it failed: the missing tiles are asked again at once, and each
// may be retried once more.
void LayerAreaModel::askServerAgain(const WMSClient *client)
{
    if (!m_layer || m_layer->wmsClient() != client)
        return;
    m_retriedKeys.clear();
    // The update below already asks for what the timer would have asked.
    m_retryTimer.stop();
    updateBoundingBoxes();
}

void LayerAreaModel::clearGrid()
{
    // No keys means no cells, so showCells removes every row from the model.
    setKeys(QVector<uint>());
    showCells();
    m_tileManager->setShownTiles(this, {}, true);
}

// A failed tile is asked for again once per grid.
void LayerAreaModel::setKeys(const QVector<uint> &keys)
{
    // Compared before the new keys are stored, or a difference would never be seen. A retry of the
    // same grid keeps the set and so does not earn its keys another try.
    if (keys != m_cells.keys())
        m_retriedKeys.clear();
    m_cells.setKeys(keys);
}

QString LayerAreaModel::cellUrl(int cell) const
{
    if (m_cells.isWaiting(cell) || m_cells.key(cell) == 0)
        return QString();
    return m_urlPrefix + QString::number(m_cells.key(cell));
}

// QML keeps its delegates: a grid of another size gains or loses cells at its end, and cells
// that still show a tile of a grid that moved go to their place; the others are announced.
void LayerAreaModel::showCells()
{
    QVector<QString> urls(m_cells.size());
    for (int cell = 0; cell < urls.size(); ++cell)
        urls[cell] = cellUrl(cell);
    if (urls.size() != m_shownCells.size())
        resizeShownCells(urls.size());
    else
        moveShownCellsTowards(urls);
    // Runs on either path, since resizing or moving alone does not bring every cell to its new
    // url.
    for (const auto &run : m_shownCells.update(urls))
        emit dataChanged(index(run.first), index(run.second), { ImageUrlRole });
}

void LayerAreaModel::resizeShownCells(int count)
{
    const int shown = m_shownCells.size();
    if (count > shown) {
        // First and last row are inclusive: growing from 25 to 35 cells inserts rows 25 to 34, and
        // shrinking back removes the same ones.
        beginInsertRows(QModelIndex(), shown, count - 1);
        m_shownCells.resize(count);
        endInsertRows();
    } else if (count < shown) {
        beginRemoveRows(QModelIndex(), count, shown - 1);
        m_shownCells.resize(count);
        endRemoveRows();
    }
}

void LayerAreaModel::moveShownCellsTowards(const QVector<QString> &urls)
{
    const int shift = m_shownCells.shiftTowards(urls);
    const int count = m_shownCells.size();
    if (shift != 0) {
        // With 35 cells, a shift of 5 moves rows 0 to 4 behind the last row, and a shift of -5
        // moves rows 30 to 34 to the front. The target is the row to insert before, hence count
        // for the end.
        if (shift > 0)
            beginMoveRows(QModelIndex(), 0, shift - 1, QModelIndex(), count);
        else
            beginMoveRows(QModelIndex(), count + shift, count - 1, QModelIndex(), 0);
        // Has to happen between the begin and end calls, so that the data matches the move QML is
        // told of.
        m_shownCells.shift(shift);
        endMoveRows();
    }
}
