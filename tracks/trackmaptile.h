#ifndef TRACKMAPTILE_H
#define TRACKMAPTILE_H

#include "geo/maptile.h"

#include <QLine>
#include <QPen>
#include <QVector>

// One tile of a track's line over the map: a transparent image on a cell of the layer's grid
// with the line's segments that cross the cell, as a dark green line. It has no pixels until
// it is drawn, so tiles cost memory only once they are shown.
class TrackMapTile : public MapTile
{
public:
    TrackMapTile(const Layer *layer, double minX, double minY, double maxX, double maxY,
                 int width = 256, int height = 256);

    bool drawn() const { return m_drawn; }
    // Paints the segments (in the tile's pixels, x east and y south from its north-west
    // corner) on a cleared image; a tile with no segments is fully transparent.
    void draw(const QVector<QLine> &segments);
    // Gives the pixels back; the next draw makes them again.
    void release();

    static QPen pen();

private:
    int m_width;
    int m_height;
    bool m_drawn = false;
};

#endif // TRACKMAPTILE_H
