// Starts the real application for the start-up tests and the start-up benchmark, does one
// thing a test asks for, and quits through the application's own quit road.
//
//   zorviprobe                         quit as soon as the set-up is done
//   zorviprobe --error                 print the error page's message, then quit
//   zorviprobe --move LAT LON          move the map, then quit
//   zorviprobe --notice                print the notice shown after the set-up, then quit
//   zorviprobe --size                  print the window's and the page's size (WxH WxH), quit
//   zorviprobe --first-tile            quit right after the first tile has arrived
//   zorviprobe --all-tiles             quit once every tile sent to the servers has come back
//   zorviprobe --grab FILE COLOUR      wait until the window shows COLOUR (#rrggbb) in at least
//                                      a tile's worth of pixels, save the grab (unless FILE is
//                                      empty), print "first tile after N ms" (N counted
//                                      from the start of main), quit; exit code 3 when that
//                                      does not happen within 90 s
//   zorviprobe --quit-busy HOW         on the map, wait until tiles are out at a server and
//                                      tiles came from the database; then, in one turn, look
//                                      those up again, check that every server's cookie request
//                                      is still open, and quit (HOW "quit") or close the window
//                                      (HOW "close"); exit code 4 when the program is not busy
//                                      in all three ways
//   zorviprobe --centre                print the latitude and longitude under the middle of the
//                                      map area once the window is shown, then quit
//   zorviprobe --grab-shown FILE       save a grab of the window once it has drawn a frame, quit
//   zorviprobe --quit-on-input         print the error page's message, then quit once a line
//                                      arrives on standard input (or it closes)
//   zorviprobe --state                 print "map: " and the map shown, "servers: " and
//                                      "maps: " with the registries' names, and "notice: " and
//                                      the notice's text, one a line; then quit
//   zorviprobe --add NAME URL LAYER MAP
//                                      add the server NAME at URL with its layer LAYER, make the
//                                      base map MAP of it, print "added" and wait to be killed;
//                                      exit code 5 when that fails
//   zorviprobe --sources               print the position sources, one line each
//                                      ("source NAME|TYPE|COLOUR|OWN|RUNNING"), then quit
//   zorviprobe --add-source NAME URL   add the network source NAME polling URL and a forward
//                                      of it to URL through the lists' slots, print "added"
//                                      and wait to be killed or signalled; exit code 6 when
//                                      that fails
//   zorviprobe --positions [MAP]       print the sources, start each through the list and
//                                      print what they report ("position NAME LAT LON SPEED",
//                                      "message NAME TEXT", "error NAME TEXT") until a line
//                                      arrives on standard input; then make the base map MAP
//                                      of the first server's first layer, if given, and quit
//
// Like the program, it ends at once with exit code 1 when another program holds the settings
// folder.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "geo/maptile.h"
#include "positioning/abstractgeoposition.h"
#include "positioning/geopositionforwards.h"
#include "positioning/geopositions.h"
#include "tiles/mapmanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QColor>
#include <QElapsedTimer>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

const int GrabTimeoutMs = 90000;
const int GrabIntervalMs = 100;
const int TilePixels = 256 * 256;

QQuickView *applicationView()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            return view;
    }
    return nullptr;
}

template<typename T> T *contextObject(QQuickView *view, const char *name)
{
    return qobject_cast<T *>(
        view->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject *>());
}

