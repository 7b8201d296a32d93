/*
 * Holds the registered WMS servers in one list of clients and moves them between the INI file and
 * the callers. Loading builds a client with its layers for each group and registers it; adding a
 * server by hand runs in two steps around a single pending client, which enters the list only when
 * the addition is finished. The lookups search that list by server name, then by layer name and
 * grid code. The edits change the layers or clients in place and save the whole file straight
 * away. One routine writes the servers, both for saving and for judging whether anything has
 * changed since the file was read.
 */
#include "tiles/wmsmanager.h"

#include "geo/layer.h"
#include "geo/scales.h"
#include "tiles/oldsettingsimport.h"
#include "tiles/wmsclient.h"

#include <QLocale>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace {

const QString DefaultVersion = QStringLiteral("1.1.1");
constexpr int TileSize = 256;

// Fixed notation with ten decimals, never an exponent: 0.5 becomes "0.5000000000".
QString hintText(double value)
{
    return QString::number(value, 'f', 10);
}

// The shortest text that reads back as the same double, so that an edited and saved bound
// keeps the layer's grid anchor.
QString exactText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QVariantList layerNameList(const QList<Layer *> &layers)
{
    QVariantList names;
    for (const Layer *layer : layers)
        names.append(layer->name());
    return names;
}

// A hint that is not a usable scale (a broken or hand-edited file) reads as unset, so that
// initScale chooses one.
double readHint(const QSettings &settings, const QString &key)
{
    // A missing key or a text that is no number arrives here as 0 and goes through the same check.
    const double hint = settings.value(key).toDouble();
    return isUsableScale(hint) ? hint : Layer::UnsetHint;
}

// The settings must already stand on the layer's array entry. The caller owns the returned layer,
// which only points to its client.
Layer *readLayer(const QSettings &settings, WMSClient *client)
{
    auto *layer = new Layer(TileSize);
    layer->setName(WMSManager::readText(settings, QStringLiteral("name")));
    layer->setTitle(WMSManager::readText(settings, QStringLiteral("title")));
    layer->setEpsg(settings.value(QStringLiteral("epsg")).toInt());
    // Files written before the key, or for a layer requested in its grid's own code, lack it.
    layer->setRequestEpsg(settings.value(QStringLiteral("requestEpsg")).toInt());
    layer->setScaleHintRange(readHint(settings, QStringLiteral("scaleHintMin")),
                             readHint(settings, QStringLiteral("scaleHintMax")));
    layer->setImageFormat(WMSManager::readText(settings, QStringLiteral("imageFormat")));
    layer->setBounds(settings.value(QStringLiteral("minx")).toDouble(),
                     settings.value(QStringLiteral("miny")).toDouble(),
                     settings.value(QStringLiteral("maxx")).toDouble(),
                     settings.value(QStringLiteral("maxy")).toDouble());
    layer->setWmsClient(client);
    // Comes after the hints and the other values are set, since the scale it chooses depends on
    // them.
    layer->initScale();
    return layer;
}

// The counterpart of readLayer: a key renamed or added here must be changed there too, or the
// value is lost at the next start.
void writeLayer(QSettings &settings, const Layer &layer)
{
    settings.setValue(QStringLiteral("name"), layer.name());
    settings.setValue(QStringLiteral("title"), layer.title());
    settings.setValue(QStringLiteral("epsg"), layer.epsg());
    // Only where GetMap names another code for the grid: the other layers are written as ever.
    if (layer.requestEpsg() != layer.epsg())
        settings.setValue(QStringLiteral("requestEpsg"), layer.requestEpsg());
    settings.setValue(QStringLiteral("scaleHintMin"), hintText(layer.scaleHintMin()));
    settings.setValue(QStringLiteral("scaleHintMax"), hintText(layer.scaleHintMax()));
    settings.setValue(QStringLiteral("imageFormat"), layer.imageFormat());
    settings.setValue(QStringLiteral("minx"), layer.minx());
    settings.setValue(QStringLiteral("miny"), layer.miny());
    settings.setValue(QStringLiteral("maxx"), layer.maxx());
    settings.setValue(QStringLiteral("maxy"), layer.maxy());
}

} // namespace

