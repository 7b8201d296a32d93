#ifndef ZORVI_H
#define ZORVI_H

#include <QApplication>
#include <QDir>
#include <QList>
#include <QQuickView>
#include <QSet>
#include <QString>
#include <QStringList>

class Geocaches;
class GeoPositionForwards;
class GeoPositions;
class Landmarks;
class Layer;
class LayerAreaModel;
class Map;
class MapAreaModel;
class MapMaker;
class MapManager;
class MapTileDatabaseManager;
class MapTileDownloader;
class MapTileManager;
class QNetworkAccessManager;
class QQuickImageProvider;
class QSettings;
class QThread;
class RouteManager;
class ScreenSaver;
class SelectionPoint;
class TrackManager;
class WMSClient;
class WMSManager;

// The application: builds every object at start-up, publishes them to the QML user interface,
// offers the interface its small services and saves the settings and registries at quit.
// Objects built by setup() have no parent: onQuit() deletes them with what the registries hold,
// except the image providers, which the view's engine owns.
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
    // Refuses a name already taken: the engine would delete the provider registered under it.
    void addImageProviderToRootContext(QQuickImageProvider *, QString name);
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
    };

    void prepareView();
    void enterSettingsFolder();
    QString settingsPath(const QString &fileName) const;
    // A tile database named by a path or a file URL; a relative one lies in the settings folder.
    QString databasePath(const QString &name) const;
    Settings readSettings(QSettings &file);
    void applyProxySettings(QSettings &file, int type);
    void writeSettings(QSettings &file);
    void startDatabase(const QString &fileName);
    QString startupCheck();
    QString migrationCheck();
    QString regularCheck();
    void showError(const QString &message);
    bool loadPage(const QString &url);
    void buildObjects(const Settings &settings);
    void publishObjects();
    void restoreSwitches(const Settings &settings);
    void loadUserInterface(int theme);
    void stopDatabaseThread();
    // What the registries hold but never delete: maps, servers and their layers.
    struct RegistryContents
    {
        QList<Map *> maps;
        QSet<Layer *> layers;
        QList<WMSClient *> clients;
    };
    RegistryContents registryContents() const;
    static void deleteContents(const RegistryContents &contents);

    QQuickView view;
    QNetworkAccessManager *networkManager = nullptr;
    QDir settingsDir;
    LayerAreaModel *layerModel = nullptr;
    LayerAreaModel *layerModel2 = nullptr;
    MapManager *mapManager = nullptr;
    MapTileDatabaseManager *databaseManager = nullptr;
    MapTileManager *tileManager = nullptr;
    MapAreaModel *mapAreaModel = nullptr;
    MapMaker *mapMaker = nullptr;
    Landmarks *landmarks = nullptr;
    Geocaches *geocaches = nullptr;
    RouteManager *routeManager = nullptr;
    MapTileDownloader *downloader = nullptr;
    GeoPositions *geoPositions = nullptr;
    SelectionPoint *selectionPoint = nullptr;
    TrackManager *trackManager = nullptr;
    GeoPositionForwards *geoPosForwards = nullptr;
    WMSManager *wmsManager = nullptr;
    QString documentsFolder;
    QThread *databaseThread = nullptr;
    ScreenSaver *screenSaver = nullptr;
    bool fullscreen = false;
    QString geocacheDatabase;
    int maxTileWidthToShowLandmarks = -1;
    bool settingsMalformed = false;
};

#endif // ZORVI_H
