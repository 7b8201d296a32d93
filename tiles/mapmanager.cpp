/*
 * Keeps the user's maps in two lists, base and overlay, and carries them between memory and an INI
 * file. Loading turns each group of the file into a map by looking its layers up in the server
 * registry, so that registry has to be filled first; a group with a lacking layer is held as raw
 * keys and values instead. A map joins only under a name free in both lists and among the held
 * groups, because the name also decides its group in the file. Saving and the check for changes
 * share one writer, so that an unchanged run compares equal.
 */
#include "tiles/mapmanager.h"

#include "geo/map.h"
#include "geo/scales.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <memory>

namespace {

Map *findByName(const QList<Map *> &maps, const QString &name)
{
    // The match is exact, case and spaces included; the caller gets a borrowed pointer, or null
    // when no map has the name.
    const auto found = std::find_if(maps.cbegin(), maps.cend(),
                                    [&name](const Map *map) { return map->name() == name; });
    return found == maps.cend() ? nullptr : *found;
}

// The type before the layers: an overlay map's copies are made transparent as they are added.
Map *newMap(const QString &name, const QString &typeText)
{
    auto *map = new Map;
    map->setName(name);
    map->setType(typeText);
    return map;
}

// Accepts the list QSettings writes as well as a quoted, hand-edited "a, b".
QStringList readScales(const QSettings &settings)
{
    // For "1000, ,2000" the split gives "1000", " " and "2000": SkipEmptyParts drops only truly
    // empty parts. The blank one is trimmed to nothing below, converts to 0.0 and is left to the
    // usable-scale test like any text that is no number.
    QStringList scales = WMSManager::readText(settings, QStringLiteral("scales"))
                             .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &scale : scales)
        scale = scale.trimmed();
    // A step that is not a usable scale (from a broken or hand-edited file) is dropped.
    scales.erase(
        std::remove_if(scales.begin(), scales.end(),
                       [](const QString &scale) { return !isUsableScale(scale.toDouble()); }),
        scales.end());
    return scales;
}

// Called after a lookup with this epsg has failed. The tests run from the server down to the
// layer, so the text names the outermost thing that is lacking.
QString lackingText(const WMSManager &servers, const QString &wms, const QString &layer, int epsg)
{
    if (!servers.wms(wms)) {
        return QStringLiteral("%1 has no WMS server \"%2\"")
            .arg(QFileInfo(servers.settingsFile()).fileName(), wms);
    }
    // This lookup gives no grid, so a hit means that the name exists and only the epsg ruled it
    // out.
    if (servers.layer(wms, layer))
        return QStringLiteral("the WMS server \"%1\" has the layer \"%2\" only in other grids "
                              "than EPSG:%3")
            .arg(wms, layer)
            .arg(epsg);
    return QStringLiteral("the WMS server \"%1\" has no layer \"%2\"").arg(wms, layer);
}

// A layer that cannot join a new map: one the registry lacks, one without a grid or a scale
// (it could show nothing), one chosen twice.
QString layerRefusal(const Layer *layer, const QString &wms, const QString &name,
                     const QList<const Layer *> &chosen)
{
    // Comes first because the tests below dereference the layer.
    if (!layer)
        return QStringLiteral("The WMS server \"%1\" has no layer \"%2\".").arg(wms, name);
    const QString which = QStringLiteral("Layer \"%1\" of \"%2\"").arg(name, wms);
    if (!layer->isValid())
        return which + QStringLiteral(" has no grid that Zorvi can show.");
    if (layer->scale() <= 0.0)
        return which + QStringLiteral(" has no scale hints to zoom through.");
    // Pointers are compared, so two entries that lead to the same registry layer count as one
    // chosen twice, even if one gave its epsg and the other left it out.
    if (chosen.contains(layer))
        return which + QStringLiteral(" is chosen twice.");
    return QString();
}

// What Map::addLayer's answer means for the user.
QString addingRefusal(int added, const Layer &layer, const Map &map)
{
    const QString which = QStringLiteral("Layer \"%1\"").arg(layer.name());
    // 1 means the layer joined and 0 that its grid differs; any other answer is reported as a
    // clash of widths.
    if (added == 1)
        return QString();
    if (added == 0) {
        return which
            + QStringLiteral(" is in EPSG:%1 and the map in EPSG:%2: a map shows one grid.")
                  .arg(layer.epsg())
                  .arg(map.epsg());
    }
    return which
        + QStringLiteral(" has tiles as wide as another layer of the map: each layer needs "
                         "scales of its own.");
}

} // namespace

