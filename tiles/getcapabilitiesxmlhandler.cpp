#include "tiles/getcapabilitiesxmlhandler.h"

#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/projections.h"
#include "geo/scales.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr int TileSize = 256;

const QString PlainPng = QStringLiteral("image/png");

// A ScaleHint is the ground length of a pixel's diagonal; a scale denominator counts the
// standard rendering pixel of 0.28 mm.
constexpr double HintPerScaleDenominator = 0.00028 * 1.4142135623730951;

// Missing or unreadable attributes read as 0.
double numberAttribute(const QXmlStreamAttributes &attributes, const QString &name)
{
    return attributes.value(name).toDouble();
}

// "EPSG:3067" gives 3067: the authority part plays no role, and other forms such as
// "urn:ogc:def:crs:EPSG::3067" are not read. 0 for a text that gives no number.
int codeOf(const QString &text)
{
    const QVector<QStringRef> parts = text.splitRef(QLatin1Char(':'));
    return parts.size() == 2 ? parts.at(1).toInt() : 0;
}

// The reader refuses anything before the XML declaration, yet real servers send a blank line.
QByteArray withoutLeadingBlanks(const QByteArray &document)
{
    int start = document.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < document.size() && std::isspace(static_cast<unsigned char>(document.at(start))))
        ++start;
    return document.mid(start);
}

} // namespace

bool GetCapabilitiesXMLHandler::isProperBox(const Box &box)
{
    return std::isfinite(box.minx) && std::isfinite(box.miny) && std::isfinite(box.maxx)
        && std::isfinite(box.maxy) && box.minx < box.maxx && box.miny < box.maxy;
}

bool GetCapabilitiesXMLHandler::isProperGeographicBox(const Box &box)
{
    return isProperBox(box) && box.minx >= -180.0 && box.maxx <= 180.0 && box.miny >= -90.0
        && box.maxy <= 90.0;
}

// The box in the grid that holds a box in degrees. Its edges bend in a projected grid, so
// points along them count, not only the corners; points the projection cannot take are left
// out.
auto GetCapabilitiesXMLHandler::projectedBox(const Box &degrees, int grid) -> std::optional<Box>
{
    constexpr int Steps = 16;
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    Projections &projections = Projections::forCurrentThread();
    Box box { Infinity, Infinity, -Infinity, -Infinity };
    const auto include = [&](double latitude, double longitude) {
        ProjectedPoint point;
        if (!projections.toProjected(grid, latitude, longitude, &point))
            return;
        box.minx = std::min(box.minx, point.easting);
        box.maxx = std::max(box.maxx, point.easting);
        box.miny = std::min(box.miny, point.northing);
        box.maxy = std::max(box.maxy, point.northing);
    };
    for (int i = 0; i <= Steps; ++i) {
        const double longitude = degrees.minx + (degrees.maxx - degrees.minx) * i / Steps;
        const double latitude = degrees.miny + (degrees.maxy - degrees.miny) * i / Steps;
        include(degrees.miny, longitude);
        include(degrees.maxy, longitude);
        include(latitude, degrees.minx);
        include(latitude, degrees.maxx);
    }
    if (!isProperBox(box))
        return std::nullopt;
    return box;
}

GetCapabilitiesXMLHandler::~GetCapabilitiesXMLHandler()
{
    qDeleteAll(m_collectedLayers);
}

bool GetCapabilitiesXMLHandler::parse(const QByteArray &document)
{
    resetDocumentState();
    QXmlStreamReader reader(withoutLeadingBlanks(document));
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            takeText();
            ++m_depth;
            startElement(reader.name(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            takeText();
            endElement(reader.name());
            --m_depth;
            break;
        case QXmlStreamReader::Characters:
            // Entities come resolved; CDATA sections and text split by comments are joined,
            // up to the element's first child or its end.
            if (m_awaitedText != Text::None)
                m_text += reader.text();
            break;
        default:
            break;
        }
    }
    // Layers still open when the document broke off are not complete.
    m_openLayers.clear();
    return !reader.hasError();
}

