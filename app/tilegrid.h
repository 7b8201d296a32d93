#ifndef TILEGRID_H
#define TILEGRID_H

#include <QList>
#include <QVector>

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
    uint key(int cell) const { return m_keys.at(cell); }
    bool isWaiting(int cell) const { return m_waiting.at(cell); }

    // The cells that awaited the key; they are filled now.
    QList<int> arrive(uint key);
    // Of the given cells, those that were awaited; they are filled now.
    QList<int> serve(const QList<int> &cells);

private:
    QVector<uint> m_keys;
    QVector<bool> m_waiting;
};

#endif // TILEGRID_H
