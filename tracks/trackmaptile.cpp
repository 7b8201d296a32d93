/*
 * Paints a track's segments into the image that the tile itself is, and drops that image again on
 * release.
 */
#include "tracks/trackmaptile.h"

#include <QPainter>

TrackMapTile::TrackMapTile(const Layer *layer, double minX, double minY, double maxX, double maxY,
                           int width, int height)
    : MapTile(layer, minX, minY, maxX, maxY)
    , m_width(width)
    , m_height(height)
{ }

QPen TrackMapTile::pen()
{
    // Half this width, 2 pixels, must stay within TrackCells::Reach: a wider pen would be cut off
    // at tile edges.
    return QPen(Qt::darkGreen, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void TrackMapTile::draw(const QVector<QLine> &segments)
{
    QImage image(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    if (!segments.isEmpty()) {
        // The painter must end before the image is shared with the tile.
        QPainter painter(&image);
        painter.setPen(pen());
        painter.drawLines(segments);
    }
    static_cast<QImage &>(*this) = image;
    m_drawn = true;
}

void TrackMapTile::release()
{
    static_cast<QImage &>(*this) = QImage();
    m_drawn = false;
}
