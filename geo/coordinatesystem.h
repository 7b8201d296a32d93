#ifndef COORDINATESYSTEM_H
#define COORDINATESYSTEM_H

#include <QString>

// EPSG codes are plain ints; 0 stands for WGS84 degrees.
namespace Epsg {
constexpr int Degrees = 0;
constexpr int Sweref99Tm = 3006;
constexpr int EtrsTm33 = 3045;
constexpr int EtrsTm35Fin = 3067;
constexpr int EtrsTm35FinText = 3068;
constexpr int OziExplorer = 3069;
constexpr int Dhdn = 31467;
constexpr int Utm32N = 32632;
constexpr int Utm33N = 32633;
constexpr int Utm34N = 32634;
constexpr int Utm35N = 32635;
constexpr int PseudoMercator = 3857;
constexpr int WebMercator = 102113;
constexpr int SphericalMercator = 900913;
} // namespace Epsg

// The display name of a coordinate system; empty for a code the system does not know.
QString coordinateSystemName(int epsg);

// Whether the code names a metric grid that layers may use.
bool isMetricCoordinateSystem(int epsg);

// The grid a server's code stands for: EPSG:3857, the code most servers give spherical
// Mercator, is the same projection as 900913. Any other code stands for itself.
int gridOfCode(int epsg);

// Whether the grid's official axis order puts the northing first, as WMS 1.3.0 writes and reads
// its bounding boxes.
bool hasNorthingFirst(int epsg);

// The PROJ definition of a metric grid, or null for a code without a projection.
const char *projectionDefinition(int epsg);

// The geographic WGS84 definition that every conversion starts or ends in.
extern const char *const wgs84Definition;

#endif // COORDINATESYSTEM_H
