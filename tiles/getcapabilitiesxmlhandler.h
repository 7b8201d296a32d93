#ifndef GETCAPABILITIESXMLHANDLER_H
#define GETCAPABILITIESXMLHANDLER_H

#include <QList>
#include <QString>

class Layer;
class QByteArray;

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

    QList<Layer *> m_collectedLayers;
};

#endif // GETCAPABILITIESXMLHANDLER_H
