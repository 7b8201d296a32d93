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

// A PNG of size × size grey pixels, small on the wire however large.
inline QByteArray pngOfSize(int size)
{
    QImage image(size, size, QImage::Format_Grayscale8);
    image.fill(128);
    return pngOf(image);
}

inline quint32 pngCrc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(value >> shift));
    return bytes;
}

// A PNG of one pixel whose header claims width × height: decoding it would take gigabytes.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = pngOf(QImage(1, 1, QImage::Format_RGB32));
    // Signature (8), chunk length (4), "IHDR" (4), then width and height, and the chunk's CRC.
    png.replace(16, 4, bigEndian32(width));
    png.replace(20, 4, bigEndian32(height));
    png.replace(29, 4, bigEndian32(pngCrc32(png.mid(12, 17))));
    return png;
}

#endif // PNGTILE_H