WMSManager::WMSManager(const QString &settingsFile, QNetworkAccessManager *networkManager,
                       QObject *parent)
    : QObject(parent)
    , m_settingsFile(settingsFile)
    , m_file(settingsFile)
    , m_networkManager(networkManager)
{ }

WMSManager::~WMSManager()
{
    // Holds only the maps nobody has taken; takeImportedMaps leaves the list empty.
    qDeleteAll(m_importedMaps);
    if (m_pendingClient)
        deleteClient(m_pendingClient);
    // A layer may be both a client's and the old-layer table's.
    QSet<Layer *> layers;
    // Collected while the clients still exist, because their lists are gone once they are deleted.
    // The set makes sure that a layer found in both places is deleted once.
    for (const WMSClient *client : qAsConst(m_clients)) {
        const QList<Layer *> held = client->layers();
        layers.unite(QSet<Layer *>(held.cbegin(), held.cend()));
    }
    for (const OldLayerEntry &entry : qAsConst(m_oldLayers))
        layers.insert(entry.layer);
    // The clients go first: they fail their outstanding tiles, whose receivers may read layers.
    qDeleteAll(m_clients);
    qDeleteAll(layers);
}

// The layers are reached through the client, so it is deleted last. Use it only where nobody else
// holds the layers: unlike the destructor it does not look into the old-layer table.
void WMSManager::deleteClient(WMSClient *client)
{
    qDeleteAll(client->layers());
    delete client;
}

// Starts from all the given layers, strikes out those still held and deletes the rest. Given A, B
// and C, with A in a client and B in the table, only C is deleted. The set also absorbs a layer
// passed twice. The pending client is not consulted, so its layers do not count as held.
void WMSManager::deleteUnheldLayers(const QList<Layer *> &layers)
{
    QSet<Layer *> unheld(layers.cbegin(), layers.cend());
    for (const WMSClient *client : qAsConst(m_clients)) {
        for (Layer *layer : client->layers())
            unheld.remove(layer);
    }
    for (const OldLayerEntry &entry : qAsConst(m_oldLayers))
        unheld.remove(entry.layer);
    qDeleteAll(unheld);
}

QList<Map *> WMSManager::takeImportedMaps()
{
    // Emptying the member in the same step keeps the destructor from deleting maps that now belong
    // to the caller.
    return std::exchange(m_importedMaps, {});
}

QString WMSManager::groupName(const QString &name)
{
    QString group = name;
    // The percent sign must be escaped first; otherwise the "%" of a fresh "%2F" would be escaped
    // again. "a/b%" becomes "a%2Fb%25".
    group.replace(QLatin1Char('%'), QLatin1String("%25"));
    group.replace(QLatin1Char('/'), QLatin1String("%2F"));
    return group;
}

// Decodes in a single pass from left to right, so that the result of one escape is never read as
// the start of another: "%252F" gives "%2F", not "/". Two replace calls in the wrong order would
// break this. Any other percent sign, even that of a lower-case "%2f", is copied as it stands.
QString WMSManager::nameOfGroup(const QString &group)
{
    QString name;
    name.reserve(group.size());
    for (int i = 0; i < group.size(); ++i) {
        // Near the end of the text this is shorter than three characters and so matches no escape.
        const QStringRef escape = group.midRef(i, 3);
        if (escape == QLatin1String("%25") || escape == QLatin1String("%2F")) {
            name.append(escape == QLatin1String("%25") ? QLatin1Char('%') : QLatin1Char('/'));
            // Together with the loop's own step this skips the three characters of the escape.
            i += 2;
        } else {
            name.append(group.at(i));
        }
    }
    return name;
}

