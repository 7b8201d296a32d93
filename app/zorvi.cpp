#include "app/zorvi.h"

#include "app/appservices.h"
#include "app/mapareamodel.h"
#include "app/proxysettings.h"
#include "app/quitsignals.h"
#include "app/startsettings.h"
#include "app/startupcheck.h"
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

#include <QLockFile>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const QString Version = QStringLiteral("4.0.0");
const QString SettingsFileName = QStringLiteral("settings.ini");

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

// The routing group as written, over the default that names the program to the servers the
// osm provider asks.
QVariantMap routingWithUserAgent(const QVariantMap &routing)
{
    QVariantMap withAgent { { QStringLiteral("osm.useragent"),
                              QStringLiteral("Zorvi/%1").arg(Version) } };
    for (auto key = routing.cbegin(); key != routing.cend(); ++key)
        withAgent.insert(key.key(), key.value());
    return withAgent;
}

QString malformedSettingsNotice(const QString &path)
{
    return QStringLiteral("%1 is not a valid settings file. Zorvi starts on its default settings "
                          "and leaves the file as it is, so it keeps nothing of this run: repair "
                          "or delete it.")
        .arg(path);
}

QString unwritableFolderNotice(const QString &path, const QString &reason)
{
    return QStringLiteral("The settings folder %1 cannot be written (%2): changes made now will "
                          "not be kept.")
        .arg(path, reason);
}

} // namespace

