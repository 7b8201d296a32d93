/*
 * Answers questions about an EPSG code from fixed tables and comparisons, without any state.
 * projectionDefinition is the base: a code counts as a metric grid exactly when a definition is
 * found there, so adding one also opens the code to layers. The table of names is separate and
 * wider, and a name alone does not mean that a code can be projected: 102113 has a name but no
 * definition.
 */
#include "geo/coordinatesystem.h"

const char *const wgs84Definition = "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs";

QString coordinateSystemName(int epsg)
{
    switch (epsg) {
    case Epsg::Degrees:
        return QStringLiteral("Degrees");
    case Epsg::Sweref99Tm:
        return QStringLiteral("SWEREF99 TM");
    case Epsg::EtrsTm33:
    case Epsg::Utm33N:
        return QStringLiteral("ETRS-TM33");
    case Epsg::EtrsTm35Fin:
    case Epsg::EtrsTm35FinText:
        return QStringLiteral("ETRS-TM35FIN");
    case Epsg::OziExplorer:
        return QStringLiteral("OziExplorer");
    case Epsg::Dhdn:
        return QStringLiteral("DHDN");
    case Epsg::Utm32N:
        return QStringLiteral("UTM 32N");
    case Epsg::Utm34N:
        return QStringLiteral("UTM 34N");
    case Epsg::Utm35N:
        return QStringLiteral("UTM 35N");
    case Epsg::WebMercator:
        return QStringLiteral("Web Mercator");
    case Epsg::SphericalMercator:
        return QStringLiteral("SphericalMercator");
    default:
        return QString();
    }
}

// 3857 gives false here because it has no definition of its own; a server's code goes through
// gridOfCode first, which turns it into 900913.
bool isMetricCoordinateSystem(int epsg)
{
    return projectionDefinition(epsg) != nullptr;
}

int gridOfCode(int epsg)
{
    return epsg == Epsg::PseudoMercator ? Epsg::SphericalMercator : epsg;
}

bool hasNorthingFirst(int epsg)
{
    return epsg == Epsg::Sweref99Tm || epsg == Epsg::EtrsTm33 || epsg == Epsg::Dhdn;
}

const char *projectionDefinition(int epsg)
{
    switch (epsg) {
    case Epsg::Sweref99Tm:
        return "+proj=utm +zone=33 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs";
    case Epsg::EtrsTm33:
        return "+proj=utm +zone=33 +ellps=GRS80 +units=m +no_defs";
    case Epsg::EtrsTm35Fin:
        return "+proj=utm +zone=35 +ellps=GRS80 +units=m +no_defs";
    case Epsg::Dhdn:
        // The central meridian is 9 degrees east, and a point on it gets the easting 3500000. The
        // seven towgs84 values carry the Bessel datum over to WGS84.
        return "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
               "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs";
    case Epsg::Utm32N:
        return "+proj=utm +zone=32 +ellps=WGS84 +datum=WGS84 +units=m +no_defs";
    case Epsg::Utm33N:
        return "+proj=utm +zone=33 +ellps=WGS84 +datum=WGS84 +units=m +no_defs";
    case Epsg::Utm34N:
        return "+proj=utm +zone=34 +ellps=WGS84 +datum=WGS84 +units=m +no_defs";
    case Epsg::Utm35N:
        return "+proj=utm +zone=35 +ellps=WGS84 +datum=WGS84 +units=m +no_defs";
    case Epsg::SphericalMercator:
        // Equal a and b make the earth a sphere, and the null grid keeps PROJ from shifting the
        // datum, so WGS84 degrees go into the formula unchanged.
        return "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 "
               "+units=m +nadgrids=@null +no_defs";
    default:
        return nullptr;
    }
}
