/*
 * Reads numbered records from an INI file and turns them into clients, layers and maps that end up
 * in the registry. For each record, import() finds or makes the client, builds the layers, gives
 * them to the client, copies them into a map and files the old names. The order matters: the last
 * step lets the registry delete layers nothing holds, so the client and the map must have taken
 * theirs by then. The record's server name decides whether it joins a known client or starts a new
 * one.
 */
#include "tiles/oldsettingsimport.h"

#include "geo/layer.h"
#include "geo/map.h"
#include "geo/scales.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace {

// Used both to build the layers and to turn old tile widths into scales, so an old name's scale
// fits its layer only while both use the same number.
constexpr int TileSize = 256;

QString numbered(const char *prefix, int index)
{
    return QLatin1String(prefix) + QString::number(index);
}

QString text(const QSettings &settings, const char *prefix, int index)
{
    return WMSManager::readText(settings, numbered(prefix, index));
}

// Only a whole number counts: "3500000.5" reads as 0.
int whole(const QSettings &settings, const char *prefix, int index)
{
    // A missing key reads as 0 as well, so a coordinate of 0 and an absent one look alike to the
    // callers.
    return settings.value(numbered(prefix, index)).toInt();
}

// One comma-separated text; parts are neither trimmed nor unescaped, empty ones are dropped.
QStringList list(const QSettings &settings, const char *prefix, int index)
{
    // A dropped part shifts those after it: "A,,B" gives two entries, which isAcceptable() refuses
    // beside three layer names.
    return text(settings, prefix, index).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

Layer *layerNamed(const QList<Layer *> &layers, const QString &name)
{
    const auto found = std::find_if(layers.cbegin(), layers.cend(),
                                    [&name](const Layer *layer) { return layer->name() == name; });
    return found == layers.cend() ? nullptr : *found;
}

void copyFile(const QString &from, const QString &to)
{
    // The source is opened first, so an unreadable one leaves an earlier backup untouched. If
    // either cannot be opened, the import goes on without a copy.
    QFile source(from);
    QFile copy(to);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    copy.write(source.readAll());
}

} // namespace

OldSettingsImport::OldSettingsImport(WMSManager *registry)
    : m_registry(registry)
{ }

bool OldSettingsImport::isOldFormat(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    const QSettings settings(path, QSettings::IniFormat);
    // -1 stands for an absent key, so a file with "wmsCount=0" still counts as the old format.
    return settings.status() == QSettings::NoError
        && settings.value(QStringLiteral("wmsCount"), -1).toInt() != -1;
}

int OldSettingsImport::import(const QString &path, bool backup)
{
    // QSettings reports no error for a missing file; without this test the loop would not run and
    // the result would be 1.
    if (!QFileInfo::exists(path))
        return -1;
    if (backup)
        copyFile(path, path + QLatin1String("-old"));
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return -1;
    // One value for the whole file, read before the loop because newClient() gives it to each
    // client it makes.
    m_userAgent = WMSManager::readText(settings, QStringLiteral("userAgent"));
    const int count = settings.value(QStringLiteral("wmsCount"), -1).toInt();
    for (int i = 1; i <= count; ++i) {
        const Record record = readRecord(settings, i);
        // Tested before anything is made for the record, so a refusal leaves nothing to free.
        if (!record.isAcceptable())
            return 0;
        // A server already known keeps its URL, version, referer and cookie; this record then adds
        // only layers, a map and old names.
        WMSClient *client = m_registry->wms(record.serverName());
        const bool isNew = !client;
        if (isNew)
            client = newClient(record);
        const QList<Layer *> layers = buildLayers(record, client);
        registerLayers(client, isNew, layers);
        addMap(record, layers);
        setOldLayers(record, layers);
    }
    return 1;
}

OldSettingsImport::Record OldSettingsImport::readRecord(const QSettings &settings, int i)
{
    Record record;
    record.type = text(settings, "wmsType_", i);
    record.mapName = text(settings, "wmsName_", i);
    record.version = settings.value(numbered("wmsVersion_", i), QStringLiteral("1.1.1")).toString();
    record.referer = text(settings, "wmsReferer_", i);
    record.cookieUrl = text(settings, "wmsCookieUrl_", i);
    record.cookieName = text(settings, "wmsCookieName_", i);
    record.cookieValue = text(settings, "wmsCookieValue_", i);
    record.minx = whole(settings, "wmsLayerMinX_", i);
    record.miny = whole(settings, "wmsLayerMinY_", i);
    record.maxx = whole(settings, "wmsLayerMaxX_", i);
    record.maxy = whole(settings, "wmsLayerMaxY_", i);
    record.epsg = whole(settings, "wmsLayerEpsg_", i);
    record.imageFormat = text(settings, "wmsLayerImageFormat_", i);
    record.baseX = whole(settings, "baseCoordinateX_", i);
    record.baseY = whole(settings, "baseCoordinateY_", i);
    record.urls = list(settings, "wmsUrls_", i);
    record.wmsLayers = list(settings, "wmsLayers_", i);
    record.oldNames = list(settings, "wmsLayerNames_", i);
    const QStringList widths = list(settings, "wmsLayerWidths_", i);
    // A width that is not a number becomes 0.0 rather than being dropped, so the widths stay in
    // step with the layer names.
    for (const QString &width : widths)
        record.widths.append(width.toDouble());
    return record;
}

