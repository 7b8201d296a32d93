/*
 * Converts between scales and tile widths with rounded results, and checks a scale's range.
 */
#include "geo/scales.h"

#include <QString>

#include <cmath>

double round6(double value)
{
    return QString::number(value, 'f', 6).toDouble();
}

double round10(double value)
{
    return QString::number(value, 'f', 10).toDouble();
}

double tileWidthForScale(double scale, int tileSize)
{
    // Scale 1 with 256-pixel tiles: 181.01933598... becomes 181.019336.
    return round6(scale * Cos45 * tileSize);
}

double scaleForTileWidth(double width, int tileSize)
{
    return round10(width / tileSize / Cos45);
}

bool isUsableScale(double scale)
{
    return std::isfinite(scale) && scale >= 0.0 && scale <= MaxScale;
}
