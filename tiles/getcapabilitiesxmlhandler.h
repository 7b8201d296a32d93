#ifndef GETCAPABILITIESXMLHANDLER_H
#define GETCAPABILITIESXMLHANDLER_H

#include <QList>
#include <QString>

#include <optional>

class Layer;
class QByteArray;
class QStringRef;
class QXmlStreamAttributes;

// Reads the layers the system can show from a WMS capabilities document (1.1.1 or 1.3.0): leaf
// layers with a bounding box in one of the metric grids, each given the image format chosen
// from the document's GetMap part. Everything else in the document is ignored.
class GetCapabilitiesXMLHandler
{
public:
    GetCapabilitiesXMLHandler() = default;
    ~GetCapabilitiesXMLHandler();

    // Reads a document. The layers finished before a syntax error still count; the result says
    // whether the whole document was well-formed.
    bool parse(const QByteArray &document);

    // Hands over the finished layers in document order; the caller owns them.
    QList<Layer *> takeLayers();

private:
    Q_DISABLE_COPY(GetCapabilitiesXMLHandler)

    // The element whose text is awaited.
    enum class Text { None, Title, Name, Format, MinScaleDenominator, MaxScaleDenominator };

    void resetDocumentState();
    void startElement(const QStringRef &name, const QXmlStreamAttributes &attributes);
    void endElement(const QStringRef &name);
    void awaitText(const QStringRef &name);
    void takeText();
    void startLayer();
    void endLayer();
    void readBoundingBox(const QXmlStreamAttributes &attributes);
    void readScaleHint(const QXmlStreamAttributes &attributes);
    void applyScaleDenominators(Layer &layer) const;
    bool isDirectChildOfLayer() const;

    QList<Layer *> m_collectedLayers;
    // The layer being read, owned while open.
    Layer *m_currentLayer = nullptr;
    // Element depth of the reader (the root is 1) and of the open Layer element.
    int m_depth = 0;
    int m_layerDepth = 0;
    bool m_inGetMap = false;
    // WMS 1.3.0 documents: CRS boxes follow the grid's axis order, and scale denominators
    // stand in for ScaleHint.
    bool m_version130 = false;
    QString m_chosenFormat;
    Text m_awaitedText = Text::None;
    QString m_text;
    std::optional<double> m_minScaleDenominator;
    std::optional<double> m_maxScaleDenominator;
};

#endif // GETCAPABILITIESXMLHANDLER_H
