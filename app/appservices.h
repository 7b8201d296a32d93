#ifndef APPSERVICES_H
#define APPSERVICES_H

#include "app/screensaver.h"
#include "app/settingsfolder.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QWindow;
class ZorviObjects;

// The small services the QML user interface calls on "app": the proxy of the program's network
// manager, the screen saver, the window's orientation and full screen, the file dialogs and the
// tile database file; and the start-up's notices for the root page. Its slots are called once
// the program's objects are built; the window and the objects outlive it.
class AppServices : public QObject
{
    Q_OBJECT

public:
    AppServices(QWindow *window, ZorviObjects *objects, const SettingsFolder &folder,
                QObject *parent = nullptr);

    QString dialogFolder(const QString &path) const;

public slots:
    void fullscreenOn();
    void fullscreenOff();
    int isFullscreen();
    void autoOrientation();
    void lockLandscape();
    void lockPortrait();
    bool screensaverEnabled();
    void disableScreensaver();
    void enableScreensaver();
    QString databaseUrl();
    QString databaseFilename();
    bool changeDatabase(QString filename);
    // The dialogs run an event loop of their own until the user answers.
    QString getOpenFileName(QString title, QString filter, QString path);
    QString getOpenFileName(QString title, QString filter);
    QString getSaveFileName(QString title, QString filter, QString path, bool dontConfirmOverwrite);
    QString getSaveFileName(QString title, QString filter, QString path);
    QString getSaveFileName(QString title, QString filter);
    QString proxyType();
    QString proxyHost();
    QString proxyUser();
    QString proxyPassword();
    int proxyPort();
    bool setProxy(QString type, QString host, int port, QString user, QString password);
    bool setProxy(QString type, QString host, int port, QString user);
    bool setProxy(QString type, QString host, int port);
    QStringList proxyTypes();

signals:
    // Settings files that could not be read at start, and what became of them; once the page
    // is there to show it.
    void settingsFileFailed(QString message);
    // The set-up is done; hint says what the user has to do before the map shows anything,
    // and is empty when it shows something or when settingsFileFailed carried it.
    void startFinished(QString hint);

private:
    QNetworkAccessManager *network() const;

    QWindow *m_window;
    ZorviObjects *m_objects;
    SettingsFolder m_folder;
    ScreenSaver m_screenSaver;
    bool m_fullscreen = false;
};

#endif // APPSERVICES_H
