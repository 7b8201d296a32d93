#ifndef MAP_H
#define MAP_H

#include "geo/geocoordinate.h"
#include "geo/layer.h"

#include <QList>
#include <QString>
#include <QStringList>

// A map the user can choose: an ordered stack of owned layer copies of one EPSG code, widest
// tiles first, with a current layer. Zooming walks through the current layer's steps and then
// on to the neighbouring layer. An overlay map's copies are requested transparent.
//
// Maps live on the heap and are handed around by pointer; a map is never copied.
class Map
{
public:
    enum Type { Unset = -1, BaseMap = 0, Overlay = 1 };

    Map() = default;
    ~Map();

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    int type() const { return m_type; }
    // "baseMap" or "layer", as map_settings.ini writes them; empty while unset.
    QString typeString() const;
    // Takes only the two type texts; any other text leaves the type as it is.
    void setType(const QString &text);
    int epsg() const { return m_epsg; }
    // The first layer sets the code; the import of old settings sets it before adding layers.
    void setEpsg(int epsg) { m_epsg = epsg; }
    const GeoCoordinate &baseCoordinate() const { return m_baseCoordinate; }
    // The home position from grid numbers; ignored while the map has no code.
    void setBaseCoordinate(double x, double y);

    const QList<Layer *> &layers() const { return m_layers; }
    Layer *currentLayer() const { return m_currentLayer; }
    bool canZoomIn() const { return m_canZoomIn; }
    bool canZoomOut() const { return m_canZoomOut; }

    // Adds a copy of the layer with the zoom steps that lie within its hints; the list [0]
    // stands for the layer's current scale. Returns 1 when added, 0 for a layer of another
    // code and -2 for a layer exactly as wide as the widest one.
    int addLayer(const Layer &layer, QList<double> scales);
    // One step; -1 makes doubling steps from the layer's hints.
    int addLayer(const Layer &layer, double scale);
    // Steps as texts; an empty list keeps the layer's current scale as its one step.
    int addLayer(const Layer &layer, const QStringList &scales);

    // A copy of the first layer of that name whose hints accept the scale, set to it; the
    // invalid Layer() when there is none.
    Layer layer(const QString &layerName, double scale) const;
    // The steps within the layer's hints; a step that is not a usable scale is dropped.
    static QList<double> scalesWithinHints(const Layer &layer, const QList<double> &scales);
    // Name, whole tile width and scale of every zoom position, coarsest first.
    QStringList layersWidthsAndScales() const;

    bool setLayer(const QString &layerName, double scale);
    // The first layer with a step less than 1 away from the scale becomes current at that scale.
    bool setScale(double scale);
    bool setMiddleLayer();
    Layer *layerWithCurrentScale(double scale) const;

    // One zoom step; the result is the old tile width divided by the new one, 1.0 when nothing
    // changes.
    double zoomIn();
    double zoomOut();
    // What the next zoomIn (zoomOut) would return, without changing anything.
    double zoomInRatio() const;
    double zoomOutRatio() const;

private:
    Q_DISABLE_COPY(Map)

    int insertionIndex(double tileWidth) const;
    void makeCurrent(Layer *layer);
    int currentIndex() const { return m_layers.indexOf(m_currentLayer); }

    QString m_name;
    int m_type = Unset;
    int m_epsg = 0;
    GeoCoordinate m_baseCoordinate;
    QList<Layer *> m_layers;
    Layer *m_currentLayer = nullptr;
    bool m_canZoomIn = false;
    bool m_canZoomOut = false;
};

#endif // MAP_H
