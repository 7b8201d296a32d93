/*
 * Checks that tile pixel buffers are reused and that reuse never shows in a decoded picture. One
 * test takes and drops images directly, following a buffer by its address; the other encodes
 * patterned tiles as PNG and decodes each right after a different tile's buffer was given up. In
 * both, the earlier image must be dropped before the next is asked for.
 */
#include "geo/maptile.h"
#include "geo/tileimagepool.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <thread>

namespace {

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A tile whose every pixel differs from its neighbours', with alpha where the format has it.
QImage patterned(QImage::Format format, int seed)
{
    // Drawn as ARGB32 first, because setPixel() on an indexed image takes a palette index, not a
    // colour.
    QImage image(256, 256, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgba((x + seed) % 256, (y * 3) % 256, (x ^ y) % 256, (x + y) % 256));
    }
    return image.convertToFormat(format);
}

} // namespace

class TestTileImagePool : public QObject
{
    Q_OBJECT

private slots:
    void buffersComeBackFromAnyThread();
    void decodingIntoARecycledBufferLeavesNothingOfTheLastTile_data();
    void decodingIntoARecycledBufferLeavesNothingOfTheLastTile();
};

void TestTileImagePool::buffersComeBackFromAnyThread()
{
    QImage image = TileImagePool::acquire(QSize(256, 256), QImage::Format_RGB32);
    QVERIFY(!image.isNull());
    const uchar *pixels = image.constBits();
    image = QImage();
    // Both formats take 4 bytes a pixel, 256 × 256 × 4 = 262144, so one buffer serves either.
    image = TileImagePool::acquire(QSize(256, 256), QImage::Format_ARGB32);
    QCOMPARE(image.constBits(), pixels);

    // The move leaves the thread the sole holder, and the join makes sure the buffer is back
    // before the next acquire.
    std::thread([released = std::move(image)]() mutable { released = QImage(); }).join();
    QCOMPARE(TileImagePool::acquire(QSize(256, 256), QImage::Format_RGB32).constBits(), pixels);

    QVERIFY(TileImagePool::acquire(QSize(256, 256), QImage::Format_Indexed8).isNull());
}

void TestTileImagePool::decodingIntoARecycledBufferLeavesNothingOfTheLastTile_data()
{
    QTest::addColumn<QImage>("tile");
    QTest::addColumn<bool>("pooled");

    QTest::newRow("opaque") << patterned(QImage::Format_RGB32, 1) << true;
    QTest::newRow("with alpha") << patterned(QImage::Format_ARGB32, 2) << true;
    QTest::newRow("palette") << patterned(QImage::Format_Indexed8, 3) << false;
    QTest::newRow("grey") << patterned(QImage::Format_Grayscale8, 4) << false;
}

void TestTileImagePool::decodingIntoARecycledBufferLeavesNothingOfTheLastTile()
{
    QFETCH(QImage, tile);
    QFETCH(bool, pooled);

    QString error;
    // Seed 9 is no row's seed, so leftover pixels would differ in red: at x = 0, 9 against 1 to 4.
    QImage last = MapTile::decodePng(pngOf(patterned(QImage::Format_ARGB32, 9)), 256, &error);
    const uchar *lastPixels = last.constBits();
    last = QImage();

    const QByteArray png = pngOf(tile);
    const QImage decoded = MapTile::decodePng(png, 256, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(decoded.constBits() == lastPixels, pooled);
    QCOMPARE(decoded, QImage::fromData(png, "PNG"));
}

QTEST_GUILESS_MAIN(TestTileImagePool)
#include "tst_tileimagepool.moc"