MapManager::MapManager(const QString &settingsFile, WMSManager *wmsManager)
    : m_settingsFile(settingsFile)
    , m_wmsManager(wmsManager)
    , m_file(settingsFile)
{ }

MapManager::~MapManager()
{
    qDeleteAll(m_baseMaps);
    qDeleteAll(m_layerMaps);
}

void MapManager::loadSettings()
{
    // Each layer is looked up while its map is read, so the server registry must hold its servers
    // before this runs.
    QString why;
    switch (m_file.status(&why)) {
    case SettingsFile::Missing:
        // With no maps yet, this records an empty state, so quitting without a new map leaves
        // nothing to save.
        noteHeldMaps();
        return;
    case SettingsFile::Unreadable:
        // This flag makes saveSettings return before it touches the file, for the rest of the run.
        m_fileUnreadable = true;
        m_notices.append(QStringLiteral("%1 cannot be read (%2). Zorvi starts without maps and "
                                        "leaves the file as it is: mend that and restart Zorvi. "
                                        "Maps you create until then are not saved.")
                             .arg(m_settingsFile, why));
        return;
    case SettingsFile::Broken:
        m_fileBroken = true;
        m_notices.append(
            QStringLiteral("%1 is not a valid settings file. Zorvi starts without maps and leaves "
                           "the file as it is: repair it and restart Zorvi. A map you create "
                           "first moves it aside to %2.")
                .arg(m_settingsFile, m_file.asideName()));
        return;
    case SettingsFile::Readable:
        break;
    }
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        QStringList lacking;
        Map *map = readMap(settings, group, &lacking);
        // One lacking layer is enough: a map with four found layers and one lacking is discarded
        // here, and its group is kept raw, so that a save cannot write it back with four.
        if (!lacking.isEmpty()) {
            delete map;
            keepMap(settings, group, lacking);
        } else if (!addMap(map)) {
            // A refused map still belongs to this function.
            delete map;
        }
    }
    // Has to follow the loop: the state noted is what the filled lists and the kept groups would
    // write.
    noteHeldMaps();
}

// What the file holds as the registry would write it, before anything of this run is added.
void MapManager::noteHeldMaps()
{
    m_file.noteHeld([this](QSettings &out) { writeMaps(out); });
}

void MapManager::keepMap(QSettings &settings, const QString &group, const QStringList &lacking)
{
    KeptMap kept { group, {} };
    settings.beginGroup(group);
    // Inside the group, allKeys also gives nested keys such as "layer/1/name" and "layer/size", so
    // the layer array is kept without being understood.
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        kept.values.append({ key, settings.value(key) });
    settings.endGroup();
    m_keptMaps.append(kept);
    m_notices.append(QStringLiteral("Map \"%1\" is not offered: %2. It stays in %3 as it is and "
                                    "comes back once that is there again.")
                         .arg(WMSManager::nameOfGroup(group), lacking.join(QStringLiteral("; ")),
                              QFileInfo(m_settingsFile).fileName()));
}

Map *MapManager::readMap(QSettings &settings, const QString &group, QStringList *lacking) const
{
    // The group opened here is closed before the return, since the caller goes on with the same
    // settings object. The map belongs to the caller even when `lacking` was filled.
    settings.beginGroup(group);
    Map *map = newMap(WMSManager::nameOfGroup(group),
                      WMSManager::readText(settings, QStringLiteral("type")));
    // A server may offer a layer under one name in several grids: the map's is the one.
    const int epsg = settings.value(QStringLiteral("epsg")).toInt();
    map->setEpsg(epsg);

    // The entries to read come from this list, not from the size that beginReadArray returns.
    const QList<int> entries = WMSManager::arrayIndices(settings, QStringLiteral("layer"));
    settings.beginReadArray(QStringLiteral("layer"));
    for (int i : entries) {
        settings.setArrayIndex(i);
        const QString wms = WMSManager::readText(settings, QStringLiteral("wms"));
        const QString name = WMSManager::readText(settings, QStringLiteral("name"));
        if (const Layer *layer = m_wmsManager->layer(wms, name, epsg))
            map->addLayer(*layer, readScales(settings));
        else
            lacking->append(lackingText(*m_wmsManager, wms, name, epsg));
    }
    settings.endArray();

    // Stored in degrees; the map keeps it from grid numbers of its final code.
    const GeoCoordinate base(settings.value(QStringLiteral("baseCoordLat")).toDouble(),
                             settings.value(QStringLiteral("baseCoordLon")).toDouble());
    if (base.isValid()) {
        // Converts with the map's own code rather than the `epsg` read above, so it must come
        // after the layers were added. An invalid position leaves the map's base coordinate
        // untouched.
        const ProjectedPoint point = base.toProjected(map->epsg());
        map->setBaseCoordinate(point.easting, point.northing);
    }
    settings.endGroup();
    return map;
}