// What the platform shows of the window; the software scene graph grabs nothing offscreen.
QImage grabOf(QQuickView *view)
{
    return view->screen()
        ->grabWindow(view->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool isNear(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8
        && qAbs(qBlue(a) - qBlue(b)) <= 8;
}

int countPixels(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += isNear(image.pixel(x, y), colour) ? 1 : 0;
    }
    return count;
}

// Started first thing in main.
QElapsedTimer sinceMain;

void grabWhenShown(Zorvi &app, QQuickView *view, const QString &file, QRgb colour)
{
    auto *poll = new QTimer(&app);
    auto *deadline = new QTimer(&app);
    deadline->setSingleShot(true);
    const auto finish = [&app, view, file, poll, deadline](int code) {
        poll->stop();
        deadline->stop();
        QObject::disconnect(view, &QQuickWindow::frameSwapped, &app, nullptr);
        if (!file.isEmpty() && !grabOf(view).save(file))
            std::fprintf(stderr, "zorviprobe: cannot save the grab as %s\n", qPrintable(file));
        app.exit(code);
    };
    const auto check = [view, colour, finish]() {
        if (countPixels(grabOf(view), colour) < TilePixels)
            return;
        std::printf("first tile after %lld ms\n", sinceMain.elapsed());
        finish(0);
    };
    // Every new frame is checked; the timer covers frames drawn before the first check.
    QObject::connect(view, &QQuickWindow::frameSwapped, &app, check, Qt::QueuedConnection);
    QObject::connect(poll, &QTimer::timeout, &app, check);
    QObject::connect(deadline, &QTimer::timeout, &app, [finish]() { finish(3); });
    poll->start(GrabIntervalMs);
    deadline->start(GrabTimeoutMs);
}

// Downloads on the wire: tiles out at a server that has its headers.
bool downloadsInFlight(const MapTileManager *tiles)
{
    const QList<WMSClient *> &clients = tiles->clients();
    return tiles->requestCount() > 0
        && std::any_of(clients.cbegin(), clients.cend(), [](const WMSClient *client) {
               return client->headersPrepared() && client->pendingTiles() > 0;
           });
}

// A client with a cookie URL and no stored cookie asked for one at start-up. A tile it is
// given waits for the headers while that request is open; a failed one fails the tile at once.
// The broker hands the tile over once the call has returned, here before this turn ends.
bool cookieRequestOpen(MapTileManager *tiles, WMSClient *client, const GeoCoordinate &centre)
{
    QList<MapTile> tile = MapTile::tilesForView(client->layers().value(0), centre, 1, 1);
    if (tile.isEmpty())
        return false;
    tiles->fetchTile(tile.first());
    QCoreApplication::sendPostedEvents(tiles, QEvent::MetaCall);
    return !client->headersPrepared() && client->pendingTiles() > 0;
}

// Every cookie request is open, and there is at least one.
bool cookieRequestsOpen(MapTileManager *tiles, const GeoCoordinate &centre)
{
    int open = 0;
    for (WMSClient *client : tiles->clients()) {
        if (client->cookieUrl().isEmpty() || !client->cookieValue().isEmpty())
            continue;
        if (!cookieRequestOpen(tiles, client, centre))
            return false;
        ++open;
    }
    return open > 0;
}

// The shown grid again, with the cache emptied: the tiles that came from the database go back
// to it, the others are out at the server. Returns the number of tiles sent to the database.
int lookUpShownGrid(MapTileManager *tiles, const MapAreaModel *model)
{
    int sent = 0;
    const QMetaObject::Connection counting
        = QObject::connect(tiles, &MapTileManager::tilesFromDbRequested,
                           [&sent](const QList<MapTile> &batch) { sent += batch.size(); });
    tiles->clearCache();
    tiles->requestTiles(MapTile::tilesForView(model->getCurrentLayer(), model->center(),
                                              model->rowsCount(), model->colsCount()));
    QObject::disconnect(counting);
    return sent;
}

// In one turn of the event loop, which the quit or the close of the window ends: the answers
// of the lookups reach the broker only on the quit road.
void quitBusy(Zorvi &app, QQuickView *view, MapTileManager *tiles, const MapAreaModel *model,
              bool closeWindow)
{
    const int lookups = lookUpShownGrid(tiles, model);
    const bool cookies = cookieRequestsOpen(tiles, model->center());
    const bool downloads = downloadsInFlight(tiles);
    if (lookups == 0 || !cookies || !downloads) {
        std::fprintf(stderr, "zorviprobe: not busy: %d lookups, cookie requests %s, downloads %s\n",
                     lookups, cookies ? "open" : "not open", downloads ? "out" : "not out");
        app.exit(4);
        return;
    }
    if (closeWindow)
        view->close();
    else
        app.quit();
}

// Tiles that arrive come from the database, as the servers never answer; the misses of the
// same answer have gone out to them by the time a queued check runs.
void quitWhenBusy(Zorvi &app, QQuickView *view, bool closeWindow)
{
    MapTileManager *tiles = contextObject<MapTileManager>(view, "tileManager");
    const MapAreaModel *model = contextObject<MapAreaModel>(view, "mapAreaModel");
    auto fromDatabase = std::make_shared<bool>(false);
    auto done = std::make_shared<bool>(false);
    const auto check = [&app, view, tiles, model, closeWindow, fromDatabase, done]() {
        if (*done || !*fromDatabase || !downloadsInFlight(tiles))
            return;
        *done = true;
        quitBusy(app, view, tiles, model, closeWindow);
    };
    QObject::connect(tiles, &MapTileManager::tileArrived, &app,
                     [fromDatabase]() { *fromDatabase = true; });
    QObject::connect(tiles, &MapTileManager::tileArrived, &app, check, Qt::QueuedConnection);
    QObject::connect(tiles, &MapTileManager::tilesRequestedFromWms, &app, check,
                     Qt::QueuedConnection);
}

// Once the shown window has had its events.
void printCentre(Zorvi &app, QQuickView *view)
{
    QTimer::singleShot(0, &app, [&app, view]() {
        QObject *mapArea = view->rootObject()->findChild<QObject *>(QStringLiteral("mapArea"));
        QVariant pixel;
        QMetaObject::invokeMethod(mapArea, "centerPixel", Q_RETURN_ARG(QVariant, pixel));
        const QPointF point = pixel.toPointF();
        const QPointF lonLat = contextObject<MapAreaModel>(view, "mapAreaModel")
                                   ->toLatLonCoordinate(int(point.x()), int(point.y()));
        std::printf("%.7f %.7f", lonLat.y(), lonLat.x());
        app.quit();
    });
}

void grabShown(Zorvi &app, QQuickView *view, const QString &file)
{
    QObject::connect(
        view, &QQuickWindow::frameSwapped, &app,
        [&app, view, file]() { app.exit(grabOf(view).save(file) ? 0 : 3); }, Qt::QueuedConnection);
    view->update();
}

void printErrorMessage(QQuickView *view)
{
    const QString message = view->rootObject()->property("errorString").toString();
    std::fputs(qPrintable(message), stdout);
    std::fflush(stdout);
}

QString joined(const QVariantList &names)
{
    QStringList texts;
    for (const QVariant &name : names)
        texts << name.toString();
    return texts.join(QLatin1Char(','));
}

void printState(QQuickView *view)
{
    const QObject *notice = view->rootObject()->findChild<QObject *>(QStringLiteral("notice"));
    const QString text
        = QStringLiteral("map: %1\nservers: %2\nmaps: %3\nnotice: %4\n")
              .arg(contextObject<MapAreaModel>(view, "mapAreaModel")->mapName(),
                   joined(contextObject<WMSManager>(view, "wmsManager")->wmsNames()),
                   joined(contextObject<MapManager>(view, "mapManager")->baseMapNames()),
                   notice ? notice->property("fullText").toString() : QString());
    std::fputs(qPrintable(text), stdout);
}

// As the pages do it: the server from its capabilities, then a map of its layer.
void addServerAndMap(Zorvi &app, QQuickView *view, const QStringList &arguments)
{
    WMSManager *servers = contextObject<WMSManager>(view, "wmsManager");
    MapManager *maps = contextObject<MapManager>(view, "mapManager");
    const QString name = arguments.value(1);
    const QString layer = arguments.value(3);
    const QString map = arguments.value(4);
    QObject::connect(servers, &WMSManager::addWmsError, &app, [&app]() { app.exit(5); });
    QObject::connect(
        servers, &WMSManager::addWmsLayersReady, &app, [&app, servers, maps, name, layer, map]() {
            const QVariantMap chosen { { QStringLiteral("wms"), name },
                                       { QStringLiteral("name"), layer } };
            if (!servers->finishAddWms({ layer }) || !maps->createMap(map, true, { chosen })) {
                app.exit(5);
                return;
            }
            std::puts("added");
            std::fflush(stdout);
        });
    if (servers->initAddWms(name, arguments.value(2), QString()) != 1)
        QTimer::singleShot(0, &app, [&app]() { app.exit(5); });
}

// The test decides when, from what its servers have seen; `last` is done just before.
void quitOnInput(Zorvi &app, const std::function<void()> &last = {})
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [&app, input, last]() {
        input->setEnabled(false);
        if (last)
            last();
        app.quit();
    });
}

