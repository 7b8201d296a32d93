#ifndef BENCHTILEROAD_H
#define BENCHTILEROAD_H

#include "geo/layer.h"
#include "geo/scales.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Records every URL asked for, so that a bare client can be given exactly what ours sent.
class RecordingNetworkManager : public QNetworkAccessManager
{
public:
    QStringList urls;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *data) override
    {
        urls.append(request.url().toString(QUrl::FullyEncoded));
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// The program's tile road in a temporary folder, built as the program builds it, with one
// server "bench" serving one layer "base" of EPSG:3067 tiles tileWidth metres wide; and a tile
// like those of a real map.
struct BenchTileRoad
{
    BenchTileRoad(const QUrl &serverUrl, double minx, double miny, double maxx, double maxy,
                  double tileWidth)
        : services(
            std::make_unique<MapTileServices>(dir.filePath(QStringLiteral("wms_settings.ini")),
                                              dir.filePath(QStringLiteral("wms.db")), &network))
        , client(new WMSClient(&network, QStringLiteral("1.1.1")))
        , layer(new Layer(256))
    {
        client->setName(QStringLiteral("bench"));
        client->setUrl(serverUrl.toString());
        layer->setName(QStringLiteral("base"));
        layer->setEpsg(3067);
        layer->setBounds(minx, miny, maxx, maxy);
        layer->setImageFormat(QStringLiteral("image/png"));
        layer->setScaleHintRange(0.5, 1000.0);
        layer->setScale(scaleForTileWidth(tileWidth, 256));
        layer->setWmsClient(client);
        client->setLayers({ layer });
        services->wmsManager()->addWms(client);
        services->databaseManager()->init();
    }

    // Once the database holds what the benchmark needs: the broker and the database's thread.
    void start()
    {
        services->buildTileRoad(dir.filePath(QStringLiteral("map_settings.ini")),
                                MapTileManager::DefaultMaxTilesInMem);
        services->startDatabaseThread();
    }

    QTemporaryDir dir;
    RecordingNetworkManager network;
    std::unique_ptr<MapTileServices> services;
    // Owned by the server registry.
    WMSClient *client;
    Layer *layer;
};

// A tile with the texture of a real map, which costs about as much to decode.
inline QByteArray mapLikePng(int seed)
{
    QImage image(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const int shade = (x * 7 + y * 3 + seed) % 200;
            image.setPixel(x, y, qRgb(shade, 180 - shade / 2, random.bounded(40) + 100));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

#endif // BENCHTILEROAD_H
