#ifndef LAYERAREAMODEL_H
#define LAYERAREAMODEL_H

#include "app/showncells.h"
#include "app/tilegrid.h"
#include "geo/boundingbox.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class Layer;
class Map;
class MapAreaModel;
class MapManager;
class MapTile;
class MapTileManager;
class QQuickImageProvider;
class WMSClient;

// The grid of one overlay map (a map of type "layer") over the base grid: while enabled it
// follows the base model's scale and view, builds a grid of the same size of its own layer's
// tiles around the same centre and serves them as a flat list of cells and through its image
// provider. Its layer may anchor tiles elsewhere than the base layer, so it reports where its
// grid's top-left corner lies in base-grid pixels with offsetChanged.
//
// GUI thread only.
class LayerAreaModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { ImageUrlRole = Qt::UserRole + 1 };

    // Starts without a map and disabled; none of the arguments is owned.
    LayerAreaModel(MapAreaModel *baseModel, MapTileManager *tileManager, MapManager *mapManager,
                   const QString &providerName, QObject *parent = nullptr);
    ~LayerAreaModel() override;

    const QString &providerName() const { return m_providerName; }
    // A provider for the QML engine, which owns it; it answers null images once this model is
    // gone.
    QQuickImageProvider *createImageProvider();
    QImage requestImage(const QString &id, QSize *size);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    void enable();
    void disable();
    bool enabled() const { return m_enabled; }
    void setMap(const QString &mapName);
    QString mapName() const;
    QString getLayer() const;
    QStringList layersWidthsAndScales() const;

    void setRowsAndCols(int rows, int cols);
    void setLayer();
    void updateBoundingBoxes();
    void updateTile(const MapTile &tile);
    void retryTile(uint key);
    void askServerAgain(const WMSClient *client);

signals:
    void offsetChanged(int xOffset, int yOffset);

private:
    void clearGrid();
    QString cellUrl(int cell) const;
    void setKeys(const QVector<uint> &keys);
    void showCells();
    void resizeShownCells(int count);
    void moveShownCellsTowards(const QVector<QString> &urls);

    int m_rows = 0;
    int m_cols = 0;
    BoundingBox m_gridBounds;
    bool m_enabled = false;
    // The cells it counts among those on screen for the broker's memory budget.
    int m_countedCells = 0;
    QString m_providerName;
    QString m_urlPrefix;
    MapAreaModel *m_baseModel = nullptr;
    MapTileManager *m_tileManager = nullptr;
    MapManager *m_mapManager = nullptr;
    Map *m_map = nullptr;
    // The overlay map's layer at the base scale; null when it has none.
    Layer *m_layer = nullptr;
    TileGrid m_cells;
    // What QML was told each cell shows.
    ShownCells m_shownCells;
    QList<QMetaObject::Connection> m_connections;
    // Asks again for the grid's missing tiles a moment after one failed; each key once per
    // grid and change of its server, so that a server that always fails is not asked in a loop.
    QTimer m_retryTimer;
    QSet<uint> m_retriedKeys;
};

#endif // LAYERAREAMODEL_H
