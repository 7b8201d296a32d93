#ifndef OLDSETTINGSIMPORT_H
#define OLDSETTINGSIMPORT_H

#include <QList>
#include <QString>
#include <QStringList>

class Layer;
class QSettings;
class WMSClient;
class WMSManager;

// Imports the old indexed form of "wms_settings.ini" into a WMS registry: its servers (records
// naming one server are merged), one map per record, and the table of old layer names that the
// tile database migration needs. The registry owns all it makes.
class OldSettingsImport
{
public:
    explicit OldSettingsImport(WMSManager *registry);

    // A readable file with a top-level "wmsCount".
    static bool isOldFormat(const QString &path);

    // -1: no readable file; 0: a record was refused (those before it stay imported); 1: done.
    // With backup, the file is first copied byte for byte to path + "-old".
    int import(const QString &path, bool backup);

private:
    // One numbered record of the old file: one map on one server.
    struct Record
    {
        QString type;
        QString mapName;
        QString version;
        QString referer;
        QString cookieUrl;
        QString cookieName;
        QString cookieValue;
        int minx = 0;
        int miny = 0;
        int maxx = 0;
        int maxy = 0;
        int epsg = 0;
        QString imageFormat;
        int baseX = 0;
        int baseY = 0;
        QStringList urls;
        QStringList wmsLayers;
        QStringList oldNames;
        QList<double> widths;

        bool isAcceptable() const;
        QString serverName() const;
    };

    static Record readRecord(const QSettings &settings, int index);
    WMSClient *newClient(const Record &record) const;
    QList<Layer *> buildLayers(const Record &record, WMSClient *client) const;
    void registerLayers(WMSClient *client, bool isNew, const QList<Layer *> &layers);
    void addMap(const Record &record, const QList<Layer *> &layers);
    void setOldLayers(const Record &record, const QList<Layer *> &layers);

    WMSManager *m_registry = nullptr;
    QString m_userAgent;
};

#endif // OLDSETTINGSIMPORT_H
