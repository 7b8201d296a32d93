#ifndef TILEIMAGEPOOL_H
#define TILEIMAGEPOOL_H

#include <QImage>
#include <QSize>

#include <cstddef>
#include <mutex>
#include <vector>

// Pixel buffers of decoded tiles, recycled. A tile decoded into fresh memory pays a page fault
// for every page of its pixels (a good part of its decode time on a small machine): the
// allocator hands the memory of a freed grid back to the system. Buffers kept here stay
// mapped. An image from the pool gives its buffer back when its last copy goes, on whatever
// thread. Bounded: a buffer coming back to a full pool is freed.
class TileImagePool
{
public:
    // An image of size and format over a recycled buffer, for a decoder to fill; a null image
    // for a format of other than 32 bits a pixel.
    static QImage acquire(const QSize &size, QImage::Format format);

private:
    // A whole 11 × 11 grid freed at once (a change of map) comes back into the next one.
    static constexpr std::size_t KeptBuffers = 128;

    static TileImagePool &instance();
    static void release(void *buffer);
    unsigned char *take(std::size_t bytes);
    void give(unsigned char *buffer);

    std::mutex m_mutex;
    std::vector<unsigned char *> m_free;
};

#endif // TILEIMAGEPOOL_H