QList<Layer *> GetCapabilitiesXMLHandler::takeLayers()
{
    return std::exchange(m_collectedLayers, {});
}

void GetCapabilitiesXMLHandler::resetDocumentState()
{
    m_openLayers.clear();
    m_offeredNames.clear();
    m_depth = 0;
    m_inGetMap = false;
    m_geographicBox.reset();
    m_version130 = false;
    m_chosenFormat.clear();
    m_awaitedText = Text::None;
    m_text.clear();
}

void GetCapabilitiesXMLHandler::startElement(const QStringRef &name,
                                             const QXmlStreamAttributes &attributes)
{
    if (m_depth == 1) {
        const QVersionNumber version
            = QVersionNumber::fromString(attributes.value(QStringLiteral("version")));
        m_version130 = version >= QVersionNumber(1, 3);
    }

    if (name == QLatin1String("Layer")) {
        startLayer();
    } else if (name == QLatin1String("GetMap")) {
        m_inGetMap = true;
    } else if (m_openLayers.isEmpty()) {
        if (m_inGetMap && name == QLatin1String("Format"))
            m_awaitedText = Text::Format;
    } else if (m_depth == m_openLayers.constLast().depth + 1) {
        // Only the layer's own elements count: MapServer gives every classed layer a
        // Style/Name "default", and Attribution, KeywordList and the like have titles too.
        startLayerChild(name, attributes);
    } else if (isInsideGeographicBox()) {
        if (name == QLatin1String("westBoundLongitude"))
            m_awaitedText = Text::West;
        else if (name == QLatin1String("eastBoundLongitude"))
            m_awaitedText = Text::East;
        else if (name == QLatin1String("southBoundLatitude"))
            m_awaitedText = Text::South;
        else if (name == QLatin1String("northBoundLatitude"))
            m_awaitedText = Text::North;
    }
}

void GetCapabilitiesXMLHandler::startLayerChild(const QStringRef &name,
                                                const QXmlStreamAttributes &attributes)
{
    if (name == QLatin1String("Name")) {
        m_awaitedText = Text::Name;
    } else if (name == QLatin1String("Title")) {
        m_awaitedText = Text::Title;
    } else if (name == QLatin1String("SRS") || name == QLatin1String("CRS")) {
        m_awaitedText = Text::Code;
    } else if (name == QLatin1String("BoundingBox")) {
        readBoundingBox(attributes);
    } else if (name == QLatin1String("LatLonBoundingBox")) {
        readLatLonBoundingBox(attributes);
    } else if (name == QLatin1String("EX_GeographicBoundingBox")) {
        constexpr double Unread = std::numeric_limits<double>::quiet_NaN();
        m_geographicBox = Box { Unread, Unread, Unread, Unread };
    } else if (name == QLatin1String("ScaleHint")) {
        readScaleHint(attributes);
    } else if (m_version130 && name == QLatin1String("MinScaleDenominator")) {
        m_awaitedText = Text::MinScaleDenominator;
    } else if (m_version130 && name == QLatin1String("MaxScaleDenominator")) {
        m_awaitedText = Text::MaxScaleDenominator;
    }
}

void GetCapabilitiesXMLHandler::endElement(const QStringRef &name)
{
    if (name == QLatin1String("Layer")) {
        if (!m_openLayers.isEmpty() && m_openLayers.constLast().depth == m_depth)
            endLayer();
    } else if (name == QLatin1String("GetMap")) {
        m_inGetMap = false;
    } else if (name == QLatin1String("EX_GeographicBoundingBox") && m_geographicBox) {
        const Box box = *std::exchange(m_geographicBox, std::nullopt);
        // A box with a bound missing or out of range keeps the inherited one.
        if (!m_openLayers.isEmpty() && isProperGeographicBox(box))
            m_openLayers.last().geographicBox = box;
    }
}

