#ifndef WMSMANAGER_H
#define WMSMANAGER_H

#include "tiles/oldlayerentry.h"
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
// "wms_settings.ini" (or imported from its old indexed form) and written back when the registry
// is destroyed. Clients, layers and imported maps outlive the registry: the tile broker, the maps
// and the map view use them until the process ends.
class WMSManager : public QObject
{
    Q_OBJECT

public:
    // Reads nothing: the start-up calls one of the readers.
    WMSManager(const QString &settingsFile, QNetworkAccessManager *networkManager,
               QObject *parent = nullptr);
    // Saves the file while saveOnDestroy is set.
    ~WMSManager() override;

    const QString &settingsFile() const { return m_settingsFile; }
    QNetworkAccessManager *networkManager() const { return m_networkManager; }
    bool saveOnDestroy() const { return m_saveOnDestroy; }
    void setSaveOnDestroy(bool save) { m_saveOnDestroy = save; }

    const QList<WMSClient *> &clients() const { return m_clients; }
    WMSClient *wms(const QString &name) const;
    // Registers a client and prepares its headers; false for a name already registered (the
    // caller then keeps the client).
    bool addWms(WMSClient *client);
    Layer *layer(const QString &wmsName, const QString &layerName) const;
    // Every server's layers for an empty name.
    QList<Layer *> layers(const QString &wmsName) const;
    // Layers whose name contains the text, case-insensitively.
    QList<Layer *> findLayers(const QString &wmsName, const QString &text) const;
    // A copy, set to the scale, of the first layer of that name and code (any code for 0) whose
    // hints admit the scale; the invalid Layer() without one.
    Layer layerAtScale(const QString &wmsName, const QString &layerName, double scale,
                       int epsg) const;

    // -1 when the file is missing or unreadable, else 1.
    int loadSettings();
    void saveSettings();

    // The old indexed form of the settings file; an empty path stands for the own file and is
    // replaced by it in the caller's string.
    bool isOldSettingsFormat(QString &path) const;
    // -1: no readable file; 0: a record was refused (those before it stay imported); 1: done.
    int convertOldSettings(QString &path, bool backup);
    const QList<Map *> &importedMaps() const { return m_importedMaps; }
    const QMap<QString, OldLayerEntry> &oldLayers() const { return m_oldLayers; }
    // For the import of the old form.
    void addImportedMap(Map *map) { m_importedMaps.append(map); }
    void setOldLayer(const QString &oldName, const OldLayerEntry &entry)
    {
        m_oldLayers.insert(oldName, entry);
    }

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
    bool updateLayer(QString wmsName, QString name, QString title, int epsg, double scaleHintMin,
                     double scaleHintMax, QString imageFormat, double minx, double miny,
                     double maxx, double maxy);
    QVariantList layerNamesWidthsAndWmss(int epsg);
    QVariantList layerNames(QString wmsName);
    QVariantList allLayers();
    QVariantList wmsNames();
    QString referer(QString wmsName);
    QString url(QString wmsName);
    QString userAgent(QString wmsName);
    QStringList layerInfo(QString wmsName, QString layerName);

signals:
    void addWmsLayersReady();
    void addWmsError(QString error);
    // A server was registered; the tile broker takes the ones added while the program runs.
    void gotWms(WMSClient *client);

private:
    QString m_settingsFile;
    QNetworkAccessManager *m_networkManager = nullptr;
    bool m_saveOnDestroy = true;
    QList<WMSClient *> m_clients;
    WMSClient *m_pendingClient = nullptr;
    QList<Map *> m_importedMaps;
    QMap<QString, OldLayerEntry> m_oldLayers;
};

#endif // WMSMANAGER_H
