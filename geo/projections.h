#ifndef PROJECTIONS_H
#define PROJECTIONS_H

#include "geo/projectedpoint.h"

#include <QtGlobal>

#include <array>

struct PJconsts;
struct pj_ctx;

// Converts single points between WGS84 degrees and the metric grids through PROJ.
//
// Each thread gets its own PROJ context and transformations, since PROJ objects must not be
// shared between threads; a grid's transformation is made on its first use and kept until the
// thread ends. A conversion that PROJ refuses (a point outside the projection's domain) fails
// instead of handing out PROJ's infinite error values.
class Projections
{
public:
    static Projections &forCurrentThread();

    ~Projections();

    // Easting and northing of a WGS84 position in the grid of the code.
    [[nodiscard]] bool toProjected(int epsg, double latitude, double longitude,
                                   ProjectedPoint *projected);
    // WGS84 latitude and longitude of a grid point.
    [[nodiscard]] bool toGeographic(int epsg, double easting, double northing, double *latitude,
                                    double *longitude);

    // The transformation from WGS84 (longitude, latitude in degrees) to the grid, or null.
    PJconsts *transformation(int epsg);

private:
    Projections();
    Q_DISABLE_COPY(Projections)

    static constexpr int GridCount = 9;
    static int slotOf(int epsg);

    pj_ctx *m_context = nullptr;
    std::array<PJconsts *, GridCount> m_transformations {};
    std::array<bool, GridCount> m_created {};
};

#endif // PROJECTIONS_H
