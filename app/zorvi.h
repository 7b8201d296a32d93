#ifndef ZORVI_H
#define ZORVI_H

#include "app/settingsfolder.h"

#include <QApplication>
#include <QByteArray>
#include <QQuickView>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class AppServices;
class Geocaches;
class QLockFile;
class QNetworkAccessManager;
class QSettings;
class QuitSignals;
class StartSettings;
class ZorviObjects;

// The application: reads "settings.ini", has the start-up's objects built and checked,
// publishes them and the services of AppServices to the QML user interface, and at quit
// writes "settings.ini" and has the objects save their files and go.
class Zorvi : public QApplication
{
    Q_OBJECT

public:
    Zorvi(int &argc, char **argv);
    ~Zorvi() override;

    // False when another running program holds the settings folder: nothing has been written,
    // and the program should end at once.
    bool setup();
    void showView();
    // The exit code: the event loop's, or 1 when a file could not be saved at quit.
    int exitCode(int loopCode) const { return saveFailed ? 1 : loopCode; }

signals:
    // Settings files that could not be read at start, and what became of them; once the page
    // is there to show it. QML hears it through AppServices.
    void settingsFileFailed(QString message);
    // The set-up is done; hint says what the user has to do before the map shows anything,
    // and is empty when it shows something or when settingsFileFailed carried it.
    void startFinished(QString hint);

private slots:
    void onQuit();
    // Tracks stop redrawing while the application is not in front.
    void onApplicationStateChanged(Qt::ApplicationState state);

private:
    void prepareView();
    StartSettings readSettings();
    void build(const StartSettings &settings);
    void writeSettings(QSettings &file);
    void showError(const QString &message);
    bool loadPage(const QString &url);
    void publishObjects();
    void restoreSwitches(const StartSettings &settings);
    void enableGeocaches(Geocaches *geocaches);
    void loadUserInterface(int theme);
    QString emptyMapHint() const;
    void announceStart();
    void noteStartSettings();
    void save();
    QString saveSettings();
    bool isBuilt() const;
    QNetworkAccessManager *networkManager() const;

    QQuickView view;
    // A kill, a logout or a shut-down quits as closing the window does.
    std::unique_ptr<QuitSignals> quitSignals;
    // Before the view, whose pages refer to them.
    std::unique_ptr<ZorviObjects> objects;
    // Published once the objects are built, and gone before them.
    std::unique_ptr<AppServices> services;
    SettingsFolder folder;
    std::unique_ptr<QLockFile> folderLock;
    // False when no file could be made in the settings folder at start.
    bool folderWritable = true;
    // What the quit would write to "settings.ini" had nothing changed since the start.
    QByteArray startSettings;
    int maxTileWidthToShowLandmarks = -1;
    bool settingsMalformed = false;
    // The map, layer, centre and scale as the file had them, for a quit without a map shown.
    QVariantMap savedView;
    QStringList startNotices;
    bool saveFailed = false;
};

#endif // ZORVI_H
