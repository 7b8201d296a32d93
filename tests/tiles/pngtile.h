#ifndef PNGTILE_H
#define PNGTILE_H

#include <QBuffer>
#include <QByteArray>
#include <QImage>

inline QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The PNG bytes of a size × size tile in one colour.
inline QByteArray pngTile(QRgb colour, int size = 256)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    return pngOf(image);
}

#endif // PNGTILE_H
