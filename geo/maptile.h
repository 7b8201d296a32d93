#ifndef MAPTILE_H
#define MAPTILE_H

#include "geo/projectedpoint.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMetaType>

class GeoCoordinate;
class BoundingBox;
class Layer;
struct MapTileArea;

// One square tile of a layer at one scale: the image (null until the tile is filled), the
// layer, the scale it was made with and its projected corners, and optionally the PNG bytes the
// image came from, so that a downloaded tile is stored exactly as the server sent it. A copy
// shares the pixels, so tiles travel as values.
class MapTile : public QImage
{
public:
    // A tile of no layer and no place, for containers and queued signals.
    MapTile() = default;
    // A tile without pixels; the walks make their tiles so.
    MapTile(const Layer *layer, double minX, double minY, double maxX, double maxY);
    // A tile with width × height uninitialised ARGB32 premultiplied pixels to draw on.
    MapTile(const Layer *layer, double minX, double minY, double maxX, double maxY, int width,
            int height);

    const Layer *layer() const { return m_layer; }
    double scale() const { return m_scale; }
    const ProjectedPoint &lowerLeft() const { return m_lowerLeft; }
    const ProjectedPoint &upperRight() const { return m_upperRight; }

    // Some of the tile lies inside its layer's bounds: a tile wholly outside has nothing of
    // the layer to show.
    bool overlapsLayer() const;

    // The tile key: distinct for every (layer, scale, grid cell) within a run, never 0.
    uint hash() const;

    // Decodes PNG bytes into the image; bytes that do not decode leave a null image. With keep
    // the tile holds on to the bytes for takePngData.
    void loadPng(const QByteArray &png, bool keep);
    // The kept PNG bytes, handed over once; without them the image encoded as PNG.
    QByteArray takePngData();
    // Takes an image decoded elsewhere (see decodePng), keeping its PNG bytes for takePngData.
    void setImage(const QImage &image, const QByteArray &png);

    // Decodes PNG bytes that hold exactly size × size pixels; safe on any thread. The header is
    // read first, so an image of any other size is refused before a pixel is decoded. A null
    // image means refused, and error then says why.
    static QImage decodePng(const QByteArray &png, int size, QString *error);

    // The block of rows × cols tiles around the centre, moved by whole tiles over the tiles
    // that hold the layer (those cut by its east and north bounds too), from the north-west
    // tile row by row; a block larger than the layer takes in all of it, and its tiles outside
    // the layer are still made. covered receives the block's area when not null.
    static QList<MapTile> tilesForView(const Layer *layer, const GeoCoordinate &centre, int rows,
                                       int cols, BoundingBox *covered = nullptr);
    // The next batch of at most max tiles of the area (every remaining one for max <= 0), row
    // by row from the north-west, advancing the cursor.
    static QList<MapTile> nextTiles(const Layer *layer, MapTileArea &area, int max);
    // The tiles within about distance ground units of every point, each once, in the order
    // first met.
    static QList<MapTile> tilesAlongPath(const Layer *layer, const QList<GeoCoordinate> &points,
                                         int distance);

private:
    const Layer *m_layer = nullptr;
    double m_scale = 0.0;
    ProjectedPoint m_lowerLeft;
    ProjectedPoint m_upperRight;
    QByteArray m_pngData;
};

Q_DECLARE_METATYPE(MapTile)

#endif // MAPTILE_H