// As the map page does it.
void makeMap(QQuickView *view, const QString &name)
{
    WMSManager *servers = contextObject<WMSManager>(view, "wmsManager");
    const QString wms = servers->wmsNames().value(0).toString();
    const QVariantMap layer { { QStringLiteral("wms"), wms },
                              { QStringLiteral("name"), servers->layerNames(wms).value(0) } };
    if (!contextObject<MapManager>(view, "mapManager")->createMap(name, true, { layer }))
        std::fprintf(stderr, "zorviprobe: the map %s was not made\n", qPrintable(name));
}

void printLine(const QString &line)
{
    std::puts(qPrintable(line));
    std::fflush(stdout);
}

void printSources(const GeoPositions *positions)
{
    for (const AbstractGeoPosition *source : positions->getGeoPositions()) {
        printLine(QStringLiteral("source %1|%2|%3|%4|%5")
                      .arg(source->name(), source->typeName(), source->color())
                      .arg(source == positions->getOwnGeoPosition())
                      .arg(source->isRunning()));
    }
}

void startAndReport(QObject *context, GeoPositions *positions)
{
    QObject::connect(positions, &GeoPositions::gotMessage, context,
                     [](const QString &name, const QString &message) {
                         printLine(QStringLiteral("message %1 %2").arg(name, message));
                     });
    QObject::connect(positions, &GeoPositions::error, context,
                     [](const QString &name, const QString &error) {
                         printLine(QStringLiteral("error %1 %2").arg(name, error));
                     });
    const QList<AbstractGeoPosition *> &sources = positions->getGeoPositions();
    for (int i = 0; i < sources.size(); ++i) {
        AbstractGeoPosition *source = sources.at(i);
        QObject::connect(source, &AbstractGeoPosition::positionChanged, context, [source]() {
            printLine(QStringLiteral("position %1 %2 %3 %4")
                          .arg(source->name())
                          .arg(source->coordinate().latitude(), 0, 'f', 6)
                          .arg(source->coordinate().longitude(), 0, 'f', 6)
                          .arg(source->speed(), 0, 'f', 4));
        });
        printLine(QStringLiteral("started %1 %2")
                      .arg(source->name())
                      .arg(positions->enableGeoPosition(i)));
    }
}

