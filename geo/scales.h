#ifndef SCALES_H
#define SCALES_H

// Map scales are WMS ScaleHint values: the ground length of a pixel's diagonal. Every
// conversion between a scale and a tile width goes through these functions, so that widths
// and scales computed in different places compare equal.

// cos(0.7853981634): the literal, not the exact quarter of pi.
constexpr double Cos45 = 0.7071067811847432;

// The largest scale taken from a server or a file: its tile is some 4.5 times as wide as the
// earth's circumference. Anything beyond is garbage, and would overflow the integer tile widths.
constexpr double MaxScale = 1.0e6;

// A scale or scale hint worth reading: a finite number from 0 to MaxScale.
bool isUsableScale(double scale);

// Rounding through decimal text with six and ten decimals.
double round6(double value);
double round10(double value);

// round6(scale × cos45 × tileSize)
double tileWidthForScale(double scale, int tileSize);
// round10(width / tileSize / cos45)
double scaleForTileWidth(double width, int tileSize);

#endif // SCALES_H
