#ifndef PNGTILE_H
#define PNGTILE_H

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// The PNG bytes of a 256 × 256 tile in one colour.
inline QByteArray pngTile(QRgb colour)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

#endif // PNGTILE_H