// Hands the awaited element's text on when its first child or its end comes. An element
// without text sets nothing.
void GetCapabilitiesXMLHandler::takeText()
{
    const Text awaited = std::exchange(m_awaitedText, Text::None);
    const QString text = std::exchange(m_text, {});
    if (text.isEmpty() || awaited == Text::None)
        return;
    if (awaited == Text::Format) {
        // Plain PNG wins wherever it stands, otherwise the last format listed. A PNG with
        // parameters ("image/png; mode=8bit") does not win: it is an ordinary candidate.
        if (m_chosenFormat != PlainPng)
            m_chosenFormat = text;
    } else if (!m_openLayers.isEmpty()) {
        takeLayerText(awaited, text);
    }
}

void GetCapabilitiesXMLHandler::takeLayerText(Text awaited, const QString &text)
{
    OpenLayer &layer = m_openLayers.last();
    bool ok = false;
    const double number = text.toDouble(&ok);
    // A limit that is no usable scale keeps the inherited one.
    const double hint = number * HintPerScaleDenominator;
    const bool usableHint = ok && isUsableScale(hint);
    switch (awaited) {
    case Text::Title:
        layer.title = text;
        break;
    case Text::Name:
        // GetMap wants the name exactly; the blanks around it are the document's layout.
        if (const QString name = text.trimmed(); !name.isEmpty())
            layer.name = name;
        break;
    case Text::Code:
        addCodes(text);
        break;
    case Text::MinScaleDenominator:
        if (usableHint)
            layer.hintMin = hint;
        break;
    case Text::MaxScaleDenominator:
        if (usableHint)
            layer.hintMax = hint;
        break;
    case Text::West:
    case Text::East:
    case Text::South:
    case Text::North:
        if (m_geographicBox && ok) {
            Box &box = *m_geographicBox;
            double &bound = awaited == Text::West ? box.minx
                : awaited == Text::East           ? box.maxx
                : awaited == Text::South          ? box.miny
                                                  : box.maxy;
            bound = number;
        }
        break;
    case Text::None:
    case Text::Format:
        break;
    }
}

// A 1.1.1 SRS element may list several codes, separated by blanks.
void GetCapabilitiesXMLHandler::addCodes(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QList<int> &codes = m_openLayers.last().codes;
    for (const QString &part : text.split(blanks, Qt::SkipEmptyParts)) {
        const int code = codeOf(part);
        if (code != 0 && !codes.contains(code))
            codes.append(code);
    }
}

// A layer starts with what the layer around it holds, except its name and title.
void GetCapabilitiesXMLHandler::startLayer()
{
    OpenLayer layer;
    if (!m_openLayers.isEmpty()) {
        layer = m_openLayers.constLast();
        layer.name.clear();
        layer.title.clear();
        QList<int> inherited;
        for (int code : std::exchange(layer.codes, {}) + layer.inheritedCodes) {
            if (!inherited.contains(code))
                inherited.append(code);
        }
        layer.inheritedCodes = inherited;
    }
    layer.depth = m_depth;
    m_geographicBox.reset();
    m_openLayers.append(layer);
}

void GetCapabilitiesXMLHandler::endLayer()
{
    const OpenLayer layer = m_openLayers.takeLast();
    if (layer.name.isEmpty() || m_offeredNames.contains(layer.name))
        return;

    const QList<int> codes = layer.codes + layer.inheritedCodes;
    QList<int> grids;
    for (int code : codes) {
        const int grid = gridOfCode(code);
        if (!isMetricCoordinateSystem(grid) || grids.contains(grid))
            continue;
        std::optional<Box> box;
        if (layer.boxes.contains(grid))
            box = layer.boxes.value(grid);
        else if (layer.geographicBox)
            box = projectedBox(*layer.geographicBox, grid);
        if (!box)
            continue;
        grids.append(grid);
        // The grid's own code when the server names it too.
        offer(layer, grid, codes.contains(grid) ? grid : code, *box);
    }
    if (!grids.isEmpty())
        m_offeredNames.insert(layer.name);
}

