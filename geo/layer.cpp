/*
 * Keeps a layer's grid, bounds, scale hints and zoom steps, and does the tile arithmetic that
 * follows from them. The EPSG code and the tile size come first: setBounds converts with the code,
 * and scales and tile widths are converted into each other with the tile size. A zoom looks up the
 * current scale in the ascending list of steps, checks the neighbour against the hints and then
 * changes scale and tile width together. The tile methods project a point, snap it to the mesh
 * that starts at the lower-left bound and build boxes, counts or pixel offsets from the result.
 */
#include "geo/layer.h"

#include "geo/coordinatesystem.h"
#include "geo/scales.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace {

std::atomic<int> nextLayerId { 0 };

// Half away from zero, kept inside the range of int.
int roundToPixel(double value)
{
    // Converting a double that int cannot hold is undefined in C++, so values that are not finite
    // become 0 and the others are clamped before the cast.
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(std::round(value), double(INT_MIN), double(INT_MAX)));
}

// The hint test of scaleHintInRange: the difference, truncated toward zero, is 0.
bool lessThanOneApart(double a, double b)
{
    return std::abs(a - b) < 1.0;
}

} // namespace

Layer::Layer(int tileSize)
    : m_tileSize(tileSize)
{
    takeNewId();
}

Layer::Layer(const Layer &other)
{
    copyAllButStepsFrom(other);
    takeNewId();
}

// Assigning a layer to itself keeps its id. Otherwise the target gets a new id but keeps the zoom
// steps it had, because the shared copy routine leaves m_scales alone.
Layer &Layer::operator=(const Layer &other)
{
    if (this == &other)
        return *this;
    copyAllButStepsFrom(other);
    takeNewId();
    return *this;
}

// A new field has to be added here by hand, or copies will silently carry its default value.
void Layer::copyAllButStepsFrom(const Layer &other)
{
    m_wmsClient = other.m_wmsClient;
    m_title = other.m_title;
    m_name = other.m_name;
    m_tileWidth = other.m_tileWidth;
    m_tileSize = other.m_tileSize;
    m_epsg = other.m_epsg;
    m_requestEpsg = other.m_requestEpsg;
    m_imageFormat = other.m_imageFormat;
    m_boundingBox = other.m_boundingBox;
    m_miny = other.m_miny;
    m_minx = other.m_minx;
    m_maxy = other.m_maxy;
    m_maxx = other.m_maxx;
    m_scaleHintMin = other.m_scaleHintMin;
    m_scaleHintMax = other.m_scaleHintMax;
    m_transparent = other.m_transparent;
    m_scale = other.m_scale;
}

void Layer::takeNewId()
{
    // Relaxed order is enough: the ids only have to differ, and no other data is published through
    // the counter.
    m_id = nextLayerId.fetch_add(1, std::memory_order_relaxed);
}

bool Layer::setEpsg(int code)
{
    if (!isMetricCoordinateSystem(code))
        return false;
    // The requested code belonged to the old grid, so a change of grid drops it. Setting the same
    // code again keeps it.
    if (code != m_epsg)
        m_requestEpsg = 0;
    m_epsg = code;
    return true;
}

bool Layer::setRequestEpsg(int code)
{
    if (m_epsg == 0 || gridOfCode(code) != m_epsg)
        return false;
    // With the grid 900913, the code 3857 is stored as it is, while 900913 is stored as 0, meaning
    // that requestEpsg() follows the grid's code.
    m_requestEpsg = code == m_epsg ? 0 : code;
    return true;
}

void Layer::clear()
{
    m_tileWidth = 0.0;
    m_tileSize = 0;
    m_epsg = 0;
    m_requestEpsg = 0;
    m_miny = m_minx = m_maxy = m_maxx = 0.0;
    m_scale = 0.0;
    m_transparent = false;
    m_scaleHintMin = m_scaleHintMax = UnsetHint;
}

