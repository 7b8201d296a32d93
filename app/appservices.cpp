/*
 * Carries out the QML page's requests by handing each one to the object that holds the state: the
 * window, the screen saver, the tile database manager or the network manager. Little is kept here
 * beyond the full-screen flag, so the getters read the present state on each call. The shorter
 * overloads fill in defaults and end in the longest one, which does the work.
 */
#include "app/appservices.h"

#include "app/mapareamodel.h"
#include "app/proxysettings.h"
#include "app/zorviobjects.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptiledatabasemanager.h"

#include <QFileDialog>
#include <QNetworkAccessManager>
#include <QUrl>
#include <QWindow>

AppServices::AppServices(QWindow *window, ZorviObjects *objects, const SettingsFolder &folder,
                         QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_objects(objects)
    , m_folder(folder)
{ }

QNetworkAccessManager *AppServices::network() const
{
    return m_objects->network();
}

void AppServices::fullscreenOn()
{
    // The flag follows these two slots rather than the window itself, so a repeated call leaves
    // the window alone.
    if (m_fullscreen)
        return;
    m_window->showFullScreen();
    m_fullscreen = true;
}

void AppServices::fullscreenOff()
{
    if (!m_fullscreen)
        return;
    m_window->showNormal();
    m_fullscreen = false;
}

int AppServices::isFullscreen()
{
    return m_fullscreen ? 1 : 0;
}

void AppServices::autoOrientation()
{
    // Only a hint to the window system; the grid keeps the rows and columns it has.
    m_window->reportContentOrientationChange(Qt::PrimaryOrientation);
}

void AppServices::lockLandscape()
{
    m_window->reportContentOrientationChange(Qt::LandscapeOrientation);
    // The grid turns along with the window, but only when it has a view and lies the other way: 7
    // rows by 5 columns become 5 by 7, while a square grid stays as it is.
    m_objects->mapAreaModel()->portraitMode(false);
}

void AppServices::lockPortrait()
{
    m_window->reportContentOrientationChange(Qt::PortraitOrientation);
    m_objects->mapAreaModel()->portraitMode(true);
}

bool AppServices::screensaverEnabled()
{
    return !m_screenSaver.screenSaverInhibited();
}

void AppServices::disableScreensaver()
{
    m_screenSaver.setScreenSaverInhibited(true);
}

void AppServices::enableScreensaver()
{
    m_screenSaver.setScreenSaverInhibited(false);
}

QString AppServices::databaseUrl()
{
    const QString name = m_objects->databaseManager()->fileName();
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    return QUrl::fromLocalFile(slash < 0 ? name : name.left(slash)).toString();
}

QString AppServices::databaseFilename()
{
    return m_objects->databaseManager()->fileName();
}

bool AppServices::changeDatabase(QString filename)
{
    // A blank name is refused here, before a path is built from it, and the open database stays.
    if (filename.trimmed().isEmpty())
        return false;
    QString path = m_folder.databasePath(filename);
    return m_objects->databaseManager()->changeDatabase(path, m_objects->tileManager()->clients());
}

QString AppServices::dialogFolder(const QString &path) const
{
    return m_folder.dialogFolder(path);
}

QString AppServices::getOpenFileName(QString title, QString filter, QString path)
{
    // There is no parent widget to give, as the window is a QWindow. A cancelled dialog returns a
    // null string.
    return QFileDialog::getOpenFileName(nullptr, title, dialogFolder(path), filter);
}

QString AppServices::getOpenFileName(QString title, QString filter)
{
    return getOpenFileName(title, filter, QString());
}

QString AppServices::getSaveFileName(QString title, QString filter, QString path,
                                     bool dontConfirmOverwrite)
{
    const QFileDialog::Options options
        = dontConfirmOverwrite ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options();
    return QFileDialog::getSaveFileName(nullptr, title, dialogFolder(path), filter, nullptr,
                                        options);
}

QString AppServices::getSaveFileName(QString title, QString filter, QString path)
{
    return getSaveFileName(title, filter, path, false);
}

QString AppServices::getSaveFileName(QString title, QString filter)
{
    return getSaveFileName(title, filter, QString(), false);
}

QString AppServices::proxyType()
{
    return ProxySettings::typeName(network()->proxy().type());
}

QString AppServices::proxyHost()
{
    return network()->proxy().hostName();
}

QString AppServices::proxyUser()
{
    return network()->proxy().user();
}

QString AppServices::proxyPassword()
{
    return network()->proxy().password();
}

int AppServices::proxyPort()
{
    return network()->proxy().port();
}

bool AppServices::setProxy(QString type, QString host, int port, QString user, QString password)
{
    // Nothing is returned for values that make no proxy; the network manager then keeps the one it
    // has.
    const std::optional<QNetworkProxy> proxy
        = ProxySettings::fromPage(type, host, port, user, password);
    if (!proxy)
        return false;
    // Counts for requests made from now on, and is what the proxy getters report afterwards.
    network()->setProxy(*proxy);
    return true;
}

bool AppServices::setProxy(QString type, QString host, int port, QString user)
{
    return setProxy(type, host, port, user, QString());
}

bool AppServices::setProxy(QString type, QString host, int port)
{
    return setProxy(type, host, port, QString(), QString());
}

QStringList AppServices::proxyTypes()
{
    return ProxySettings::typeNames();
}
