/*
 * Orders layers by tile width and moves a current position through their zoom steps. The addLayer
 * overloads all end in the list version, which places a copy and filters its steps; lookups and
 * zooming then work along that order. m_layers owns the copies and m_currentLayer points into it.
 * makeCurrent recomputes both zoom flags after a move, but addLayer makes the first copy current
 * without it, so the flags stay false until setLayer, setScale, setMiddleLayer or a zoom has run.
 */
#include "geo/map.h"

#include "geo/scales.h"

#include <cmath>

namespace {

const QString BaseMapText = QStringLiteral("baseMap");
const QString OverlayText = QStringLiteral("layer");

// The coarse scale test of maps: the two differ by less than 1.
bool sameScale(double a, double b)
{
    return std::abs(a - b) < 1.0;
}

// Steps that double from the smallest hint up to the largest, which ends the list.
QList<double> doublingSteps(const Layer &layer)
{
    // Ends the loop for a maximum that doubling would never reach, such as infinity.
    constexpr int MaxSteps = 64;
    const double max = layer.scaleHintMax();
    // A minimum of 0 (or below) never doubles.
    double step = (layer.scaleHintMin() > 0.0 ? layer.scaleHintMin() : 1.0) * 0.5;
    QList<double> steps;
    // Testing against half the maximum keeps a doubled step from passing it. Hints 1000 to 5000
    // start at 500 and give 1000, 2000, 4000, then 5000 from the append below; a maximum under the
    // minimum gives an empty list.
    while (step <= max * 0.5 && steps.size() < MaxSteps) {
        step *= 2.0;
        steps.append(step);
    }
    if (!steps.isEmpty() && steps.last() < max)
        steps.append(max);
    return steps;
}

} // namespace

Map::~Map()
{
    qDeleteAll(m_layers);
}

QString Map::typeString() const
{
    switch (m_type) {
    case BaseMap:
        return BaseMapText;
    case Overlay:
        return OverlayText;
    default:
        return QString();
    }
}

void Map::setType(const QString &text)
{
    if (text == BaseMapText)
        m_type = BaseMap;
    else if (text == OverlayText)
        m_type = Overlay;
}

void Map::setBaseCoordinate(double x, double y)
{
    // Needs setEpsg or a first layer beforehand; coordinates given earlier are dropped, not kept
    // for later.
    if (m_epsg != 0)
        m_baseCoordinate.setProjected(x, y, m_epsg);
}

// Where a layer of the given tile width goes: in front of every layer that is not wider; -1
// when it is exactly as wide as the widest layer.
int Map::insertionIndex(double tileWidth) const
{
    if (m_layers.isEmpty() || tileWidth > m_layers.first()->tileWidth())
        return 0;
    // Searching from the narrowest end puts a layer before those of equal width: among widths 400,
    // 200 and 100, a new 200 or 300 gets index 1, a new 400 gets -1.
    for (int i = m_layers.size() - 1; i >= 0; --i) {
        if (m_layers.at(i)->tileWidth() > tileWidth)
            return i + 1;
    }
    return -1;
}

int Map::addLayer(const Layer &layer, QList<double> scales)
{
    // Compares with the first layer, not m_epsg, so a code from setEpsg refuses nothing and the
    // first layer replaces it.
    if (!m_layers.isEmpty() && layer.epsg() != m_layers.first()->epsg())
        return 0;
    const int index = insertionIndex(layer.tileWidth());
    if (index < 0)
        return -2;

    auto copy = new Layer(layer);
    m_layers.insert(index, copy);
    if (scales.size() == 1 && scales.first() == 0.0)
        scales.first() = copy->scale();
    // Layers added later, even in front, leave the current one in place; its index is looked up
    // afresh when needed.
    if (!m_currentLayer) {
        m_currentLayer = copy;
        m_epsg = copy->epsg();
    }
    // Steps outside the hints vanish silently: the layer stays in the map and 1 is returned even
    // if none is left.
    copy->setScales(scalesWithinHints(*copy, scales));
    copy->setLargestScale();
    if (m_type == Overlay)
        copy->setTransparent(true);
    return 1;
}

int Map::addLayer(const Layer &layer, double scale)
{
    if (scale != -1.0)
        return addLayer(layer, QList<double> { scale });
    if (layer.scale() == 0.0)
        return addLayer(layer, QList<double> { 0.0 });
    return addLayer(layer, doublingSteps(layer));
}

int Map::addLayer(const Layer &layer, const QStringList &scales)
{
    QList<double> steps;
    for (const QString &text : scales)
        steps.append(round10(text.toDouble()));
    if (steps.isEmpty())
        steps.append(0.0);
    return addLayer(layer, steps);
}

Layer Map::layer(const QString &layerName, double scale) const
{
    for (const Layer *candidate : m_layers) {
        if (candidate->name() == layerName && candidate->scaleHintInRange(scale)) {
            Layer copy(*candidate);
            // Only the copy is rescaled; the map's own layer keeps its zoom position.
            copy.setScale(scale);
            return copy;
        }
    }
    return Layer();
}

