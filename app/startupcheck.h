#ifndef STARTUPCHECK_H
#define STARTUPCHECK_H

#include <QString>
#include <QStringList>

class SettingsFolder;
class ZorviObjects;

// The start-up's checks of the WMS settings file and the tile database, run on the GUI thread
// before the database's thread starts. Three roads: the one-time migration of an old tile
// database (which always ends on the error page), an existing database that must be ours (the
// user is told to delete it only when it is not a database, a corrupt one or not ours), and
// the regular road, which converts an old-format settings file, makes the database's tables and
// loads the servers.
class StartupCheck
{
public:
    StartupCheck(ZorviObjects &objects, const SettingsFolder &folder);

    // The error page's message; empty when the start goes on.
    QString run();
    // What the user should read once the map is shown: a settings file that did not parse.
    const QStringList &notices() const { return m_notices; }

private:
    QString migrate();
    QString checkExistingDatabase();
    QString regular();
    QString convertOwnOldSettings(QString &ownSettings);
    QString loadServers();
    QString deleteAdvice(const QString &start) const;
    static QString databaseError(const QString &reason);
    static QString settingsFileError(const QString &path, const QString &whatToDo);

    ZorviObjects &m_objects;
    const SettingsFolder &m_folder;
    QStringList m_notices;
};

#endif // STARTUPCHECK_H
