#ifndef MAPTILEAREA_H
#define MAPTILEAREA_H

#include "geo/boundingbox.h"

class Layer;

// The cursor of a walk over the tiles of a rectangular area of one layer's grid, advanced
// batch by batch with MapTile::nextTiles. The cursor is (-1, -1) once the walk is over.
struct MapTileArea
{
    // The tile-aligned area from the tile holding a (south-west) to the tile holding b
    // (north-east), positioned at its first tile.
    MapTileArea(const Layer *layer, const GeoCoordinate &a, const GeoCoordinate &b);

    // A finished walk.
    void reset();

    int cols = 0;
    int rows = 0;
    int nextColumn = -1;
    int nextRow = -1;
    // The north-west tile of the area.
    BoundingBox firstTile;
    BoundingBox area;
};

#endif // MAPTILEAREA_H
