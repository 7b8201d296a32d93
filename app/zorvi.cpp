#include "app/zorvi.h"

#include "app/mapareamodel.h"
#include "app/quitsignals.h"
#include "app/screensaver.h"
#include "app/zorviobjects.h"
#include "export/mapmaker.h"
#include "export/maptiledownloader.h"
#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "geo/layer.h"
#include "geo/maptile.h"
#include "poi/geocache.h"
#include "poi/geocaches.h"
#include "poi/landmarks.h"
#include "poi/selectionpoint.h"
#include "positioning/geopositionforwards.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/maptileservices.h"
#include "tiles/settingsfile.h"
#include "tiles/wmsmanager.h"
#include "tracks/trackmanager.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace {

const QString WmsSettingsFile = QStringLiteral("wms_settings.ini");
const QString DefaultDatabaseFile = QStringLiteral("wms.db");
const QString Version = QStringLiteral("4.0.0");
const int DefaultRows = 5;
const int DefaultCols = 7;

// A port that QNetworkProxy can carry: it takes an unsigned 16-bit number and would wrap.
bool isPort(int port)
{
    return port >= 0 && port <= 65535;
}

// A stored proxy type that builds a proxy; 0 and 2 build none, and a number outside the enum
// would reach the network code as a type it does not know.
bool buildsProxy(int type)
{
    return type == QNetworkProxy::Socks5Proxy || type == QNetworkProxy::HttpProxy
        || type == QNetworkProxy::HttpCachingProxy || type == QNetworkProxy::FtpCachingProxy;
}

// Whether the tile database holds a tile of the grid on screen: offline, nothing else can
// fill it. A synchronous lookup on the GUI thread's read connection, done once at start-up.
bool gridHasStoredTile(const MapAreaModel *model, const MapTileManager *tileManager)
{
    const QList<MapTile> tiles = MapTile::tilesForView(model->getCurrentLayer(), model->center(),
                                                       model->rowsCount(), model->colsCount());
    return std::any_of(tiles.cbegin(), tiles.cend(), [tileManager](const MapTile &tile) {
        return tileManager->tileInDatabase(tile);
    });
}

} // namespace