// The test for URLs must stand before serverName(), which takes the first one unchecked. The equal
// sizes let buildLayers() and setOldLayers() index all three lists with one counter.
bool OldSettingsImport::Record::isAcceptable() const
{
    // A server without a name could not be saved as a group of its own.
    return (type == QLatin1String("basemap") || type == QLatin1String("layer"))
        && !mapName.isEmpty() && !urls.isEmpty() && !serverName().isEmpty() && !wmsLayers.isEmpty()
        && oldNames.size() == wmsLayers.size() && widths.size() == wmsLayers.size();
}

// Host and path of the first URL with every "/" as "-".
QString OldSettingsImport::Record::serverName() const
{
    // Host "maps" with path "/a/b" gives "maps-a-b". Scheme, port and query are left out, so
    // records that differ only in those share one client.
    const QUrl url(urls.first());
    QString name = url.host() + url.path();
    return name.replace(QLatin1Char('/'), QLatin1Char('-'));
}

WMSClient *OldSettingsImport::newClient(const Record &record) const
{
    auto *client = new WMSClient(m_registry->networkManager(), QStringLiteral("1.1.1"));
    client->setName(record.serverName());
    client->setUrl(QUrl(record.urls.first()).toString());
    client->setVersion(record.version);
    client->setReferer(record.referer);
    client->setCookieName(record.cookieName);
    client->setCookieValue(record.cookieValue);
    client->setCookieUrl(record.cookieUrl);
    client->setUserAgent(m_userAgent);
    return client;
}

// One layer per WMS layer name; an old layer that repeats a name adds its tile width to it.
QList<Layer *> OldSettingsImport::buildLayers(const Record &record, WMSClient *client) const
{
    // Layers "a,b,a" with widths 1000, 2000 and 500 give two layers, "a" holding 1000 and 500.
    // Positions here can thus differ from those in the record, and setOldLayers() looks layers up
    // by name.
    QList<Layer *> layers;
    for (int j = 0; j < record.wmsLayers.size(); ++j) {
        const double width = record.widths.at(j);
        Layer *layer = layerNamed(layers, record.wmsLayers.at(j));
        if (layer) {
            layer->addTileWidth(width);
        } else {
            layer = new Layer(TileSize);
            layer->setName(record.wmsLayers.at(j));
            // The first old name becomes the title; a later one for the same layer lives on only
            // in the old-layer table.
            layer->setTitle(record.oldNames.at(j));
            layer->setEpsg(record.epsg);
            layer->setTileWidth(width);
            layer->setImageFormat(record.imageFormat);
            layer->setBounds(record.minx, record.miny, record.maxx, record.maxy);
            layer->setWmsClient(client);
            layer->initScale();
            layers.append(layer);
        }
    }
    return layers;
}

// A layer that an earlier record's server already has only widens that layer's hints; it lives on
// while the old-layer table holds it.
void OldSettingsImport::registerLayers(WMSClient *client, bool isNew, const QList<Layer *> &layers)
{
    if (isNew) {
        client->setLayers(layers);
        // The name is free (isNew), so the registry takes the client with its layers.
        m_registry->addWms(client);
        return;
    }
    for (Layer *layer : layers)
        client->addLayer(layer);
}

void OldSettingsImport::addMap(const Record &record, const QList<Layer *> &layers)
{
    auto *map = new Map;
    map->setName(record.mapName);
    // isAcceptable() lets only "basemap" and "layer" through, so the other branch can only mean
    // "layer".
    map->setType(record.type == QLatin1String("basemap") ? QStringLiteral("baseMap")
                                                         : QStringLiteral("layer"));
    map->setEpsg(record.epsg);
    // Both must be non-zero: 3500000 with 0 leaves the map's base coordinate unset.
    if (record.baseX != 0 && record.baseY != 0)
        map->setBaseCoordinate(record.baseX, record.baseY);
    for (const Layer *layer : layers)
        map->addLayer(*layer, layer->scales());
    m_registry->addImportedMap(map);
}

// After the map has copied the layers: an entry replaced here, or a namesake whose old names all
// went to later entries, may leave a layer that nothing holds any more.
void OldSettingsImport::setOldLayers(const Record &record, const QList<Layer *> &layers)
{
    QList<Layer *> candidates = layers;
    for (int j = 0; j < record.oldNames.size(); ++j) {
        const QString &oldName = record.oldNames.at(j);
        // Read before setOldLayer() replaces the entry. A name not yet in the table adds a null,
        // and the same layer may be listed twice.
        candidates.append(m_registry->oldLayers().value(oldName).layer);
        // The scale comes from this entry's own width, so two old names can share one layer at
        // different scales.
        m_registry->setOldLayer(oldName,
                                { layerNamed(layers, record.wmsLayers.at(j)),
                                  scaleForTileWidth(record.widths.at(j), TileSize) });
    }
    // Only after the loop, since a layer without an entry so far may still get one from a later
    // name.
    m_registry->deleteUnheldLayers(candidates);
}