bool MapManager::saveSettings(QString *failure)
{
    // A file that did not parse stays as it is while there is nothing to keep in its place; one
    // that could not be read holds maps this run does not know, and stays as it is.
    if (m_fileUnreadable || (m_fileBroken && m_baseMaps.isEmpty() && m_layerMaps.isEmpty()))
        return true;
    QString notice;
    // m_fileBroken goes in by address, so the save can update it once the broken file has been
    // dealt with.
    const bool saved = m_file.save([this](QSettings &out) { writeMaps(out); },
                                   QStringLiteral("your maps"), &m_fileBroken, &notice);
    // A notice can come with a successful save too, when a broken file was moved aside; only a
    // failed save hands it to `failure` as well.
    if (!notice.isEmpty())
        tellLater(notice);
    if (!saved && failure)
        *failure = notice;
    return saved;
}

bool MapManager::saveIfChanged(QString *failure)
{
    // When the content still matches, saveSettings is not called at all and `failure` stays as the
    // caller set it.
    return m_file.stillHolds([this](QSettings &out) { writeMaps(out); }) || saveSettings(failure);
}

void MapManager::tellLater(const QString &message)
{
    // Queued calls need a running event loop, so a caller at quit should read `failure` instead.
    // With `this` as context, a message still waiting is dropped when the registry is destroyed.
    QMetaObject::invokeMethod(
        this, [this, message]() { emit settingsFileFailed(message); }, Qt::QueuedConnection);
}

void MapManager::writeMaps(QSettings &settings) const
{
    for (const QList<Map *> *maps : { &m_baseMaps, &m_layerMaps }) {
        for (const Map *map : *maps)
            writeMap(settings, *map);
    }
    // Kept groups go back under their original group name and with their flat keys; setting
    // "layer/1/name" rebuilds the array entry as it was.
    for (const KeptMap &kept : m_keptMaps) {
        settings.beginGroup(kept.group);
        for (const auto &value : kept.values)
            settings.setValue(value.first, value.second);
        settings.endGroup();
    }
}

void MapManager::writeMap(QSettings &settings, const Map &map)
{
    // groupName is the counterpart of the nameOfGroup used in reading; the two must stay inverse,
    // or a map would come back under another name.
    settings.beginGroup(WMSManager::groupName(map.name()));
    settings.setValue(QStringLiteral("type"), map.typeString());
    settings.setValue(QStringLiteral("epsg"), map.epsg());
    settings.setValue(QStringLiteral("baseCoordLat"), map.baseCoordinate().latitude());
    settings.setValue(QStringLiteral("baseCoordLon"), map.baseCoordinate().longitude());
    // No size is given, so QSettings derives it from the indices used. Indices start at 0 here and
    // at 1 in the file: three layers become "layer/1" to "layer/3" with a size of 3.
    settings.beginWriteArray(QStringLiteral("layer"));
    for (int i = 0; i < map.layers().size(); ++i) {
        const Layer *layer = map.layers().at(i);
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), layer->name());
        settings.setValue(QStringLiteral("wms"),
                          layer->wmsClient() ? layer->wmsClient()->name() : QString());
        settings.setValue(QStringLiteral("scales"), layer->scaleStrings());
    }
    settings.endArray();
    settings.endGroup();
}

bool MapManager::isNameTaken(const QString &name) const
{
    // Kept maps count although they are not offered: a new map of the same name would otherwise be
    // written into the same group.
    return findByName(m_baseMaps, name) || findByName(m_layerMaps, name)
        || std::any_of(m_keptMaps.cbegin(), m_keptMaps.cend(), [&name](const KeptMap &kept) {
               return WMSManager::nameOfGroup(kept.group) == name;
           });
}