// The bounds are kept twice: as grid numbers for the tile arithmetic and as a box with WGS84
// corners. Both must be set together, and changing the code later converts neither.
void Layer::setBounds(double minx, double miny, double maxx, double maxy)
{
    m_minx = minx;
    m_miny = miny;
    m_maxx = maxx;
    m_maxy = maxy;
    m_boundingBox.setCoordinates(minx, miny, maxx, maxy, m_epsg);
}

bool Layer::contains(const GeoCoordinate &point) const
{
    const ProjectedPoint p = point.toProjected(m_epsg);
    return m_minx < p.easting && p.easting < m_maxx && m_miny < p.northing && p.northing < m_maxy;
}

GeoCoordinate Layer::center() const
{
    // The middle is taken in the grid and then converted, which in general is not the mean of the
    // corners' degrees.
    return GeoCoordinate((m_minx + m_maxx) * 0.5, (m_miny + m_maxy) * 0.5, m_epsg);
}

void Layer::setScaleHintRange(double min, double max)
{
    m_scaleHintMin = round10(min);
    m_scaleHintMax = round10(max);
}

// An unset minimum is -1, below any real scale, so it stays unset here; an unset maximum is
// replaced by the first scale given to extendScaleHintMax.
void Layer::extendScaleHintMin(double value)
{
    if (m_scaleHintMin > value)
        m_scaleHintMin = round10(value);
}

void Layer::extendScaleHintMax(double value)
{
    if (m_scaleHintMax < value)
        m_scaleHintMax = round10(value);
}

bool Layer::scaleHintInRange(double scale) const
{
    // With hints 10 and 20, the scales 9.5 and 20.5 are accepted and 21 is not.
    return (m_scaleHintMin < scale && scale < m_scaleHintMax)
        || lessThanOneApart(scale, m_scaleHintMin) || lessThanOneApart(scale, m_scaleHintMax);
}

QList<double> Layer::tileWidths() const
{
    // The negated comparison also turns away hints that are not numbers, which would fail any
    // direct test.
    if (m_scaleHintMin == UnsetHint || m_scaleHintMax == UnsetHint
        || !(m_scaleHintMin <= m_scaleHintMax))
        return {};
    const double minWidth = tileWidthForScale(m_scaleHintMin, m_tileSize);
    if (m_scaleHintMin == m_scaleHintMax)
        return { minWidth };

    // A minimum below one unit (hints of 0 are common) would never double up to the maximum.
    constexpr int MaxWidths = 64;
    // Widths from 100.7 to 850.3 give 100, 200, 400 and 800. The maximum itself is left out: with
    // 800 as the upper end the list stops at 400.
    const double maxWidth = std::trunc(tileWidthForScale(m_scaleHintMax, m_tileSize));
    QList<double> widths;
    for (double width = std::max(std::trunc(minWidth), 1.0);
         width < maxWidth && widths.size() < MaxWidths; width *= 2)
        widths.append(width);
    return widths;
}

// Scale and tile width change together here. The hints are not checked and no step is added; both
// are up to the caller.
void Layer::takeScale(double scale)
{
    m_scale = scale;
    m_tileWidth = tileWidthForScale(scale, m_tileSize);
}

// The ascending order is what zooming relies on: the step before the current one is the smaller
// scale.
void Layer::insertStep(double scale)
{
    if (m_scales.contains(scale))
        return;
    m_scales.append(scale);
    std::sort(m_scales.begin(), m_scales.end());
}

bool Layer::setScale(double scale)
{
    const double rounded = round10(scale);
    // While the hints are unset, each positive scale is refused, since it exceeds the maximum of
    // -1.
    if (!std::isfinite(rounded) || rounded <= 0.0 || rounded < m_scaleHintMin
        || rounded > m_scaleHintMax)
        return false;
    takeScale(rounded);
    return true;
}

bool Layer::setScales(const QList<double> &scales)
{
    // A list whose first entry is not 0 is taken as given. An empty list, or one starting with 0,
    // also replaces existing steps; only a layer that has a scale but no steps gets that scale as
    // its single step instead.
    if (!scales.isEmpty() && scales.first() != 0.0)
        m_scales = scales;
    else if (!m_scales.isEmpty() || m_scale == 0.0)
        m_scales = scales;
    else
        m_scales = { m_scale };
    std::sort(m_scales.begin(), m_scales.end());
    return true;
}