Zorvi::Zorvi(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

Zorvi::~Zorvi() = default;

void Zorvi::setup()
{
    screenSaver = std::make_unique<ScreenSaver>();
    screenSaver->setScreenSaverInhibited(false);
    connect(this, &QCoreApplication::aboutToQuit, this, &Zorvi::onQuit);
    quitSignals = std::make_unique<QuitSignals>();
    connect(quitSignals.get(), &QuitSignals::quitRequested, this, &QCoreApplication::quit);
    connect(this, &QGuiApplication::applicationStateChanged, this,
            &Zorvi::onApplicationStateChanged);
    prepareView();
    enterSettingsFolder();

    QSettings file(settingsPath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const Settings settings = readSettings(file);

    qRegisterMetaType<BoundingBox>("BoundingBox");
    qRegisterMetaType<QList<Layer *>>("QList<Layer*>");
    qRegisterMetaType<QList<MapTile *>>("QList<MapTile*>");
    qRegisterMetaType<GeoCoordinate>("GeoCoordinate");
    qRegisterMetaType<QList<Geocache>>("QList<Geocache>");

    objects = std::make_unique<ZorviObjects>(settingsDir, settings.tileDatabase);
    if (settings.proxy)
        networkManager()->setProxy(*settings.proxy);

    const QString message = startupCheck();
    if (!message.isEmpty()) {
        showError(message);
        return;
    }
    maxTileWidthToShowLandmarks = settings.maxTileWidthToShowLandmarks;
    ZorviObjects::Setup setup;
    setup.rows = settings.rows;
    setup.cols = settings.cols;
    setup.maxTilesInMem = settings.maxTilesInMem;
    setup.maxTileWidthToShowLandmarks = settings.maxTileWidthToShowLandmarks;
    setup.geocacheDatabase = geocacheDatabase;
    setup.routing = settings.routing;
    objects->build(setup);
    connect(objects->trackManager(), &TrackManager::newTrackModel, this,
            &Zorvi::addModelToRootContext);
    connect(objects->trackManager(), &TrackManager::newTrackImageProvider, this,
            &Zorvi::addImageProviderToRootContext);
    // The shell shows this list's file notices through the application's.
    connect(objects->geoPosForwards(), &GeoPositionForwards::settingsFileError, this,
            &Zorvi::settingsFileFailed);
    publishObjects();
    objects->mapAreaModel()->applyMap(settings.latitude, settings.longitude, settings.baseMap,
                                      settings.layer, settings.scale);
    installEventFilter(this);
    objects->selectionPoint()->setTargetAlertDistance(settings.targetAlertDistance);
    objects->selectionPoint()->setTargetAlert(settings.targetAlert);
    restoreSwitches(settings);
    loadUserInterface(settings.theme);
    view.setVisible(true);
    announceStart();
}

bool Zorvi::isBuilt() const
{
    return objects && objects->isBuilt();
}

QNetworkAccessManager *Zorvi::networkManager() const
{
    return objects ? objects->network() : nullptr;
}

void Zorvi::showView()
{
    view.setVisible(true);
}

void Zorvi::prepareView()
{
    view.setTitle(QStringLiteral("Zorvi"));
    view.setIcon(QIcon(QStringLiteral(":images/icon.png")));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setMaximumSize(QSize(1024, 768));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A view without a size would take the page's, the whole screen, and on a display without
    // a window manager nothing else holds it to the limit.
    view.resize(screen.size().boundedTo(view.maximumSize()));
    view.rootContext()->setContextProperty(QStringLiteral("screenWidth"), screen.width());
    view.rootContext()->setContextProperty(QStringLiteral("screenHeight"), screen.height());
}

void Zorvi::enterSettingsFolder()
{
    settingsDir = QDir::home();
    geocacheDatabase = settingsDir.absoluteFilePath(QStringLiteral(".agtl/caches.db"));
    settingsDir.cd(QStringLiteral("MyDocs"));
    documentsFolder = settingsDir.absolutePath();
    const QString folder = QStringLiteral(".zorvi");
    if (!settingsDir.exists(folder))
        settingsDir.mkdir(folder);
    settingsDir.cd(folder);
}

QString Zorvi::settingsPath(const QString &fileName) const
{
    return settingsDir.absoluteFilePath(fileName);
}

Zorvi::Settings Zorvi::readSettings(QSettings &file)
{
    Settings s;
    s.tileDatabase = settingsPath(DefaultDatabaseFile);
    // Qt keeps a parsed file for the process, so a second QSettings at quit would not see the
    // error again: the verdict is kept to leave a malformed file alone.
    const SettingsFile::Status status = SettingsFile(file.fileName()).status();
    settingsMalformed = status == SettingsFile::Broken || status == SettingsFile::Unreadable;
    if (settingsMalformed) {
        s.theme = 0;
        startNotices << QStringLiteral("%1 is not a valid settings file. Zorvi starts on its "
                                       "default settings and leaves the file as it is, so it "
                                       "keeps nothing of this run: repair or delete it.")
                            .arg(file.fileName());
    } else {
        for (const QString &key :
             { QStringLiteral("latitude"), QStringLiteral("longitude"), QStringLiteral("baseMap"),
               QStringLiteral("layer"), QStringLiteral("scale") }) {
            if (file.contains(key))
                savedView.insert(key, file.value(key));
        }
        s.latitude = file.value(QStringLiteral("latitude"), 0.0).toDouble();
        s.longitude = file.value(QStringLiteral("longitude"), 0.0).toDouble();
        s.scale = file.value(QStringLiteral("scale"), 0.0).toDouble();
        s.useWms = file.value(QStringLiteral("useWms"), false).toBool();
        s.layer = file.value(QStringLiteral("layer"), QString()).toString();
        s.rows = file.value(QStringLiteral("rows"), 0).toInt();
        s.cols = file.value(QStringLiteral("cols"), 0).toInt();
        s.showLandmarks = file.value(QStringLiteral("showLandmarks"), false).toBool();
        s.showGeocaches = file.value(QStringLiteral("showGeocaches"), false).toBool();
        s.maxTileWidthToShowLandmarks
            = file.value(QStringLiteral("maxTileWidthToShowLandmarks"), -1).toInt();
        s.onlyUnfoundGeocaches = file.value(QStringLiteral("onlyUnfoundGeocaches"), false).toBool();
        s.baseMap = file.value(QStringLiteral("baseMap"), QString()).toString();
        s.maxTilesInMem = file.value(QStringLiteral("maxTilesInMem"), 0).toInt();
        const QString database = file.value(QStringLiteral("tileDatabase")).toString();
        if (!database.trimmed().isEmpty())
            s.tileDatabase = databasePath(database);
        s.theme = file.value(QStringLiteral("theme"), 1).toInt();
        s.targetAlert = file.value(QStringLiteral("targetAlert"), false).toBool();
        s.targetAlertDistance = file.value(QStringLiteral("targetAlertDistance"), 300).toInt();
        s.proxy = readProxy(file);
        s.routing = readRouting(file);
    }
    if (s.rows == 0 || s.cols == 0) {
        s.rows = DefaultRows;
        s.cols = DefaultCols;
    }
    return s;
}

std::optional<QNetworkProxy> Zorvi::readProxy(QSettings &file)
{
    file.beginGroup(QStringLiteral("proxy"));
    const int type = file.value(QStringLiteral("proxyType"), 2).toInt();
    const QString host = file.value(QStringLiteral("proxyHost"), QString()).toString();
    const int port = file.value(QStringLiteral("proxyPort"), 0).toInt();
    const QString user = file.value(QStringLiteral("proxyUser"), QString()).toString();
    const QString password = file.value(QStringLiteral("proxyPassword"), QString()).toString();
    file.endGroup();
    if (!buildsProxy(type) || !isPort(port))
        return std::nullopt;
    return QNetworkProxy(static_cast<QNetworkProxy::ProxyType>(type), host,
                         static_cast<quint16>(port), user, password);
}

// Every key of the group as written; the routing service tells its own keys from the
// provider's parameters. The osm provider names the program to the servers it asks.
QVariantMap Zorvi::readRouting(QSettings &file)
{
    QVariantMap routing { { QStringLiteral("osm.useragent"),
                            QStringLiteral("Zorvi/%1").arg(Version) } };
    file.beginGroup(QStringLiteral("routing"));
    const QStringList keys = file.childKeys();
    for (const QString &key : keys)
        routing.insert(key, file.value(key));
    file.endGroup();
    return routing;
}

QString Zorvi::startupCheck()
{
    MapTileDatabaseManager *databaseManager = objects->databaseManager();
    const bool migrate = settingsDir.exists(QStringLiteral("wms_settings.ini-old"))
        && settingsDir.exists(QStringLiteral("wms.db-old"))
        && !settingsDir.exists(QStringLiteral("wms.db-new"));
    if (migrate)
        return migrationCheck();
    // An empty file is what an interrupted first start leaves: it gets the tables like a new one.
    const QFileInfo database(databaseManager->fileName());
    if (database.exists() && database.size() > 0
        && (!databaseManager->open() || databaseManager->checkWmsTable() != 0)) {
        return QStringLiteral("Database error. Delete \n") + databaseManager->fileName()
            + QStringLiteral("\nand restart Zorvi.");
    }
    return regularCheck();
}

QString Zorvi::migrationCheck()
{
    WMSManager *wmsManager = objects->wmsManager();
    QString oldSettings = settingsPath(QStringLiteral("wms_settings.ini-old"));
    if (!wmsManager->isOldSettingsFormat(oldSettings))
        return QStringLiteral("Wrong WMS settings format.");
    if (wmsManager->convertOldSettings(oldSettings, false) != 1)
        return QStringLiteral("Error opening settings file.");
    const int copied = objects->databaseManager()->copyTiles(
        settingsPath(QStringLiteral("wms.db-old")), settingsPath(QStringLiteral("wms.db-new")),
        wmsManager->clients(), wmsManager->oldLayers());
    if (copied == -1)
        return QStringLiteral("Database update failed.");
    return QStringLiteral("Database update ready.\n%1 tiles copied.").arg(copied);
}

QString Zorvi::regularCheck()
{
    WMSManager *wmsManager = objects->wmsManager();
    MapTileDatabaseManager *databaseManager = objects->databaseManager();
    QString ownSettings;
    if (wmsManager->isOldSettingsFormat(ownSettings)) {
        QString message;
        if (wmsManager->convertOldSettings(ownSettings, true) != 1) {
            message = settingsFileError(ownSettings,
                                        QStringLiteral("holds old WMS settings that could not be "
                                                       "converted: repair it and restart Zorvi."));
        }
        if (!databaseManager->init())
            message = QStringLiteral("Database error.\n") + databaseManager->lastError();
        return message;
    }
    // Without the settings file the start ends here; checking first leaves no new database.
    const QString wmsFile = wmsManager->settingsFile();
    if (!QFileInfo::exists(wmsFile)) {
        return settingsFileError(wmsFile,
                                 QStringLiteral("is missing: put your WMS servers in it (the "
                                                "README shows how) and restart Zorvi."));
    }
    if (!databaseManager->init())
        return QStringLiteral("Database error.\n") + databaseManager->lastError();
    const int loaded = wmsManager->loadSettings();
    if (loaded == -1) {
        return settingsFileError(
            wmsFile, QStringLiteral("cannot be read: make it readable and restart Zorvi."));
    }
    // A file that does not parse: the start goes on without servers, and says so.
    if (loaded == 0)
        startNotices << wmsManager->brokenFileNotice();
    return QString();
}

QString Zorvi::settingsFileError(const QString &path, const QString &whatToDo)
{
    return QStringLiteral("Settings file error.\n") + path + QLatin1Char('\n') + whatToDo;
}

void Zorvi::showError(const QString &message)
{
    const bool loaded = loadPage(QStringLiteral("qrc:///qml/WmsSettingsFileError.qml"));
    view.setVisible(true);
    if (loaded)
        view.rootObject()->setProperty("errorString", message);
}

bool Zorvi::loadPage(const QString &url)
{
    view.setSource(QUrl(url));
    if (view.status() == QQuickView::Ready && view.rootObject())
        return true;
    // A page that does not load leaves an empty window; the reasons go to the console.
    for (const QQmlError &error : view.errors())
        qWarning("%s", qPrintable(error.toString()));
    return false;
}

void Zorvi::publishObjects()
{
    QQmlContext *context = view.rootContext();
    context->setContextProperty(QStringLiteral("app"), this);
    context->setContextProperty(QStringLiteral("version"), Version);
    objects->publish(view.engine());
}

void Zorvi::restoreSwitches(const Settings &settings)
{
    if (settings.useWms)
        objects->tileManager()->enableWMS();
    if (settings.showLandmarks)
        objects->landmarks()->enable();
    Geocaches *geocaches = objects->geocaches();
    if (geocaches->databaseExists() && settings.showGeocaches) {
        geocaches->enable();
        if (settings.onlyUnfoundGeocaches)
            geocaches->switchShowOnlyUnfound();
    }
}

void Zorvi::loadUserInterface(int theme)
{
    if (!loadPage(QStringLiteral("qrc:///qml/Base.qml")))
        return;
    QQuickItem *root = view.rootObject();
    if (theme == 0 || theme == 1)
        root->setProperty("selectedTheme", theme);
    root->setProperty("homeFolder", QUrl::fromLocalFile(QDir::homePath()).toString());
}

QString Zorvi::emptyMapHint() const
{
    const MapAreaModel *model = objects->mapAreaModel();
    if (!model->getCurrentLayer()) {
        if (objects->wmsManager()->clients().isEmpty())
            return QStringLiteral("No map to show. Add a WMS server and create a map in Settings.");
        if (objects->mapManager()->baseMapNames().isEmpty())
            return QStringLiteral("No map to show. Create a map in Settings.");
        return QStringLiteral("No map chosen. Choose a base map in Settings.");
    }
    const MapTileManager *tileManager = objects->tileManager();
    if (tileManager->wmsInUse() || gridHasStoredTile(model, tileManager))
        return QString();
    return QStringLiteral("No stored tiles of this map here. Switch WMS on in the menu to "
                          "download them.");
}

// Broken files and what the user has to do for an empty map come as one notice, so neither
// hides the other.
void Zorvi::announceStart()
{
    startNotices << objects->mapManager()->notices();
    QString hint = emptyMapHint();
    if (!startNotices.isEmpty()) {
        if (!hint.isEmpty())
            startNotices << std::exchange(hint, QString());
        emit settingsFileFailed(startNotices.join(QStringLiteral("\n\n")));
    }
    emit startFinished(hint);
}

void Zorvi::onQuit()
{
    if (!objects)
        return;
    // The error page saves nothing.
    if (objects->isBuilt()) {
        {
            QSettings file(settingsPath(QStringLiteral("settings.ini")), QSettings::IniFormat);
            if (!settingsMalformed && file.status() == QSettings::NoError)
                writeSettings(file);
        }
        // The pages refer to the objects about to go.
        view.setSource(QUrl());
        // Downloads under way come back to the broker as failed, and it deletes their tiles.
        objects->tileManager()->disableWMS();
        objects->tileManager()->abortRequests();
        objects->save();
    }
    objects.reset();
}

void Zorvi::writeSettings(QSettings &file)
{
    // A running export or download has switched the online flag on for itself; ending the jobs
    // gives the user's own choice back.
    MapMaker *mapMaker = objects->mapMaker();
    MapTileDownloader *downloader = objects->downloader();
    if (mapMaker->isInProgress())
        mapMaker->abort();
    if (downloader->isInProgress())
        downloader->abort();
    const MapAreaModel *mapAreaModel = objects->mapAreaModel();
    const MapTileManager *tileManager = objects->tileManager();
    const QQuickItem *root = view.rootObject();
    const GeoCoordinate center = mapAreaModel->center();
    const int rows = mapAreaModel->rowsCount();
    const int cols = mapAreaModel->colsCount();
    file.setValue(QStringLiteral("latitude"), center.latitude());
    file.setValue(QStringLiteral("longitude"), center.longitude());
    file.setValue(QStringLiteral("useWms"), tileManager->wmsInUse());
    file.setValue(QStringLiteral("maxTilesInMem"), tileManager->maxTilesInMem());
    file.setValue(QStringLiteral("layer"), mapAreaModel->layerName());
    file.setValue(QStringLiteral("scale"), mapAreaModel->scaleString());
    file.setValue(QStringLiteral("maxTileWidthToShowLandmarks"), maxTileWidthToShowLandmarks);
    file.setValue(QStringLiteral("rows"), qMin(rows, cols));
    file.setValue(QStringLiteral("cols"), qMax(rows, cols));
    file.setValue(QStringLiteral("showLandmarks"), objects->landmarks()->isEnabled());
    file.setValue(QStringLiteral("baseMap"), mapAreaModel->mapName());
    file.setValue(QStringLiteral("showGeocaches"), objects->geocaches()->isEnabled());
    file.setValue(QStringLiteral("onlyUnfoundGeocaches"), objects->geocaches()->showOnlyUnfound());
    file.setValue(QStringLiteral("portrait"),
                  !(root && root->property("landscapeWindow").toBool()));
    file.setValue(QStringLiteral("theme"), root ? root->property("selectedTheme").toInt() : 0);
    file.setValue(QStringLiteral("tileDatabase"), objects->databaseManager()->fileName());
    SelectionPoint *selectionPoint = objects->selectionPoint();
    file.setValue(QStringLiteral("targetAlert"), selectionPoint->targetAlert());
    file.setValue(QStringLiteral("targetAlertDistance"), selectionPoint->targetAlertDistance());
    // A saved map that could not be shown (its file broken, its server missing) stays chosen.
    if (mapAreaModel->mapName().isEmpty()) {
        for (auto saved = savedView.cbegin(); saved != savedView.cend(); ++saved)
            file.setValue(saved.key(), saved.value());
    }
    const QNetworkProxy proxy = networkManager()->proxy();
    file.beginGroup(QStringLiteral("proxy"));
    file.setValue(QStringLiteral("proxyType"), static_cast<int>(proxy.type()));
    if (proxy.type() != QNetworkProxy::NoProxy) {
        file.setValue(QStringLiteral("proxyHost"), proxy.hostName());
        file.setValue(QStringLiteral("proxyPort"), static_cast<int>(proxy.port()));
        file.setValue(QStringLiteral("proxyUser"), proxy.user());
        file.setValue(QStringLiteral("proxyPassword"), proxy.password());
    }
    file.endGroup();
    file.sync();
}

void Zorvi::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (!isBuilt())
        return;
    if (state == Qt::ApplicationActive)
        objects->trackManager()->unpauseTracks();
    else
        objects->trackManager()->pauseTracks();
}

void Zorvi::addModelToRootContext(QObject *model, QString name)
{
    // QML can reach only identifiers, and Qt's context crashes when an object published under
    // any other name (a track's bare number, say) is deleted.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    if (!identifier.match(name).hasMatch())
        return;
    view.rootContext()->setContextProperty(name, model);
}

void Zorvi::addImageProviderToRootContext(QQuickImageProvider *provider, QString name)
{
    if (!provider)
        return;
    QQmlEngine *engine = view.engine();
    QQmlImageProviderBase *registered = engine->imageProvider(name);
    if (!registered) {
        engine->addImageProvider(name, provider);
        return;
    }
    // The provider was handed over to be owned; one the engine refuses would leak.
    if (registered != provider)
        delete provider;
}

void Zorvi::fullscreenOn()
{
    if (fullscreen)
        return;
    view.showFullScreen();
    fullscreen = true;
}

void Zorvi::fullscreenOff()
{
    if (!fullscreen)
        return;
    view.showNormal();
    fullscreen = false;
}

int Zorvi::isFullscreen()
{
    return fullscreen ? 1 : 0;
}

void Zorvi::autoOrientation()
{
    view.reportContentOrientationChange(Qt::PrimaryOrientation);
}

void Zorvi::lockLandscape()
{
    view.reportContentOrientationChange(Qt::LandscapeOrientation);
    if (isBuilt())
        objects->mapAreaModel()->portraitMode(false);
}

void Zorvi::lockPortrait()
{
    view.reportContentOrientationChange(Qt::PortraitOrientation);
    if (isBuilt())
        objects->mapAreaModel()->portraitMode(true);
}

bool Zorvi::screensaverEnabled()
{
    return !screenSaver->screenSaverInhibited();
}

void Zorvi::disableScreensaver()
{
    screenSaver->setScreenSaverInhibited(true);
}

void Zorvi::enableScreensaver()
{
    screenSaver->setScreenSaverInhibited(false);
}

QString Zorvi::databaseUrl()
{
    if (!objects)
        return documentsFolder;
    const QString name = objects->databaseManager()->fileName();
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    return QUrl::fromLocalFile(slash < 0 ? name : name.left(slash)).toString();
}

QString Zorvi::databaseFilename()
{
    if (!objects)
        return QStringLiteral("Database not set.");
    return objects->databaseManager()->fileName();
}

bool Zorvi::changeDatabase(QString filename)
{
    if (!objects || filename.trimmed().isEmpty())
        return false;
    QString path = databasePath(filename);
    return objects->databaseManager()->changeDatabase(path);
}

QString Zorvi::databasePath(const QString &name) const
{
    const QUrl url(name);
    return settingsDir.absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : name);
}

