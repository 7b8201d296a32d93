#include "tiles/pngframe.h"

#include <QCoreApplication>

#include <zlib.h>

namespace {

const char Signature[] = "\x89PNG\r\n\x1a\n";
constexpr int SignatureBytes = 8;
// Length and type before a chunk's data, its CRC after it.
constexpr int ChunkHead = 8;
constexpr int ChunkTail = 4;
constexpr int HeaderBytes = 13;

quint32 bigEndian(const char *bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// The texts are those of the decode, so that a tile refused either way says the same.
QString notPng()
{
    return QCoreApplication::translate("MapTile", "The tile is not a PNG image.");
}

QString broken()
{
    return QCoreApplication::translate("MapTile", "Broken image.");
}

QString wrongSize(quint32 width, quint32 height, int size)
{
    return QCoreApplication::translate("MapTile", "The tile has %1×%2 pixels, not %3×%3.")
        .arg(width)
        .arg(height)
        .arg(size);
}

} // namespace

// As with the decoder, a fault before the first IDAT means the header cannot be read, one from
// it on a broken image; bytes after IEND are ignored.
QString PngFrame::check(const QByteArray &png, int size)
{
    if (png.size() < SignatureBytes || !png.startsWith(QByteArray(Signature, SignatureBytes)))
        return notPng();
    const char *bytes = png.constData();
    qint64 at = SignatureBytes;
    bool first = true;
    bool pixels = false;
    while (at + ChunkHead <= png.size()) {
        const qint64 length = bigEndian(bytes + at);
        const QByteArray type(bytes + at + 4, 4);
        const qint64 end = at + ChunkHead + length + ChunkTail;
        pixels = pixels || type == "IDAT";
        if (end > png.size()
            || crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes + at + 4),
                     uInt(length + 4))
                != bigEndian(bytes + end - ChunkTail))
            return pixels ? broken() : notPng();
        if (first) {
            if (type != "IHDR" || length != HeaderBytes)
                return notPng();
            const quint32 width = bigEndian(bytes + at + ChunkHead);
            const quint32 height = bigEndian(bytes + at + ChunkHead + 4);
            if (width != quint32(size) || height != quint32(size))
                return wrongSize(width, height, size);
            first = false;
        }
        if (type == "IEND")
            return pixels ? QString() : notPng();
        at = end;
    }
    return pixels ? broken() : notPng();
}
