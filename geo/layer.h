#ifndef LAYER_H
#define LAYER_H

#include "geo/boundingbox.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

class WMSClient;

// One WMS layer in one metric grid, as the system requests, keys, stores and shows its tiles.
//
// Scales are ScaleHint values (see scales.h); the tile width belongs to the current scale.
// A scale hint of -1 is unset, a current scale of 0 means none is chosen and an EPSG code of 0
// marks an invalid layer. Every copy and assignment takes a new id from a process-wide counter,
// and a copy starts without zoom steps: whoever needs them on a copy gives them.
class Layer
{
public:
    static constexpr double UnsetHint = -1.0;

    // An invalid layer; it takes no id.
    Layer() = default;
    explicit Layer(int tileSize);
    Layer(const Layer &other);
    Layer &operator=(const Layer &other);
    ~Layer() = default;

    int id() const { return m_id; }
    WMSClient *wmsClient() const { return m_wmsClient; }
    void setWmsClient(WMSClient *client) { m_wmsClient = client; }
    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QString &imageFormat() const { return m_imageFormat; }
    void setImageFormat(const QString &format) { m_imageFormat = format; }
    bool transparent() const { return m_transparent; }
    void setTransparent(bool transparent) { m_transparent = transparent; }
    int tileSize() const { return m_tileSize; }

    bool isValid() const { return m_epsg != 0; }
    int epsg() const { return m_epsg; }
    bool usesEpsg(int code) const { return m_epsg == code; }
    // Accepts only metric codes; otherwise returns false and keeps the old code. A new code
    // is also the one requested.
    bool setEpsg(int code);
    // The code GetMap names: the one the server gave the layer's grid (3857 for 900913, say).
    int requestEpsg() const { return m_requestEpsg != 0 ? m_requestEpsg : m_epsg; }
    // Accepts only a code that stands for the layer's grid (see gridOfCode).
    bool setRequestEpsg(int code);
    // Back to the invalid, scale-less state; texts, box, steps, id and server stay.
    void clear();

    // Projected bounds: (miny, minx) is the lower-left corner, (maxy, maxx) the upper-right.
    double minx() const { return m_minx; }
    double miny() const { return m_miny; }
    double maxx() const { return m_maxx; }
    double maxy() const { return m_maxy; }
    const BoundingBox &boundingBox() const { return m_boundingBox; }
    // Sets the bounds in the layer's grid, so the code is set first.
    void setBounds(double minx, double miny, double maxx, double maxy);
    // Strictly inside the bounds.
    bool contains(const GeoCoordinate &point) const;
    GeoCoordinate center() const;

    double scaleHintMin() const { return m_scaleHintMin; }
    double scaleHintMax() const { return m_scaleHintMax; }
    void setScaleHintRange(double min, double max);
    void extendScaleHintMin(double value);
    void extendScaleHintMax(double value);
    // Between the hints, or less than 1 away from one of them.
    bool scaleHintInRange(double scale) const;
    // The whole tile widths that the hint range offers, doubling from the smallest.
    QList<double> tileWidths() const;

    double scale() const { return m_scale; }
    double tileWidth() const { return m_tileWidth; }
    double pixelsPerMetre() const { return m_tileSize / m_tileWidth; }
    const QList<double> &scales() const { return m_scales; }
    // Refuses a scale outside the hints, and one that is not a positive number.
    bool setScale(double scale);
    bool setScales(const QList<double> &scales);
    QStringList scaleStrings() const;
    void addTileWidth(double width);
    bool setTileWidth(double width);
    void setLargestScale();
    // Chooses a first scale for a layer that has none.
    void initScale();

    bool canZoomIn() const;
    bool canZoomOut() const;
    // One step to a smaller (larger) scale; the result is the old tile width divided by the new
    // one, 1.0 when no step is taken.
    double zoomIn();
    double zoomOut();
    // The results the next zoomIn (zoomOut) would give, without changing anything.
    double zoomInRatio() const;
    double zoomOutRatio() const;

    // The tile grid is anchored at (miny, minx) with the mesh tileWidth.
    void snapToTileGrid(ProjectedPoint &point) const;
    BoundingBox tileBoundingBox(const GeoCoordinate &point) const;
    BoundingBox tileBoxAt(double northing, double easting) const;
    int tileCount(const GeoCoordinate &lowerLeft, const GeoCoordinate &upperRight) const;
    QPoint pixelOffset(const ProjectedPoint &from, const ProjectedPoint &to) const;

private:
    int indexOfScale(double scale) const;
    void takeScale(double scale);
    void insertStep(double scale);
    double zoomTo(int index);
    bool canStepTo(int index) const;
    double ratioTo(int index) const;
    int zoomInIndex() const;
    int zoomOutIndex() const;
    void takeNewId();
    void copyAllButStepsFrom(const Layer &other);

    int m_id = 0;
    WMSClient *m_wmsClient = nullptr;
    QString m_title;
    QString m_name;
    double m_tileWidth = 0.0;
    int m_tileSize = 0;
    int m_epsg = 0;
    // 0 while GetMap names the grid's own code.
    int m_requestEpsg = 0;
    QString m_imageFormat;
    BoundingBox m_boundingBox;
    double m_miny = 0.0;
    double m_minx = 0.0;
    double m_maxy = 0.0;
    double m_maxx = 0.0;
    double m_scaleHintMin = UnsetHint;
    double m_scaleHintMax = UnsetHint;
    bool m_transparent = false;
    double m_scale = 0.0;
    QList<double> m_scales;
};

// Orders layer lists by name.
bool layerLessThan(const Layer *a, const Layer *b);

QDebug operator<<(QDebug debug, const Layer &layer);

#endif // LAYER_H
