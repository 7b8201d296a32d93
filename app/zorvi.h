#ifndef ZORVI_H
#define ZORVI_H

#include <QApplication>
#include <QDir>
#include <QQuickView>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QNetworkProxy>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QSettings;
class QuitSignals;
class ScreenSaver;
class ZorviObjects;

// The application: reads "settings.ini", has the start-up's objects built and checked,
// publishes them to the QML user interface, offers the interface its small services, and at
// quit writes "settings.ini" and has the objects save their files and go.
class Zorvi : public QApplication
{
    Q_OBJECT

public:
    Zorvi(int &argc, char **argv);
    ~Zorvi() override;

    void setup();
    void showView();

    // The folder a file dialog opens in for a path given by QML: the documents folder for an
    // empty or relative path, else the local path of a plain path or a file URL.
    QString dialogFolder(const QString &path) const;

public slots:
    // Refuses a name that is not a QML identifier.
    void addModelToRootContext(QObject *, QString name);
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
    bool eventFilter(QObject *obj, QEvent *event) override;

signals:
    // Settings files that could not be read at start, and what became of them; once the page
    // is there to show it.
    void settingsFileFailed(QString message);
    // The set-up is done; hint says what the user has to do before the map shows anything,
    // and is empty when it shows something or when settingsFileFailed carried it.
    void startFinished(QString hint);

private slots:
    void onQuit();
    void onApplicationStateChanged(Qt::ApplicationState state);

private:
    // What "settings.ini" gives the start-up.
    struct Settings
    {
        double latitude = 0;
        double longitude = 0;
        double scale = 0;
        bool useWms = false;
        QString layer;
        int rows = 0;
        int cols = 0;
        bool showLandmarks = false;
        bool showGeocaches = false;
        int maxTileWidthToShowLandmarks = -1;
        bool onlyUnfoundGeocaches = false;
        QString baseMap;
        int maxTilesInMem = 0;
        QString tileDatabase;
        int theme = 1;
        bool targetAlert = false;
        int targetAlertDistance = 300;
        std::optional<QNetworkProxy> proxy;
        QVariantMap routing;
    };

    void prepareView();
    void enterSettingsFolder();
    QString settingsPath(const QString &fileName) const;
    // A tile database named by a path or a file URL; a relative one lies in the settings folder.
    QString databasePath(const QString &name) const;
    Settings readSettings(QSettings &file);
    static std::optional<QNetworkProxy> readProxy(QSettings &file);
    static QVariantMap readRouting(QSettings &file);
    void writeSettings(QSettings &file);
    static QString settingsFileError(const QString &path, const QString &whatToDo);
    QString startupCheck();
    QString migrationCheck();
    QString regularCheck();
    void showError(const QString &message);
    bool loadPage(const QString &url);
    void publishObjects();
    void restoreSwitches(const Settings &settings);
    void loadUserInterface(int theme);
    QString emptyMapHint() const;
    void announceStart();
    bool isBuilt() const;
    QNetworkAccessManager *networkManager() const;

    QQuickView view;
    // A kill, a logout or a shut-down quits as closing the window does.
    std::unique_ptr<QuitSignals> quitSignals;
    // Goes before the application: its destructor calls the session bus.
    std::unique_ptr<ScreenSaver> screenSaver;
    // Before the view, whose pages refer to them.
    std::unique_ptr<ZorviObjects> objects;
    QDir settingsDir;
    QString documentsFolder;
    bool fullscreen = false;
    QString geocacheDatabase;
    int maxTileWidthToShowLandmarks = -1;
    bool settingsMalformed = false;
    // The map, layer, centre and scale as the file had them, for a quit without a map shown.
    QVariantMap savedView;
    QStringList startNotices;
};

#endif // ZORVI_H
