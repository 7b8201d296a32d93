#ifndef TILEKEYREGISTRY_H
#define TILEKEYREGISTRY_H

#include <QtGlobal>

// Hands out the tile keys: small numbers that name a tile in caches, grids, failure signals and
// image URLs. A key stands for one (layer id, scale, column, row) and is drawn from a counter
// that starts at 1, so two different tiles never share a key and 0 stays free for "no tile".
//
// Keys hold within one run only. The registry remembers every tile it has named (about 60 bytes
// each) for the rest of the run, so that a tile keeps its key however often it is made again.
// It may be used from any thread.
class TileKeyRegistry
{
public:
    struct TileIdentity
    {
        qint32 layerId = 0;
        // Set when the tile's corners do not fit a grid and the column and row hold their bits.
        qint32 offGrid = 0;
        quint64 scaleBits = 0;
        qint64 column = 0;
        qint64 row = 0;
    };

    static uint keyOf(const TileIdentity &identity);
};

#endif // TILEKEYREGISTRY_H
