/*
 * Turns two corner coordinates into a tile-aligned rectangle, its tile counts and a cursor at its
 * north-west tile.
 */
#include "geo/maptilearea.h"

#include "geo/layer.h"

#include <climits>
#include <cmath>

namespace {

// The whole number of tiles of width w across an extent; 0 where that is no number.
int tilesAcross(double extent, double w)
{
    // Adding a half rounds to the nearest count, so 2.9999 widths still make 3 tiles.
    const double count = std::trunc(extent / w + 0.5);
    if (!std::isfinite(count))
        return 0;
    // Clamping first keeps the conversion to int defined for huge extents.
    return int(std::clamp(count, double(INT_MIN), double(INT_MAX)));
}

} // namespace

MapTileArea::MapTileArea(const Layer *layer, const GeoCoordinate &a, const GeoCoordinate &b)
{
    // Returning here leaves the default cursor of (-1, -1), a walk already over.
    if (!layer || !(layer->tileWidth() > 0.0) || !a.isValid() || !b.isValid())
        return;
    const int epsg = layer->epsg();
    const double w = layer->tileWidth();
    const BoundingBox tileOfA = layer->tileBoundingBox(a);
    const BoundingBox tileOfB = layer->tileBoundingBox(b);
    const ProjectedPoint aLowerLeft = tileOfA.lowerLeft().toProjected(epsg);
    const ProjectedPoint aUpperRight = tileOfA.upperRight().toProjected(epsg);
    const ProjectedPoint bLowerLeft = tileOfB.lowerLeft().toProjected(epsg);
    const ProjectedPoint bUpperRight = tileOfB.upperRight().toProjected(epsg);

    // From a's west edge at 200 to b's east edge at 500, width 100 gives 3 columns; b west of a
    // gives none.
    cols = tilesAcross(bUpperRight.easting - aLowerLeft.easting, w);
    rows = tilesAcross(bUpperRight.northing - aLowerLeft.northing, w);
    area.setCoordinates(aLowerLeft.easting, aLowerLeft.northing, bUpperRight.easting,
                        bUpperRight.northing, epsg);
    // Combines a's column with b's row, because the walk goes east and south from here.
    firstTile.setCoordinates(aLowerLeft.easting, bLowerLeft.northing, aUpperRight.easting,
                             bUpperRight.northing, epsg);
    nextColumn = 0;
    nextRow = 0;
}

void MapTileArea::reset()
{
    cols = 0;
    rows = 0;
    nextColumn = -1;
    nextRow = -1;
}
