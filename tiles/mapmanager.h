#ifndef MAPMANAGER_H
#define MAPMANAGER_H

#include "geo/layer.h"
#include "tiles/settingsfile.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>

class Map;
class QSettings;
class WMSManager;

// The registry of the user maps, base maps and overlay maps, read from "map_settings.ini" and
// written back by saveSettings. It owns its maps: destroying it deletes them and saves nothing.
class MapManager : public QObject
{
    Q_OBJECT

public:
    // The server registry finds the saved layers; it must outlive this registry.
    MapManager(const QString &settingsFile, WMSManager *wmsManager);
    ~MapManager() override;

    // A file that does not parse gives no maps and is left alone until a change must be saved;
    // one that cannot be read gives no maps and is never written in this run.
    // A map whose layers the server registry cannot all find is not offered, and is kept to be
    // written back as it was.
    void loadSettings();
    // Writes the whole file now, in one step. A file that did not parse is left alone while the
    // registry is empty, and moved aside before it is replaced; one that could not be read is
    // left alone. When the file could not be
    // written it stays as it was, and `failure` (if given) gets which file and why.
    bool saveSettings(QString *failure = nullptr);
    // At quit: saveSettings, unless the maps are as the file gave them (or as last saved), so
    // that a file unchanged in this run keeps its bytes and a missing one stays missing.
    bool saveIfChanged(QString *failure);
    // For the user, after loadSettings: a broken or unreadable file and why, and each map kept for
    // a missing server or layer.
    const QStringList &notices() const { return m_notices; }
    // Takes the map; false, with the map left to the caller, when a map of either kind has the
    // name: both kinds share the file's groups.
    bool addMap(Map *map);
    // A base map before an overlay map.
    Map *getMap(const QString &name) const;
    Layer getLayer(const QString &mapName, const QString &layerName, double scale) const;

public slots:
    QVariantList mapLayers(QString mapName);
    QString lastLayer(QString mapName);
    int layerCount(QString mapName);
    QVariantList baseMapNames();
    // Every overlay map for 0.
    QVariantList layerMapNames(int epsg);
    QVariantList layerMapNames();
    // Makes and registers a map of registered layers, each given as a map of its server's name
    // ("wms"), its own ("name"), as the map file names them, and its grid ("epsg"; any grid of
    // the name when missing or 0, as a server may offer one name in several); every layer zooms
    // through the steps of its hints. False, with nothing made, for a blank or taken name, no
    // layers, a layer the server registry lacks or has without a grid, one chosen twice, or layers
    // that the map refuses (another code, or exactly as wide as its widest layer).
    // Saves the file when the map was made.
    bool createMap(QString name, bool baseMap, QVariantList layers);
    // Why the last createMap refused, for the user; empty after a map was made.
    QString createMapError();

signals:
    // The file could not be saved, or a broken one was moved aside; queued, so that it comes
    // after the answer of the call that saved.
    void settingsFileFailed(QString message);

private:
    // A map of the file kept as it stands: every key of its group with its value.
    struct KeptMap
    {
        QString group;
        QVector<QPair<QString, QVariant>> values;
    };

    // The layers the server registry lacks go to `lacking`, for the user.
    Map *readMap(QSettings &settings, const QString &group, QStringList *lacking) const;
    void keepMap(QSettings &settings, const QString &group, const QStringList &lacking);
    void noteHeldMaps();
    bool isNameTaken(const QString &name) const;
    QString refusal(const QString &name, const QVariantList &layers) const;
    void writeMaps(QSettings &settings) const;
    static void writeMap(QSettings &settings, const Map &map);
    void tellLater(const QString &message);

    QString m_settingsFile;
    WMSManager *m_wmsManager = nullptr;
    SettingsFile m_file;
    bool m_fileBroken = false;
    bool m_fileUnreadable = false;
    QStringList m_notices;
    QList<KeptMap> m_keptMaps;
    QString m_createMapError;
    QList<Map *> m_baseMaps;
    QList<Map *> m_layerMaps;
};

#endif // MAPMANAGER_H