// As the pages do it.
void addSourceAndForward(Zorvi &app, QQuickView *view, const QStringList &arguments)
{
    const QString name = arguments.value(1);
    const QString url = arguments.value(2);
    const bool added
        = contextObject<GeoPositions>(view, "geoPositions")
              ->newGeoPosition(name, QStringLiteral("Network"), QStringLiteral("5"), url)
        && contextObject<GeoPositionForwards>(view, "geoPosForwards")
               ->newForward(QStringLiteral("Forward for ") + name, name, QStringLiteral("5"), url);
    if (!added) {
        QTimer::singleShot(0, &app, [&app]() { app.exit(6); });
        return;
    }
    printLine(QStringLiteral("added"));
}

} // namespace

int main(int argc, char *argv[])
{
    sinceMain.start();
    Zorvi app(argc, argv);
    if (!app.setup())
        return 1;
    const QStringList arguments = app.arguments().mid(1);
    QQuickView *view = applicationView();
    if (!view)
        return 2;
    const QString command = arguments.value(0);
    if (command == QLatin1String("--error")) {
        printErrorMessage(view);
    } else if (command == QLatin1String("--quit-on-input")) {
        printErrorMessage(view);
        quitOnInput(app);
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--sources")) {
        printSources(contextObject<GeoPositions>(view, "geoPositions"));
    } else if (command == QLatin1String("--positions")) {
        auto *positions = contextObject<GeoPositions>(view, "geoPositions");
        printSources(positions);
        startAndReport(&app, positions);
        const QString map = arguments.value(1);
        quitOnInput(app, [view, map]() {
            if (!map.isEmpty())
                makeMap(view, map);
        });
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--notice")) {
        const QObject *notice = view->rootObject()->findChild<QObject *>(QStringLiteral("notice"));
        std::fputs(notice ? qPrintable(notice->property("fullText").toString()) : "no notice",
                   stdout);
        std::fflush(stdout);
    } else if (command == QLatin1String("--state")) {
        printState(view);
    } else if (command == QLatin1String("--add-source")) {
        addSourceAndForward(app, view, arguments);
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--add")) {
        addServerAndMap(app, view, arguments);
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--move")) {
        contextObject<MapAreaModel>(view, "mapAreaModel")
            ->setCenterToLatLon(arguments.value(1).toDouble(), arguments.value(2).toDouble());
    } else if (command == QLatin1String("--size")) {
        // Once the shown window has had its events.
        QTimer::singleShot(0, &app, [&app, view]() {
            const QQuickItem *root = view->rootObject();
            std::printf("%dx%d %dx%d", view->width(), view->height(), qRound(root->width()),
                        qRound(root->height()));
            app.quit();
        });
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--centre")) {
        printCentre(app, view);
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--grab-shown")) {
        grabShown(app, view, arguments.value(1));
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--first-tile")) {
        QObject::connect(contextObject<MapTileManager>(view, "tileManager"),
                         &MapTileManager::tileArrived, &app, &QCoreApplication::quit);
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--all-tiles")) {
        QObject::connect(contextObject<MapTileManager>(view, "tileManager"),
                         &MapTileManager::wmsRequestsFinished, &app, &QCoreApplication::quit);
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--quit-busy")) {
        if (!contextObject<MapTileManager>(view, "tileManager"))
            return 2;
        quitWhenBusy(app, view, arguments.value(1) == QLatin1String("close"));
        return app.exitCode(app.exec());
    } else if (command == QLatin1String("--grab")) {
        grabWhenShown(app, view, arguments.value(1), QColor(arguments.value(2)).rgb());
        return app.exitCode(app.exec());
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exitCode(app.exec());
}
