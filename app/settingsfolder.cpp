#include "app/settingsfolder.h"

#include <QLockFile>
#include <QUrl>

SettingsFolder::SettingsFolder(const QDir &settings, const QString &documents)
    : m_settings(settings)
    , m_documents(documents)
{ }

SettingsFolder SettingsFolder::enterHome()
{
    QDir folder = QDir::home();
    folder.cd(QStringLiteral("MyDocs"));
    const QString documents = folder.absolutePath();
    const QString settings = QStringLiteral(".zorvi");
    if (!folder.exists(settings))
        folder.mkdir(settings);
    folder.cd(settings);
    return SettingsFolder(folder, documents);
}

std::unique_ptr<QLockFile> SettingsFolder::lock() const
{
    auto lock = std::make_unique<QLockFile>(filePath(QStringLiteral("zorvi.lock")));
    // Only a live holder counts, however long it has been running.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
        return nullptr;
    return lock;
}

QString SettingsFolder::filePath(const QString &name) const
{
    return m_settings.absoluteFilePath(name);
}

QString SettingsFolder::databasePath(const QString &name) const
{
    const QUrl url(name);
    return m_settings.absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : name);
}

QString SettingsFolder::dialogFolder(const QString &path) const
{
    if (path.isEmpty())
        return m_documents;
    const QUrl url(path);
    return QDir(m_documents).absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : path);
}