QStringList Layer::scaleStrings() const
{
    QStringList texts;
    texts.reserve(m_scales.size());
    for (double scale : m_scales)
        texts.append(QString::number(scale, 'f', 10));
    return texts;
}

// Adds a zoom step and widens the hint it exceeds, but leaves the current scale and tile width as
// they are.
void Layer::addTileWidth(double width)
{
    const double scale = scaleForTileWidth(width, m_tileSize);
    if (scale < m_scaleHintMin)
        m_scaleHintMin = scale;
    else if (scale > m_scaleHintMax)
        m_scaleHintMax = scale;
    insertStep(scale);
}

bool Layer::setTileWidth(double width)
{
    const double scale = scaleForTileWidth(width, m_tileSize);
    m_scale = scale;
    insertStep(scale);
    // The width is stored as given, not recomputed from the scale, so it suffers no rounding on
    // the way back.
    m_tileWidth = width;
    if (m_scaleHintMin == UnsetHint)
        m_scaleHintMin = scale;
    if (m_scaleHintMax == UnsetHint)
        m_scaleHintMax = scale;
    return true;
}

void Layer::setLargestScale()
{
    if (m_scales.isEmpty())
        return;
    // The list is ascending, so its last entry is the largest scale. If that lies outside the
    // hints, nothing changes and no smaller step is tried.
    const double scale = round10(m_scales.last());
    if (m_scaleHintMin <= scale && scale <= m_scaleHintMax)
        takeScale(scale);
}

void Layer::initScale()
{
    if (m_scale != 0.0)
        return;
    if (m_scaleHintMin != UnsetHint && m_scaleHintMax != UnsetHint) {
        const double scale = round10((m_scaleHintMin + m_scaleHintMax) * 0.5);
        // Rounding the midpoint can push it out of a very narrow range, so it is checked again.
        // The scale chosen this way is not added to the steps.
        if (m_scaleHintMin <= scale && scale <= m_scaleHintMax)
            takeScale(scale);
        return;
    }
    // Without hints a quarter of the layer's width is the first tile width.
    const double width = (m_maxx - m_minx) * 0.25;
    const double scale = scaleForTileWidth(width, m_tileSize);
    if (!std::isfinite(scale) || scale <= 0.0)
        return;
    m_scale = scale;
    insertStep(scale);
    m_tileWidth = width;
    if (m_scaleHintMax == UnsetHint)
        m_scaleHintMax = scale;
    // A minimum of 0 lets smaller scales pass the hint test later on.
    m_scaleHintMin = 0.0;
}

int Layer::indexOfScale(double scale) const
{
    for (int i = 0; i < m_scales.size(); ++i) {
        // A tolerance is needed because zooming stores the rounded scale, while the list may hold
        // the step unrounded.
        if (std::abs(m_scales.at(i) - scale) < 0.001)
            return i;
    }
    return -1;
}

// Tells only that a smaller step exists; zoomIn also checks that step against the hints and may
// still refuse it.
bool Layer::canZoomIn() const
{
    return m_scaleHintMin != UnsetHint && zoomInIndex() >= 0;
}

bool Layer::canZoomOut() const
{
    return m_scaleHintMax != UnsetHint && zoomOutIndex() >= 0;
}

int Layer::zoomInIndex() const
{
    const int index = indexOfScale(m_scale);
    // -1 stands both for being at the smallest step and for a current scale that is not among the
    // steps.
    return index > 0 ? index - 1 : -1;
}

int Layer::zoomOutIndex() const
{
    const int index = indexOfScale(m_scale);
    return index >= 0 && index < m_scales.size() - 1 ? index + 1 : -1;
}

// Whether the step at index exists and lies within the hints.
bool Layer::canStepTo(int index) const
{
    if (index < 0)
        return false;
    const double scale = round10(m_scales.at(index));
    return m_scaleHintMin <= scale && scale <= m_scaleHintMax;
}