Zorvi::Zorvi(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

Zorvi::~Zorvi() = default;

bool Zorvi::setup()
{
    connect(this, &QCoreApplication::aboutToQuit, this, &Zorvi::onQuit);
    quitSignals = std::make_unique<QuitSignals>();
    connect(quitSignals.get(), &QuitSignals::quitRequested, this, &QCoreApplication::quit);
    connect(this, &QGuiApplication::applicationStateChanged, this,
            &Zorvi::onApplicationStateChanged);
    prepareView();
    folder = SettingsFolder::enterHome();
    // Each program writes its lists whole at quit: a second one would erase what the first adds.
    QString refusal;
    folderLock = folder.lock(&refusal);
    if (!folderLock) {
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        return false;
    }
    // A lock taken has just been written; without one, the folder may not take any file.
    if (!folderLock->isLocked()) {
        const QString reason = folder.unwritableReason();
        folderWritable = reason.isEmpty();
        if (!folderWritable)
            startNotices << unwritableFolderNotice(folder.dir().absolutePath(), reason);
    }
    const StartSettings settings = readSettings();

    qRegisterMetaType<BoundingBox>("BoundingBox");
    qRegisterMetaType<QList<Layer *>>("QList<Layer*>");
    qRegisterMetaType<GeoCoordinate>("GeoCoordinate");
    qRegisterMetaType<QList<Geocache>>("QList<Geocache>");

    objects = std::make_unique<ZorviObjects>(folder.dir(), settings.tileDatabase);
    if (settings.proxy)
        networkManager()->setProxy(*settings.proxy);

    StartupCheck check(*objects, folder);
    const QString message = check.run();
    startNotices << check.notices();
    if (!message.isEmpty()) {
        showError(message);
        return true;
    }
    build(settings);
    publishObjects();
    objects->mapAreaModel()->applyMap(settings.latitude, settings.longitude, settings.baseMap,
                                      settings.layer, settings.scale);
    objects->selectionPoint()->setTargetAlertDistance(settings.targetAlertDistance);
    objects->selectionPoint()->setTargetAlert(settings.targetAlert);
    restoreSwitches(settings);
    loadUserInterface(settings.theme);
    view.setVisible(true);
    noteStartSettings();
    announceStart();
    return true;
}

// The quit names "settings.ini" only when it would hold a change made in this run.
void Zorvi::noteStartSettings()
{
    SettingsFile::render([this](QSettings &file) { writeSettings(file); }, &startSettings);
}

StartSettings Zorvi::readSettings()
{
    QSettings file(folder.filePath(SettingsFileName), QSettings::IniFormat);
    StartSettings settings = StartSettings::read(file, folder);
    settingsMalformed = settings.malformed;
    if (settingsMalformed)
        startNotices << malformedSettingsNotice(file.fileName());
    savedView = settings.savedView;
    maxTileWidthToShowLandmarks = settings.maxTileWidthToShowLandmarks;
    return settings;
}

void Zorvi::build(const StartSettings &settings)
{
    ZorviObjects::Setup setup;
    setup.rows = settings.rows;
    setup.cols = settings.cols;
    setup.maxTilesInMem = settings.maxTilesInMem;
    setup.maxTileWidthToShowLandmarks = settings.maxTileWidthToShowLandmarks;
    setup.geocacheDatabase = QDir::home().absoluteFilePath(QStringLiteral(".agtl/caches.db"));
    setup.routing = routingWithUserAgent(settings.routing);
    objects->build(setup);
    // The shell shows this list's file notices through the application's.
    connect(objects->geoPosForwards(), &GeoPositionForwards::settingsFileError, this,
            &Zorvi::settingsFileFailed);
}

bool Zorvi::isBuilt() const
{
    return objects && objects->isBuilt();
}

QNetworkAccessManager *Zorvi::networkManager() const
{
    return objects->network();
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
    services = std::make_unique<AppServices>(&view, objects.get(), folder);
    connect(this, &Zorvi::settingsFileFailed, services.get(), &AppServices::settingsFileFailed);
    connect(this, &Zorvi::startFinished, services.get(), &AppServices::startFinished);
    QQmlContext *context = view.rootContext();
    context->setContextProperty(QStringLiteral("app"), services.get());
    context->setContextProperty(QStringLiteral("version"), Version);
    objects->publish(view.engine());
}

void Zorvi::restoreSwitches(const StartSettings &settings)
{
    if (settings.useWms)
        objects->tileManager()->enableWMS();
    if (settings.showLandmarks)
        objects->landmarks()->enable();
    Geocaches *geocaches = objects->geocaches();
    if (geocaches->databaseExists() && settings.showGeocaches) {
        enableGeocaches(geocaches);
        if (settings.onlyUnfoundGeocaches)
            geocaches->switchShowOnlyUnfound();
    }
}

// No page is there yet to hear why the database cannot be read: it comes with the start's
// notices.
void Zorvi::enableGeocaches(Geocaches *geocaches)
{
    QString failure;
    const QMetaObject::Connection hearing
        = connect(geocaches, &Geocaches::databaseError, this,
                  [&failure](const QString &error) { failure = error; });
    const bool enabled = geocaches->enable();
    disconnect(hearing);
    if (!enabled)
        startNotices << failure;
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
    if (objects->isBuilt())
        save();
    services.reset();
    objects.reset();
}

// The window is going: a file not saved is said on the console and in the exit code.
void Zorvi::save()
{
    QStringList failures;
    const QString settingsFailure = saveSettings();
    if (!settingsFailure.isEmpty())
        failures << settingsFailure;
    // The pages refer to the objects about to go.
    view.setSource(QUrl());
    // Downloads under way come back to the broker as failed, and it deletes their tiles.
    objects->tileManager()->disableWMS();
    objects->tileManager()->abortRequests();
    failures << objects->save();
    for (const QString &failure : qAsConst(failures))
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
    saveFailed = !failures.isEmpty();
}

// "settings.ini" whole, its keys this build does not write kept; why it was not saved, or
// empty.
QString Zorvi::saveSettings()
{
    const QString path = folder.filePath(SettingsFileName);
    const QSettings old(path, QSettings::IniFormat);
    if (settingsMalformed || old.status() != QSettings::NoError)
        return QString();
    // A quit that changes nothing of the start has nothing to lose: where the folder takes
    // files, the file still gets the keys it lacks, and where it fails, that is not said.
    QByteArray content;
    const bool unchanged
        = SettingsFile::render([this](QSettings &file) { writeSettings(file); }, &content)
        && content == startSettings;
    if (unchanged && !folderWritable)
        return QString();
    const auto write = [this, &old](QSettings &file) {
        const QStringList keys = old.allKeys();
        for (const QString &key : keys)
            file.setValue(key, old.value(key));
        writeSettings(file);
    };
    bool broken = false;
    QString notice;
    SettingsFile(path).save(write, QStringLiteral("your settings"), &broken, &notice);
    return unchanged ? QString() : notice;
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
    ProxySettings::write(file, networkManager()->proxy());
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