QString WMSManager::readText(const QSettings &settings, const QString &key)
{
    // A missing key gives an empty string. A value that was split into "a" and "b" comes back as
    // "a,b", with a bare comma.
    const QVariant value = settings.value(key);
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Opens and closes the array as a plain group, so it must be called before beginReadArray and
// leaves the settings in the group they were in. The file counts entries from 1, setArrayIndex
// from 0: with size 3 and the groups "1", "3", "7" and "x" the result is 0 and 2.
QList<int> WMSManager::arrayIndices(QSettings &settings, const QString &array)
{
    settings.beginGroup(array);
    const int size = settings.value(QStringLiteral("size")).toInt();
    QList<int> indices;
    // The groups come in no numeric order, so "10" may precede "2". Sorting restores the order in
    // which the layers were written, and it is what lets std::unique find the duplicates.
    const QStringList entries = settings.childGroups();
    for (const QString &entry : entries) {
        bool ok = false;
        const int number = entry.toInt(&ok);
        if (ok && number >= 1 && number <= size)
            indices.append(number - 1);
    }
    settings.endGroup();
    // "01" names the entry that "1" names.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

// The match is exact and case-sensitive. The registry keeps owning the client; the result is null
// for an unknown name.
WMSClient *WMSManager::wms(const QString &name) const
{
    const auto found
        = std::find_if(m_clients.cbegin(), m_clients.cend(),
                       [&name](const WMSClient *client) { return client->name() == name; });
    return found == m_clients.cend() ? nullptr : *found;
}

bool WMSManager::addWms(WMSClient *client)
{
    // Names are the registry's key and also the group names in the file, so a second server of the
    // same name would overwrite the first when saving.
    if (wms(client->name()))
        return false;
    m_clients.append(client);
    client->prepareHeaders();
    // Emitted last, so that a receiver called directly already finds the client by name, with its
    // headers prepared.
    emit gotWms(client);
    return true;
}

Layer *WMSManager::layer(const QString &wmsName, const QString &layerName, int epsg) const
{
    const WMSClient *client = wms(wmsName);
    return client ? client->layer(layerName, epsg) : nullptr;
}

QList<Layer *> WMSManager::layers(const QString &wmsName) const
{
    if (!wmsName.isEmpty()) {
        const WMSClient *client = wms(wmsName);
        return client ? client->layers() : QList<Layer *>();
    }
    // Servers come in the order of their registration, each with its layers in its own order.
    QList<Layer *> all;
    for (const WMSClient *client : m_clients)
        all.append(client->layers());
    return all;
}

QList<Layer *> WMSManager::findLayers(const QString &wmsName, const QString &text) const
{
    QList<Layer *> found;
    const QList<Layer *> candidates = layers(wmsName);
    for (Layer *layer : candidates) {
        // Only the name is searched, not the title. An empty text matches every candidate.
        if (layer->name().contains(text, Qt::CaseInsensitive))
            found.append(layer);
    }
    return found;
}

Layer WMSManager::layerAtScale(const QString &wmsName, const QString &layerName, double scale,
                               int epsg) const
{
    const WMSClient *client = wms(wmsName);
    if (!client)
        return Layer();
    // Several layers may share the name, so one whose hints exclude the scale does not end the
    // search; the next of that name is tried.
    const QList<Layer *> candidates = client->layers(epsg);
    for (const Layer *candidate : candidates) {
        if (candidate->name() == layerName && candidate->scaleHintInRange(scale)) {
            // The scale is set on a copy, so that the registered layer keeps its own for its other
            // users.
            Layer copy(*candidate);
            copy.setScale(scale);
            return copy;
        }
    }
    return Layer();
}

int WMSManager::loadSettings()
{
    // Missing and unreadable files give the same -1; they differ in the reason, which is filled in
    // here.
    switch (m_file.status(&m_unreadableReason)) {
    case SettingsFile::Missing:
    case SettingsFile::Unreadable:
        return -1;
    case SettingsFile::Broken:
        // Remembered for saveSettings, which must not overwrite the file while the registry is
        // empty.
        m_fileBroken = true;
        return 0;
    case SettingsFile::Readable:
        break;
    }
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        settings.beginGroup(group);
        auto *client = new WMSClient(m_networkManager, DefaultVersion);
        client->setName(nameOfGroup(group));
        client->setUrl(readText(settings, QStringLiteral("url")));
        client->setVersion(readText(settings, QStringLiteral("version")));
        client->setReferer(readText(settings, QStringLiteral("referer")));
        client->setUserAgent(readText(settings, QStringLiteral("userAgent")));
        client->setCookieName(readText(settings, QStringLiteral("cookieName")));
        client->setCookieValue(readText(settings, QStringLiteral("cookieValue")));
        client->setCookieUrl(readText(settings, QStringLiteral("cookieUrl")));

        QList<Layer *> layers;
        // Taken while the settings stand in the server's group and before the array is opened, as
        // arrayIndices opens it itself.
        const QList<int> entries = arrayIndices(settings, QStringLiteral("layer"));
        settings.beginReadArray(QStringLiteral("layer"));
        for (int i : entries) {
            settings.setArrayIndex(i);
            layers.append(readLayer(settings, client));
        }
        settings.endArray();
        client->setLayers(layers);
        settings.endGroup();

        // Two groups can decode to one name, as "%" and "%25" do. The first is kept, and the
        // refused client is still ours to delete along with its layers.
        if (!addWms(client))
            deleteClient(client);
    }
    // Done after all servers are registered: this state is what saveIfChanged later compares with.
    // Noted earlier, it would make an untouched registry look changed.
    m_file.noteHeld([this](QSettings &out) { writeServers(out); });
    return 1;
}

QString WMSManager::brokenFileNotice() const
{
    // Both texts go into a single arg call, so that a "%2" within the path is not taken for a
    // placeholder.
    return QStringLiteral("%1 is not a valid settings file. Zorvi starts without WMS servers and "
                          "leaves the file as it is: repair it and restart Zorvi. A server you "
                          "add first moves it aside to %2.")
        .arg(m_settingsFile, m_file.asideName());
}

bool WMSManager::saveSettings(QString *failure)
{
    // A file that did not parse stays as it is while there is nothing to keep in its place.
    if (m_fileBroken && m_clients.isEmpty())
        return true;
    // Carries either outcome: that a broken file was moved aside, or why the saving failed. The
    // signal reports both, but the caller's string is filled only on failure.
    QString notice;
    const bool saved = m_file.save([this](QSettings &out) { writeServers(out); },
                                   QStringLiteral("your WMS servers"), &m_fileBroken, &notice);
    if (!notice.isEmpty())
        tellLater(notice);
    if (!saved && failure)
        *failure = notice;
    return saved;
}

bool WMSManager::saveIfChanged(QString *failure)
{
    // When nothing has changed, the right side is not evaluated: the file is not written and the
    // answer is true.
    return m_file.stillHolds([this](QSettings &out) { writeServers(out); })
        || saveSettings(failure);
}

void WMSManager::tellLater(const QString &message)
{
    // The lambda holds its own copy of the message, as the caller's string is gone by the time it
    // runs. With this object as context, the call is dropped if the manager is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, message]() { emit settingsFileFailed(message); }, Qt::QueuedConnection);
}

// Must write the same keys that loadSettings reads. It also runs for mere comparison, so it may
// have no effect beyond the settings passed in.
void WMSManager::writeServers(QSettings &settings) const
{
    for (const WMSClient *client : qAsConst(m_clients)) {
        settings.beginGroup(groupName(client->name()));
        settings.setValue(QStringLiteral("url"), client->url().toString());
        settings.setValue(QStringLiteral("version"), client->version());
        settings.setValue(QStringLiteral("referer"), client->referer());
        settings.setValue(QStringLiteral("userAgent"), client->userAgent());
        settings.setValue(QStringLiteral("cookieName"), client->cookieName());
        settings.setValue(QStringLiteral("cookieValue"), client->cookieValue());
        settings.setValue(QStringLiteral("cookieUrl"), client->cookieUrl());
        // Without a given size QSettings counts the entries itself and writes the size in
        // endArray, which arrayIndices needs to accept any entry.
        settings.beginWriteArray(QStringLiteral("layer"));
        const QList<Layer *> layers = client->layers();
        for (int i = 0; i < layers.size(); ++i) {
            settings.setArrayIndex(i);
            writeLayer(settings, *layers.at(i));
        }
        settings.endArray();
        settings.endGroup();
    }
}

bool WMSManager::isOldSettingsFormat(QString &path) const
{
    if (path.isEmpty())
        path = m_settingsFile;
    return OldSettingsImport::isOldFormat(path);
}

int WMSManager::convertOldSettings(QString &path, bool backup)
{
    if (path.isEmpty())
        path = m_settingsFile;
    // The importer lives only for this call; what it makes is handed to the registry and stays
    // there.
    return OldSettingsImport(this).import(path, backup);
}

// The answer 1 means only that the request was started; the outcome comes through
// addWmsLayersReady or addWmsError. A refused call returns before it touches an addition already
// under way.
int WMSManager::initAddWms(QString name, QString url, QString referer)
{
    if (wms(name) || name.isEmpty() || url.isEmpty())
        return -1;
    if (m_pendingClient)
        discardPendingClient();
    m_pendingClient = new WMSClient(m_networkManager, DefaultVersion);
    // Connected before getCapabilities is called, so that no answer can come too early to be
    // heard.
    connect(m_pendingClient, &WMSClient::getCapabilitiesError, this, &WMSManager::addWmsError);
    connect(m_pendingClient, &WMSClient::getCapabilitiesFinished, this,
            &WMSManager::addWmsLayersReady);
    m_pendingClient->setName(name);
    m_pendingClient->setUrl(url);
    m_pendingClient->setReferer(referer);
    m_pendingClient->prepareHeaders();
    m_pendingClient->getCapabilities();
    return 1;
}

// A layer offered in several grids is one choice: it is kept in all of them.
QVariantList WMSManager::addWmsLayers()
{
    if (!m_pendingClient)
        return {};
    QVariantList names;
    for (const Layer *layer : m_pendingClient->layers()) {
        if (!names.contains(layer->name()))
            names.append(layer->name());
    }
    return names;
}

// The client must not answer into another addition. It may be the sender of the call that drops
// it, so it goes later, and with the registry at the latest.
void WMSManager::discardPendingClient()
{
    // The member is cleared first, so that a new addition can take its place at once. The client
    // itself lives on until the event loop deletes it, so its layer list is emptied after the
    // layers are deleted and leaves no dangling pointers behind.
    WMSClient *client = std::exchange(m_pendingClient, nullptr);
    client->disconnect(this);
    qDeleteAll(client->layers());
    client->setLayers({});
    client->setParent(this);
    client->deleteLater();
}

bool WMSManager::finishAddWms(QStringList layerNames)
{
    if (!m_pendingClient)
        return false;
    // Another server of the name may have been registered since the addition began.
    if (wms(m_pendingClient->name())) {
        discardPendingClient();
        return false;
    }
    // A copy of the list, still complete after setLayers has replaced the client's own; the loop
    // below needs it to find the layers left out.
    const QList<Layer *> offered = m_pendingClient->layers();
    QList<Layer *> chosen;
    // The kept layers follow the order of the given names. With "roads" offered in two grids and
    // "rivers" in one, the names rivers, roads, rivers keep three layers: rivers and both roads.
    // The contains check absorbs the repeated name, and a name that was not offered adds nothing.
    for (const QString &name : qAsConst(layerNames)) {
        for (Layer *layer : offered) {
            if (layer->name() == name && !chosen.contains(layer))
                chosen.append(layer);
        }
    }
    // The client gets its new list before the other layers are deleted, so it never holds a
    // deleted one.
    m_pendingClient->setLayers(chosen);
    for (Layer *layer : offered) {
        if (!chosen.contains(layer))
            delete layer;
    }
    // Registered, the client no longer speaks for an addition.
    m_pendingClient->disconnect(this);
    addWms(std::exchange(m_pendingClient, nullptr));
    // A failed save does not undo the registration: the result stays true and the failure is told
    // through settingsFileFailed.
    saveSettings();
    return true;
}

bool WMSManager::updateWms(QString wmsName, QString url, QString referer, QString userAgent)
{
    WMSClient *client = wms(wmsName);
    if (!client)
        return false;
    // The requests the new address takes over carry the new headers.
    client->setReferer(referer);
    client->setUserAgent(userAgent);
    client->setUrl(url);
    saveSettings();
    return true;
}

bool WMSManager::updateLayer(QString wmsName, QString name, QString title, int epsg,
                             double scaleHintMin, double scaleHintMax, QString imageFormat,
                             double minx, double miny, double maxx, double maxy, int currentEpsg)
{
    Layer *layer = this->layer(wmsName, name, currentEpsg);
    if (!layer)
        return false;
    // Checked before the first setter, so that a refused call changes nothing. A layer that stays
    // in its grid finds itself here and passes. If "roads" exists in grids A and B, moving the one
    // in A to B finds the other and is refused, since name and code could no longer tell them
    // apart.
    const Layer *sameNameThere = this->layer(wmsName, name, epsg);
    if (sameNameThere && sameNameThere != layer)
        return false;
    layer->setTitle(title);
    layer->setEpsg(epsg);
    layer->setScaleHintRange(scaleHintMin, scaleHintMax);
    layer->setImageFormat(imageFormat);
    layer->setBounds(minx, miny, maxx, maxy);
    saveSettings();
    return true;
}

QVariantList WMSManager::layerNamesWidthsAndWmss(int epsg)
{
    QList<Layer *> layers;
    for (const WMSClient *client : qAsConst(m_clients))
        layers.append(client->layers(epsg));
    // Sorted over all servers together, so the layers of one server need not stay next to each
    // other.
    std::sort(layers.begin(), layers.end(), layerLessThan);
    // A flat list to be read in steps of three: layer name, tile width, server name. A layer with
    // three widths adds nine values, one without widths none.
    QVariantList triples;
    for (const Layer *layer : qAsConst(layers)) {
        const QList<double> widths = layer->tileWidths();
        for (double width : widths)
            triples << layer->name() << width << layer->wmsClient()->name();
    }
    return triples;
}

QVariantList WMSManager::layerNames(QString wmsName)
{
    const WMSClient *client = wms(wmsName);
    return client ? layerNameList(client->layers()) : QVariantList();
}

QVariantList WMSManager::layerEpsgs(QString wmsName)
{
    // Walks the same list as layerNames without skipping any layer, which is what keeps the two
    // results matching by position. Filter one and the other must follow.
    QVariantList codes;
    if (const WMSClient *client = wms(wmsName)) {
        for (const Layer *layer : client->layers())
            codes.append(layer->epsg());
    }
    return codes;
}

QVariantList WMSManager::allLayers()
{
    // Appending a list to a list joins them, so the result is flat. The server is not given, and a
    // name may occur more than once.
    QVariantList names;
    for (const WMSClient *client : qAsConst(m_clients))
        names.append(layerNameList(client->layers()));
    return names;
}

QVariantList WMSManager::wmsNames()
{
    QVariantList names;
    for (const WMSClient *client : qAsConst(m_clients))
        names.append(client->name());
    return names;
}

// An unknown server and one without a referer both give an empty string.
QString WMSManager::referer(QString wmsName)
{
    const WMSClient *client = wms(wmsName);
    return client ? client->referer() : QString();
}

QString WMSManager::url(QString wmsName)
{
    const WMSClient *client = wms(wmsName);
    return client ? client->url().toString() : QString();
}

QString WMSManager::userAgent(QString wmsName)
{
    const WMSClient *client = wms(wmsName);
    return client ? client->userAgent() : QString();
}

// Callers read the values by position. From the name on, the order is that of updateLayer's
// parameters, so a change here must be made there as well. An unknown layer gives an empty list.
QStringList WMSManager::layerInfo(QString wmsName, QString layerName, int epsg)
{
    const Layer *layer = this->layer(wmsName, layerName, epsg);
    if (!layer)
        return {};
    return { layer->name(),
             layer->title(),
             QString::number(layer->epsg()),
             exactText(layer->scaleHintMin()),
             exactText(layer->scaleHintMax()),
             layer->imageFormat(),
             exactText(layer->minx()),
             exactText(layer->miny()),
             exactText(layer->maxx()),
             exactText(layer->maxy()) };
}
