#include "tiles/oldsettingsimport.h"

#include "tiles/wmsmanager.h"

OldSettingsImport::OldSettingsImport(WMSManager *registry)
    : m_registry(registry)
{
}

bool OldSettingsImport::isOldFormat(const QString &)
{
    return false;
}

int OldSettingsImport::import(const QString &, bool)
{
    return -1;
}
