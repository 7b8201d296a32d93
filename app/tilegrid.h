#ifndef TILEGRID_H
#define TILEGRID_H

#include <QList>
#include <QSizeF>
#include <QVector>

class BoundingBox;
class GeoCoordinate;
class Layer;

// The cells of a grid model: the tile key of each cell (0: no tile) and whether its tile is
// still awaited. A tile fills every cell waiting for its key, once.
class TileGrid
{
public:
    // count cells without tiles.
    void reset(int count);
    // One cell a key, each awaited.
    void setKeys(const QVector<uint> &keys);
    void expect(int cell, uint key);

    int size() const { return m_keys.size(); }
    const QVector<uint> &keys() const { return m_keys; }
    uint key(int cell) const { return m_keys.at(cell); }
    bool isWaiting(int cell) const { return m_waiting.at(cell); }
    // Whether a cell waits for the key.
    bool awaits(uint key) const;

    // The cells that awaited the key; they are filled now.
    QList<int> arrive(uint key);
    // Of the given cells, those that were awaited; they are filled now.
    QList<int> serve(const QList<int> &cells);

    // The keys of the cells, of a grid cols wide of the layer's tiles that covers box, in the
    // order they are wanted: the cells on screen first, each part from the centre out. The
    // screen is a rectangle of shown cells centred on the centre; a cell touching it counts as
    // on screen. Cells without a tile are left out. visibleKeys, when given, receives how many
    // of the keys are on screen.
    QVector<uint> keysByPriority(int cols, const Layer &layer, const BoundingBox &box,
                                 const GeoCoordinate &centre, const QSizeF &shown,
                                 int *visibleKeys = nullptr) const;

private:
    QVector<uint> m_keys;
    QVector<bool> m_waiting;
};

#endif // TILEGRID_H
