#include "app/tilegrid.h"

void TileGrid::reset(int count)
{
    m_keys.fill(0, count);
    m_waiting.fill(false, count);
}

void TileGrid::setKeys(const QVector<uint> &keys)
{
    m_keys = keys;
    m_waiting.fill(true, keys.size());
}

void TileGrid::expect(int cell, uint key)
{
    m_keys[cell] = key;
    m_waiting[cell] = true;
}

QList<int> TileGrid::arrive(uint key)
{
    QList<int> cells;
    for (int cell = 0; cell < m_keys.size(); ++cell) {
        if (m_waiting.at(cell) && m_keys.at(cell) == key) {
            m_waiting[cell] = false;
            cells.append(cell);
        }
    }
    return cells;
}

QList<int> TileGrid::serve(const QList<int> &cells)
{
    QList<int> served;
    for (int cell : cells) {
        if (cell >= 0 && cell < m_waiting.size() && m_waiting.at(cell)) {
            m_waiting[cell] = false;
            served.append(cell);
        }
    }
    return served;
}