QString Zorvi::dialogFolder(const QString &path) const
{
    if (path.isEmpty())
        return documentsFolder;
    const QUrl url(path);
    return QDir(documentsFolder).absoluteFilePath(url.isLocalFile() ? url.toLocalFile() : path);
}

QString Zorvi::getOpenFileName(QString title, QString filter, QString path)
{
    return QFileDialog::getOpenFileName(nullptr, title, dialogFolder(path), filter);
}

QString Zorvi::getOpenFileName(QString title, QString filter)
{
    return getOpenFileName(title, filter, QString());
}

QString Zorvi::getSaveFileName(QString title, QString filter, QString path,
                               bool dontConfirmOverwrite)
{
    const QFileDialog::Options options
        = dontConfirmOverwrite ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options();
    return QFileDialog::getSaveFileName(nullptr, title, dialogFolder(path), filter, nullptr,
                                        options);
}

QString Zorvi::getSaveFileName(QString title, QString filter, QString path)
{
    return getSaveFileName(title, filter, path, false);
}

QString Zorvi::getSaveFileName(QString title, QString filter)
{
    return getSaveFileName(title, filter, QString(), false);
}

QString Zorvi::proxyType()
{
    if (networkManager()) {
        switch (networkManager()->proxy().type()) {
        case QNetworkProxy::Socks5Proxy:
            return QStringLiteral("Socks5");
        case QNetworkProxy::HttpProxy:
            return QStringLiteral("Http");
        default:
            break;
        }
    }
    return QStringLiteral("No proxy");
}

