#ifndef GETCAPABILITIESXMLHANDLER_H
#define GETCAPABILITIESXMLHANDLER_H

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

class Layer;
class QByteArray;
class QStringRef;
class QXmlStreamAttributes;

// Reads the layers the system can show from a WMS capabilities document (1.1.1 or 1.3.0).
//
// A layer inherits from the layers around it the codes it can be drawn in (its own are added),
// its bounding boxes and its scale hints (its own replace them). Every named layer is offered,
// one that holds others too; a layer without a name only holds others. A named layer comes out
// once for each metric grid it can be drawn in and has a box of: its own or an inherited one, or
// else one made from its box in degrees. A name is offered once, at its first complete layer.
// Every layer gets the image format chosen from the document's GetMap part.
class GetCapabilitiesXMLHandler
{
public:
    GetCapabilitiesXMLHandler() = default;
    ~GetCapabilitiesXMLHandler();

    // Reads a document. The layers finished before a syntax error still count; the result says
    // whether the whole document was well-formed.
    bool parse(const QByteArray &document);

    // Hands over the finished layers in the order their elements ended; the caller owns them.
    QList<Layer *> takeLayers();

private:
    Q_DISABLE_COPY(GetCapabilitiesXMLHandler)

    // In the grid's units, or in degrees (minx west, miny south).
    struct Box
    {
        double minx = 0.0;
        double miny = 0.0;
        double maxx = 0.0;
        double maxy = 0.0;
    };

    // What an open Layer element holds so far, with what it inherited.
    struct OpenLayer
    {
        // Element depth of the Layer element.
        int depth = 0;
        QString name;
        QString title;
        // The codes as the server names them, the layer's own in the order given, then those it
        // inherited: a name's first layer is in a grid of its own.
        QList<int> codes;
        QList<int> inheritedCodes;
        // By the grid a box's code stands for.
        QMap<int, Box> boxes;
        std::optional<Box> geographicBox;
        std::optional<double> hintMin;
        std::optional<double> hintMax;
    };

    // The element whose text is awaited.
    enum class Text {
        None,
        Title,
        Name,
        Code,
        Format,
        MinScaleDenominator,
        MaxScaleDenominator,
        West,
        East,
        South,
        North
    };

    void resetDocumentState();
    void startElement(const QStringRef &name, const QXmlStreamAttributes &attributes);
    void startLayerChild(const QStringRef &name, const QXmlStreamAttributes &attributes);
    void endElement(const QStringRef &name);
    void takeText();
    void takeLayerText(Text awaited, const QString &text);
    void startLayer();
    void endLayer();
    void offer(const OpenLayer &layer, int grid, int code, const Box &box);
    void readBoundingBox(const QXmlStreamAttributes &attributes);
    void readLatLonBoundingBox(const QXmlStreamAttributes &attributes);
    void readScaleHint(const QXmlStreamAttributes &attributes);
    void addCodes(const QString &text);
    bool isInsideGeographicBox() const;
    static bool isProperBox(const Box &box);
    static bool isProperGeographicBox(const Box &box);
    // The box in the grid that holds a box in degrees.
    static std::optional<Box> projectedBox(const Box &degrees, int grid);

    QList<Layer *> m_collectedLayers;
    QList<OpenLayer> m_openLayers;
    QSet<QString> m_offeredNames;
    // Element depth of the reader (the root is 1).
    int m_depth = 0;
    bool m_inGetMap = false;
    // An EX_GeographicBoundingBox of the innermost open layer is being read.
    std::optional<Box> m_geographicBox;
    // WMS 1.3.0 documents: CRS boxes follow the grid's axis order, and scale denominators
    // stand in for ScaleHint.
    bool m_version130 = false;
    QString m_chosenFormat;
    Text m_awaitedText = Text::None;
    QString m_text;
};

#endif // GETCAPABILITIESXMLHANDLER_H