// The current tile width divided by the width of the step at index; 1.0 for a refused step.
double Layer::ratioTo(int index) const
{
    if (!canStepTo(index))
        return 1.0;
    return m_tileWidth / tileWidthForScale(round10(m_scales.at(index)), m_tileSize);
}

double Layer::zoomTo(int index)
{
    // The ratio has to be computed first, because takeScale overwrites the tile width it divides.
    // Going from a width of 400 to 200 gives 2.0, and from 400 to 800 gives 0.5.
    const double ratio = ratioTo(index);
    if (canStepTo(index))
        takeScale(round10(m_scales.at(index)));
    return ratio;
}

double Layer::zoomIn()
{
    return zoomTo(zoomInIndex());
}

double Layer::zoomOut()
{
    return zoomTo(zoomOutIndex());
}

double Layer::zoomInRatio() const
{
    return ratioTo(zoomInIndex());
}

double Layer::zoomOutRatio() const
{
    return ratioTo(zoomOutIndex());
}

void Layer::snapToTileGrid(ProjectedPoint &point) const
{
    const double w = m_tileWidth;
    if (!(w > 0.0))
        return;
    // floor also rounds down for points west or south of the anchor: with m_minx 1000 and width
    // 500, 1700 snaps to 1500 and 900 to 500. A point on a grid line stays there and belongs to
    // the tile that begins at it.
    point.easting = m_minx + w * std::floor((point.easting - m_minx) / w);
    point.northing = m_miny + w * std::floor((point.northing - m_miny) / w);
}

BoundingBox Layer::tileBoundingBox(const GeoCoordinate &point) const
{
    const ProjectedPoint p = point.toProjected(m_epsg);
    return tileBoxAt(p.northing, p.easting);
}

BoundingBox Layer::tileBoxAt(double northing, double easting) const
{
    ProjectedPoint corner { northing, easting };
    snapToTileGrid(corner);
    // The arguments change order here: this method and ProjectedPoint take the northing first, the
    // box takes the easting first.
    return BoundingBox(corner.easting, corner.northing, corner.easting + m_tileWidth,
                       corner.northing + m_tileWidth, m_epsg);
}

int Layer::tileCount(const GeoCoordinate &lowerLeft, const GeoCoordinate &upperRight) const
{
    const ProjectedPoint a = lowerLeft.toProjected(m_epsg);
    const ProjectedPoint b = upperRight.toProjected(m_epsg);
    // With a width of 500, a span of 1000 gives 3 columns (2.5 rounded up) and a span of 1300
    // gives 4 (3.1 rounded up).
    const double columns = std::ceil((b.easting - a.easting) / m_tileWidth + 0.5);
    const double rows = std::ceil((b.northing - a.northing) / m_tileWidth + 0.5);
    const double count = columns * rows;
    // The test may follow the divisions because floating-point division by zero yields infinity or
    // NaN, which are turned into 0 here.
    if (!(m_tileWidth > 0.0) || !(columns > 0.0) || !(rows > 0.0) || !std::isfinite(count))
        return 0;
    return int(std::min(count, double(INT_MAX)));
}

QPoint Layer::pixelOffset(const ProjectedPoint &from, const ProjectedPoint &to) const
{
    const double pixelsPerUnit = m_tileSize / m_tileWidth;
    // The northings are subtracted the other way round because pixel rows grow downwards: with 256
    // pixels per 500 units, a point 500 units south of the start gets y = 256.
    return QPoint(roundToPixel((to.easting - from.easting) * pixelsPerUnit),
                  roundToPixel((from.northing - to.northing) * pixelsPerUnit));
}

bool layerLessThan(const Layer *a, const Layer *b)
{
    return a->name() < b->name();
}

QDebug operator<<(QDebug debug, const Layer &layer)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Layer(" << layer.id() << ", " << layer.name() << ", EPSG " << layer.epsg()
                    << ", scale " << layer.scale() << ", steps " << layer.scales() << ')';
    return debug;
}