bool MapManager::addMap(Map *map)
{
    // The name is tested before either list changes, so a refusal leaves the registry as it was.
    // Any type text other than "baseMap" puts the map among the overlays.
    if (isNameTaken(map->name()))
        return false;
    (map->typeString() == QLatin1String("baseMap") ? m_baseMaps : m_layerMaps).append(map);
    return true;
}

Map *MapManager::getMap(const QString &name) const
{
    Map *map = findByName(m_baseMaps, name);
    return map ? map : findByName(m_layerMaps, name);
}

Layer MapManager::getLayer(const QString &mapName, const QString &layerName, double scale) const
{
    const Map *map = getMap(mapName);
    // An unknown map gives a default Layer, returned by value like a found one.
    return map ? map->layer(layerName, scale) : Layer();
}

QVariantList MapManager::mapLayers(QString mapName)
{
    QVariantList names;
    // An unknown name and a map without layers both give an empty list; otherwise the names follow
    // the map's layer order.
    if (const Map *map = getMap(mapName)) {
        for (const Layer *layer : map->layers())
            names.append(layer->name());
    }
    return names;
}

QString MapManager::lastLayer(QString mapName)
{
    const Map *map = getMap(mapName);
    return map && !map->layers().isEmpty() ? map->layers().last()->name() : QString();
}

int MapManager::layerCount(QString mapName)
{
    const Map *map = getMap(mapName);
    return map ? map->layers().size() : 0;
}

QVariantList MapManager::baseMapNames()
{
    QVariantList names;
    for (const Map *map : qAsConst(m_baseMaps))
        names.append(map->name());
    return names;
}

QVariantList MapManager::layerMapNames(int epsg)
{
    QVariantList names;
    for (const Map *map : qAsConst(m_layerMaps)) {
        if (epsg == 0 || map->epsg() == epsg)
            names.append(map->name());
    }
    return names;
}

QVariantList MapManager::layerMapNames()
{
    return layerMapNames(0);
}

bool MapManager::createMap(QString name, bool baseMap, QVariantList layers)
{
    m_createMapError = refusal(name, layers);
    if (!m_createMapError.isEmpty())
        return false;
    // The unique_ptr frees the half-built map on each early return below.
    std::unique_ptr<Map> map(
        newMap(name, baseMap ? QStringLiteral("baseMap") : QStringLiteral("layer")));
    QList<const Layer *> chosen;
    for (const QVariant &entry : qAsConst(layers)) {
        const QVariantMap names = entry.toMap();
        const QString wms = names.value(QStringLiteral("wms")).toString();
        const QString layerName = names.value(QStringLiteral("name")).toString();
        const Layer *layer
            = m_wmsManager->layer(wms, layerName, names.value(QStringLiteral("epsg")).toInt());
        // Must run before addLayer, which dereferences the layer; a null one ends here with its
        // reason.
        m_createMapError = layerRefusal(layer, wms, layerName, chosen);
        // A new map has no saved steps: it zooms through the whole range of each layer's hints.
        if (m_createMapError.isEmpty())
            m_createMapError = addingRefusal(map->addLayer(*layer, -1.0), *layer, *map);
        if (!m_createMapError.isEmpty())
            return false;
        // Appended only once accepted, so the check for duplicates compares an entry with those
        // before it.
        chosen.append(layer);
    }
    // It opens mid-range: at the very ends of its hints a server may draw nothing.
    Layer *middle = map->layers().at(map->layers().size() / 2);
    // Integer division picks the upper middle: of five steps the one at index 2, of four also
    // index 2, of a single one index 0. There is a layer to pick because refusal turned away an
    // empty choice and each chosen layer was added.
    middle->setScale(middle->scales().at(middle->scales().size() / 2));
    map->setMiddleLayer();
    if (!addMap(map.get()))
        return false;
    // Only now does the registry own the map; giving it up before addMap accepted it would leak it
    // on a refusal.
    map.release();
    // The map counts as made even if this save fails: it stays usable in this run, and
    // settingsFileFailed tells the user.
    saveSettings();
    return true;
}

QString MapManager::createMapError()
{
    return m_createMapError;
}

QString MapManager::refusal(const QString &name, const QVariantList &layers) const
{
    // Trimming serves this test only: " A " is accepted as typed and is a different name from "A".
    if (name.trimmed().isEmpty())
        return QStringLiteral("The map needs a name.");
    if (isNameTaken(name))
        return QStringLiteral("A map named \"%1\" exists already.").arg(name);
    if (layers.isEmpty())
        return QStringLiteral("Choose at least one layer.");
    return QString();
}
