#ifndef OLDSETTINGSIMPORT_H
#define OLDSETTINGSIMPORT_H

#include <QString>

class WMSManager;

// Imports the old indexed form of "wms_settings.ini" into a WMS registry: its servers (records
// naming one server are merged), one map per record, and the table of old layer names that the
// tile database migration needs.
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
    WMSManager *m_registry = nullptr;
};

#endif // OLDSETTINGSIMPORT_H
