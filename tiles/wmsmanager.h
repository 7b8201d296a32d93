#ifndef WMSMANAGER_H
#define WMSMANAGER_H

#include "tiles/oldlayerentry.h"
#include "tiles/settingsfile.h"
#include "tiles/wmsclient.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class Layer;
class Map;
class QNetworkAccessManager;
class QSettings;

// The registry of the WMS servers: one WMSClient per server with its layers, read from
// "wms_settings.ini" (or imported from its old indexed form) and written back by saveSettings.
//
// It owns what it registers: the clients, the layers they hold, the layers that only the
// old-layer table holds, a server still being added, and the imported maps until they are taken.
// Whoever uses them (the tile broker, the map registry, the map view) goes before it. Destroying
// it deletes them and saves nothing. The network manager must outlive it, since a client's
// destructor discards its open replies.
class WMSManager : public QObject
{
    Q_OBJECT

public:
    // Reads nothing: the start-up calls one of the readers.
    WMSManager(const QString &settingsFile, QNetworkAccessManager *networkManager,
               QObject *parent = nullptr);
    ~WMSManager() override;

    const QString &settingsFile() const { return m_settingsFile; }
    QNetworkAccessManager *networkManager() const { return m_networkManager; }

    const QList<WMSClient *> &clients() const { return m_clients; }
    WMSClient *wms(const QString &name) const;
    // Takes the client with its layers and prepares its headers; false for a name already
    // registered, and the caller keeps the client. Whoever later replaces a registered client's
    // layers deletes the replaced ones.
    bool addWms(WMSClient *client);
    // The first layer of the name in the grid of the code (any grid for 0).
    Layer *layer(const QString &wmsName, const QString &layerName, int epsg = 0) const;
    // Every server's layers for an empty name.
    QList<Layer *> layers(const QString &wmsName) const;
    // Layers whose name contains the text, case-insensitively.
    QList<Layer *> findLayers(const QString &wmsName, const QString &text) const;
    // A copy, set to the scale, of the first layer of that name and code (any code for 0) whose
    // hints admit the scale; the invalid Layer() without one.
    Layer layerAtScale(const QString &wmsName, const QString &layerName, double scale,
                       int epsg) const;

    // -1 when the file is missing or unreadable; 0 when it does not parse: nothing is read, and
    // the file is left alone until a change must be saved; else 1.
    int loadSettings();
    // After loadSettings gave -1 for a file that is there: the path that failed and why.
    const QString &unreadableReason() const { return m_unreadableReason; }
    // Writes the whole file now, in one step. A file that did not parse is left alone while the
    // registry is empty, and moved aside before it is replaced. When the file could not be
    // written it stays as it was, and `failure` (if given) gets which file and why.
    bool saveSettings(QString *failure = nullptr);
    // At quit: saveSettings, unless the servers are as the file gave them (or as last saved),
    // so that a file unchanged in this run keeps its bytes.
    bool saveIfChanged(QString *failure);
    // For the user, after loadSettings gave 0: which file, and what happens now.
    QString brokenFileNotice() const;

    // The old indexed form of the settings file; an empty path stands for the own file and is
    // replaced by it in the caller's string.
    bool isOldSettingsFormat(QString &path) const;
    // -1: no readable file; 0: a record was refused (those before it stay imported); 1: done.
    int convertOldSettings(QString &path, bool backup);
    const QList<Map *> &importedMaps() const { return m_importedMaps; }
    // Hands the imported maps over: the caller owns them from then on.
    QList<Map *> takeImportedMaps();
    const QMap<QString, OldLayerEntry> &oldLayers() const { return m_oldLayers; }

    // INI helpers shared with the map registry. QSettings reads "/" in a group name as nesting
    // and an unquoted "a, b" as a list, so names are escaped into group names and texts are read
    // by joining such a list back.
    static QString groupName(const QString &name);
    static QString nameOfGroup(const QString &group);
    static QString readText(const QSettings &settings, const QString &key);
    // The indices of the entries an array holds within its size, ascending. Only entries present
    // are read, so that a corrupt size or index cannot keep a reader busy for ages.
    static QList<int> arrayIndices(QSettings &settings, const QString &array);

public slots:
    int initAddWms(QString name, QString url, QString referer);
    QVariantList addWmsLayers();
    bool finishAddWms(QStringList layerNames);
    bool updateWms(QString wmsName, QString url, QString referer, QString userAgent);
    // The layer is the one of that name in the grid currentEpsg (any grid when 0), as a server
    // may offer one name in several; moving it into a grid where the name is already is refused.
    bool updateLayer(QString wmsName, QString name, QString title, int epsg, double scaleHintMin,
                     double scaleHintMax, QString imageFormat, double minx, double miny,
                     double maxx, double maxy, int currentEpsg = 0);
    QVariantList layerNamesWidthsAndWmss(int epsg);
    QVariantList layerNames(QString wmsName);
    // The code of each layer of layerNames, in the same order: a name offered in several grids
    // is there once per grid.
    QVariantList layerEpsgs(QString wmsName);
    QVariantList allLayers();
    QVariantList wmsNames();
    QString referer(QString wmsName);
    QString url(QString wmsName);
    QString userAgent(QString wmsName);
    QStringList layerInfo(QString wmsName, QString layerName, int epsg = 0);

signals:
    void addWmsLayersReady();
    void addWmsError(QString error);
    // A server was registered; the tile broker takes the ones added while the program runs.
    void gotWms(WMSClient *client);
    // The file could not be saved, or a broken one was moved aside; queued, so that it comes
    // after the answer of the call that saved.
    void settingsFileFailed(QString message);

private:
    // The import hands over what it makes through these.
    friend class OldSettingsImport;
    void addImportedMap(Map *map) { m_importedMaps.append(map); }
    void setOldLayer(const QString &oldName, const OldLayerEntry &entry)
    {
        m_oldLayers.insert(oldName, entry);
    }
    // Deletes those of the layers that neither a client nor the old-layer table holds.
    void deleteUnheldLayers(const QList<Layer *> &layers);
    // A client that was not registered, with its layers.
    static void deleteClient(WMSClient *client);
    void discardPendingClient();
    void writeServers(QSettings &settings) const;
    void tellLater(const QString &message);

    QString m_settingsFile;
    SettingsFile m_file;
    bool m_fileBroken = false;
    QString m_unreadableReason;
    QNetworkAccessManager *m_networkManager = nullptr;
    QList<WMSClient *> m_clients;
    WMSClient *m_pendingClient = nullptr;
    QList<Map *> m_importedMaps;
    QMap<QString, OldLayerEntry> m_oldLayers;
};

#endif // WMSMANAGER_H
