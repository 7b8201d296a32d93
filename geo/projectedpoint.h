#ifndef PROJECTEDPOINT_H
#define PROJECTEDPOINT_H

// A point of a projected grid, northing first, in the units of the grid's EPSG code.
// It carries no code: whoever holds one knows the grid it belongs to.
struct ProjectedPoint
{
    double northing = 0.0;
    double easting = 0.0;
};

#endif // PROJECTEDPOINT_H
