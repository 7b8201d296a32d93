#ifndef PNGFRAME_H
#define PNGFRAME_H

#include <QByteArray>
#include <QString>

// The frame of a PNG, read without inflating a pixel: the signature, an IHDR chunk first that
// holds the tile's size, every chunk whole within the bytes with its CRC right, an IDAT, and
// IEND last. That refuses what is not a whole PNG of the tile's size, cut short or bent on the
// way, at a small part of a decode's cost; a stored tile is decoded when it is shown.
class PngFrame
{
public:
    // Empty when the bytes pass for a size × size PNG, else why not, in the words of
    // MapTile::decodePng.
    static QString check(const QByteArray &png, int size);
};

#endif // PNGFRAME_H