void GetCapabilitiesXMLHandler::offer(const OpenLayer &layer, int grid, int code, const Box &box)
{
    auto *offered = new Layer(TileSize);
    offered->setName(layer.name);
    offered->setTitle(layer.title);
    offered->setEpsg(grid);
    offered->setRequestEpsg(code);
    offered->setBounds(box.minx, box.miny, box.maxx, box.maxy);
    // A maximum alone gives the range from 0, like a ScaleHint with only a maximum. A minimum
    // alone leaves the maximum unset, since there is no upper limit to give: initScale then
    // starts from the layer's width without a lower limit, as for a layer without hints.
    if (layer.hintMin || layer.hintMax)
        offered->setScaleHintRange(layer.hintMin.value_or(0.0),
                                   layer.hintMax.value_or(Layer::UnsetHint));
    offered->setImageFormat(m_chosenFormat);
    offered->initScale();
    m_collectedLayers.append(offered);
}

void GetCapabilitiesXMLHandler::readBoundingBox(const QXmlStreamAttributes &attributes)
{
    QString text = attributes.value(QStringLiteral("SRS")).toString();
    const bool fromCrs = text.isEmpty();
    if (fromCrs)
        text = attributes.value(QStringLiteral("CRS")).toString();
    const int code = codeOf(text);
    const int grid = gridOfCode(code);
    if (!isMetricCoordinateSystem(grid))
        return;

    Box box { numberAttribute(attributes, QStringLiteral("minx")),
              numberAttribute(attributes, QStringLiteral("miny")),
              numberAttribute(attributes, QStringLiteral("maxx")),
              numberAttribute(attributes, QStringLiteral("maxy")) };
    // WMS 1.3.0 gives CRS boxes in the grid's own axis order, northing first for some grids;
    // SRS boxes and 1.1.1 documents are always easting first.
    if (fromCrs && m_version130 && hasNorthingFirst(grid)) {
        std::swap(box.minx, box.miny);
        std::swap(box.maxx, box.maxy);
    }
    // MapServer writes an empty box (all 0) for a layer whose extent it does not know: the
    // inherited box stays.
    if (!isProperBox(box))
        return;
    OpenLayer &layer = m_openLayers.last();
    layer.boxes.insert(grid, box);
    // A box names a code the layer is drawn in, listed or not.
    if (!layer.codes.contains(code))
        layer.codes.append(code);
}

void GetCapabilitiesXMLHandler::readLatLonBoundingBox(const QXmlStreamAttributes &attributes)
{
    const Box box { numberAttribute(attributes, QStringLiteral("minx")),
                    numberAttribute(attributes, QStringLiteral("miny")),
                    numberAttribute(attributes, QStringLiteral("maxx")),
                    numberAttribute(attributes, QStringLiteral("maxy")) };
    if (isProperGeographicBox(box))
        m_openLayers.last().geographicBox = box;
}

// A ScaleHint with only a maximum gives the range 0 to that maximum. One with a value that is
// no usable scale keeps the inherited hints.
void GetCapabilitiesXMLHandler::readScaleHint(const QXmlStreamAttributes &attributes)
{
    const double min = numberAttribute(attributes, QStringLiteral("min"));
    const double max = numberAttribute(attributes, QStringLiteral("max"));
    if (!isUsableScale(min) || !isUsableScale(max))
        return;
    OpenLayer &layer = m_openLayers.last();
    layer.hintMin = min;
    layer.hintMax = max;
}

bool GetCapabilitiesXMLHandler::isInsideGeographicBox() const
{
    return m_geographicBox && m_depth == m_openLayers.constLast().depth + 2;
}