QString Zorvi::proxyHost()
{
    return networkManager() ? networkManager()->proxy().hostName() : QString();
}

QString Zorvi::proxyUser()
{
    return networkManager() ? networkManager()->proxy().user() : QString();
}

QString Zorvi::proxyPassword()
{
    return networkManager() ? networkManager()->proxy().password() : QString();
}

int Zorvi::proxyPort()
{
    return networkManager() ? networkManager()->proxy().port() : 0;
}

bool Zorvi::setProxy(QString type, QString host, int port, QString user, QString password)
{
    if (!networkManager() || !isPort(port))
        return false;
    QNetworkProxy proxy;
    if (type == QLatin1String("Http") || type == QLatin1String("Socks5")) {
        proxy.setType(type == QLatin1String("Http") ? QNetworkProxy::HttpProxy
                                                    : QNetworkProxy::Socks5Proxy);
        proxy.setHostName(host);
        proxy.setPort(static_cast<quint16>(port));
        if (!user.isEmpty())
            proxy.setUser(user);
        if (!password.isEmpty())
            proxy.setPassword(password);
    }
    networkManager()->setProxy(proxy);
    return true;
}

bool Zorvi::setProxy(QString type, QString host, int port, QString user)
{
    return setProxy(type, host, port, user, QString());
}

bool Zorvi::setProxy(QString type, QString host, int port)
{
    return setProxy(type, host, port, QString(), QString());
}

QStringList Zorvi::proxyTypes()
{
    return { QStringLiteral("No proxy"), QStringLiteral("Socks5"), QStringLiteral("Http") };
}

bool Zorvi::eventFilter(QObject *obj, QEvent *event)
{
    if (isBuilt() && event->type() == QEvent::ApplicationActivate) {
        objects->trackManager()->unpauseTracks();
        return true;
    }
    if (isBuilt() && event->type() == QEvent::ApplicationDeactivate) {
        objects->trackManager()->pauseTracks();
        return true;
    }
    return QApplication::eventFilter(obj, event);
}
