#ifndef SETTINGSFOLDER_H
#define SETTINGSFOLDER_H

#include <QDir>
#include <QString>

#include <memory>

class QLockFile;

// Where the program keeps its files: the user's documents folder and the settings folder in it,
// where "settings.ini", the registries' files and the default tile database lie.
class SettingsFolder
{
public:
    SettingsFolder() = default;
    SettingsFolder(const QDir &settings, const QString &documents);

    // "MyDocs" in the home folder (the home folder itself without it) and ".zorvi" in that,
    // made when missing.
    static SettingsFolder enterHome();

    // The folder's lock, held while the returned object lives, so that a second program on the
    // folder cannot write its lists over this one's; a lock left by a killed program is taken
    // over. Null when a running program holds it. A folder where no lock can be made is not
    // refused: the lock is then not held.
    std::unique_ptr<QLockFile> lock() const;

    const QDir &dir() const { return m_settings; }
    QString filePath(const QString &name) const;
    // A tile database named by a path or a file URL; a relative one lies in the settings folder.
    QString databasePath(const QString &name) const;
    // The folder a file dialog opens in for a path given by QML: the documents folder for an
    // empty or relative path, else the local path of a plain path or a file URL.
    QString dialogFolder(const QString &path) const;

private:
    QDir m_settings;
    QString m_documents;
};

#endif // SETTINGSFOLDER_H
