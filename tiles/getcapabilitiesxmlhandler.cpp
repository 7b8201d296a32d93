#include "tiles/getcapabilitiesxmlhandler.h"

#include "geo/coordinatesystem.h"
#include "geo/layer.h"

#include <QStringList>
#include <QVersionNumber>
#include <QXmlStreamReader>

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

} // namespace

GetCapabilitiesXMLHandler::~GetCapabilitiesXMLHandler()
{
    delete m_currentLayer;
    qDeleteAll(m_collectedLayers);
}

bool GetCapabilitiesXMLHandler::parse(const QByteArray &document)
{
    resetDocumentState();
    QXmlStreamReader reader(document);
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
    // A layer still open when the document broke off is not complete.
    delete std::exchange(m_currentLayer, nullptr);
    return !reader.hasError();
}

QList<Layer *> GetCapabilitiesXMLHandler::takeLayers()
{
    delete std::exchange(m_currentLayer, nullptr);
    return std::exchange(m_collectedLayers, {});
}

void GetCapabilitiesXMLHandler::resetDocumentState()
{
    delete std::exchange(m_currentLayer, nullptr);
    m_depth = 0;
    m_layerDepth = 0;
    m_inGetMap = false;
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

    if (name == QLatin1String("Layer"))
        startLayer();
    else if (m_currentLayer && name == QLatin1String("BoundingBox"))
        readBoundingBox(attributes);
    else if (m_currentLayer && name == QLatin1String("ScaleHint"))
        readScaleHint(attributes);
    else if (name == QLatin1String("GetMap"))
        m_inGetMap = true;
    else
        awaitText(name);
}

void GetCapabilitiesXMLHandler::endElement(const QStringRef &name)
{
    if (name == QLatin1String("Layer")) {
        // The end of a Layer that held other layers finds none open.
        if (m_currentLayer)
            endLayer();
    } else if (name == QLatin1String("GetMap")) {
        m_inGetMap = false;
    }
}

void GetCapabilitiesXMLHandler::awaitText(const QStringRef &name)
{
    // Only the layer's own Name and Title count: MapServer gives every classed layer a
    // Style/Name "default", and Attribution, KeywordList and the like have titles too.
    if (isDirectChildOfLayer()) {
        if (name == QLatin1String("Title"))
            m_awaitedText = Text::Title;
        else if (name == QLatin1String("Name"))
            m_awaitedText = Text::Name;
        else if (m_version130 && name == QLatin1String("MinScaleDenominator"))
            m_awaitedText = Text::MinScaleDenominator;
        else if (m_version130 && name == QLatin1String("MaxScaleDenominator"))
            m_awaitedText = Text::MaxScaleDenominator;
    } else if (!m_currentLayer && m_inGetMap && name == QLatin1String("Format")) {
        m_awaitedText = Text::Format;
    }
}

// Hands the awaited element's text on when its first child or its end comes. An element
// without text sets nothing; texts are taken as they are, untrimmed.
void GetCapabilitiesXMLHandler::takeText()
{
    const Text awaited = std::exchange(m_awaitedText, Text::None);
    const QString text = std::exchange(m_text, {});
    if (text.isEmpty())
        return;

    bool ok = false;
    switch (awaited) {
    case Text::None:
        break;
    case Text::Title:
        m_currentLayer->setTitle(text);
        break;
    case Text::Name:
        m_currentLayer->setName(text);
        break;
    case Text::Format:
        // Plain PNG wins wherever it stands, otherwise the last format listed. A PNG with
        // parameters ("image/png; mode=8bit") does not win: it is an ordinary candidate.
        if (m_chosenFormat != PlainPng)
            m_chosenFormat = text;
        break;
    case Text::MinScaleDenominator:
        if (const double value = text.toDouble(&ok); ok && value >= 0.0)
            m_minScaleDenominator = value;
        break;
    case Text::MaxScaleDenominator:
        if (const double value = text.toDouble(&ok); ok && value >= 0.0)
            m_maxScaleDenominator = value;
        break;
    }
}

// A Layer inside the open one makes the open one a group: it is dropped with everything read
// for it, and nothing of it passes to the inner layer.
void GetCapabilitiesXMLHandler::startLayer()
{
    delete m_currentLayer;
    m_currentLayer = new Layer(TileSize);
    m_layerDepth = m_depth;
    m_minScaleDenominator.reset();
    m_maxScaleDenominator.reset();
}

void GetCapabilitiesXMLHandler::endLayer()
{
    Layer *layer = std::exchange(m_currentLayer, nullptr);
    if (!layer->isValid()) {
        delete layer;
        return;
    }
    applyScaleDenominators(*layer);
    layer->setImageFormat(m_chosenFormat);
    layer->initScale();
    m_collectedLayers.append(layer);
}

void GetCapabilitiesXMLHandler::readBoundingBox(const QXmlStreamAttributes &attributes)
{
    QString code = attributes.value(QStringLiteral("SRS")).toString();
    const bool fromCrs = code.isEmpty();
    if (fromCrs)
        code = attributes.value(QStringLiteral("CRS")).toString();
    if (code.isEmpty())
        return;

    // "EPSG:3067": the authority part plays no role, and other forms such as
    // "urn:ogc:def:crs:EPSG::3067" are not read.
    const QStringList parts = code.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return;
    const int epsg = parts.at(1).toInt();
    // A code the layer refuses leaves an earlier accepted box in place.
    if (!m_currentLayer->setEpsg(epsg))
        return;

    double minx = numberAttribute(attributes, QStringLiteral("minx"));
    double miny = numberAttribute(attributes, QStringLiteral("miny"));
    double maxx = numberAttribute(attributes, QStringLiteral("maxx"));
    double maxy = numberAttribute(attributes, QStringLiteral("maxy"));
    // WMS 1.3.0 gives CRS boxes in the grid's own axis order, northing first for some grids;
    // SRS boxes and 1.1.1 documents are always easting first.
    if (fromCrs && m_version130 && hasNorthingFirst(epsg)) {
        std::swap(minx, miny);
        std::swap(maxx, maxy);
    }
    m_currentLayer->setBounds(minx, miny, maxx, maxy);
}

void GetCapabilitiesXMLHandler::readScaleHint(const QXmlStreamAttributes &attributes)
{
    // A ScaleHint with only a maximum gives the range 0 to that maximum.
    m_currentLayer->setScaleHintRange(numberAttribute(attributes, QStringLiteral("min")),
                                      numberAttribute(attributes, QStringLiteral("max")));
}

// The scale denominators of a 1.3.0 layer become its hints. A maximum alone gives the range
// from 0, like a ScaleHint with only a maximum. A minimum alone leaves the maximum unset, since
// there is no upper limit to give: initScale then starts from the layer's width without a lower
// limit, as for a layer without hints. A layer with neither keeps what it has.
void GetCapabilitiesXMLHandler::applyScaleDenominators(Layer &layer) const
{
    if (!m_minScaleDenominator && !m_maxScaleDenominator)
        return;
    const double min = m_minScaleDenominator.value_or(0.0) * HintPerScaleDenominator;
    const double max = m_maxScaleDenominator ? *m_maxScaleDenominator * HintPerScaleDenominator
                                             : Layer::UnsetHint;
    layer.setScaleHintRange(min, max);
}

bool GetCapabilitiesXMLHandler::isDirectChildOfLayer() const
{
    return m_currentLayer && m_depth == m_layerDepth + 1;
}
