/*
 * Lends out pixel buffers as images and takes them back through the image's cleanup function. A
 * buffer is either under an image or in the free list; the mutex guards that list, while
 * allocating and freeing happen outside it. The size stored ahead of the pixels lets a returned
 * pointer alone tell which request it can serve.
 */
#include "geo/tileimagepool.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Each buffer starts with its size; the pixels follow, aligned as malloc aligns.
constexpr std::size_t Header = alignof(std::max_align_t);

std::size_t sizeOf(const unsigned char *pixels)
{
    std::size_t bytes = 0;
    std::memcpy(&bytes, pixels - Header, sizeof bytes);
    return bytes;
}

unsigned char *allocate(std::size_t bytes)
{
    auto *block = static_cast<unsigned char *>(std::malloc(Header + bytes));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    // Callers see only the pixel address; the block malloc gave starts Header bytes earlier, and
    // that is what must be freed.
    return block + Header;
}

bool isFourBytesAPixel(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

QImage TileImagePool::acquire(const QSize &size, QImage::Format format)
{
    if (!isFourBytesAPixel(format) || size.isEmpty())
        return QImage();
    // Rows are packed without gaps: a 256 × 256 tile takes 1024 × 256 = 262144 bytes.
    const int bytesPerLine = size.width() * 4;
    unsigned char *pixels = instance().take(std::size_t(bytesPerLine) * size.height());
    if (!pixels)
        return QImage();
    return QImage(pixels, size.width(), size.height(), bytesPerLine, format,
                  &TileImagePool::release, pixels);
}

// Never destroyed: images may outlive every static.
TileImagePool &TileImagePool::instance()
{
    static auto *pool = new TileImagePool;
    return *pool;
}

void TileImagePool::release(void *buffer)
{
    instance().give(static_cast<unsigned char *>(buffer));
}

unsigned char *TileImagePool::take(std::size_t bytes)
{
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        // The newest first: its pages are the likeliest to be in the cache.
        for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
            // Only an exact match is reused, whatever the shape: 256 × 256 and 128 × 512 share
            // buffers. The old pixels are not cleared.
            if (sizeOf(*it) == bytes) {
                unsigned char *pixels = *it;
                // A reverse iterator's base() is one element further on, so the next one's base()
                // is the element found.
                m_free.erase(std::next(it).base());
                return pixels;
            }
        }
    }
    return allocate(bytes);
}

void TileImagePool::give(unsigned char *buffer)
{
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        if (m_free.size() < KeptBuffers) {
            m_free.push_back(buffer);
            return;
        }
    }
    std::free(buffer - Header);
}