QList<double> Map::scalesWithinHints(const Layer &layer, const QList<double> &scales)
{
    QList<double> within;
    for (double scale : scales) {
        // Hints from a broken file may admit anything, even steps no tile width can hold.
        if (isUsableScale(scale) && layer.scaleHintMin() <= scale && scale <= layer.scaleHintMax())
            within.append(scale);
    }
    return within;
}

QStringList Map::layersWidthsAndScales() const
{
    QStringList texts;
    for (const Layer *layer : m_layers) {
        const QList<double> &steps = layer->scales();
        // Runs backwards to put the coarsest step first. Each step adds three consecutive texts,
        // so readers must take the list in threes.
        for (auto step = steps.crbegin(); step != steps.crend(); ++step) {
            const double width = round6(Cos45 * *step * layer->tileSize());
            texts << layer->name() << QString::number(qint64(width + 0.5))
                  << QString::number(*step, 'f', 10);
        }
    }
    return texts;
}

void Map::makeCurrent(Layer *layer)
{
    // The layer must be in m_layers and already at its new scale, because both flags are derived
    // from its index and its remaining steps.
    m_currentLayer = layer;
    const int index = currentIndex();
    m_canZoomIn = layer->canZoomIn() || index < m_layers.size() - 1;
    m_canZoomOut = layer->canZoomOut() || index > 0;
}

bool Map::setLayer(const QString &layerName, double scale)
{
    for (Layer *layer : qAsConst(m_layers)) {
        // With -1 the layer keeps its scale. A layer that refuses the scale does not end the
        // search, as another may share its name.
        if (layer->name() == layerName && (scale == -1.0 || layer->setScale(scale))) {
            makeCurrent(layer);
            return true;
        }
    }
    return false;
}

bool Map::setScale(double scale)
{
    for (Layer *layer : qAsConst(m_layers)) {
        for (double step : layer->scales()) {
            // Wider layers are tried first and win where steps overlap. For a step of 1000, 1000.4
            // matches and 1001 does not.
            if (sameScale(scale, step)) {
                layer->setScale(scale);
                makeCurrent(layer);
                return true;
            }
        }
    }
    return false;
}

bool Map::setMiddleLayer()
{
    if (m_layers.isEmpty())
        return false;
    // An even count picks the finer of the two middle layers: index 2 of 4.
    makeCurrent(m_layers.at(m_layers.size() / 2));
    return true;
}

Layer *Map::layerWithCurrentScale(double scale) const
{
    for (Layer *layer : m_layers) {
        // Looks only at the scale each layer is set to now, not at its other steps.
        if (sameScale(scale, layer->scale()))
            return layer;
    }
    return nullptr;
}

double Map::zoomIn()
{
    if (!m_currentLayer)
        return 1.0;
    double ratio = 1.0;
    const int index = currentIndex();
    if (m_currentLayer->canZoomIn()) {
        ratio = m_currentLayer->zoomIn();
    } else if (index < m_layers.size() - 1) {
        Layer *finer = m_layers.at(index + 1);
        // The neighbour's scale is not reset, so its width is the one it was left with. Going from
        // 400 to 200 gives 2.
        ratio = m_currentLayer->tileWidth() / finer->tileWidth();
        m_currentLayer = finer;
    }
    // Needed even when the layer stays the same, since a step inside it can change what zooming
    // remains.
    makeCurrent(m_currentLayer);
    return ratio;
}

double Map::zoomOut()
{
    if (!m_currentLayer)
        return 1.0;
    double ratio = 1.0;
    const int index = currentIndex();
    if (m_currentLayer->canZoomOut()) {
        ratio = m_currentLayer->zoomOut();
    } else if (index > 0) {
        Layer *coarser = m_layers.at(index - 1);
        // Zooming out gives a ratio below 1: from 200 to 400 it is 0.5.
        ratio = m_currentLayer->tileWidth() / coarser->tileWidth();
        m_currentLayer = coarser;
    }
    makeCurrent(m_currentLayer);
    return ratio;
}

double Map::zoomInRatio() const
{
    if (!m_currentLayer)
        return 1.0;
    // The order of these tests must match zoomIn, or the forecast would differ from the actual
    // step.
    if (m_currentLayer->canZoomIn())
        return m_currentLayer->zoomInRatio();
    const int index = currentIndex();
    if (index < m_layers.size() - 1)
        return m_currentLayer->tileWidth() / m_layers.at(index + 1)->tileWidth();
    return 1.0;
}

double Map::zoomOutRatio() const
{
    if (!m_currentLayer)
        return 1.0;
    if (m_currentLayer->canZoomOut())
        return m_currentLayer->zoomOutRatio();
    const int index = currentIndex();
    if (index > 0)
        return m_currentLayer->tileWidth() / m_layers.at(index - 1)->tileWidth();
    return 1.0;
}
