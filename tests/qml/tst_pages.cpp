/*
 * Loads QML pages into a harness window, presses their buttons as a user would and compares the
 * calls and notices logged on the way with an expected list. init() builds the managers, the view
 * and the context anew for each data row; cleanup() takes them down and fails on a collected QML
 * warning. The usual path is: run() prepares the peers, loadPage() fills a loader, clearLog()
 * drops what that logged, step() or poiStep() acts on items found by object name or text, and
 * COMPARE_LOG checks log(). A few tests replace peers by the real positioning or map objects
 * through the context.
 */
#include "app/mapareamodel.h"
#include "geo/layer.h"
#include "geo/map.h"
#include "positioning/abstractgeoposition.h"
#include "positioning/geopositionforward.h"
#include "positioning/geopositionforwards.h"
#include "positioning/geopositions.h"
#include "tests/common/strings.h"
#include "tests/common/wmstestserver.h"
#include "tests/positioning/httppositionserver.h"
#include "tests/positioning/nmeafixtures.h"
#include "tiles/mapmanager.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/maptilemanager.h"
#include "tiles/wmsmanager.h"
#include "view/mapview.h"

#include <QJSValue>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>

// The menu, settings, proxy, WMS server, map and tile export pages, loaded into a stand-in of the
// root page (tests/qml/pages/Harness.qml) that logs loader sources, root states, root settings
// and notices. The registries are the real WMSManager and MapManager; the objects whose real
// classes do not act yet are recording stand-ins (Peers.qml) that log every call.

namespace {

// Filled by the message handler, emptied by init() and checked by cleanup(), so that a warning
// fails the row that caused it. It stands outside the class because a Qt message handler is a
// plain function without an object.
QStringList qmlWarnings;
// Set by initTestCase() to the handler that recordQmlWarnings displaces. It must be set before the
// first message arrives, since recordQmlWarnings calls it without asking whether there is one.
QtMessageHandler previousHandler = nullptr;

// Keeps a message when its level is above debug and info and its text names a .qml file, which is
// how the engine's own warnings about bindings and missing names look. Output of console.log in a
// page has the debug level and so does not fail a row.
void recordQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String(".qml")))
        qmlWarnings.append(message);
    // Passed on whether or not it was recorded, so that the message still reaches the output of
    // the test run.
    previousHandler(type, context, message);
}

// What perform() does at the centre of an item. The rows of menuPresses_data() store it as an int,
// which Qt Test can hold without registering a type of its own, and menuPresses() casts it back.
enum Gesture { Click, DoubleClick, Hold };

// The macro has to expand to a string literal, because QStringLiteral builds its data at compile
// time. The folder holds Peers.qml and Harness.qml, which init() loads from disk, while loadPage()
// takes the pages themselves from the resource under qrc:/qml/.
const QString PagesDir = QStringLiteral(ZORVI_PAGES_TEST_DIR);
// What a peer (MapServer, a pty, a loopback server) answers may take long on a loaded machine.
constexpr int PeerWaitMs = 120000;

// Two servers' worth of settings for the editor: one server with one layer.
void writeWmsSettings(const QString &path)
{
    // The object lives until the end of the function, and its destructor writes the file. init()
    // can therefore let the WMSManager read the path right after this call without a sync of its
    // own.
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Topo"));
    settings.setValue(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:9/wms"));
    settings.setValue(QStringLiteral("version"), QStringLiteral("1.1.1"));
    settings.setValue(QStringLiteral("referer"), QStringLiteral("http://zorvi.example/"));
    settings.setValue(QStringLiteral("userAgent"), QStringLiteral("Zorvi"));
    // No size is passed, so endArray() derives it from the highest index set: with index 0 alone
    // it stores a size of 1. A second layer would need setArrayIndex(1) before its values, or it
    // would overwrite the first.
    settings.beginWriteArray(QStringLiteral("layer"));
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("name"), QStringLiteral("terrain"));
    settings.setValue(QStringLiteral("title"), QStringLiteral("Terrain"));
    settings.setValue(QStringLiteral("epsg"), 3067);
    settings.setValue(QStringLiteral("scaleHintMin"), QStringLiteral("1.0000000000"));
    settings.setValue(QStringLiteral("scaleHintMax"), QStringLiteral("8.0000000000"));
    settings.setValue(QStringLiteral("imageFormat"), QStringLiteral("image/png"));
    // The half metre gives the bound more digits than the six a plain number format keeps:
    // 3561234.5 would come back as 3.56123e+06. editLayer() relies on this when it compares the
    // bounds it did not touch before and after a save.
    settings.setValue(QStringLiteral("minx"), 3561234.5);
    settings.setValue(QStringLiteral("miny"), 6650000.0);
    settings.setValue(QStringLiteral("maxx"), 3661234.5);
    settings.setValue(QStringLiteral("maxy"), 6750000.0);
    settings.endArray();
    settings.endGroup();
}

QString lines(const QStringList &list)
{
    // The separator carries the same indent that COMPARE_LOG puts before the first entry, so the
    // entries of both logs stand below each other in the failure message.
    return list.join(QLatin1String("\n    "));
}

// Shows both logs whole when they differ.
#define COMPARE_LOG(expected)                                                                      \
    QVERIFY2(log() == (expected),                                                                  \
             qPrintable(QLatin1String("\n  actual:\n    ") + lines(log())                          \
                        + QLatin1String("\n  expected:\n    ") + lines(expected)))

// The broker and the tile database on its own thread, for one WMS server.
struct TileRoad
{
    // Both members are built before the body runs, the database first. The body then wires them:
    // the broker needs the client and the database before it is switched on at the end.
    TileRoad(const QString &file, WMSClient *client)
        : database(file)
        , tileManager(200)
    {
        database.init();
        tileManager.addWmsClient(client);
        tileManager.setDatabaseManager(&database);
        database.start();
        // Switched on last, when the client is registered, the database is attached and its thread
        // has been started. A tile asked for from here on finds both in place.
        tileManager.enableWMS();
    }

    ~TileRoad()
    {
        // The downloads under way come back as failed while the broker is there.
        tileManager.disableWMS();
        tileManager.abortRequests();
    }

    // Made first, so that it goes after the broker that points at it.
    MapTileDatabaseManager database;
    MapTileManager tileManager;
};

// Makes a map with a name, a kind and a grid code and nothing else; init() hands it straight to
// MapManager::addMap(). The kind goes in as a word, "baseMap" or "layer", while type() gives it
// back as an enum, Map::BaseMap or Map::Overlay, as createMap() compares it.
Map *namedMap(const QString &name, const QString &type, int epsg)
{
    auto *map = new Map;
    map->setName(name);
    map->setType(type);
    map->setEpsg(epsg);
    return map;
}

// The WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor &one, const QColor &other)
{
    // Relative luminance runs from 0 for black to 1 for white. Green weighs most and blue least,
    // and the three weights add up to 1: 0.2126 + 0.7152 + 0.0722.
    const auto luminance = [](const QColor &colour) {
        const auto linear = [](double channel) {
            // Undoes the sRGB transfer curve, since the weights hold for linear light. A small
            // channel is on the straight part and is divided: 0.03 gives about 0.0023. A channel
            // of 1 takes the power branch, (1.055 / 1.055) to the 2.4th, and stays 1.
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
            + 0.0722 * linear(colour.blueF());
    };
    const double a = luminance(one);
    const double b = luminance(other);
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // is at least 1. White on black gives (1 + 0.05) / (0 + 0.05) = 21, two equal colours give 1.
    // Alpha is not looked at, hence the demand for opaque colours.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The visible texts of the item and below it.
QList<QQuickItem *> visibleTexts(QQuickItem *item)
{
    QList<QQuickItem *> texts;
    // A hidden or fully transparent item ends the walk here, because nothing below it shows
    // either. The check is made again for each child on the way down, so an item reaches the list
    // when its whole chain up to the starting item shows.
    if (!item->isVisible() || item->opacity() == 0)
        return texts;
    // The class is asked for by name because QQuickText has no public header to cast to. Empty
    // texts are left out: they take no room that textsFitTheirPages() could judge.
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
        texts << item;
    for (QQuickItem *child : item->childItems())
        texts << visibleTexts(child);
    return texts;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, fills the table of a test from
// the slot with the suffix _data, and calls init() and cleanup() around each row. The helpers
// under "private" are not run as tests. A check that fails inside a helper marks the row as failed
// and returns from that helper, after which the caller continues with its next line.
class TestPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadEveryPage_data();
    void loadEveryPage();
    void menuPresses_data();
    void menuPresses();
    void settingsPresses_data();
    void settingsPresses();
    void proxyPage_data();
    void proxyPage();
    void editServer();
    void editLayer_data();
    void editLayer();
    void mapPages();
    void createMap_data();
    void createMap();
    void addServer_data();
    void addServer();
    void addedServerShowsMap();
    void exportTiles_data();
    void exportTiles();
    void routePage_data();
    void routePage();
    void waypointPage_data();
    void waypointPage();
    void positioningPages();
    void positioningPagesWithoutRunningSources();
    void trackPage_data();
    void trackPage();
    void mapImagePage_data();
    void mapImagePage();
    void tileDownloadPage_data();
    void tileDownloadPage();
    void poiPages_data();
    void poiPages();
    void pointMenu_data();
    void pointMenu();
    void categoryDialogs_data();
    void categoryDialogs();
    void themeColoursAreReadable_data();
    void themeColoursAreReadable();
    void textsFitTheirPages_data();
    void textsFitTheirPages();
    void linksShowInTheThemesColour();

private:
    // The harness's root item, which exists once setSource() in init() has succeeded. After the
    // view has been reset there is no root, so a helper that searches or runs a script cannot be
    // used then.
    QQuickItem *root() const { return m_view->rootObject(); }
    QVariant evaluate(const QString &expression);
    QImage grabWindow();
    QQuickItem *find(const QString &objectName, QQuickItem *within = nullptr) const;
    QQuickItem *findText(QQuickItem *within, const QString &text) const;
    QQuickItem *loadPage(const QString &page,
                         const QString &loader = QStringLiteral("defaultLoader"));
    QStringList log() const;
    void clearLog();
    void run(const QString &script);
    void scrollIntoView(QQuickItem *item);
    void perform(QQuickItem *item, Gesture gesture);
    void step(const QString &step);
    QQuickItem *closeButton(QQuickItem *within) const;
    void openMenu();
    void screenshot(const QString &name);
    void submitAdder(const QString &url, const QString &name);
    void chooseItems(const QString &selector, const QStringList &items);
    void pressOk(QQuickItem *within);
    void createOnPage(const QString &name, const QString &type, const QStringList &layers,
                      QStringList *offered = nullptr);
    void waitForClickTimer(QQuickItem *item);
    void useRealPositioning();
    void addSourceOnPage(const QString &type, const QStringList &arguments);
    void addForwardOnPage(const QString &source, const QString &interval, const QString &url);
    void poiStep(const QString &step);

    // One folder for the whole run. initTestCase() points HOME at it, and init() writes the server
    // settings into it and gives the map manager its file there, so that the run works on files of
    // its own.
    QTemporaryDir m_home;
    // Shared by the managers and the positioning objects, which get its address. It is declared
    // before them and thus outlives them.
    QNetworkAccessManager m_network;
    // The objects from here to the view are declared in the order in which they need each other:
    // each constructor that takes a pointer gets one to an object further up. Destroying them in
    // reverse, as cleanup() also does by hand, keeps those pointers valid to the end.
    std::unique_ptr<WMSManager> m_wmsManager;
    std::unique_ptr<MapManager> m_mapManager;
    std::unique_ptr<MapView> m_mapView;
    std::unique_ptr<GeoPositions> m_positions;
    std::unique_ptr<GeoPositionForwards> m_forwards;
    std::unique_ptr<QQuickView> m_view;
    // The object made from Peers.qml. The view is its parent and deletes it, so the pointer is
    // good from init() until the view is reset.
    QObject *m_peers = nullptr;
};

void TestPages::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Has to come before the first QQuickWindow is created, after which the backend can no longer
    // be chosen. The software renderer draws without OpenGL, so the pages can be shown and grabbed
    // on a machine without a graphics driver.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // Set before init() creates the first manager, so that code asking for the home folder is led
    // to the temporary one from the start.
    qputenv("HOME", m_home.path().toLocal8Bit());
    // qInstallMessageHandler() returns the handler it replaces. That one must be kept, as
    // recordQmlWarnings forwards to it.
    previousHandler = qInstallMessageHandler(recordQmlWarnings);
}

// Runs before each row of each test, so rows cannot see each other's servers, log or page states.
// The order matters: settings, managers, peers, context properties, and the harness last, because
// its bindings read the names published before it.
void TestPages::init()
{
    qmlWarnings.clear();
    const QString wmsSettings = m_home.filePath(QStringLiteral("wms_settings.ini"));
    // QSettings merges into a file that exists. Without the removal, a server that an earlier row
    // left in the file would stay next to "Topo", and the count below would no longer be 1.
    QFile::remove(wmsSettings);
    writeWmsSettings(wmsSettings);
    m_wmsManager.reset(new WMSManager(wmsSettings, &m_network));
    // The return value counts the servers that were read. A 1 here says that the file just written
    // was found and understood, before a page test builds on it.
    QCOMPARE(m_wmsManager->loadSettings(), 1);
    m_mapManager.reset(
        new MapManager(m_home.filePath(QStringLiteral("map_settings.ini")), m_wmsManager.get()));
    // Two base maps and two overlays. Other tests count on them by name: settingsPresses() picks
    // "aerial" and "trails" in the selectors, and createMap() uses "trails" as a name that is
    // taken. "roads" alone has the grid code 3006; the others share 3067.
    m_mapManager->addMap(namedMap(QStringLiteral("terrain"), QStringLiteral("baseMap"), 3067));
    m_mapManager->addMap(namedMap(QStringLiteral("aerial"), QStringLiteral("baseMap"), 3067));
    m_mapManager->addMap(namedMap(QStringLiteral("trails"), QStringLiteral("layer"), 3067));
    m_mapManager->addMap(namedMap(QStringLiteral("roads"), QStringLiteral("layer"), 3006));

    m_mapView = std::make_unique<MapView>(3, 3, -1);
    // The sources get the map view and the forwards get the sources, both as raw pointers.
    // positioningPages() puts a layer into that view to give the arrows a place on the screen.
    m_positions = std::make_unique<GeoPositions>(m_mapView.get(), QString(), &m_network);
    m_forwards = std::make_unique<GeoPositionForwards>(m_positions.get(), QString(), &m_network);

    m_view = std::make_unique<QQuickView>();
    QQmlComponent peers(m_view->engine(),
                        QUrl::fromLocalFile(PagesDir + QLatin1String("/Peers.qml")));
    // create() returns null when the document does not compile or a type is missing, and
    // errorString() then says where. The component itself may go at the end of init(); the object
    // made from it stays.
    m_peers = peers.create();
    QVERIFY2(m_peers, qPrintable(peers.errorString()));
    // An object from create() belongs to the caller. Making the view its parent ties its life to
    // the view, so cleanup() needs no extra step for it.
    m_peers->setParent(m_view.get());
    QQmlContext *context = m_view->rootContext();
    // Copies properties of the peers' root object into the context under the same names, where a
    // page looks them up without an import. A name missing here would show up as a ReferenceError
    // in the page that reads it, which recordQmlWarnings would catch and cleanup() would report.
    for (const char *name :
         { "app", "tileManager", "geoPositions", "landmarks", "geocaches", "trackManager", "routes",
           "mapMaker", "downloader", "mapAreaModel", "layerModel", "layerModel2",
           "geocachesDbExists", "selectionPoint" }) {
        context->setContextProperty(QString::fromLatin1(name), m_peers->property(name));
    }
    // The peers' root object is published as well, so that scripts given to run() can reach what
    // has no name of its own in the context, such as peers.calls and peers.folder.
    context->setContextProperty(QStringLiteral("peers"), m_peers);
    context->setContextProperty(QStringLiteral("wmsManager"), m_wmsManager.get());
    context->setContextProperty(QStringLiteral("mapManager"), m_mapManager.get());
    context->setContextProperty(QStringLiteral("geoPosForwards"), m_forwards.get());
    context->setContextProperty(QStringLiteral("version"), QStringLiteral("0.1"));
    m_view->setSource(QUrl::fromLocalFile(PagesDir + QLatin1String("/Harness.qml")));
    // A harness that failed to load leaves the view in an error state. The warnings collected so
    // far are the best account of the reason, so they serve as the failure message.
    QVERIFY2(m_view->status() == QQuickView::Ready,
             qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
    m_view->show();
    // Clicks are sent to window coordinates and images are grabbed from the scene, so the tests
    // start when the window is up and has been laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // Loading the harness may log on its own. After this the log holds what the test itself
    // causes.
    clearLog();
}

// The view goes first, because its pages hold bindings to the objects that follow. Then each
// object goes before the one it points to: forwards before sources, sources before the map view,
// map manager before the server registry. A test that has reset the view itself does no harm,
// since a reset of an empty pointer does nothing.
void TestPages::cleanup()
{
    m_view.reset();
    m_forwards.reset();
    m_positions.reset();
    m_mapView.reset();
    m_mapManager.reset();
    m_wmsManager.reset();
    // Checked after the teardown, so that a binding that complains while the objects disappear is
    // caught as well. A warning from the test's own steps is still in the list, which init() alone
    // empties.
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
}

// A visible item of that object name in the visual tree, which also holds repeated items.
QQuickItem *TestPages::find(const QString &objectName, QQuickItem *within) const
{
    // Depth first, and the first hit wins. The starting item itself is not tested, so find(name,
    // row) looks below that row. The walk uses childItems() because delegates of a view or
    // repeater are visual children without being QObject children of the item they show in.
    for (QQuickItem *child : (within ? within : root())->childItems()) {
        // A hidden item hides what is below it, so its whole branch is skipped. Opacity is not
        // looked at: an item that is fading in or out still counts as found, and tests that need
        // the end of a fade wait for the opacity themselves.
        if (!child->isVisible())
            continue;
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = find(objectName, child))
            return found;
    }
    return nullptr;
}

// The innermost visible item showing the text, so that a click lands on its own button.
QQuickItem *TestPages::findText(QQuickItem *within, const QString &text) const
{
    // The children are asked before the item itself, so with a button whose own text property
    // repeats its label the label is returned. step() then climbs from the label to the part that
    // takes the press.
    for (QQuickItem *child : within->childItems()) {
        if (!child->isVisible())
            continue;
        if (QQuickItem *found = findText(child, text))
            return found;
    }
    // The whole text must match: "Clear" does not find "Clear routes". Text inputs are left out,
    // so that a word typed into a field is not taken for a button with the same word.
    const bool shows
        = within->property("text").toString() == text && !within->inherits("QQuickTextInput");
    return shows ? within : nullptr;
}

// Sets the source of a loader of the harness and returns what it loaded, or null when the page has
// errors. The loader has to be visible for find() to see it. The page is given relative to the
// resource folder: "wms/WMSSettings.qml" becomes "qrc:/qml/wms/WMSSettings.qml". Setting the
// source that is already set does not load the page again, so tests clear it between two loads of
// one page.
QQuickItem *TestPages::loadPage(const QString &page, const QString &loader)
{
    QQuickItem *pageLoader = find(loader);
    pageLoader->setProperty("source", QUrl(QStringLiteral("qrc:/qml/") + page));
    // Read straight after the source is set, which works because a Loader builds its item within
    // that assignment unless it is told to load asynchronously.
    return qvariant_cast<QQuickItem *>(pageLoader->property("item"));
}

// The entries in the order in which the harness and the peers added them. COMPARE_LOG calls this
// for the comparison and again for the message, so a call logged between the two may appear in the
// message.
QStringList TestPages::log() const
{
    QVariant calls = m_peers->property("calls");
    // An array in a QML var property can reach C++ as a QJSValue, which toStringList() cannot
    // convert. toVariant() unwraps it into a list of variants, and that converts entry by entry.
    if (calls.userType() == qMetaTypeId<QJSValue>())
        calls = calls.value<QJSValue>().toVariant();
    return calls.toStringList();
}

void TestPages::clearLog()
{
    // The log is a JavaScript array, so it is replaced by a script. Tests do this after loading a
    // page and before the first press, to keep the entries of the loading out of the comparison.
    run(QStringLiteral("peers.calls = []"));
}

// Runs in the root page's scope, which sees its ids and the published objects.
void TestPages::run(const QString &script)
{
    // A QQmlExpression takes one expression, while the scripts of the rows are statements
    // separated by semicolons. The function around them, called at once, makes one expression of
    // the whole and keeps variables declared in it local. An empty setup string thus becomes an
    // empty function and does nothing.
    QQmlExpression expression(qmlContext(root()), root(),
                              QStringLiteral("(function() { %1 })()").arg(script));
    expression.evaluate();
    // A misspelt name or a type error in a script fails the test here, with the text of the
    // JavaScript error, and not later as a puzzling difference in the log.
    QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
}

// Unlike run(), this returns a value, so the text has to be a single expression such as
// "visual.theme.boxColor". It is evaluated anew on each call and therefore follows a change of
// theme.
QVariant TestPages::evaluate(const QString &script)
{
    QQmlExpression expression(qmlContext(root()), root(), script);
    const QVariant value = expression.evaluate();
    // An error is printed and the result is an invalid variant. The callers turn the result into a
    // QColor and check isValid(), which is where such an expression fails the test.
    if (expression.hasError())
        qWarning() << expression.error().toString();
    return value;
}

// The offscreen platform's window grab comes back empty; the scene's own grab does not.
QImage TestPages::grabWindow()
{
    // The grab is asynchronous: the scene is rendered into an image during the next frames, and
    // the result object then emits ready(). A null pointer means that the grab could not be
    // started.
    QSharedPointer<QQuickItemGrabResult> grab = m_view->contentItem()->grabToImage();
    if (!grab)
        return QImage();
    QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
    // Returns a null image when the grab is not done within ten seconds, so the caller has a
    // single thing to check. The shared pointer keeps the result object alive while the spy
    // listens to it.
    return ready.wait(10000) ? grab->image() : QImage();
}

void TestPages::scrollIntoView(QQuickItem *item)
{
    // Climbs from the item to the nearest Flickable, scrolls that one and stops; an outer one is
    // left as it is. An item that stands in none is left alone, so perform() can call this for
    // whatever it is about to press.
    for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable"))
            continue;
        QQuickItem *content = qvariant_cast<QQuickItem *>(parent->property("contentItem"));
        // Measured in the coordinates of the content, which move along with it. The value is
        // therefore the same however far the page is scrolled at the moment.
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal maxY = qMax(0.0, parent->property("contentHeight").toReal() - parent->height());
        // Puts the middle of the item at the middle of the view, held within the ends of the
        // content. With a view 400 high, content 1200 high and an item 40 high at 1000, the wish
        // is 1000 - 180 = 820 but the limit is 1200 - 400 = 800. Content shorter than the view
        // gives a limit of 0.
        parent->setProperty("contentY",
                            qBound(0.0, y - (parent->height() - item->height()) / 2, maxY));
        return;
    }
}

void TestPages::waitForClickTimer(QQuickItem *item)
{
    // A mouse area that has to tell a click from a double click starts a Timer and acts when it
    // fires. A test that looked at the log right after the click would come too early, so this
    // waits for a running timer among the area's own children.
    for (QObject *child : item->children()) {
        if (child->inherits("QQmlTimer") && child->property("running").toBool()) {
            // The signal is named as a string because QQmlTimer is a private class. Once
            // triggered() has been seen, the handler of the page has run as well, being connected
            // before the spy.
            QSignalSpy triggered(child, SIGNAL(triggered()));
            QVERIFY(triggered.wait(10000));
        }
    }
}

// Sends real mouse events to the window at the centre of the item, so whatever lies on top there
// gets them, as with a finger. The steps are: scroll, compute the point, press, and wait for a
// delayed click if the area still exists.
void TestPages::perform(QQuickItem *item, Gesture gesture)
{
    scrollIntoView(item);
    // Computed after scrolling, since that moves the item in the scene. The content is a scene
    // position, which for the view's window is the position inside the window.
    const QPoint centre
        = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // Some presses destroy the item they land on.
    QPointer<QQuickItem> area;
    // The first mouse area below the item, in the order of its QObject children. A click does
    // without one and merely skips the wait at the end; a hold needs it for the signal it waits
    // for.
    for (QQuickItem *child : item->findChildren<QQuickItem *>()) {
        if (!area && child->inherits("QQuickMouseArea"))
            area = child;
    }
    switch (gesture) {
    case Click:
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre);
        break;
    case DoubleClick:
        QTest::mouseDClick(m_view.get(), Qt::LeftButton, {}, centre);
        break;
    case Hold: {
        QVERIFY(area);
        // The button stays down until the area itself reports the hold, so the test does not
        // depend on how long the platform's hold interval is. The spy is set up before the press,
        // so the signal cannot slip past.
        QSignalSpy held(area, SIGNAL(pressAndHold(QQuickMouseEvent *)));
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, centre);
        QVERIFY(held.wait(10000));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, centre);
        break;
    }
    }
    // The guarded pointer is null if the press unloaded the page with its area, and then there is
    // no timer left to wait for.
    if (area)
        waitForClickTimer(area);
}

// "name" clicks the item of that object name, "name/Text" the button with that text inside it,
// "close:name" its close button, "hold:name" holds it, "see:name" scrolls it into view; "text:Text"
// clicks any visible button with that text; "run:script" runs the script in the root page.
void TestPages::step(const QString &step)
{
    // Prefixes are peeled off in turn. "hold:categoryList/huts" first sets the gesture and leaves
    // "categoryList/huts", which the lookup further down splits like a plain target.
    Gesture gesture = Click;
    QString target = step;
    if (target.startsWith(QLatin1String("hold:"))) {
        gesture = Hold;
        target = target.mid(5);
    }
    // Scripts and the two commands after them finish here: they press nothing and need no lookup
    // with its wait.
    if (target.startsWith(QLatin1String("run:"))) {
        run(target.mid(4));
        return;
    }
    if (target == QLatin1String("openMenu")) {
        openMenu();
        return;
    }
    if (target.startsWith(QLatin1String("see:"))) {
        QQuickItem *item = find(target.mid(4));
        QVERIFY(item);
        scrollIntoView(item);
        return;
    }
    QQuickItem *item = nullptr;
    // Called again and again by the wait below, so it starts from the root each time and keeps no
    // item from an earlier round, which might have been deleted meanwhile. It leaves its result in
    // item.
    const auto lookUp = [&] {
        if (target.startsWith(QLatin1String("text:"))) {
            item = findText(root(), target.mid(5));
        } else if (target.startsWith(QLatin1String("close:"))) {
            item = closeButton(find(target.mid(6)));
        } else {
            // The first slash divides the object name from the text, and later ones belong to the
            // text: "baseMapOpacity/1/3 opacity" means the text "1/3 opacity" inside
            // baseMapOpacity. Without a slash the index is -1, for which left() returns the whole
            // string, and the text search is skipped.
            const int slash = target.indexOf(QLatin1Char('/'));
            item = find(target.left(slash));
            if (item && slash > 0)
                item = findText(item, target.mid(slash + 1));
        }
        return item != nullptr;
    };
    // List entries appear once their view has laid them out.
    QVERIFY2(QTest::qWaitFor(lookUp, 10000),
             qPrintable(QStringLiteral("no visible item for ") + step));
    // A label's press goes to the mouse area of the button it sits on.
    const auto hasMouseArea = [](QQuickItem *candidate) {
        const QList<QQuickItem *> children = candidate->childItems();
        return std::any_of(children.cbegin(), children.cend(),
                           [](QQuickItem *child) { return child->inherits("QQuickMouseArea"); });
    };
    // Climbs from a label to the first item that is no text or has a mouse area among its own
    // children. perform() looks for the area below the item it gets, so starting from the bare
    // label it would find none and could neither hold it nor wait for its timer.
    while (item->parentItem() && item->inherits("QQuickText") && !hasMouseArea(item))
        item = item->parentItem();
    perform(item, gesture);
}

// Gives null when the box itself was not found, so the lookup in step() can pass the result of
// find() straight in and try again until the box appears.
QQuickItem *TestPages::closeButton(QQuickItem *within) const
{
    if (!within)
        return nullptr;
    // Searches by image file, as these buttons share no object name. A visible image ending in
    // /close.png or /remove.png is taken, and the first one wins; with a dialog that is a QObject
    // child of the page, it depends on the order of the children which box gets closed.
    const QList<QQuickItem *> items = within->findChildren<QQuickItem *>();
    for (QQuickItem *item : items) {
        const QString source = item->property("source").toString();
        if (item->isVisible()
            && (source.endsWith(QLatin1String("/close.png"))
                || source.endsWith(QLatin1String("/remove.png"))))
            return item;
    }
    return nullptr;
}

// Pictures of the pages for a look by eye, when ZORVI_PAGE_SCREENSHOTS names a folder.
void TestPages::screenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("ZORVI_PAGE_SCREENSHOTS");
    // Unset or empty, the variable turns the function into nothing, and a normal run loses no time
    // to the wait below.
    if (folder.isEmpty())
        return;
    QTest::qWait(500); // pictures only: let the fades end
    // Spaces would be awkward in file names, and many row names have them: "wms settings-theme2"
    // is saved as "wms-settings-theme2.png".
    QString file = name;
    file.replace(QLatin1Char(' '), QLatin1Char('-'));
    // The offscreen platform's window grab comes back empty; the scene's own grab does not.
    QSharedPointer<QQuickItemGrabResult> grab = m_view->contentItem()->grabToImage();
    QVERIFY(grab);
    QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
    QVERIFY(ready.wait(10000));
    // save() does not create the folder, so it has to exist beforehand. A picture that cannot be
    // written fails the test, as it was asked for explicitly.
    QVERIFY(grab->image().save(folder + QLatin1Char('/') + file + QLatin1String(".png")));
}

void TestPages::openMenu()
{
    QQuickItem *menu = find(QStringLiteral("menu"));
    // The state is set directly, without going through the handle, so nothing is pressed and the
    // wait for the end of the slide follows. A click sent during the slide would use a position
    // that the button has already left.
    menu->setProperty("state", QStringLiteral("show"));
    // Open, the column stands flush with the window's left edge.
    QTRY_COMPARE(menu->x(), 0.0);
}

void TestPages::loadEveryPage_data()
{
    // An empty page loads nothing and leaves the steps to show something, as in the row "menu".
    // The column shown names what has to be visible after the steps, by object name or with
    // "text:" by its text. Left empty, it makes the test close the page with the page's own close
    // button.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("loader");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");

    const QString box = QStringLiteral("defaultLoader");
    const QString full = QStringLiteral("fullscreenLoader");
    const QString mapArea = QStringLiteral("inMapAreaLoader");
    QTest::newRow("settings") << "Settings.qml" << box << QStringList() << "baseMapButton";
    QTest::newRow("proxy") << "ConnectionSettings.qml" << box << QStringList() << "proxyTypeButton";
    QTest::newRow("wms settings") << "wms/WMSSettings.qml" << box << QStringList()
                                  << "wmsSettingsBox";
    QTest::newRow("wms adder") << "wms/WMSSettings.qml" << box << strings({ "text:Add WMS server" })
                               << "wmsAdderForm";
    QTest::newRow("wms editor") << "wms/WMSSettings.qml" << box
                                << strings({ "text:Edit WMS server" }) << "wmsServerSelector";
    QTest::newRow("map settings") << "map/MapSettings.qml" << box << QStringList()
                                  << "text:Create map";
    QTest::newRow("map creator") << "map/MapSettings.qml" << box << strings({ "text:Create map" })
                                 << "mapCreatorBox";
    QTest::newRow("map layer selector")
        << "map/MapSettings.qml" << box << strings({ "text:Create map", "setLayersButton" })
        << "mapLayerSelector";
    QTest::newRow("wms settings from settings")
        << "Settings.qml" << box << strings({ "wmsServersButton" }) << "wmsSettingsBox";
    QTest::newRow("map settings from settings")
        << "Settings.qml" << box << strings({ "mapsButton" }) << "text:Create map";
    QTest::newRow("wms server box")
        << "wms/WMSSettings.qml" << box
        << strings({ "text:Edit WMS server", "wmsServerSelector/Topo" }) << "wmsServerBox";
    QTest::newRow("wms layer box")
        << "wms/WMSSettings.qml" << box
        << strings({ "text:Edit WMS server", "wmsServerSelector/Topo", "wmsEditLayerButton",
                     "wmsLayerSelector/EPSG:3067 · terrain" })
        << "wmsLayerBox";
    QTest::newRow("base map selector")
        << "Settings.qml" << box << strings({ "baseMapButton" }) << "mapSelector";
    QTest::newRow("settings end") << "Settings.qml" << box << strings({ "see:aboutButton" })
                                  << "aboutButton";
    QTest::newRow("about box") << "Settings.qml" << box << strings({ "aboutButton" }) << "aboutBox";
    QTest::newRow("menu") << "" << box << strings({ "openMenu" }) << "menu";
    QTest::newRow("tile export") << "DbExporter.qml" << full << QStringList() << "";
    QTest::newRow("landmark adder") << "LandmarkAdder.qml" << box << QStringList() << "";
    QTest::newRow("landmark adder wheels")
        << "LandmarkAdder.qml" << box << strings({ "landmarkAdderNorth" })
        << "landmarkAdderCoordinateSelector";
    // Appends an entry to the peers' list model from the script. The doubled backslash leaves \n
    // for JavaScript to turn into a line break, and the tags in the name and the ampersand try how
    // the page treats text that looks like markup. The test repeats its steps for the second
    // theme, so the list then holds the entry twice.
    const char *landmarkRow
        = "run:landmarks.append({ name: 'Hut on the <b>hill</b>', localId: '1', description: "
          "'Warm & dry\\nsecond line', distance: 1234.5, direction: 45, coordinate: { x: 24.9, "
          "y: 60.2 } }); mainWindow.ownGpsFix = true";
    const char *cacheRow
        = "run:geocaches.append({ name: 'GC1', title: 'Cache by the lake', found: false, type: "
          "'multi', terrain: 15, difficulty: 20, ratings: '(D 2 / T 1.5)', distance: 250, "
          "direction: 300, coordinate: { x: 24.9, y: 60.2 } }); mainWindow.ownGpsFix = true";
    // The box shows nothing until update() has been called on it, so the step does that on the
    // page just loaded. The last argument is 2 in this row and 3 in the one for a geocache, and
    // the box treats the description differently for them; poiPages_data() checks how.
    QTest::newRow("landmark info box")
        << "LandmarkInfoBox.qml" << box
        << strings({ "run:defaultLoader.item.update('Hut on the hill', 'Warm & dry <b>x</b>', "
                     "60.2, 24.9, 2)" })
        << "";
    QTest::newRow("geocache info box")
        << "LandmarkInfoBox.qml" << box
        << strings({ "run:defaultLoader.item.update('Cache by the lake', \"<img "
                     "src='geocache_icons/multi_cache.png'><b>  Cache by the lake</b><br>"
                     "(D 2 / T 1.5)\t<img src='geocache_icons/small.png' width=50 height=16>"
                     "<br><br><p>About "
                     "<i>it</i></p>\", 60.2, 24.9, 3)" })
        << "";
    QTest::newRow("landmark list")
        << "LandmarkViewer.qml" << full << strings({ landmarkRow }) << "";
    QTest::newRow("geocache list") << "GeocacheViewer.qml" << full << strings({ cacheRow }) << "";
    QTest::newRow("landmark category selector")
        << "LandmarkManagerBox.qml" << box << strings({ "landmarkCategoryButton" })
        << "categoryList";
    // These loops load pages without steps. The page's name without its suffix doubles as the name
    // of the row, which also names the picture.
    for (const char *page : { "GeoPositionsViewer", "LandmarkViewer", "GeocacheViewer" })
        QTest::newRow(page) << QString::fromLatin1(page) + QLatin1String(".qml") << full
                            << QStringList() << "";
    for (const char *page :
         { "GpsSettings", "LandmarkManagerBox", "Geocaches", "TrackManager", "RouteManager" }) {
        QTest::newRow(page) << QString::fromLatin1(page) + QLatin1String(".qml") << box
                            << QStringList() << "";
    }
    for (const char *page : { "MapPointMenu", "TargetSettings" })
        QTest::newRow(page) << QString::fromLatin1(page) + QLatin1String(".qml") << box
                            << QStringList() << "";
    QTest::newRow("Compass") << "Compass.qml" << full << QStringList() << "";
    QTest::newRow("alert distance wheels")
        << "TargetSettings.qml" << box << strings({ "alertDistanceButton" }) << "numberOk";
    for (const char *page : { "RouteAdder", "MapMaker", "TileDownloader" })
        QTest::newRow(page) << QString::fromLatin1(page) + QLatin1String(".qml") << mapArea
                            << QStringList() << "";
    QTest::newRow("gps sources") << "GpsSettings.qml" << box
                                 << strings({ "gpsSettingsBox/GPS sources" })
                                 << "geoPositionsManager";
    QTest::newRow("gps source adder")
        << "GpsSettings.qml" << box << strings({ "gpsSettingsBox/GPS sources", "addSourceButton" })
        << "sourceTypeButton";
    // Each step needs the one before it: the box opens the list of sources, the list opens the
    // adder, and the adder opens the chooser of types. step() waits for the item to appear, so no
    // waits are written between them.
    QTest::newRow("gps source types")
        << "GpsSettings.qml" << box
        << strings({ "gpsSettingsBox/GPS sources", "addSourceButton", "sourceTypeButton" })
        << "sourceTypeChooser";
    QTest::newRow("gps forwards") << "GpsSettings.qml" << box
                                  << strings({ "gpsSettingsBox/GPS forwards" })
                                  << "geoPositionForwardsManager";
    QTest::newRow("gps forward form")
        << "GpsSettings.qml" << box
        << strings({ "gpsSettingsBox/GPS forwards", "addForwardButton" }) << "forwardSourceButton";
}

void TestPages::loadEveryPage()
{
    QFETCH(QString, page);
    QFETCH(QString, loader);
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);

    // The pages about positions read lists with roles and methods of the real classes, so these
    // rows put the real objects in the place of the peers before the page is loaded.
    if (page.startsWith(QLatin1String("Gps")) || page.startsWith(QLatin1String("GeoPosition")))
        useRealPositioning();
    // Both themes in one row, each with a fresh load of the page. The number counts from 0 while
    // the names of the pictures count from 1, so theme 1 gives "theme2".
    for (int theme : { 1, 0 }) {
        root()->setProperty("selectedTheme", theme);
        if (!page.isEmpty()) {
            QQuickItem *item = loadPage(page, loader);
            QVERIFY(item);
            // The page switches itself to "show" on loading, and the opacity follows in an
            // animation. Waiting for the end of it makes sure that the steps act on a page that
            // stands still.
            QCOMPARE(item->state(), QStringLiteral("show"));
            QTRY_COMPARE(item->opacity(), 1.0);
        }
        for (const QString &s : steps)
            step(s);
        if (!shown.isEmpty()) {
            if (shown.startsWith(QLatin1String("text:")))
                QTRY_VERIFY(findText(root(), shown.mid(5)));
            else
                QTRY_VERIFY(find(shown));
        }
        screenshot(QStringLiteral("%1-theme%2")
                       .arg(QString::fromLatin1(QTest::currentDataTag()))
                       .arg(theme + 1));
        if (page.isEmpty())
            continue;
        // Dialogs that a page opened beside itself go with it.
        for (QQuickItem *child : find(loader)->childItems()) {
            // childItems() returns a list of its own, so deleting a child while going through it
            // is fine. The loaded page is spared, because the loader owns it and deletes it when
            // the source is cleared.
            if (child != find(loader)->property("item").value<QQuickItem *>())
                delete child;
        }
        // For pages without a named item to look for, closing is the check: the close button has
        // to lead to an unloaded page through the root. DbExporter.qml is left out here;
        // exportTiles() covers how it ends.
        if (shown.isEmpty() && page != QLatin1String("DbExporter.qml")) {
            // A stand-in page closes itself like the page it stands for.
            step(QStringLiteral("close:") + loader);
            QTRY_COMPARE(find(loader)->property("source").toUrl(), QUrl());
        }
        // Clears the source even if the page has closed itself. Without this the next theme would
        // set the same source again, which a Loader takes as no change, and the old page would be
        // tested twice.
        find(loader)->setProperty("source", QUrl());
    }
}

void TestPages::menuPresses_data()
{
    // setup is a script for the peers, run before the menu opens. expected is the whole log after
    // one gesture, in order, so an extra call fails the row just like a missing one.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("gesture");
    QTest::addColumn<QStringList>("expected");

    // The entry that stands in many rows because opening a page also hides the shell's own
    // controls and freezes the map.
    const char *freeze = "mainWindow.state=hideAllAndFreezeMapArea";
    QTest::newRow("settings") << ""
                              << "settingsButton" << int(Click)
                              << strings({ "defaultLoader=Settings.qml", freeze });
    QTest::newRow("gps on") << ""
                            << "gpsButton" << int(Click)
                            << strings({ "geoPositions.enableOwnGeoPosition()" });
    // The peer answers false, as the real object would when it fails. The call is still logged,
    // and the notice has to follow it.
    QTest::newRow("gps on fails") << "geoPositions.result = false"
                                  << "gpsButton" << int(Click)
                                  << strings({ "geoPositions.enableOwnGeoPosition()",
                                               "notice(Failed to enable GPS.,-1,0)" });
    QTest::newRow("gps off fails") << "mainWindow.ownGpsEnabled = true; geoPositions.result = false"
                                   << "gpsButton" << int(Click)
                                   << strings({ "geoPositions.disableOwnGeoPosition()",
                                                "notice(Failed to disable GPS.,-1,0)" });
    QTest::newRow("gps viewer") << ""
                                << "gpsButton" << int(DoubleClick)
                                << strings({ "fullscreenLoader=GeoPositionsViewer.qml", freeze });
    QTest::newRow("gps settings") << ""
                                  << "gpsButton" << int(Hold)
                                  << strings({ "defaultLoader=GpsSettings.qml", freeze });
    QTest::newRow("go online") << ""
                               << "connectionButton" << int(Click)
                               << strings(
                                      { "tileManager.enableWMS()", "notice(Online mode.,1,0)" });
    // The press asks for online mode even without a server. The peer stays offline then, and the
    // notice tells the mode that resulted, not the one that was asked for.
    QTest::newRow("no server stays offline")
        << "tileManager.hasServers = false"
        << "connectionButton" << int(Click)
        << strings({ "tileManager.enableWMS()", "notice(Offline mode.,-1,0)" });
    QTest::newRow("go offline") << "tileManager.online = true"
                                << "connectionButton" << int(Click)
                                << strings({ "tileManager.disableWMS()",
                                             "notice(Offline mode.,-1,0)" });
    QTest::newRow("proxy page") << ""
                                << "connectionButton" << int(Hold)
                                << strings({ "defaultLoader=ConnectionSettings.qml", freeze });
    QTest::newRow("landmarks on") << ""
                                  << "landmarksButton" << int(Click)
                                  << strings({ "landmarks.enable()" });
    QTest::newRow("landmarks off")
        << "mainWindow.landmarksEnabled = true"
        << "landmarksButton" << int(Click) << strings({ "landmarks.disable()" });
    // A double click begins with a click. On landmarks that are switched on, a plain click means
    // disable, so this row makes sure that no "landmarks.disable()" appears before the viewer
    // opens.
    QTest::newRow("landmark viewer without switching off")
        << "mainWindow.landmarksEnabled = true"
        << "landmarksButton" << int(DoubleClick)
        << strings({ "landmarks.enable()", "landmarks.updateLandmarks(true)",
                     "fullscreenLoader=LandmarkViewer.qml", freeze });
    // When the landmarks cannot be enabled, the log ends after that call: no list is updated and
    // no page is loaded.
    QTest::newRow("landmark viewer refused")
        << "landmarks.result = false"
        << "landmarksButton" << int(DoubleClick) << strings({ "landmarks.enable()" });
    QTest::newRow("landmark manager")
        << ""
        << "landmarksButton" << int(Hold)
        << strings({ "defaultLoader=LandmarkManagerBox.qml", freeze });
    QTest::newRow("geocaches on") << ""
                                  << "geocachesButton" << int(Click)
                                  << strings({ "geocaches.enable()" });
    QTest::newRow("geocaches off")
        << "mainWindow.geocachesEnabled = true"
        << "geocachesButton" << int(Click) << strings({ "geocaches.disable()" });
    QTest::newRow("geocache viewer")
        << ""
        << "geocachesButton" << int(DoubleClick)
        << strings({ "geocaches.sortByDistance()", "fullscreenLoader=GeocacheViewer.qml", freeze });
    QTest::newRow("geocache settings")
        << ""
        << "geocachesButton" << int(Hold) << strings({ "defaultLoader=Geocaches.qml", freeze });
    // Without a track, the press makes one and then switches it on, two calls. If making it fails,
    // as in the next row, the second call is left out and a notice follows.
    QTest::newRow("first track") << ""
                                 << "trackButton" << int(Click)
                                 << strings({ "trackManager.addOwnGeoPositionTrack()",
                                              "trackManager.enableOwnGeoPositionTrack()" });
    QTest::newRow("first track fails") << "trackManager.result = false"
                                       << "trackButton" << int(Click)
                                       << strings({ "trackManager.addOwnGeoPositionTrack()",
                                                    "notice(Failed to add GPS track.,-1,5000)" });
    QTest::newRow("track off") << "trackManager.exists = true; mainWindow.ownGpsTrackEnabled = true"
                               << "trackButton" << int(Click)
                               << strings({ "trackManager.disableOwnGeoPositionTrack()",
                                            "notice(GPS track disabled.,1,0)" });
    QTest::newRow("track off fails") << "trackManager.exists = true; mainWindow.ownGpsTrackEnabled "
                                        "= true; trackManager.result = false"
                                     << "trackButton" << int(Click)
                                     << strings({ "trackManager.disableOwnGeoPositionTrack()",
                                                  "notice(Failed to disable GPS track.,-1,0)" });
    QTest::newRow("track on again fails")
        << "trackManager.exists = true; trackManager.result = false"
        << "trackButton" << int(Click)
        << strings({ "trackManager.enableOwnGeoPositionTrack()",
                     "notice(Failed to enable GPS track.,-1,5000)" });
    QTest::newRow("track manager")
        << ""
        << "trackButton" << int(Hold) << strings({ "defaultLoader=TrackManager.qml", freeze });
    QTest::newRow("route adder") << ""
                                 << "routeButton" << int(Click)
                                 << strings({ "mainWindow.state=hideAllButZoom",
                                              "inMapAreaLoader=RouteAdder.qml",
                                              "notice(Select waypoints and click OK.,0,6000)" });
    QTest::newRow("clear routes") << ""
                                  << "routeButton" << int(DoubleClick)
                                  << strings(
                                         { "routes.clearRoutes()", "notice(Routes cleared.,1,0)" });
    QTest::newRow("route manager")
        << ""
        << "routeButton" << int(Hold) << strings({ "defaultLoader=RouteManager.qml", freeze });
    QTest::newRow("map maker") << ""
                               << "mapImageButton" << int(Click)
                               << strings({ freeze, "inMapAreaLoader=MapMaker.qml" });
    QTest::newRow("map making busy")
        << "mapMaker.inProgress = true"
        << "mapImageButton" << int(Click) << strings({ "notice(Map making in progress...,1,0)" });
    QTest::newRow("map making aborted")
        << "mapMaker.inProgress = true"
        << "mapImageButton" << int(Hold) << strings({ "mapMaker.abort()" });
    // An empty list is a check too: holding the button while nothing is being made must not call
    // abort() or show a notice.
    QTest::newRow("no map making to abort") << ""
                                            << "mapImageButton" << int(Hold) << QStringList();
    QTest::newRow("tile downloader")
        << ""
        << "downloadButton" << int(Click)
        << strings({ "mapArea.resetRotation()", freeze, "inMapAreaLoader=TileDownloader.qml" });
    QTest::newRow("download busy")
        << "downloader.inProgress = true"
        << "downloadButton" << int(Click) << strings({ "notice(Downloading in progress...,1,0)" });
    QTest::newRow("download aborted")
        << "downloader.inProgress = true"
        << "downloadButton" << int(Hold) << strings({ "downloader.abort()" });
    QTest::newRow("handle") << ""
                            << "menuHandle" << int(Click) << strings({ "lowLeftInfo.state=hide" });
}

void TestPages::menuPresses()
{
    QFETCH(QString, setup);
    QFETCH(QString, button);
    QFETCH(int, gesture);
    QFETCH(QStringList, expected);

    // The setup comes before the menu opens, so the buttons already show the state that the row
    // asks for when they are pressed.
    run(setup);
    // The viewer is loaded by the press itself, so the need for the real lists is read from the
    // expected log. The swap has to happen before the press.
    if (!expected.filter(QStringLiteral("GeoPositionsViewer")).isEmpty())
        useRealPositioning();
    openMenu();
    perform(find(button), Gesture(gesture));
    // Can be compared at once: perform() has waited for the timer that holds back a single click,
    // and the peers log while they are being called.
    COMPARE_LOG(expected);
    // Every press that opens a page puts the menu away; the handle toggles it.
    const bool opensPage = !expected.filter(QStringLiteral("Loader=")).isEmpty();
    // "Loader=" is the common end of the names of the three loaders, so the filter matches
    // "defaultLoader=Settings.qml" as well as "inMapAreaLoader=RouteAdder.qml".
    if (opensPage || button == QLatin1String("menuHandle"))
        QCOMPARE(find(QStringLiteral("menu"))->state(), QStringLiteral("hide"));
}

void TestPages::settingsPresses_data()
{
    // The steps are in the language of step(), mostly "row/Choice" for a row of buttons on the
    // page. The log must match as a whole after the last of them.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("landscape") << "" << strings({ "orientation/Landscape" })
                               << strings({ "app.lockLandscape()", "mainWindow.cols=5",
                                            "mainWindow.rows=7" });
    // Starts from a wide window, 800 by 480, in full screen. Besides the lock and the size of the
    // grid, the page has to apply full screen again, which the last entry checks.
    QTest::newRow("portrait")
        << "app.fullscreenValue = true; mainWindow.width = 800; mainWindow.height = 480"
        << strings({ "orientation/Portrait" })
        << strings({ "app.lockPortrait()", "mainWindow.cols=5", "mainWindow.rows=7",
                     "mainWindow.fullscreen=true" });
    QTest::newRow("orientation lock")
        << "mainWindow.showOrientationSetting = false" << strings({ "orientationLock/Locked" })
        << strings({ "mainWindow.orientationLocked=true" });
    // Going back to north up has to turn the map straight and stop the turning. The setup leaves
    // the map at 30 degrees, so that setting the rotation to 0 is a change that gets logged.
    QTest::newRow("north up") << "mainWindow.rotateMap = true; mapArea.rotation = 30"
                              << strings({ "mapOrientation/North up" })
                              << strings({ "mapArea.rotation=0", "mainWindow.rotateMap=false" });
    QTest::newRow("track up") << "" << strings({ "mapOrientation/Track up" })
                              << strings({ "mainWindow.rotateMap=true" });
    QTest::newRow("screensaver off and on")
        << "" << strings({ "screensaver/Disabled", "screensaver/Enabled" })
        << strings({ "app.disableScreensaver()", "app.enableScreensaver()" });
    QTest::newRow("pinch") << "mainWindow.usePinchArea = true"
                           << strings({ "pinch/3D rotate", "layerChangeOnPinch/Enabled" })
                           << strings({ "mainWindow.pinchMode=3",
                                        "mainWindow.changeLayerOnPinchZoom=true" });
    QTest::newRow("half brightness")
        << "" << strings({ "brightness/Half" }) << strings({ "mainWindow.mapBrightness=0.4" });
    QTest::newRow("3d mode on and off")
        << "" << strings({ "mode3D/Enabled", "mode3D/Disabled" })
        << strings({ "mapArea.mode3D()", "mapArea.resetRotation()" });
    QTest::newRow("opacities") << ""
                               << strings({ "baseMapOpacity/1/3 opacity",
                                            "layer1Opacity/1/3 opacity",
                                            "layer2Opacity/1/3 opacity" })
                               << strings({ "mainWindow.baseMapOpacity=0.33",
                                            "mainWindow.layerOpacity=0.33",
                                            "mainWindow.layer2Opacity=0.33" });
    // The two overlays have a model each. Enabling both and disabling the first shows that the
    // rows are wired to the right one: layerModel for the first, layerModel2 for the second.
    QTest::newRow("overlay grids on and off")
        << ""
        << strings({ "layer1Enabled/Enabled", "layer2Enabled/Enabled", "layer1Enabled/Disabled" })
        << strings({ "layerModel.enable()", "layerModel2.enable()", "layerModel.disable()" });
    QTest::newRow("theme") << "" << strings({ "theme/2" })
                           << strings({ "mainWindow.selectedTheme=1" });
    QTest::newRow("base map") << "" << strings({ "baseMapButton", "text:aerial" })
                              << strings({ "mapAreaModel.setMap(aerial)" });
    QTest::newRow("overlay of the map's grid") << "" << strings({ "layer2Button", "text:trails" })
                                               << strings({ "layerModel2.setMap(trails)" });
    QTest::newRow("map selector closed")
        << "" << strings({ "baseMapButton", "close:mapSelector" }) << QStringList();
    // With the platform's dialog, the name comes from the peer's saveFileName. The row without
    // one, further down, stands for a cancelled dialog, and there the log ends after the question.
    QTest::newRow("database")
        << "mainWindow.useDefaultFileDialog = true; app.saveFileName = '/data/other.db'"
        << strings({ "databaseButton" })
        << strings({ "app.getSaveFileName(Select database,(*.db),file:///data,true)",
                     "app.changeDatabase(/data/other.db)",
                     "notice(Database changed successfully.,1,5000)" });
    QTest::newRow("database refused")
        << "mainWindow.useDefaultFileDialog = true; app.saveFileName = '/data/other.db';"
           "app.changeDatabaseResult = false"
        << strings({ "databaseButton" })
        << strings({ "app.getSaveFileName(Select database,(*.db),file:///data,true)",
                     "app.changeDatabase(/data/other.db)",
                     "notice(Failed to change database.,-1,3000)" });
    QTest::newRow("database dialog cancelled")
        << "mainWindow.useDefaultFileDialog = true" << strings({ "databaseButton" })
        << strings({ "app.getSaveFileName(Select database,(*.db),file:///data,true)" });
    // Here the page uses the program's own file chooser. FOLDER stands for the temporary folder,
    // whose path is not known until settingsPresses() has made it.
    QTest::newRow("database from the file chooser")
        << "app.databaseFolder = 'file://' + peers.folder"
        << strings({ "databaseButton", "text:maps.db" })
        << strings({ "app.changeDatabase(FOLDER/maps.db)",
                     "notice(Database changed successfully.,1,5000)" });
    // One button, held twice: the first hold switches the mode on and darkens the map to 0.4, the
    // second switches it off and puts the brightness back to 0.
    QTest::newRow("agent mode on and off")
        << "" << strings({ "hold:aboutButton", "hold:aboutButton" })
        << strings({ "mainWindow.agentMode=true", "mainWindow.mapBrightness=0.4",
                     "notice(Agent mode enabled.,1,5000)", "mainWindow.agentMode=false",
                     "mainWindow.mapBrightness=0", "notice(Agent mode disabled.,-1,5000)" });
}

void TestPages::settingsPresses()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    // A folder with a tile database file for the program's own file chooser.
    QTemporaryDir folder;
    // The chooser lists files by name, so an empty file will do. The name is the one that the row
    // for the file chooser presses.
    QFile database(folder.filePath(QStringLiteral("maps.db")));
    QVERIFY(database.open(QIODevice::WriteOnly));
    database.close();
    m_peers->setProperty("folder", folder.path());
    // Changes the row's own copy of the list, fetched above, so that paths logged by the page can
    // be compared literally.
    for (QString &entry : expected)
        entry.replace(QLatin1String("FOLDER"), folder.path());

    run(setup);
    QQuickItem *page = loadPage(QStringLiteral("Settings.qml"));
    QTRY_COMPARE(page->opacity(), 1.0);
    // Opening the page logs a loader source and possibly settings read back. Cleared after the
    // fade, the log holds the effects of the steps.
    clearLog();
    for (const QString &s : steps)
        step(s);
    // A selector or chooser dims or hides the page while it is open. Back in "show", the page has
    // finished with the choice, and the log is complete.
    QTRY_COMPARE(page->state(), QStringLiteral("show"));
    COMPARE_LOG(expected);

    // The page closes itself, and the root page unloads it.
    step(QStringLiteral("close:defaultLoader"));
    QTRY_COMPARE(find(QStringLiteral("defaultLoader"))->property("source").toUrl(), QUrl());
}

void TestPages::proxyPage_data()
{
    // shownType is what the page starts with, typeClicks how often the type button is pressed, and
    // typeAfter what it shows in the end. The button goes round No proxy, Socks5, Http: from "No
    // proxy" one press gives Socks5 and two give Http, and from "Http" one press leads back to No
    // proxy.
    QTest::addColumn<QString>("shownType");
    QTest::addColumn<int>("typeClicks");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("typeAfter");
    QTest::addColumn<QStringList>("expected");

    const QString host = QStringLiteral("proxy.example");
    QTest::newRow("http to no proxy")
        << "Http" << 1 << host << "8080" << false << "No proxy"
        << strings({ "app.setProxy(No proxy,proxy.example,8080,ann,secret)",
                     "notice(Proxy disabled.,1,0)" });
    QTest::newRow("http proxy") << "No proxy" << 2 << host << "8080" << false << "Http"
                                << strings({ "app.setProxy(Http,proxy.example,8080,ann,secret)",
                                             "notice(Http proxy set.,1,0)" });
    QTest::newRow("socks proxy") << "No proxy" << 1 << host << "1080" << false << "Socks5"
                                 << strings({ "app.setProxy(Socks5,proxy.example,1080,ann,secret)",
                                              "notice(Socks5 proxy set.,1,0)" });
    // The application refuses. Two presses had brought the button to Http, but it has to fall back
    // to "No proxy", the type that is still in force.
    QTest::newRow("refused") << "No proxy" << 2 << host << "8080" << true << "No proxy"
                             << strings({ "app.setProxy(Http,proxy.example,8080,ann,secret)",
                                          "notice(Failed to change proxy settings.,-1,5000)" });
    // Host and port do not matter when there is to be no proxy: an empty host and port 0 go
    // through, though a row below refuses port 0 for a real proxy.
    QTest::newRow("no proxy without host or port")
        << "Http" << 1 << ""
        << "0" << false << "No proxy"
        << strings({ "app.setProxy(No proxy,,0,ann,secret)", "notice(Proxy disabled.,1,0)" });
    // The rows using this list send no setProxy call. They try both ends of the range, 0 and
    // 65536, and texts that are not a whole number, such as "80a" and an empty one.
    const QStringList invalidPort = strings({ "notice(Invalid proxy port.,-1,5000)" });
    QTest::newRow("port with letters")
        << "No proxy" << 2 << host << "80a" << false << "Http" << invalidPort;
    QTest::newRow("port above 65535")
        << "No proxy" << 2 << host << "65536" << false << "Http" << invalidPort;
    QTest::newRow("negative port")
        << "No proxy" << 2 << host << "-1" << false << "Http" << invalidPort;
    QTest::newRow("empty port") << "No proxy" << 2 << host << "" << false << "Http" << invalidPort;
    QTest::newRow("port 0 for a proxy")
        << "No proxy" << 2 << host << "0" << false << "Http" << invalidPort;
    // A host made of a blank counts as none. The port in this row is good, so the notice about the
    // host can have no other cause.
    QTest::newRow("proxy without host")
        << "No proxy" << 2 << " "
        << "8080" << false << "Http" << strings({ "notice(Invalid proxy host.,-1,5000)" });
}

void TestPages::proxyPage()
{
    QFETCH(QString, shownType);
    QFETCH(int, typeClicks);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, refused);
    QFETCH(QString, typeAfter);
    QFETCH(QStringList, expected);

    // Gives the peer a proxy to report before the page is loaded, since the page fills its fields
    // from it. The old host and port differ from those of the rows, so a field that was not
    // updated would show.
    run(QStringLiteral("app.proxyTypeValue = '%1'; app.proxyHostValue = 'old.example';"
                       "app.proxyPortValue = 3128; app.setProxyResult = %2")
            .arg(shownType, refused ? QStringLiteral("false") : QStringLiteral("true")));
    QQuickItem *page = loadPage(QStringLiteral("ConnectionSettings.qml"));
    QTRY_COMPARE(page->opacity(), 1.0);
    QCOMPARE(find(QStringLiteral("proxyPortInput"))->property("text").toString(),
             QStringLiteral("3128"));
    clearLog();
    // Presses the button the number of times the row says. Each press is a click with its own
    // lookup, as the label changes in between.
    for (int i = 0; i < typeClicks; ++i)
        step(QStringLiteral("proxyTypeButton"));
    find(QStringLiteral("proxyHostInput"))->setProperty("text", host);
    // Set as a property instead of being typed, so that texts which a field might not accept from
    // a keyboard, like "80a" or "-1", reach the check behind the button.
    find(QStringLiteral("proxyPortInput"))->setProperty("text", port);
    find(QStringLiteral("proxyUserInput"))->setProperty("text", QStringLiteral("ann"));
    find(QStringLiteral("proxyPasswordInput"))->setProperty("text", QStringLiteral("secret"));
    step(QStringLiteral("setProxyButton"));
    COMPARE_LOG(expected);
    // After a call the page shows what the application reports; a refused port stays for fixing.
    QCOMPARE(find(QStringLiteral("proxyTypeButton"))->property("text").toString(), typeAfter);
    // Whether the application was asked at all, told from the expected log. This decides below
    // which port the field must show.
    const bool called = !expected.filter(QStringLiteral("setProxy")).isEmpty();
    const QString portShown = find(QStringLiteral("proxyPortInput"))->property("text").toString();
    // After a call the field shows the port that the peer now holds, as a plain number. Without a
    // call it keeps the text as it was: "65536" is still there to be corrected.
    QCOMPARE(portShown,
             called ? QString::number(
                 m_peers->property("app").value<QObject *>()->property("proxyPortValue").toInt())
                    : port);

    clearLog();
    // The page says once that it has gone, when its hiding is over. The root page unloads it on
    // that signal, so a second one would come at a moment when something else may be loaded.
    QSignalSpy exited(page, SIGNAL(exited()));
    step(QStringLiteral("text:Set proxy")); // the page stays usable after a notice
    page->setProperty("state", QStringLiteral("hide"));
    QTRY_COMPARE(exited.count(), 1);
}

void TestPages::editServer()
{
    // Walks the way of the user from the page of choices to the box of the server "Topo", which
    // init() has written. The first comparison makes sure that the box has been filled from the
    // registry.
    loadPage(QStringLiteral("wms/WMSSettings.qml"));
    step(QStringLiteral("text:Edit WMS server"));
    step(QStringLiteral("wmsServerSelector/Topo"));
    QQuickItem *url = find(QStringLiteral("wmsServerUrlInput"));
    QVERIFY(url);
    QCOMPARE(url->property("text").toString(), QStringLiteral("http://127.0.0.1:9/wms"));

    clearLog();
    // The address has a query of its own, which must be stored as it is. The comparison after the
    // update is with the full text of the field.
    url->setProperty("text", QStringLiteral("http://127.0.0.1:10/wms?LAYERS=x"));
    QQuickItem *box = find(QStringLiteral("wmsServerBox"));
    // Calls the function behind the OK button directly. This test is about what the box does with
    // the values; pressing such buttons is covered where pressOk() is used.
    QMetaObject::invokeMethod(box, "ok");
    COMPARE_LOG(strings({ "notice(Updated successfully.,1,5000)" }));
    QCOMPARE(m_wmsManager->url(QStringLiteral("Topo")), url->property("text").toString());

    // A server without an address is refused and the field shows the stored one again.
    const QString stored = m_wmsManager->url(QStringLiteral("Topo"));
    clearLog();
    url->setProperty("text", QStringLiteral(" "));
    QMetaObject::invokeMethod(box, "ok");
    COMPARE_LOG(strings({ "notice(Update failed.,-1,5000)" }));
    QCOMPARE(m_wmsManager->url(QStringLiteral("Topo")), stored);
    QCOMPARE(url->property("text").toString(), stored);

    // Closing the server box closes the page; WMSSettings shows its choices again.
    QMetaObject::invokeMethod(box, "exit");
    QTRY_VERIFY(find(QStringLiteral("wmsSettingsBox")));
    QTRY_VERIFY(!find(QStringLiteral("wmsServerBox")));
}

void TestPages::editLayer_data()
{
    // field is the index into layerInfo() and also the number in the object names wmsLayerField0
    // and up. By the rows, 0 is the name, 1 the title, 2 the grid code, 3 and 4 the scale hints
    // and 6 to 9 the bounds in the order minx, miny, maxx, maxy.
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("epsgAfter");
    QTest::addColumn<QString>("titleAfter");

    const QString error = QStringLiteral("notice(Error.,-1,5000)");
    const QString updated = QStringLiteral("notice(Layer info updated successfully.,1,5000)");
    QTest::newRow("new title") << 1 << "Relief" << updated << "3067"
                               << "Relief";
    QTest::newRow("epsg 0") << 2 << "0" << error << "3067"
                            << "Terrain";
    // A code has to be a bare number. "EPSG:3067" is refused although it contains the right one,
    // and the stored 3067 stays.
    QTest::newRow("epsg not a number") << 2 << "EPSG:3067" << error << "3067"
                                       << "Terrain";
    QTest::newRow("epsg empty") << 2 << "" << error << "3067"
                                << "Terrain";
    QTest::newRow("scale hint NaN") << 3 << "NaN" << error << "3067"
                                    << "Terrain";
    QTest::newRow("bound empty") << 6 << " " << error << "3067"
                                 << "Terrain";
    QTest::newRow("bound with unit") << 9 << "6750000m" << error << "3067"
                                     << "Terrain";
    QTest::newRow("unset hint") << 4 << "-1" << updated << "3067"
                                << "Terrain";
    // The same value as the stored maxx in another notation: 3.6612345e6 is 3661234.5. The form
    // has to be read as a number, not checked as a string of digits.
    QTest::newRow("bound in exponent form") << 8 << "3.6612345e6" << updated << "3067"
                                            << "Terrain";
    // The name identifies the layer towards the server and in the maps, so changing it is an error
    // even though "relief" is a fine text.
    QTest::newRow("renamed layer") << 0 << "relief" << error << "3067"
                                   << "Terrain";
}

void TestPages::editLayer()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, notice);
    QFETCH(QString, epsgAfter);
    QFETCH(QString, titleAfter);

    loadPage(QStringLiteral("wms/WMSSettings.qml"));
    step(QStringLiteral("text:Edit WMS server"));
    step(QStringLiteral("wmsServerSelector/Topo"));
    step(QStringLiteral("wmsEditLayerButton"));
    step(QStringLiteral("wmsLayerSelector/EPSG:3067 · terrain"));
    QQuickItem *layerBox = find(QStringLiteral("wmsLayerBox"));
    QVERIFY(layerBox);
    const QStringList before
        = m_wmsManager->layerInfo(QStringLiteral("Topo"), QStringLiteral("terrain"));
    // Compares each field with the entry of the same index. A field in the wrong place would make
    // the edit below change something else, and the test would blame the saving.
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(find(QStringLiteral("wmsLayerField%1").arg(i))->property("text").toString(),
                 before.at(i));
    }

    find(QStringLiteral("wmsLayerField%1").arg(field))->setProperty("text", text);
    clearLog();
    QMetaObject::invokeMethod(layerBox, "ok");
    COMPARE_LOG(QStringList { notice });
    const QStringList after
        = m_wmsManager->layerInfo(QStringLiteral("Topo"), QStringLiteral("terrain"));
    // Read from the registry, not from the form: after an error both must be the old values
    // although the form still holds the refused text.
    QCOMPARE(after.at(1), titleAfter);
    QCOMPARE(after.at(2), epsgAfter);
    for (int i = 6; i < 10; ++i) {
        // The edited field is skipped, because a number saved anew may be written differently from
        // the way it was before. The other bounds must come back letter for letter.
        if (i != field)
            QCOMPARE(after.at(i), before.at(i)); // untouched bounds keep their full precision
    }
    // A success brings the server box back; after an error the fields stay for fixing.
    const bool success = notice != QLatin1String("notice(Error.,-1,5000)");
    QCOMPARE(layerBox->isVisible(), !success);
    // The two boxes take turns. On success the layer box is hidden and the server box is visible
    // again; on an error it is the other way round.
    QCOMPARE(find(QStringLiteral("wmsServerBox")) != nullptr, success);
}

// The map box offers only what exists, and every box it opens leads back to it.
void TestPages::mapPages()
{
    QQuickItem *page = loadPage(QStringLiteral("map/MapSettings.qml"));
    QSignalSpy exited(page, SIGNAL(exited()));
    QTRY_COMPARE(page->opacity(), 1.0);
    // The page has one choice at this point, and the list is compared whole, so an additional
    // choice has to be entered here as well.
    QCOMPARE(page->property("choices").toStringList(), strings({ "Create map" }));

    step(QStringLiteral("text:Create map"));
    QQuickItem *creator = find(QStringLiteral("mapCreatorBox"));
    QVERIFY(creator);
    // The page steps back while the creator is open, so that the two boxes do not lie on top of
    // each other. Its state returns to "show" further down, when the creator is closed.
    QCOMPARE(page->state(), QStringLiteral("hide"));
    // Presses the second of the two types. The flag is read from the button, which is how the
    // creator knows the kind of map when OK is pressed.
    step(QStringLiteral("mapTypeButton/Layer"));
    QCOMPARE(find(QStringLiteral("mapTypeButton"))->property("baseMap").toBool(), false);
    clearLog();
    QMetaObject::invokeMethod(creator, "ok");
    COMPARE_LOG(strings({ "notice(The map needs a name.,-1,10000)" })); // neither name nor layers
    QVERIFY(find(QStringLiteral("mapCreatorBox"))); // still there to be closed

    // Closing the layer selector brings the form back.
    step(QStringLiteral("setLayersButton"));
    QVERIFY(find(QStringLiteral("mapLayerSelector")));
    QVERIFY(!find(QStringLiteral("mapCreatorBox")));
    step(QStringLiteral("close:mapLayerSelector"));
    QTRY_VERIFY(find(QStringLiteral("mapCreatorBox")));
    QVERIFY(!find(QStringLiteral("mapLayerSelector")));

    step(QStringLiteral("close:mapCreatorBox"));
    QTRY_COMPARE(page->state(), QStringLiteral("show"));
    QTRY_VERIFY(!find(QStringLiteral("mapCreatorBox")));
    step(QStringLiteral("close:mapSettingsBox"));
    // Opening and closing the inner boxes must not count as leaving the page. One signal after all
    // of it shows that the last press alone caused it.
    QCOMPARE(exited.count(), 1);
}

void TestPages::createMap_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("layers");
    // The notice: what was made, or which check refused it.
    QTest::addColumn<QString>("notice");

    // The label that the selector builds from the server, the grid code and the layer name. With
    // the settings of init() it is the one layer there is to choose.
    const QStringList terrain = strings({ "Topo · EPSG:3067 · terrain" });
    QTest::newRow("base map") << "Lakes"
                              << "Base map" << terrain << "Map created.";
    QTest::newRow("overlay") << "Lakes"
                             << "Layer" << terrain << "Map created.";
    QTest::newRow("no name") << ""
                             << "Base map" << terrain << "The map needs a name.";
    // Base maps and overlays share one set of names: "trails" is an overlay, and a base map of
    // that name is refused all the same.
    QTest::newRow("name of an overlay")
        << "trails"
        << "Base map" << terrain << "A map named \"trails\" exists already.";
    QTest::newRow("no layers") << "Lakes"
                               << "Base map" << QStringList() << "Choose at least one layer.";
}

// The creator's OK makes the map in the registry and closes, or keeps the form for mending.
void TestPages::createMap()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QStringList, layers);
    QFETCH(QString, notice);
    // The notice of the row tells which way the test goes, so the table needs no extra column for
    // success.
    const bool created = notice == QLatin1String("Map created.");

    QQuickItem *page = loadPage(QStringLiteral("map/MapSettings.qml"));
    QTRY_COMPARE(page->opacity(), 1.0);
    // Both kinds of names in one list, taken before the creator is used. A refused creation must
    // leave this list as it was, whichever kind was asked for.
    const QVariantList maps = m_mapManager->baseMapNames() + m_mapManager->layerMapNames();
    QStringList offered;
    createOnPage(name, type, layers, &offered);
    // Without a layer to choose, createOnPage() does not open the selector and leaves offered
    // empty, so there is nothing to compare.
    if (!layers.isEmpty())
        QCOMPARE(offered, strings({ "Topo · EPSG:3067 · terrain" }));

    if (!created) {
        COMPARE_LOG(QStringList { QStringLiteral("notice(%1,-1,10000)").arg(notice) });
        QVERIFY(find(QStringLiteral("mapCreatorBox")));
        QCOMPARE(m_mapManager->baseMapNames() + m_mapManager->layerMapNames(), maps);
        return;
    }
    COMPARE_LOG(strings({ "notice(Map created.,1,5000)" }));
    QTRY_COMPARE(page->state(), QStringLiteral("show"));
    QTRY_VERIFY(!find(QStringLiteral("mapCreatorBox")));
    const Map *map = m_mapManager->getMap(name);
    QVERIFY(map);
    // Ties the words of the button to the type in the registry: "Base map" gives Map::BaseMap and
    // the other choice gives Map::Overlay. The layer list after it holds the bare name "terrain",
    // without the server and the code of the label.
    QCOMPARE(map->type(), type == QLatin1String("Base map") ? Map::BaseMap : Map::Overlay);
    QCOMPARE(m_mapManager->mapLayers(name), QVariantList({ QStringLiteral("terrain") }));
}

void TestPages::addServer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("layers");
    QTest::addColumn<QString>("notice");

    const QString fixture = wmsTestServerUrl().toString();
    QTest::newRow("two layers") << fixture << "Fixture" << strings({ "raster_3067", "overlay" })
                                << "notice(WMS server added successfully.,1,5000)";
    // Choosing nothing still adds the server: its name is in the registry afterwards, with an
    // empty list of layers.
    QTest::newRow("no layer chosen")
        << fixture << "Fixture" << QStringList() << "notice(WMS server added successfully.,1,5000)";
    QTest::newRow("name taken") << fixture << "Topo" << QStringList()
                                << "notice(Invalid name/URL or name already exists.,-1,5000)";
    // An address on this machine where the connection is refused. The rest of the notice is the
    // network's own error text, which differs between systems, so the row holds the beginning and
    // addServer() compares that.
    QTest::newRow("no server") << "http://127.0.0.1:9/wms"
                               << "Nowhere" << QStringList() << "notice(Error adding WMS: ";
}

void TestPages::addServer()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QStringList, layers);
    QFETCH(QString, notice);
    // Fails the row when the server is missing, instead of skipping it, so that a run without the
    // server cannot pass for a complete one.
    if (wmsTestServerUrl().isEmpty())
        QFAIL("The WMS test server is not running (see tests/wmsserver/README.md).");

    QQuickItem *page = loadPage(QStringLiteral("wms/WMSSettings.qml"));
    QSignalSpy pageExited(page, SIGNAL(exited()));
    submitAdder(url, name);

    // A bad or taken name is refused before a connection is made, so the notice must be there at
    // once and the form must stay.
    const bool started = !notice.contains(QLatin1String("Invalid"));
    if (!started) {
        COMPARE_LOG(QStringList { notice });
        QVERIFY(find(QStringLiteral("wmsAdderForm"))); // the form stays for another name
        return;
    }
    // A refused connection may already have answered while the press was being processed.
    QVERIFY(!log().isEmpty() || find(QStringLiteral("wmsAdderWaiting")));
    // The answer of the server takes its time. Either a notice has come, which is an error, or the
    // selector of layers has opened; whichever is first ends the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!log().isEmpty() || find(QStringLiteral("wmsLayerSelector")),
                             PeerWaitMs);
    if (notice.startsWith(QLatin1String("notice(Error adding WMS: "))) {
        // One entry, the notice: it has to begin as the row says and end with its two numbers,
        // with free text in between.
        QCOMPARE(log().size(), 1);
        QVERIFY2(log().first().startsWith(notice)
                     && log().first().endsWith(QLatin1String(",-1,10000)")),
                 qPrintable(log().first()));
        // The form comes back as the user filled it in, and a mended address goes through.
        QTRY_VERIFY(find(QStringLiteral("wmsAdderForm")));
        QVERIFY(!find(QStringLiteral("wmsAdderWaiting")));
        QCOMPARE(find(QStringLiteral("wmsUrlInput"))->property("text").toString(), url);
        QCOMPARE(find(QStringLiteral("wmsNameInput"))->property("text").toString(), name);
        // Replaces the address alone and continues, which shows that the failed attempt left
        // nothing behind that would block a second one under the same name.
        find(QStringLiteral("wmsUrlInput"))->setProperty("text", wmsTestServerUrl().toString());
        step(QStringLiteral("wmsContinueButton"));
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("wmsLayerSelector")), PeerWaitMs);
        QCOMPARE(pageExited.count(), 0);
        return;
    } else {
        chooseItems(QStringLiteral("wmsLayerSelector"), layers);
        COMPARE_LOG(QStringList { notice });
        QCOMPARE(m_wmsManager->wmsNames(), (QVariantList { QStringLiteral("Topo"), name }));
        QVariantList added;
        for (const QString &layer : layers)
            added << layer;
        // The registry gives the names in order, while the row lists them as they were pressed:
        // "raster_3067" before "overlay". Sorting by text brings both into the same order.
        std::sort(added.begin(), added.end(),
                  [](const QVariant &a, const QVariant &b) { return a.toString() < b.toString(); });
        // A layer offered in several grids is kept in each: its name comes once per grid.
        QVariantList kept;
        // Keeps the first of each name and so preserves the order for the comparison below. A
        // layer kept in three grids would otherwise be listed three times against one press.
        for (const QVariant &layer : m_wmsManager->layerNames(name)) {
            if (!kept.contains(layer))
                kept << layer;
        }
        QCOMPARE(kept, added);
    }
    // The adder closes and WMSSettings offers its choices again.
    QTRY_VERIFY(find(QStringLiteral("wmsSettingsBox")));
    QTRY_VERIFY(!find(QStringLiteral("wmsAdderForm")));
    // The adder is a part of the settings page. Its end brings back the choices of that page and
    // must not close the page itself.
    QCOMPARE(pageExited.count(), 0);
}

// The adder page of a fresh WMS settings page, filled in and continued.
void TestPages::submitAdder(const QString &url, const QString &name)
{
    step(QStringLiteral("text:Add WMS server"));
    clearLog();
    QQuickItem *continueButton = find(QStringLiteral("wmsContinueButton"));
    // The button can be used when both fields hold something. It is checked before and after they
    // are filled, so a button that ignores the fields fails in one of the two places.
    QVERIFY(!continueButton->property("selectable").toBool());
    find(QStringLiteral("wmsUrlInput"))->setProperty("text", url);
    find(QStringLiteral("wmsNameInput"))->setProperty("text", name);
    QVERIFY(continueButton->property("selectable").toBool());
    step(QStringLiteral("wmsContinueButton"));
}

// Picks the items in a selector of several choices and confirms them.
void TestPages::chooseItems(const QString &selector, const QStringList &items)
{
    // The selector stays open while items are switched on one by one, and nothing is reported
    // until OK. The item's text goes behind the slash in the language of step().
    for (const QString &item : items)
        step(selector + QLatin1Char('/') + item);
    screenshot(selector);
    pressOk(find(selector));
}

void TestPages::pressOk(QQuickItem *within)
{
    QVERIFY(within);
    QQuickItem *ok = nullptr;
    // Looks for the image by its file, as closeButton() does, but over the whole box without
    // stopping, so the last match is the one that is pressed.
    for (QQuickItem *image : within->findChildren<QQuickItem *>()) {
        if (image->property("source").toString().endsWith(QLatin1String("ok.png")))
            ok = image;
    }
    QVERIFY(ok);
    perform(ok, Click);
}

// Fills in the creator of a shown map settings page and presses its OK; offered receives what the
// layer selector offered.
void TestPages::createOnPage(const QString &name, const QString &type, const QStringList &layers,
                             QStringList *offered)
{
    step(QStringLiteral("text:Create map"));
    find(QStringLiteral("mapNameInput"))->setProperty("text", name);
    step(QStringLiteral("mapTypeButton/") + type);
    // With no layers the selector is not opened at all, which is how the row "no layers" reaches
    // the OK button with none chosen.
    if (!layers.isEmpty()) {
        step(QStringLiteral("setLayersButton"));
        if (offered)
            *offered = find(QStringLiteral("mapLayerSelector"))->property("items").toStringList();
        chooseItems(QStringLiteral("mapLayerSelector"), layers);
        // The form comes back when the selector has gone. Looking for OK before that could find
        // the selector's own button.
        QTRY_VERIFY(!find(QStringLiteral("mapLayerSelector")));
    }
    screenshot(QStringLiteral("map-creator-filled"));
    // Cleared just before OK, so the log afterwards is the outcome of the creation and nothing
    // from filling in the form.
    clearLog();
    pressOk(find(QStringLiteral("mapCreatorBox")));
}

// A server added on the adder page serves the maps made from it on the creator page: the tiles
// of the map chosen on the settings page come from the new server into the map grid.
void TestPages::addedServerShowsMap()
{
    if (wmsTestServerUrl().isEmpty())
        QFAIL("The WMS test server is not running (see tests/wmsserver/README.md).");
    const QString server = QStringLiteral("Fixture");
    // Two layers become maps with different colours, so the test can tell which one is on screen.
    // The third belongs to the grid 3006 in the fixture's table and makes the selector show more
    // than is used.
    const QString first = WmsTestGroupLayerA;
    const QString second = wmsTestRaster(3067).layerName;
    const QString elsewhere = wmsTestRaster(3006).layerName;
    loadPage(QStringLiteral("wms/WMSSettings.qml"));
    submitAdder(wmsTestServerUrl().toString(), server);
    QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("wmsLayerSelector")), PeerWaitMs);
    chooseItems(QStringLiteral("wmsLayerSelector"), { first, second, elsewhere });
    COMPARE_LOG(strings({ "notice(WMS server added successfully.,1,5000)" }));

    // One base map per layer of the grid; the selector keeps servers and codes apart.
    QTRY_COMPARE(loadPage(QStringLiteral("map/MapSettings.qml"))->opacity(), 1.0);
    // The fixture's root lists every grid, so each layer comes in each of them.
    const QString inGrid = server + QString::fromUtf8(" · EPSG:3067 · ");
    // The expected list begins with the server of init() and goes on with the new one, sorted by
    // code and within a code by name, so 3006 comes before 3067.
    QStringList offeredLayers({ QString::fromUtf8("Topo · EPSG:3067 · terrain") });
    QList<int> grids;
    for (const WmsTestRaster &raster : wmsTestRasters())
        grids << raster.epsg;
    std::sort(grids.begin(), grids.end());
    QStringList chosen({ first, second, elsewhere });
    std::sort(chosen.begin(), chosen.end());
    for (int epsg : qAsConst(grids)) {
        for (const QString &layer : qAsConst(chosen))
            offeredLayers << server + QString::fromUtf8(" · EPSG:%1 · ").arg(epsg) + layer;
    }
    for (const QString &layerName : { first, second }) {
        QStringList offered;
        // The map gets the name of its layer, which lets the loop further down choose a map and
        // know its colour from one string.
        createOnPage(layerName, QStringLiteral("Base map"), { inGrid + layerName }, &offered);
        QCOMPARE(offered, offeredLayers);
        COMPARE_LOG(strings({ "notice(Map created.,1,5000)" }));
        QTRY_VERIFY(!find(QStringLiteral("mapCreatorBox")));
    }
    find(QStringLiteral("defaultLoader"))->setProperty("source", QUrl());

    // Holds the broker and the database until the end of the function. The model is declared after
    // it and therefore goes first, while the broker it points to still exists.
    TileRoad road(m_home.filePath(QStringLiteral("tiles.db")), m_wmsManager->wms(server));
    QVERIFY(road.database.isOpen());
    MapAreaModel model(&road.tileManager, m_mapManager.get(), 3, 3, -1);
    // From here on the name mapAreaModel means a real model in place of the peer. The page loaded
    // next calls setMap() on it, and tiles are fetched for it.
    m_view->rootContext()->setContextProperty(QStringLiteral("mapAreaModel"), &model);
    // Reads one cell the way the scene would: the address from the model, cut by its first 12
    // characters, goes to requestImage(). The pixel in the middle of a 256-pixel tile stands for
    // the tile. No image gives 0, which is fully transparent and equals no opaque colour, so the
    // wait goes on.
    const auto cellColour = [&model](int cell) {
        const QString url = model.data(model.index(cell), MapAreaModel::ImageUrlRole).toString();
        const QImage image = model.requestImage(url.mid(12), nullptr);
        return image.isNull() ? QRgb(0) : image.pixel(128, 128);
    };

    // The macro evaluates its expression again in each round of the wait. That loads the page
    // once, because loadPage() then sets the same source, which the loader ignores.
    QTRY_COMPARE(loadPage(QStringLiteral("Settings.qml"))->opacity(), 1.0);
    const QList<QPair<QString, QRgb>> shown(
        { { first, WmsTestGroupAColour }, { second, wmsTestRaster(3067).colour } });
    for (const auto &map : shown) {
        step(QStringLiteral("baseMapButton"));
        step(QStringLiteral("mapSelector/") + map.first);
        QCOMPARE(model.mapName(), map.first);
        QTRY_COMPARE(find(QStringLiteral("baseMapButton"))->property("text").toString(), map.first);
        // Cell 4 is the middle of the grid of 3 by 3, counted from 0: row 1 times 3 plus column 1.
        // The tile comes over the network, through the broker and the database thread, so the long
        // wait applies.
        QTRY_COMPARE_WITH_TIMEOUT(cellColour(4), map.second, PeerWaitMs);
    }

    // The pages still have bindings to the local model. The view has to go before the model leaves
    // the scope, earlier than cleanup() would do it.
    m_view.reset();
}

void TestPages::exportTiles_data()
{
    // taps are window positions, and the peers turn them into coordinates at ten metres a pixel: x
    // times 10, and 7000000 minus y times 10. So "0,300" becomes 0,6997000 and "200,100" becomes
    // 2000,6999000, as they stand in the call to exportToDb.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("taps");
    // Run once the export has started: the broker's reports, or a tap on the close button.
    QTest::addColumn<QStringList>("whileExporting");
    QTest::addColumn<QStringList>("expected");

    const QStringList started = strings(
        { "mainWindow.state=hideAllAndFreezeMapArea",
          "app.getSaveFileName(Export to...,(*.db *.database),)", "mainWindow.state=hideAllButZoom",
          "notice(Set lower left corner.,1,6000)", "notice(Set upper right corner.,1,6000)",
          "notice(Exporting map tiles...,1,6000)",
          "tileManager.exportToDb(0,6997000,2000,6999000,roads,/data/export.db)" });
    // The dialog gives no name, so there is no selector and nothing to tap. The empty list of taps
    // also tells exportTiles() to leave out those steps.
    QTest::newRow("cancelled") << "" << QStringList() << QStringList()
                               << strings({ "mainWindow.state=hideAllAndFreezeMapArea",
                                            "app.getSaveFileName(Export to...,(*.db *.database),)",
                                            "notice(Aborted.,-1,0)", "mainWindow.state=default",
                                            "fullscreenLoader=" });
    // The broker reports through signals, which the row emits by script: a progress of 2 out of 4
    // and then the end. The notice shows the text that comes with the end.
    QTest::newRow("two corners")
        << "app.saveFileName = '/data/export.db'" << strings({ "0,300", "200,100" })
        << strings({ "tileManager.exportProgress(2, 4)",
                     "tileManager.exportFinished(true, 4, '4 tiles exported.')" })
        << started
            + strings({ "notice(4 tiles exported.,1,5000)", "mainWindow.state=default",
                        "fullscreenLoader=" });
    // The close button asks for the export to be cancelled, and the page stays until the broker
    // says that it has ended. The notice then tells how many tiles were written by that time.
    QTest::newRow("cancelled while exporting")
        << "app.saveFileName = '/data/export.db'" << strings({ "0,300", "200,100" })
        << strings({ "exportCloseButton",
                     "tileManager.exportFinished(false, 1, 'Export cancelled: 1 tiles written.')" })
        << started
            + strings({ "tileManager.cancelExport()",
                        "notice(Export cancelled: 1 tiles written.,-1,5000)",
                        "mainWindow.state=default", "fullscreenLoader=" });
    // The broker refuses to start. No signal will come, so the page has to show the error and
    // leave by itself.
    QTest::newRow("export fails")
        << "app.saveFileName = '/data/export.db'; tileManager.exportResult = false"
        << strings({ "10,300", "200,100" }) << QStringList()
        << strings({ "mainWindow.state=hideAllAndFreezeMapArea",
                     "app.getSaveFileName(Export to...,(*.db *.database),)",
                     "mainWindow.state=hideAllButZoom", "notice(Set lower left corner.,1,6000)",
                     "notice(Set upper right corner.,1,6000)",
                     "notice(Exporting map tiles...,1,6000)",
                     "tileManager.exportToDb(100,6997000,2000,6999000,roads,/data/export.db)",
                     "notice(Error.,-1,5000)", "mainWindow.state=default", "fullscreenLoader=" });
}

void TestPages::exportTiles()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, taps);
    QFETCH(QStringList, whileExporting);
    QFETCH(QStringList, expected);

    run(setup);
    QQuickItem *page
        = loadPage(QStringLiteral("DbExporter.qml"), QStringLiteral("fullscreenLoader"));
    QSignalSpy exited(page, SIGNAL(exited()));
    // Loading has set the state already. Putting it back to default makes the change that start()
    // causes a real one, which is then logged as the first entry.
    run(QStringLiteral("mainWindow.state = 'default'"));
    clearLog();
    QMetaObject::invokeMethod(page, "start");
    if (!taps.isEmpty()) {
        QCOMPARE(page->property("dbFilename").toString(), QStringLiteral("/data/export.db"));
        // The selector offers each layer of the map on screen once.
        QQuickItem *selector = find(QStringLiteral("exportLayerSelector"));
        // Each layer name appears once here, though the pages for map images list the same layer
        // in several tile sizes.
        QCOMPARE(selector->property("items").toStringList(), (strings({ "raster_3067", "roads" })));
        step(QStringLiteral("exportLayerSelector/roads"));
        // Calls what the selector's OK does. After it the page asks for the first corner and takes
        // clicks on the map.
        QMetaObject::invokeMethod(selector, "reportSelection");
        for (const QString &tap : taps) {
            const QStringList xy = tap.split(QLatin1Char(','));
            QTest::mouseClick(m_view.get(), Qt::LeftButton, {},
                              QPoint(xy.at(0).toInt(), xy.at(1).toInt()));
        }
    }
    for (const QString &action : whileExporting) {
        // The page stays, showing how far the export has come, until the export ends.
        QVERIFY(find(QStringLiteral("exportProgress"))->isVisible());
        QCOMPARE(exited.count(), 0);
        // Entries that begin with the broker's name are signals to be emitted by a script; the
        // others are presses for step().
        if (action.startsWith(QLatin1String("tileManager.")))
            run(action);
        else
            step(action);
        // The page has to pass the two numbers of the signal on as text, in the order done and
        // total.
        if (action.contains(QLatin1String("exportProgress")))
            QVERIFY(findText(find(QStringLiteral("exportProgress")),
                             QStringLiteral("Exporting map tiles: 2 / 4")));
    }
    // The page reports once and the root page unloads it.
    QTRY_COMPARE(find(QStringLiteral("fullscreenLoader"))->property("source").toUrl(), QUrl());
    // Read after the page has been unloaded. A signal for the cancelling and another for the end
    // would give 2.
    QCOMPARE(exited.count(), 1);
    COMPARE_LOG(expected);
}

// The positioning pages on the real source and forward lists, over a map of 1 m pixels around
// the walker. The stand-in root page answers the lists' signals as the root page does.
void TestPages::useRealPositioning()
{
    // Replaces the peer of that name by the real list. A binding that uses the name is evaluated
    // again, but tests call this before loading a page, so that the page meets the real object
    // from the start.
    m_view->rootContext()->setContextProperty(QStringLiteral("geoPositions"), m_positions.get());
    // The arrows on the map take their list from this property of the root page. It is passed as a
    // QObject pointer, the form in which QML can use the model.
    root()->setProperty("positionArrows", QVariant::fromValue<QObject *>(m_positions.get()));
}

namespace {

// The two points are about 157 m apart: 0.001 degrees north is some 111 m, and 0.002 degrees east
// at this latitude about the same. Seen from Walker, Other lies roughly to the north-east.
// positioningPages() checks the distance against 100 to 200 m and the bearing against 0 to 90
// degrees.
const WalkPoint Walker = { 60.2, 24.95, 2.0, 90.0 };
const WalkPoint Other = { 60.201, 24.952, 1.0, 180.0 };

// A number as QML writes it.
QString jsText(double value)
{
    // The shortest form that reads back as the same double, which is also what JavaScript
    // produces: 60.2 and not 60.200000000000003. The expected log entries are put together with
    // it.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// A layer of 256-pixel tiles a metre per pixel, shown so that the walker is at (240, 400).
std::unique_ptr<Layer> showAroundWalker(MapView *view)
{
    auto layer = std::make_unique<Layer>(256);
    layer->setEpsg(3067);
    const ProjectedPoint walker
        = GeoCoordinate(Walker.latitude, Walker.longitude).toProjected(3067);
    // A square of 200 km with the walker in the middle, far larger than the window, so the area
    // shown lies inside the layer.
    layer->setBounds(walker.easting - 100000, walker.northing - 100000, walker.easting + 100000,
                     walker.northing + 100000);
    layer->setTileWidth(256);
    view->setLayer(layer.get());
    // The area is 240 + 528 = 768 metres wide and 368 + 400 = 768 high, three tiles of 256 each
    // way at a metre per pixel. The walker is 240 from the left edge and 400 below the upper one,
    // since northings grow upwards.
    view->setBounds(BoundingBox(walker.easting - 240, walker.northing - 368, walker.easting + 528,
                                walker.northing + 400, 3067));
    // The view was given a plain pointer. The caller therefore has to hold the returned layer for
    // as long as the view is used.
    return layer;
}

} // namespace

// Fills in the sources page's adder: the type from the chooser, then the name and arguments.
void TestPages::addSourceOnPage(const QString &type, const QStringList &arguments)
{
    // arguments needs three entries: the name and the two values that the type asks for, which for
    // a network source are the interval and the address.
    step(QStringLiteral("addSourceButton"));
    step(QStringLiteral("sourceTypeButton"));
    step(QStringLiteral("sourceTypeChooser/") + type);
    QQuickItem *confirm = find(QStringLiteral("addSourceConfirm"));
    QVERIFY(confirm);
    // The confirming button is checked three times: with nothing filled in, with two of three
    // fields, and with all three. The last field must be what makes it usable.
    QVERIFY(!confirm->property("selectable").toBool());
    find(QStringLiteral("sourceNameInput"))->setProperty("text", arguments.at(0));
    find(QStringLiteral("sourceFirstArgument"))->setProperty("text", arguments.at(1));
    QVERIFY(!confirm->property("selectable").toBool());
    find(QStringLiteral("sourceSecondArgument"))->setProperty("text", arguments.at(2));
    QVERIFY(confirm->property("selectable").toBool());
    screenshot(QStringLiteral("positioning-adder-filled"));
    step(QStringLiteral("addSourceConfirm"));
}

void TestPages::addForwardOnPage(const QString &source, const QString &interval, const QString &url)
{
    step(QStringLiteral("addForwardButton"));
    step(QStringLiteral("forwardSourceButton"));
    step(QStringLiteral("forwardSourceSelector/") + source);
    // The selector closes on the choice, and the button then shows the chosen source. The form
    // keeps the choice in that button, so this is also what will be sent.
    QTRY_VERIFY(!find(QStringLiteral("forwardSourceSelector")));
    QCOMPARE(find(QStringLiteral("forwardSourceButton"))->property("text").toString(), source);
    find(QStringLiteral("forwardUrlInput"))->setProperty("text", url);
    find(QStringLiteral("forwardIntervalInput"))->setProperty("text", interval);
    screenshot(QStringLiteral("positioning-forward-form"));
    // Drops what the choice of the source logged. The log after the confirming press is then the
    // notice alone, which the caller compares.
    clearLog();
    step(QStringLiteral("addForwardConfirm"));
}

// The user adds a network source through the pages, runs it, sees and colours its arrow, makes
// it the own source, measures another source from it in the viewer, moves to it and follows it
// with the map's button, and forwards it to a loopback server. Names from outside stay text.
void TestPages::routePage_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // Sends the page's file chooser to the temporary folder. peers.folder is read when the script
    // runs, which is after routePage() has set it.
    const QString inFolder = QStringLiteral("mainWindow.homeFolder = 'file://' + peers.folder");
    QTest::newRow("load through the chooser")
        << inFolder << strings({ "text:Load route", "text:walk.gpx" })
        << strings({ "routes.loadRoute(file://FOLDER/walk.gpx)" });
    // Leaves without choosing, so the page has to be closed with a step of its own and no route is
    // loaded.
    QTest::newRow("chooser closed")
        << inFolder
        << strings({ "text:Load route", "close:routeFileChooser", "close:defaultLoader" })
        << QStringList();
    QTest::newRow("platform dialog")
        << "mainWindow.useDefaultFileDialog = true; app.openFileName = '/data/walk.gpx'"
        << strings({ "text:Load route" })
        << strings(
               { "app.getOpenFileName(Open file,(*.gpx))", "routes.loadRoute(/data/walk.gpx)" });
    // A cancelled dialog gives an empty name, which is answered by a notice. The page closes all
    // the same, since no step here does it.
    QTest::newRow("platform dialog cancelled")
        << "mainWindow.useDefaultFileDialog = true" << strings({ "text:Load route" })
        << strings(
               { "app.getOpenFileName(Open file,(*.gpx))", "notice(Invalid filename.,-1,5000)" });
    QTest::newRow("clear routes, page stays")
        << "" << strings({ "text:Clear routes", "close:defaultLoader" })
        << strings({ "routes.clearRoutes()", "notice(Routes cleared.,1,0)" });
}

// The route page hands the chosen name to the route list and closes, whether or not the file
// loads; clearing keeps it open.
void TestPages::routePage()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    QTemporaryDir folder;
    // Two empty files, one of them with another ending, so the test can see that the chooser
    // filters. The route is not parsed here, as the peer only logs its name.
    for (const char *name : { "walk.gpx", "notes.txt" }) {
        QFile file(folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_peers->setProperty("folder", folder.path());
    for (QString &entry : expected)
        entry.replace(QLatin1String("FOLDER"), folder.path());

    run(setup);
    QQuickItem *page = loadPage(QStringLiteral("RouteManager.qml"));
    QTRY_COMPARE(page->state(), QStringLiteral("show"));
    clearLog();
    for (const QString &s : steps) {
        step(s);
        // The program's chooser lists GPX files only.
        if (s == QLatin1String("text:Load route") && setup.contains(QLatin1String("homeFolder"))) {
            // While the chooser is open the page stands dimmed behind it. The wanted file is
            // waited for first; the absence of the other means something once the list is there.
            QCOMPARE(page->state(), QStringLiteral("dim"));
            QTRY_VERIFY(findText(root(), QStringLiteral("walk.gpx")));
            QVERIFY(!findText(root(), QStringLiteral("notes.txt")));
        }
    }
    QTRY_COMPARE(find(QStringLiteral("defaultLoader"))->property("source").toUrl(), QUrl());
    // Whatever the steps were, the page ends in the same way, so the two closing entries are added
    // here and not repeated in each row.
    COMPARE_LOG(expected + strings({ "mainWindow.state=default", "defaultLoader=" }));
}

void TestPages::waypointPage_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("exits");
    QTest::addColumn<QStringList>("expected");

    // The loading itself is expected in these rows, because waypointPage() clears the log before
    // it loads the page.
    const QStringList start = strings(
        { "inMapAreaLoader=RouteAdder.qml", "notice(Select waypoints and click OK.,0,6000)" });
    const QStringList exited = strings({ "mainWindow.state=default", "inMapAreaLoader=" });
    // The peers turn a tap into degrees: longitude 24 plus x / 1000 and latitude 60 plus y / 1000.
    // "100,200" becomes 24.1 60.2 and "300,250" becomes 24.3 60.25. The route gets the points in
    // the order of the taps, longitude first.
    QTest::newRow("three taps and OK")
        << strings({ "tap:100,200", "tap:300,250", "tap:400,150", "routeAdderOkButton" }) << true
        << QStringList { start }
            + strings({ "notice(1. waypoint added,0,6000)", "notice(2. waypoint added,0,6000)",
                        "notice(3. waypoint added,0,6000)",
                        "routes.addWaypointRoute(24.1 60.2;24.3 60.25;24.4 60.15)",
                        "notice(Calculating route...,0,0)" })
            + exited;
    // One point makes no route. The page says so and stays, with the point kept, so the user can
    // go on tapping.
    QTest::newRow("one tap and OK sends nothing")
        << strings({ "tap:100,200", "routeAdderOkButton" }) << false
        << QStringList { start }
            + strings({ "notice(1. waypoint added,0,6000)",
                        "notice(Select at least two waypoints.,0,0)" });
    QTest::newRow("closed") << strings({ "tap:100,200", "close:inMapAreaLoader" }) << true
                            << QStringList { start }
            + strings({ "notice(1. waypoint added,0,6000)",
                        "notice(Route calculation aborted.,-1,0)" })
            + exited;
}

// Taps on the map collect waypoints in order; OK sends them once there are two.
void TestPages::waypointPage()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, exits);
    QFETCH(QStringList, expected);

    // The state in which the shell stands when the route button of the menu has been pressed. It
    // is set before the log is cleared, so the return to default at the end is logged as a change.
    run(QStringLiteral("mainWindow.state = 'hideAllButZoom'"));
    clearLog();
    QQuickItem *page
        = loadPage(QStringLiteral("RouteAdder.qml"), QStringLiteral("inMapAreaLoader"));
    QVERIFY(page);
    QSignalSpy exited(page, SIGNAL(exited()));
    QTRY_COMPARE(page->opacity(), 1.0);
    for (const QString &s : steps) {
        if (!s.startsWith(QLatin1String("tap:"))) {
            step(s);
            continue;
        }
        const QStringList xy = s.mid(4).split(QLatin1Char(','));
        const QPointF onPage(xy.at(0).toInt(), xy.at(1).toInt());
        // The rows give positions on the page, which lies in the loader over the map and need not
        // begin at the corner of the window. They are mapped to the scene for the click.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, page->mapToScene(onPage).toPoint());
    }
    if (exits)
        QTRY_COMPARE(find(QStringLiteral("inMapAreaLoader"))->property("source").toUrl(), QUrl());
    // Counted in both cases: a page that stays must not have reported that it is done.
    QCOMPARE(exited.count(), exits ? 1 : 0);
    COMPARE_LOG(expected);
}

void TestPages::positioningPages()
{
    QTemporaryDir dir;
    // One sentence for each point, in the order given. The two servers below answer each request
    // with one of them, closed by a line end as a receiver would send it.
    const QStringList sentences = gpsbabelNmea({ Walker, Other }, dir.path());
    QCOMPARE(sentences.size(), 2);
    HttpPositionServer walkerServer;
    walkerServer.setAnswer({ 200, sentences.at(0).toLatin1() + "\r\n" });
    HttpPositionServer otherServer;
    otherServer.setAnswer({ 200, sentences.at(1).toLatin1() + "\r\n" });
    HttpPositionServer receiver;
    const std::unique_ptr<Layer> layer = showAroundWalker(m_mapView.get());
    // A name with tags in it. It goes through the list, the object names and the viewer, and has
    // to come out as the same characters each time.
    const QString otherName = QStringLiteral("<b>Other</b>");
    QVERIFY(m_positions->newGeoPosition(otherName, QStringLiteral("Network"), QStringLiteral("2"),
                                        otherServer.url().toString()));
    // Set up before the source is enabled, so that a first fix that arrives quickly is counted.
    QSignalSpy otherFix(m_positions.get(), &GeoPositions::gotFix);
    QVERIFY(m_positions->enableGeoPosition(0));
    QVERIFY(otherFix.wait(PeerWaitMs));
    useRealPositioning();

    // The sources page through the chooser; the list is switched on while it shows.
    loadPage(QStringLiteral("GpsSettings.qml"));
    step(QStringLiteral("gpsSettingsBox/GPS sources"));
    QTRY_VERIFY(find(QStringLiteral("geoPositionsManager")));
    QVERIFY(m_positions->enabled());
    step(QStringLiteral("addSourceButton"));
    step(QStringLiteral("sourceTypeButton"));
    // The choices are compared in their order, and then the chooser and the form are closed again
    // without adding anything, to see that this leaves the list usable.
    QCOMPARE(find(QStringLiteral("sourceTypeChooser"))->property("choices").toStringList(),
             strings({ "Device default", "Serial data", "Network" }));
    step(QStringLiteral("close:sourceTypeChooser"));
    step(QStringLiteral("close:sourceAdder"));
    QTRY_VERIFY(!find(QStringLiteral("sourceAdder")));

    addSourceOnPage(
        QStringLiteral("Network"),
        { QStringLiteral("Walker"), QStringLiteral("2"), walkerServer.url().toString() });
    QTRY_VERIFY(!find(QStringLiteral("sourceAdder")));
    AbstractGeoPosition *walker = m_positions->getGeoPositionByName(QStringLiteral("Walker"));
    QVERIFY(walker);
    // A second source of the name is refused and the form keeps what was typed.
    addSourceOnPage(
        QStringLiteral("Network"),
        { QStringLiteral("Walker"), QStringLiteral("3"), walkerServer.url().toString() });
    QVERIFY(find(QStringLiteral("sourceAdder")));
    QCOMPARE(find(QStringLiteral("sourceFirstArgument"))->property("text").toString(),
             QStringLiteral("3"));
    step(QStringLiteral("close:sourceAdder"));
    QTRY_VERIFY(!find(QStringLiteral("sourceAdder")));
    // Two sources, the one made in code and the one made on the page. The refused second "Walker"
    // must not have been added.
    QCOMPARE(m_positions->getGeoPositions().size(), 2);

    // Running, coloured, own.
    step(QStringLiteral("sourceList/Walker"));
    QVERIFY(find(QStringLiteral("sourcePanel")));
    // The panel shows the source's own description of itself, so the text is taken from the object
    // and not written out here.
    QVERIFY(findText(find(QStringLiteral("sourcePanel")), walker->info()));
    clearLog();
    step(QStringLiteral("sourceState/Enabled"));
    COMPARE_LOG(strings({ "notice(GPS source enabled.,1,0)" }));
    QVERIFY(walker->isRunning());
    // Running means that requests are sent; a fix needs an answer from the server that has been
    // read. The arrow appears after that.
    QTRY_VERIFY_WITH_TIMEOUT(walker->hasFix(), PeerWaitMs);
    QTRY_VERIFY(find(QStringLiteral("mapArrow-Walker")));
    QQuickItem *arrow = find(QStringLiteral("mapArrow-Walker"));
    QVERIFY(arrow->property("source").toString().endsWith(QLatin1String("arrow_green.png")));
    // The centre of the arrow, not its corner, marks the position. The numbers are the place that
    // showAroundWalker() has arranged for the walker.
    QCOMPARE(arrow->x() + arrow->width() / 2, 240.0);
    QCOMPARE(arrow->y() + arrow->height() / 2, 400.0);
    step(QStringLiteral("swatch-blue"));
    QCOMPARE(walker->color(), QStringLiteral("blue"));
    QTRY_VERIFY(arrow->property("source").toString().endsWith(QLatin1String("arrow_blue.png")));
    step(QStringLiteral("ownSourceButton"));
    QCOMPARE(m_positions->getOwnGeoPosition(), walker);
    QVERIFY(find(QStringLiteral("ownSourceButton"))->property("selected").toBool());
    screenshot(QStringLiteral("positioning-source-panel"));
    step(QStringLiteral("close:sourcePanel"));
    QTRY_VERIFY(find(QStringLiteral("sourceList"))
                && findText(find(QStringLiteral("sourceList")), otherName));
    screenshot(QStringLiteral("positioning-sources"));
    step(QStringLiteral("close:geoPositionsManager"));
    QTRY_VERIFY(find(QStringLiteral("gpsSettingsBox")));
    step(QStringLiteral("close:gpsSettingsBox"));
    QTRY_COMPARE(find(QStringLiteral("defaultLoader"))->property("source").toUrl(), QUrl());
    // Sources run, so the arrows stay.
    QVERIFY(m_positions->enabled());
    screenshot(QStringLiteral("positioning-map-arrows"));

    // The viewer measures the other source from the own one; the own row shows no distance.
    QQuickItem *viewer
        = loadPage(QStringLiteral("GeoPositionsViewer.qml"), QStringLiteral("fullscreenLoader"));
    QTRY_COMPARE(viewer->y(), 0.0);
    QTRY_VERIFY(find(QStringLiteral("viewerRow-") + otherName));
    QQuickItem *otherRow = find(QStringLiteral("viewerRow-") + otherName);
    QQuickItem *distance = find(QStringLiteral("viewerDistance"), otherRow);
    QVERIFY(distance);
    const GeoCoordinate otherAt
        = m_positions->getGeoPositionByName(otherName)->coordinate(); // as the sentence has it
    // Worked out by the real object and used for the expected text below. The range guards against
    // a distance that is wrong in both places; the two points are some 157 m apart.
    const double metres = m_positions->distanceFromOwnGeoPositionTo(otherAt);
    QVERIFY2(metres > 100 && metres < 200, qPrintable(QString::number(metres)));
    // Rounded to whole metres before it is divided, so 157.3 m reads "0.157 km". QString::number()
    // leaves out trailing zeros, as the page does.
    QCOMPARE(distance->property("text").toString(),
             QString::number(qRound(metres) / 1000.0) + QLatin1String(" km"));
    QQuickItem *bearing = find(QStringLiteral("viewerBearing"), otherRow);
    QVERIFY(bearing);
    // The arrow in the row is turned by the bearing itself, so its rotation can be compared with
    // the azimuth directly. The two start out as different number types, hence the conversion to
    // double.
    QCOMPARE(bearing->rotation(), double(m_positions->azimuthFromOwnGeoPositionTo(otherAt)));
    QVERIFY(bearing->rotation() > 0 && bearing->rotation() < 90);
    QQuickItem *walkerRow = find(QStringLiteral("viewerRow-Walker"));
    // find() is limited to the row of the own source here. It sees visible items, so it gives null
    // for a distance that exists but is hidden.
    QVERIFY(!find(QStringLiteral("viewerDistance"), walkerRow));
    QVERIFY(!find(QStringLiteral("viewerBearing"), walkerRow));
    QVERIFY(findText(otherRow, otherName)); // the tags are shown, not applied
    screenshot(QStringLiteral("positioning-viewer"));
    root()->setProperty("selectedTheme", 1);
    screenshot(QStringLiteral("positioning-viewer-theme2"));
    root()->setProperty("selectedTheme", 0);
    clearLog();
    perform(otherRow, Click);
    QTRY_COMPARE(find(QStringLiteral("fullscreenLoader"))->property("source").toUrl(), QUrl());
    // A press on a row selects the source, moves the map to it, opens the info box and closes the
    // viewer. The coordinates are the ones parsed from the sentence, written as JavaScript writes
    // them.
    const QStringList selected {
        QStringLiteral("selectionPoint.setToGeoPosition(%1)").arg(otherName),
        QStringLiteral("mapAreaModel.setCenterToLatLon(%1,%2)")
            .arg(jsText(otherAt.latitude()), jsText(otherAt.longitude())),
        QStringLiteral("infoBox.state=normal"), QStringLiteral("mainWindow.state=default"),
        QStringLiteral("fullscreenLoader=")
    };
    COMPARE_LOG(selected);

    // The map's button: to the own position, and following it on and off.
    QQuickItem *button = find(QStringLiteral("mapGpsButton"));
    QVERIFY(button);
    clearLog();
    perform(button, Click);
    const GeoCoordinate walkerAt = walker->coordinate();
    const QStringList moved { QStringLiteral("mapArea.moveTo(%1,%2)")
                                  .arg(jsText(walkerAt.latitude()), jsText(walkerAt.longitude())) };
    COMPARE_LOG(moved);
    // The same gesture switches following on and off again. The picture on the button has to
    // follow the state each time, from the lock to the plain one.
    perform(button, Hold);
    QVERIFY(m_positions->following());
    QTRY_VERIFY(button->property("source").toString().endsWith(QLatin1String("lockgps.png")));
    screenshot(QStringLiteral("positioning-following"));
    perform(button, Hold);
    QVERIFY(!m_positions->following());
    QTRY_VERIFY(button->property("source").toString().endsWith(QLatin1String("togps.png")));

    // A forward of the walker, refused with a reason first, then sent.
    loadPage(QStringLiteral("GpsSettings.qml"));
    step(QStringLiteral("gpsSettingsBox/GPS forwards"));
    QUrl target = receiver.url();
    target.setQuery(QStringLiteral("pos="));
    // An address with a fragment is refused, since that part would not be sent. The form stays
    // open, and below the address alone is mended before confirming again.
    addForwardOnPage(QStringLiteral("Walker"), QStringLiteral("2"),
                     target.toString() + QLatin1String("#fragment"));
    COMPARE_LOG(strings({ "notice(Failed to add GPS forward: Unknown error.,-1,5000)" }));
    QVERIFY(find(QStringLiteral("forwardForm")));
    find(QStringLiteral("forwardUrlInput"))->setProperty("text", target.toString());
    step(QStringLiteral("addForwardConfirm"));
    QTRY_VERIFY(!find(QStringLiteral("forwardForm")));
    QCOMPARE(m_forwards->rowCount(), 1);
    // The name of a forward is made from its source, "Forward for Walker", so a second one for the
    // same source meets a name that exists.
    addForwardOnPage(QStringLiteral("Walker"), QStringLiteral("2"), target.toString());
    COMPARE_LOG(strings({ "notice(Failed to add GPS forward: Name already exists.,-1,5000)" }));
    step(QStringLiteral("close:forwardForm"));
    QTRY_VERIFY(!find(QStringLiteral("forwardForm")));

    step(QStringLiteral("forwardList/Forward for Walker"));
    QVERIFY(findText(find(QStringLiteral("forwardSettings")),
                     QStringLiteral("Walker to %1 (2 s)").arg(target.toString())));
    clearLog();
    step(QStringLiteral("forwardState/Enabled"));
    COMPARE_LOG(strings({ "notice(GPS forward enabled.,1,0)" }));
    screenshot(QStringLiteral("positioning-forward-settings"));
    step(QStringLiteral("close:forwardSettings"));
    QTRY_VERIFY(
        find(QStringLiteral("forwardList"))
        && findText(find(QStringLiteral("forwardList")), QStringLiteral("Forward for Walker")));
    QQuickItem *row
        = findText(find(QStringLiteral("forwardList")), QStringLiteral("Forward for Walker"));
    // The label itself has no property "selected". The climb ends at the first parent that has
    // one, which is the entry of the list, or at null if there is none.
    while (row && !row->property("selected").isValid())
        row = row->parentItem();
    QVERIFY(row);
    QVERIFY(row->property("selected").toBool());
    screenshot(QStringLiteral("positioning-forwards"));
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.targets().isEmpty(), PeerWaitMs);
    // The position is appended to the query as it was received, so the request begins with the
    // address of the receiver, "?pos=", and the start of an NMEA sentence.
    QVERIFY2(receiver.targets().first().startsWith("/position?pos=$GPRMC,"),
             receiver.targets().first().constData());
}

// Nothing runs: a serial source that cannot open stays off, the viewer measures nothing from a
// stopped own source, and leaving the pages switches the list off again.
void TestPages::positioningPagesWithoutRunningSources()
{
    // A port that does not exist. The source can be added all the same, since nothing is opened
    // until it is enabled.
    QVERIFY(m_positions->newGeoPosition(QStringLiteral("Serial"), QStringLiteral("Serial data"),
                                        QStringLiteral("/dev/zorvi-no-such-port")));
    QVERIFY(m_positions->newGeoPosition(QStringLiteral("Net"), QStringLiteral("Network"),
                                        QStringLiteral("2"), QStringLiteral("http://127.0.0.1:9/"),
                                        QString(), QStringLiteral("green"), true));
    useRealPositioning();

    loadPage(QStringLiteral("GpsSettings.qml"));
    step(QStringLiteral("gpsSettingsBox/GPS sources"));
    step(QStringLiteral("addSourceButton"));
    step(QStringLiteral("sourceTypeButton"));
    step(QStringLiteral("sourceTypeChooser/Device default"));
    QCOMPARE(find(QStringLiteral("sourceTypeButton"))->property("text").toString(),
             QStringLiteral("Device default"));
    QVERIFY(!find(QStringLiteral("sourceNameInput")));
    QVERIFY(!find(QStringLiteral("sourceFirstArgument")));
    // The type "Device default" asks for no name or values, so the two fields are gone and the
    // form can be confirmed at once.
    QVERIFY(find(QStringLiteral("addSourceConfirm"))->property("selectable").toBool());
    step(QStringLiteral("close:sourceAdder"));
    QTRY_VERIFY(!find(QStringLiteral("sourceAdder")));

    step(QStringLiteral("sourceList/Serial"));
    clearLog();
    step(QStringLiteral("sourceState/Enabled"));
    COMPARE_LOG(strings({ "notice(Failed to enable GPS source.,-1,0)" }));
    // The switch has to show what the source does, not what was pressed: after the failure
    // "Enabled" must not stay selected.
    QVERIFY(!find(QStringLiteral("sourceState"))->property("choiceOneSelected").toBool());
    step(QStringLiteral("close:sourcePanel"));
    QTRY_VERIFY(find(QStringLiteral("sourceList")));
    step(QStringLiteral("close:geoPositionsManager"));
    QTRY_VERIFY(find(QStringLiteral("gpsSettingsBox")));
    // The list was on while its page was open. With no source running there is no reason to keep
    // it on, and leaving the page turns it off.
    QVERIFY(!m_positions->enabled());
    find(QStringLiteral("defaultLoader"))->setProperty("source", QUrl());

    QQuickItem *viewer
        = loadPage(QStringLiteral("GeoPositionsViewer.qml"), QStringLiteral("fullscreenLoader"));
    QTRY_COMPARE(viewer->y(), 0.0);
    QTRY_VERIFY(find(QStringLiteral("viewerRow-Serial")));
    QVERIFY(!find(QStringLiteral("viewerDistance")));
    QVERIFY(!find(QStringLiteral("viewerBearing")));
    // A source that does not run is shown at half opacity. find() still sees it, since it is
    // visible.
    QCOMPARE(find(QStringLiteral("viewerRow-Serial"))->opacity(), 0.5);
    screenshot(QStringLiteral("positioning-viewer-nothing-runs"));
    step(QStringLiteral("close:geoPositionsViewer"));
    QTRY_COMPARE(find(QStringLiteral("fullscreenLoader"))->property("source").toUrl(), QUrl());
    QVERIFY(!m_positions->enabled());
}

void TestPages::trackPage_data()
{
    // press may hold two steps divided by a bar. exits says whether the page closes by itself,
    // which is judged separately from the log.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("exits");

    const char *exited = "mainWindow.state=default";
    const char *unloaded = "defaultLoader=";
    const char *noTrack = "notice(No GPS track.,-1,5000)";
    const char *dialog = "app.getSaveFileName(Save File as,(*.gpx))";
    const QString own = QStringLiteral("trackManager.exists = true");
    const QString chosen = own + QStringLiteral("; app.saveFileName = '/data/walk.gpx'");
    // The three choices answer alike when there is no track: a notice, no call to the track
    // manager and no dialog. The page stays.
    for (const char *choice : { "Save GPS track", "Clear GPS track", "Save GPS track to image" }) {
        const QString text = QString::fromLatin1(choice);
        QTest::newRow(qPrintable(text + QLatin1String(" without a track")))
            << "" << QStringLiteral("trackManagerBox/") + text << strings({ noTrack }) << false;
    }
    QTest::newRow("save cancelled")
        << own << "trackManagerBox/Save GPS track" << strings({ dialog }) << false;
    QTest::newRow("save") << chosen << "trackManagerBox/Save GPS track"
                          << strings({ dialog, "trackManager.saveTrack(0,/data/walk.gpx)", exited,
                                       unloaded })
                          << true;
    // Refused or not, the page closes once the manager has been asked. A cancelled dialog asks
    // nothing, and there it stays.
    QTest::newRow("save refused") << chosen + QStringLiteral("; trackManager.result = false")
                                  << "trackManagerBox/Save GPS track"
                                  << strings({ dialog, "trackManager.saveTrack(0,/data/walk.gpx)",
                                               "notice(Failed to save GPS track.,-1,5000)", exited,
                                               unloaded })
                                  << true;
    QTest::newRow("clear") << own << "trackManagerBox/Clear GPS track"
                           << strings({ "trackManager.clearTrack(0)",
                                        "notice(GPS track cleared.,1,0)", exited, unloaded })
                           << true;
    QTest::newRow("clear refused")
        << own + QStringLiteral("; trackManager.result = false")
        << "trackManagerBox/Clear GPS track"
        << strings({ "trackManager.clearTrack(0)", "notice(Failed to clear GPS track.,-1,5000)",
                     exited, unloaded })
        << true;
    const QString image = QStringLiteral("trackManagerBox/Save GPS track to image|");
    // The entries of the selector are a layer and a tile size, and the call gets the matching
    // factor: 256 goes with 1.0 and 128, in the next row, with 0.5.
    QTest::newRow("image") << own
                           << image + QLatin1String("trackImageLayerSelector/raster_3067 / 256")
                           << strings({ "mapMaker.routeToMapImage(Terrain,raster_3067,1.0)",
                                        "notice(Map making started...,1,6000)", exited, unloaded })
                           << true;
    // The map image maker says why.
    QTest::newRow("image refused")
        << own + QStringLiteral("; mapMaker.layerResult = false")
        << image + QLatin1String("trackImageLayerSelector/roads / 128")
        << strings({ "mapMaker.routeToMapImage(Terrain,roads,0.5)", exited, unloaded }) << true;
    QTest::newRow("image layer not chosen")
        << own << image + QLatin1String("close:trackImageLayerSelector") << QStringList() << false;
    QTest::newRow("close") << own << "close:trackManagerBox" << strings({ exited, unloaded })
                           << true;
}

// The track page's choices: what it asks the track manager and the shell, and whether it
// closes.
void TestPages::trackPage()
{
    QFETCH(QString, setup);
    QFETCH(QString, press);
    QFETCH(QStringList, expected);
    QFETCH(bool, exits);

    run(setup);
    QQuickItem *page = loadPage(QStringLiteral("TrackManager.qml"));
    QVERIFY(page);
    QCOMPARE(page->state(), QStringLiteral("show"));
    clearLog();
    // The bar is used as the divider because the texts of the layers contain slashes and spaces,
    // as in "raster_3067 / 256".
    for (const QString &each : press.split(QLatin1Char('|')))
        step(each);
    QQuickItem *loader = find(QStringLiteral("defaultLoader"));
    // A page that closes does so after its fade, hence the wait. A page that stays is checked at
    // once, before its state could be taken for the result of something later.
    if (exits)
        QTRY_COMPARE(loader->property("source").toUrl(), QUrl());
    else
        QCOMPARE(page->state(), QStringLiteral("show"));
    COMPARE_LOG(expected);
}

void TestPages::mapImagePage_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    const QString layerSet = QStringLiteral("notice(Layer set to Raster_3067 / 256.\nSet lower "
                                            "left corner.,1,6000)");
    // The whole way of a map image. At ten metres a pixel, the tap at 100,200 is 1000,6998000 and
    // the one at 300,50 is 3000,6999500. The state returns to default with the second tap, before
    // the corner is handed over.
    QTest::newRow("area")
        << "" << strings({ "mapImageLayerSelector/raster_3067 / 256", "tap:100,200", "tap:300,50" })
        << QStringList { QStringLiteral("mapMaker.setLayer(Terrain,raster_3067,1.0)"),
                         QStringLiteral("mainWindow.state=hideAllButZoom"),
                         layerSet,
                         QStringLiteral("mapMaker.setLowerLeft(1000,6998000)"),
                         QStringLiteral("notice(Set upper right corner.,1,6000)"),
                         QStringLiteral("mainWindow.state=default"),
                         QStringLiteral("mapMaker.setUpperRight(3000,6999500)"),
                         QStringLiteral("notice(Map making started...,1,6000)"),
                         QStringLiteral("mapMaker.makeMap()"),
                         QStringLiteral("inMapAreaLoader=") };
    // The overlay's model gives its layers as a flat list of three entries each: name, tile size,
    // factor. The call has to name the map of that model, "Roads", and not the base map.
    QTest::newRow("overlay layer")
        << "layerModel.name = 'Roads'; layerModel.layers = ['trails', '64', '0.25']"
        << strings({ "mapImageLayerSelector/trails / 64" })
        << QStringList { QStringLiteral("mapMaker.setLayer(Roads,trails,0.25)"),
                         QStringLiteral("mainWindow.state=hideAllButZoom"),
                         QStringLiteral("notice(Layer set to Trails / 64.\nSet lower left "
                                        "corner.,1,6000)") };
    // The word "selector" is no press but a check in mapImagePage(): after the refusal the list of
    // layers is still open for another choice.
    QTest::newRow("layer refused") << "mapMaker.layerResult = false"
                                   << strings({ "mapImageLayerSelector/roads / 128", "selector" })
                                   << strings({ "mapMaker.setLayer(Terrain,roads,0.5)",
                                                "notice(Failed to set layer.,-1,6000)" });
    // A refused lower left corner is asked for again: the second tap is once more sent as the
    // lower left and not as the other corner.
    QTest::newRow("corner refused")
        << "mapMaker.cornerResult = false"
        << strings({ "mapImageLayerSelector/raster_3067 / 512", "tap:1,2", "tap:3,4" })
        << QStringList { QStringLiteral("mapMaker.setLayer(Terrain,raster_3067,2.0)"),
                         QStringLiteral("mainWindow.state=hideAllButZoom"),
                         QStringLiteral("notice(Layer set to Raster_3067 / 512.\nSet lower left "
                                        "corner.,1,6000)"),
                         QStringLiteral("mapMaker.setLowerLeft(10,6999980)"),
                         QStringLiteral("notice(Failed to set coordinate.,-1,6000)"),
                         QStringLiteral("mapMaker.setLowerLeft(30,6999960)"),
                         QStringLiteral("notice(Failed to set coordinate.,-1,6000)") };
    QTest::newRow("no routes, no route button")
        << "" << strings({ "noRouteButton" }) << QStringList();
    QTest::newRow("save routes") << "routes.count = 1; mapMaker.saveRoutes = true"
                                 << strings({ "saveRoutesButton", "saveRoutesButton" })
                                 << strings({ "mapMaker.switchSaveRoutes()",
                                              "mapMaker.switchSaveRoutes()" });
    QTest::newRow("close") << "" << strings({ "mapImageCloseButton" })
                           << strings({ "mapMaker.reset()", "mainWindow.state=default",
                                        "notice(Map making aborted.,-1,0)", "inMapAreaLoader=" });
}

// The map image page on a recording map maker: the layers of the maps on screen, the corners
// tapped on the map, the route switch and the close button.
void TestPages::mapImagePage()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    run(setup);
    QQuickItem *page = loadPage(QStringLiteral("MapMaker.qml"), QStringLiteral("inMapAreaLoader"));
    QVERIFY(page);
    QTRY_COMPARE(page->opacity(), 1.0);
    QQuickItem *selector = find(QStringLiteral("mapImageLayerSelector"));
    QVERIFY(selector && selector->isVisible());
    clearLog();
    // The test keeps its own idea of the switch, starting from what the setup says, and compares
    // the button with it before and after each press.
    bool saveRoutes = setup.contains(QLatin1String("saveRoutes = true"));
    for (const QString &action : steps) {
        if (action.startsWith(QLatin1String("tap:"))) {
            const QStringList xy = action.mid(4).split(QLatin1Char(','));
            QTest::mouseClick(m_view.get(), Qt::LeftButton, {},
                              QPoint(xy.at(0).toInt(), xy.at(1).toInt()));
        } else if (action == QLatin1String("selector")) {
            QVERIFY(selector->isVisible());
        } else if (action == QLatin1String("noRouteButton")) {
            QVERIFY(!find(QStringLiteral("saveRoutesButton")));
        } else if (action == QLatin1String("saveRoutesButton")) {
            QQuickItem *button = find(action);
            QVERIFY(button);
            QCOMPARE(button->property("selected").toBool(), saveRoutes);
            // Sends the signal of the button directly. The peer changes its value in the call, so
            // the button has to follow through its binding.
            QMetaObject::invokeMethod(button, "clicked");
            saveRoutes = !saveRoutes;
            QCOMPARE(button->property("selected").toBool(), saveRoutes);
        } else {
            step(action);
        }
    }
    // In rows without this last entry the page is still open when the log is compared, and it is
    // unloaded by hand below.
    if (expected.endsWith(QStringLiteral("inMapAreaLoader=")))
        QTRY_COMPARE(find(QStringLiteral("inMapAreaLoader"))->property("source").toUrl(), QUrl());
    COMPARE_LOG(expected);
    run(QStringLiteral("mapMaker.lowerLeft = false; mapMaker.layerResult = true; "
                       "mapMaker.cornerResult = true; mapMaker.saveRoutes = false; "
                       "routes.count = 0; layerModel.name = ''; layerModel.layers = []"));
    find(QStringLiteral("inMapAreaLoader"))->setProperty("source", QUrl());
}

void TestPages::tileDownloadPage_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    const QString unloaded = QStringLiteral("inMapAreaLoader=");
    // Two layers are switched on and confirmed together, which gives one call for each in the
    // order chosen. After that come the two corners, and the downloading starts with the second of
    // them.
    QTest::newRow("area of two layers")
        << ""
        << strings({ "tileDownloadLayerSelector/raster_3067 / 256",
                     "tileDownloadLayerSelector/roads / 128", "confirm", "tap:100,200",
                     "tap:300,50" })
        << QStringList { QStringLiteral("downloader.enableLayer(Terrain,raster_3067,1.0)"),
                         QStringLiteral("downloader.enableLayer(Terrain,roads,0.5)"),
                         QStringLiteral("mainWindow.state=hideAllButZoom"),
                         QStringLiteral("notice(Set lower left corner.,1,6000)"),
                         QStringLiteral("downloader.setLowerLeft(1000,6998000)"),
                         QStringLiteral("notice(Set upper right corner.,1,6000)"),
                         QStringLiteral("mainWindow.state=default"),
                         QStringLiteral("downloader.setUpperRight(3000,6999500)"),
                         QStringLiteral("notice(Tile downloading started...,1,6000)"),
                         QStringLiteral("downloader.startDownloading()"),
                         unloaded };
    QTest::newRow("no layers selected")
        << "" << strings({ "confirm" })
        << QStringList { QStringLiteral("notice(No layers selected.,-1,6000)"),
                         QStringLiteral("downloader.reset()"),
                         QStringLiteral("mainWindow.state=default"), unloaded };
    // layerResults holds one answer for each call, so the first layer is accepted and the second
    // is not. One refusal drops the whole selection: the downloader is reset and the page closes
    // without asking for corners.
    QTest::newRow("layers of two codes")
        << "downloader.layerResults = [true, false]"
        << strings({ "tileDownloadLayerSelector/raster_3067 / 512",
                     "tileDownloadLayerSelector/raster_3067 / 256", "confirm" })
        << QStringList { QStringLiteral("downloader.enableLayer(Terrain,raster_3067,2.0)"),
                         QStringLiteral("downloader.enableLayer(Terrain,raster_3067,1.0)"),
                         QStringLiteral("notice(Error setting layers.,-1,6000)"),
                         QStringLiteral("downloader.reset()"),
                         QStringLiteral("mainWindow.state=default"),
                         unloaded };
    // A route takes the place of the area, so no corner is asked for and confirming the layers
    // starts the downloading directly.
    QTest::newRow("by the route")
        << "routes.count = 1"
        << strings({ "downloadRouteButton", "tileDownloadLayerSelector/roads / 128", "confirm" })
        << QStringList { QStringLiteral("downloader.setRoute(0)"),
                         QStringLiteral("downloader.enableLayer(Terrain,roads,0.5)"),
                         QStringLiteral("mainWindow.state=default"),
                         QStringLiteral("notice(Tile downloading started...,1,6000)"),
                         QStringLiteral("downloader.startDownloading()"),
                         unloaded };
    // The button starts out selected, because the downloader has a route from an earlier visit.
    // Pressing it clears the route, and confirming then leads to the corners again.
    QTest::newRow("route chosen earlier, switched off")
        << "routes.count = 1; downloader.route = true"
        << strings({ "downloadRouteButton", "tileDownloadLayerSelector/roads / 128", "confirm" })
        << QStringList { QStringLiteral("downloader.clearRoute()"),
                         QStringLiteral("downloader.enableLayer(Terrain,roads,0.5)"),
                         QStringLiteral("mainWindow.state=hideAllButZoom"),
                         QStringLiteral("notice(Set lower left corner.,1,6000)") };
    QTest::newRow("no routes, no route button")
        << "" << strings({ "noRouteButton" }) << QStringList();
    QTest::newRow("corner refused")
        << "downloader.cornerResult = false"
        << strings({ "tileDownloadLayerSelector/roads / 128", "confirm", "tap:1,2", "tap:3,4" })
        << QStringList { QStringLiteral("downloader.enableLayer(Terrain,roads,0.5)"),
                         QStringLiteral("mainWindow.state=hideAllButZoom"),
                         QStringLiteral("notice(Set lower left corner.,1,6000)"),
                         QStringLiteral("downloader.setLowerLeft(10,6999980)"),
                         QStringLiteral("notice(Failed to set coordinate.,-1,6000)"),
                         QStringLiteral("downloader.setLowerLeft(30,6999960)"),
                         QStringLiteral("notice(Failed to set coordinate.,-1,6000)") };
    // The peer says that it has the first corner, so the tap is taken as the upper right one. A
    // refusal at this point resets the downloader and closes the page, unlike the refusal of the
    // first corner in the row above.
    QTest::newRow("upper-right corner refused")
        << "downloader.lowerLeft = true; downloader.cornerResult = false"
        << strings({ "tileDownloadLayerSelector/roads / 128", "confirm", "tap:3,4" })
        << QStringList { QStringLiteral("downloader.enableLayer(Terrain,roads,0.5)"),
                         QStringLiteral("mainWindow.state=hideAllButZoom"),
                         QStringLiteral("notice(Set lower left corner.,1,6000)"),
                         QStringLiteral("mainWindow.state=default"),
                         QStringLiteral("downloader.setUpperRight(30,6999960)"),
                         QStringLiteral("downloader.reset()"),
                         QStringLiteral("notice(Failed to set coordinate.,-1,6000)"),
                         unloaded };
    QTest::newRow("close") << "" << strings({ "tileDownloadCloseButton" })
                           << strings({ "downloader.reset()", "mainWindow.state=default",
                                        "notice(Tile downloading aborted.,-1,0)",
                                        "inMapAreaLoader=" });
}

// The tile download page on a recording downloader: several layers of the maps on screen, the
// route switch, the corners tapped on the map and the close button.
void TestPages::tileDownloadPage()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    run(setup);
    QQuickItem *page
        = loadPage(QStringLiteral("TileDownloader.qml"), QStringLiteral("inMapAreaLoader"));
    QVERIFY(page);
    QTRY_COMPARE(page->opacity(), 1.0);
    QQuickItem *selector = find(QStringLiteral("tileDownloadLayerSelector"));
    QVERIFY(selector && selector->isVisible());
    clearLog();
    for (const QString &action : steps) {
        if (action.startsWith(QLatin1String("tap:"))) {
            const QStringList xy = action.mid(4).split(QLatin1Char(','));
            QTest::mouseClick(m_view.get(), Qt::LeftButton, {},
                              QPoint(xy.at(0).toInt(), xy.at(1).toInt()));
        } else if (action == QLatin1String("confirm")) {
            // Stands for the OK of the selector, which reports what is switched on, or that
            // nothing is.
            QMetaObject::invokeMethod(selector, "reportSelection");
        } else if (action == QLatin1String("noRouteButton")) {
            QVERIFY(!find(QStringLiteral("downloadRouteButton")));
        } else if (action == QLatin1String("downloadRouteButton")) {
            QQuickItem *button = find(action);
            QVERIFY(button);
            // Read from the button itself, as it may be on or off when the row begins. What counts
            // is that the press turns it over.
            const bool selected = button->property("selected").toBool();
            QMetaObject::invokeMethod(button, "clicked");
            QCOMPARE(button->property("selected").toBool(), !selected);
        } else {
            step(action);
        }
    }
    if (expected.endsWith(QStringLiteral("inMapAreaLoader=")))
        QTRY_COMPARE(find(QStringLiteral("inMapAreaLoader"))->property("source").toUrl(), QUrl());
    COMPARE_LOG(expected);
    run(QStringLiteral("downloader.lowerLeft = false; downloader.cornerResult = true; "
                       "downloader.route = false; downloader.layers = 0; "
                       "downloader.layerResults = []; routes.count = 0"));
    find(QStringLiteral("inMapAreaLoader"))->setProperty("source", QUrl());
}

void TestPages::poiPages_data()
{
    // A page with the prefix "full:" goes into the full-screen loader and the others into the
    // default one. The steps may use the additional words of poiStep().
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    const QString box = QStringLiteral("defaultLoader");
    const char *closed = "defaultLoader=";
    const char *released = "mainWindow.state=default";
    const QString adder = QStringLiteral("LandmarkAdder.qml");
    const QString manager = QStringLiteral("LandmarkManagerBox.qml");
    const QString settings = QStringLiteral("Geocaches.qml");

    // The landmark editor: a point's coordinate as selected, a landmark's as stored.
    QTest::newRow("add landmark")
        << "" << adder
        << strings({ "type:landmarkAdderName=Hut & <b>", "type:landmarkAdderDescription=Warm",
                     "landmarkAdderSave" })
        << strings({ "landmarks.enable()",
                     "landmarks.saveLandmark(Hut & <b>,Warm,60.123456,24.654321)",
                     "notice(Saving landmark...,1,5000)", released, closed });
    QTest::newRow("edit landmark")
        << "selectionPoint.kind = 2; selectionPoint.info = 'Hut'; selectionPoint.extra = 'Old'; "
           "selectionPoint.localId = '7'"
        << adder << strings({ "expect:landmarkAdderName.text=Hut", "landmarkAdderSave" })
        << strings({ "landmarks.enable()",
                     "landmarks.updateLandmark(7,Hut,Old,60.123456,24.654321)",
                     "notice(Updating landmark...,1,5000)", released, closed });
    QTest::newRow("empty name") << "" << adder << strings({ "landmarkAdderSave", "stays" })
                                << strings({ "notice(Name is not set.,0,5000)" });
    QTest::newRow("blank name") << "" << adder
                                << strings({ "type:landmarkAdderName=   ", "landmarkAdderSave",
                                             "stays" })
                                << strings({ "notice(Name is not set.,0,5000)" });
    QTest::newRow("landmarks refused")
        << "landmarks.result = false" << adder
        << strings({ "type:landmarkAdderName=Hut", "landmarkAdderSave", "stays" })
        << strings({ "landmarks.enable()", "notice(Failed to enable landmarks.,-1,5000)" });
    QTest::newRow("save refused keeps the page")
        << "landmarks.saveResult = false" << adder
        << strings({ "type:landmarkAdderName=Hut", "landmarkAdderSave",
                     "expect:landmarkAdderName.text=Hut" })
        << strings({ "landmarks.enable()", "landmarks.saveLandmark(Hut,,60.123456,24.654321)",
                     "notice(Failed to save landmark.,-1,5000)" });
    QTest::newRow("update refused")
        << "landmarks.saveResult = false; selectionPoint.kind = 2; selectionPoint.info = 'Hut'"
        << adder << strings({ "landmarkAdderSave", "stays" })
        << strings({ "landmarks.enable()", "landmarks.updateLandmark(,Hut,,60.123456,24.654321)",
                     "notice(Failed to update landmark.,-1,5000)" });
    // The same coordinate in two notations. The first is the degrees times 100000 as a whole
    // number: 60.123456 gives N 6012346 and 24.654321 gives E 2465432. The second has five
    // decimals, 60.12346. The rows that save show that the coordinate keeps its six decimals.
    QTest::newRow("coordinate formats")
        << "" << adder
        << strings({ "expect:landmarkAdderNorth.text=N 6012346",
                     "expect:landmarkAdderEast.text=E 2465432", "landmarkAdderFormat",
                     "expect:landmarkAdderNorth.text=60.12346° N" })
        << QStringList();
    // Closing works from the inside out. The first press puts away the wheels for the coordinate,
    // and the page is still there; the second closes the page.
    QTest::newRow("close puts the wheels away first")
        << "" << adder
        << strings({ "landmarkAdderEast", "expect:landmarkAdderCoordinateSelector.state=show",
                     "close:landmarkAdder", "stays", "close:landmarkAdder" })
        << strings({ released, closed });

    // The detail box: a landmark's texts stay plain, a geocache's sanitised HTML is formatted.
    const char *landmarkBox = "run:defaultLoader.item.update('Hut', '<b>Warm</b>', 60.2, 24.9, 2)";
    const char *cacheBox = "run:defaultLoader.item.update('Cache', '<b>About</b>', 60.2, 24.9, 3)";
    // A text format of 0 is plain text and 1 is rich text. A landmark's "<b>Warm</b>" is therefore
    // shown with its tags, while the row for a geocache expects formatted text.
    QTest::newRow("landmark in the box")
        << ""
        << "LandmarkInfoBox.qml"
        << strings({ landmarkBox, "expect:landmarkInfoDescription.textFormat=0",
                     "expect:landmarkInfoCoordinate.text=N 6020000, E 2490000",
                     "landmarkInfoCoordinate",
                     "expect:landmarkInfoCoordinate.text=60.20000° N, 24.90000° E",
                     "close:landmarkInfoBox" })
        << strings({ released, closed });
    // Each button tells the selected point which text is wanted, 1 for the logs, 2 for the hints
    // and 0 for the description, and the box takes the new text from there.
    QTest::newRow("geocache texts in the box")
        << ""
        << "LandmarkInfoBox.qml"
        << strings({ cacheBox, "expect:landmarkInfoDescription.textFormat=1",
                     "landmarkInfoCacheButtons/Logs",
                     "expect:landmarkInfoBox.descriptionText=<b>logs</b>",
                     "landmarkInfoCacheButtons/Hints",
                     "expect:landmarkInfoBox.descriptionText=<b>hints</b>",
                     "landmarkInfoCacheButtons/Description",
                     "expect:landmarkInfoBox.descriptionText=<b>description</b>" })
        << strings({ "selectionPoint.setExtraInfoType(1)", "selectionPoint.setExtraInfoType(2)",
                     "selectionPoint.setExtraInfoType(0)" });
    QTest::newRow("no geocache buttons for a landmark")
        << ""
        << "LandmarkInfoBox.qml" << strings({ landmarkBox, "hidden:landmarkInfoCacheButtons" })
        << QStringList();

    // The lists: a row selects its entry, centres the map on it and closes the list; the
    // distance shows once the own position is known.
    const char *landmarkRow
        = "run:landmarks.append({ name: '<img src=\\'http://127.0.0.1:9/x.png\\'>', localId: "
          "'7', description: 'd', distance: 1234.6, direction: 45, coordinate: { x: 24.9, y: 60.2 "
          "} })";
    const char *cacheRow
        = "run:geocaches.append({ name: 'GC1', title: 'Lake', found: false, type: 'multi', "
          "terrain: 15, difficulty: 20, ratings: '(D 2 / T 1.5)', distance: 250, direction: 300, "
          "coordinate: { x: 24.9, y: 60.2 } })";
    // The distance of 1234.6 m is rounded to 1235 and shown as 1.235 km, but not before there is
    // an own position to measure from. The name of the entry looks like an image to be fetched and
    // has to be listed as text.
    QTest::newRow("landmark chosen")
        << ""
        << "full:LandmarkViewer.qml"
        << strings({ landmarkRow, "hidden:poiDistance", "run:mainWindow.ownGpsFix = true",
                     "expect:poiDistance.text=1.235 km", "landmarkRow-7" })
        << strings({ "selectionPoint.setToLandmark(7)", "mapAreaModel.setCenterToLatLon(60.2,24.9)",
                     "infoBox.state=normal", released, "fullscreenLoader=" });
    QTest::newRow("geocache chosen")
        << ""
        << "full:GeocacheViewer.qml"
        << strings({ cacheRow, "shown:(D 2 / T 1.5)", "geocacheList/(GC1)" })
        << strings({ "selectionPoint.setToGeocache(GC1)",
                     "mapAreaModel.setCenterToLatLon(60.2,24.9)", "infoBox.state=normal",
                     "geocaches.fetchGeocaches()", released, "fullscreenLoader=" });
    // Closing the list without a choice also asks for the geocaches of the area again, as choosing
    // one does.
    QTest::newRow("geocache list closed")
        << ""
        << "full:GeocacheViewer.qml" << strings({ "close:geocacheViewer" })
        << strings({ "geocaches.fetchGeocaches()", released, "fullscreenLoader=" });

    // The manager box and its category selector.
    QTest::newRow("category chosen") << "" << manager
                                     << strings({ "landmarkCategoryButton", "categoryList/huts",
                                                  "expect:landmarkCategoryButton.text=huts" })
                                     << strings({ "landmarks.setCategory(huts)" });
    // The button must go on naming the category that is in force. The peer refused "huts", so it
    // still reads "Zorvi landmarks".
    QTest::newRow("category refused")
        << "landmarks.result = false" << manager
        << strings({ "landmarkCategoryButton", "categoryList/huts",
                     "expect:landmarkCategoryButton.text=Zorvi landmarks" })
        << strings({ "landmarks.setCategory(huts)", "notice(Failed to set category.,-1,5000)" });
    // Calling accept on the field does what the enter key does. The new category then has to be in
    // the list, which the last step checks by choosing it.
    QTest::newRow("category added")
        << "" << manager
        << strings({ "landmarkCategoryButton", "addCategoryButton", "type:categoryNameInput=lakes",
                     "call:categoryNameInput.accept", "categoryList/lakes" })
        << strings({ "landmarks.saveCategory(lakes)",
                     "notice(Category lakes added successfully.,1,5000)",
                     "landmarks.setCategory(lakes)" });
    // An empty name and one made of blanks are refused alike and nothing is saved. The last step
    // shows that the chooser is usable again afterwards.
    for (const char *name : { "", "  " })
        QTest::newRow(qPrintable(QStringLiteral("category name '%1'").arg(QLatin1String(name))))
            << "" << manager
            << strings(
                   { "landmarkCategoryButton", "addCategoryButton",
                     qPrintable(QStringLiteral("type:categoryNameInput=") + QLatin1String(name)),
                     "call:categoryNameInput.accept", "categoryList/huts" })
            << strings(
                   { "notice(Category name is not set.,0,5000)", "landmarks.setCategory(huts)" });
    QTest::newRow("category add refused")
        << "landmarks.result = false" << manager
        << strings({ "landmarkCategoryButton", "addCategoryButton", "type:categoryNameInput=lakes",
                     "call:categoryNameInput.accept" })
        << strings({ "landmarks.saveCategory(lakes)", "notice(Failed to add category.,-1,5000)" });
    // Holding an entry asks before it removes the category. After the answer the list is shown
    // again, without closing the page.
    QTest::newRow("category removed")
        << "" << manager
        << strings({ "landmarkCategoryButton", "hold:categoryList/huts",
                     "answer:removeCategoryQuestion=yes", "categoryList/Zorvi landmarks" })
        << strings({ "landmarks.removeCategory(huts)",
                     "notice(Category huts removed successfully.,1,5000)",
                     "landmarks.setCategory(Zorvi landmarks)" });
    QTest::newRow("category removal refused")
        << "landmarks.result = false" << manager
        << strings({ "landmarkCategoryButton", "hold:categoryList/huts",
                     "answer:removeCategoryQuestion=yes" })
        << strings(
               { "landmarks.removeCategory(huts)", "notice(Failed to remove category.,-1,5000)" });
    QTest::newRow("import")
        << "mainWindow.useDefaultFileDialog = true; app.openFileName = '/data/a.kmz'" << manager
        << strings({ "text:Import landmarks" })
        << strings({ "app.getOpenFileName(Open file,(*.gpx *.kml *.kmz *.lmx))",
                     "landmarks.importLandmarks(/data/a.kmz)",
                     "notice(Importing landmarks...,1,50000)", released, closed });
    // A cancelled import leaves the page open and logs the dialog alone, unlike a refused one,
    // where the page closes after the notice.
    QTest::newRow("import cancelled")
        << "mainWindow.useDefaultFileDialog = true" << manager
        << strings({ "text:Import landmarks", "stays" })
        << strings({ "app.getOpenFileName(Open file,(*.gpx *.kml *.kmz *.lmx))" });
    QTest::newRow("import refused")
        << "mainWindow.useDefaultFileDialog = true; app.openFileName = '/data/a.kmz'; "
           "landmarks.result = false"
        << manager << strings({ "text:Import landmarks" })
        << strings({ "app.getOpenFileName(Open file,(*.gpx *.kml *.kmz *.lmx))",
                     "landmarks.importLandmarks(/data/a.kmz)",
                     "notice(Failed to import landmarks.,-1,5000)", released, closed });
    QTest::newRow("export") << "app.saveFileName = '/data/out.kml'" << manager
                            << strings({ "text:Export landmarks" })
                            << strings({ "app.getSaveFileName(Save File as,(*.gpx))",
                                         "landmarks.exportLandmarks(/data/out.kml)",
                                         "notice(Exporting landmarks...,1,50000)", released,
                                         closed });
    QTest::newRow("export cancelled")
        << "" << manager << strings({ "text:Export landmarks", "stays" })
        << strings({ "app.getSaveFileName(Save File as,(*.gpx))" });
    QTest::newRow("export refused")
        << "app.saveFileName = '/data/out.gpx'; landmarks.result = false" << manager
        << strings({ "text:Export landmarks" })
        << strings({ "app.getSaveFileName(Save File as,(*.gpx))",
                     "landmarks.exportLandmarks(/data/out.gpx)",
                     "notice(Failed to export landmarks...,-1,5000)", released, closed });
    QTest::newRow("remove all") << "" << manager
                                << strings({ "text:Remove all landmarks",
                                             "answer:removeAllLandmarksQuestion=yes", "stays" })
                                << strings({ "landmarks.removeAllLandmarks()",
                                             "notice(Removing all landmarks...,1,50000)" });
    // Answering no must not leave a trace: no call and no notice.
    QTest::newRow("remove all declined")
        << "" << manager
        << strings({ "text:Remove all landmarks", "answer:removeAllLandmarksQuestion=no", "stays" })
        << QStringList();
    QTest::newRow("remove all refused")
        << "landmarks.result = false" << manager
        << strings(
               { "text:Remove all landmarks", "answer:removeAllLandmarksQuestion=yes", "stays" })
        << strings({ "landmarks.removeAllLandmarks()",
                     "notice(Failed to remove landmarks...,-1,5000)" });

    // The geocache settings: the limit is a whole number, clamped by the model.
    QTest::newRow("show found and inactive")
        << "" << settings
        << strings({ "showFoundButton", "expect:showFoundButton.selected=true",
                     "showInactiveButton", "expect:showInactiveButton.selected=true",
                     "showFoundButton", "expect:showFoundButton.selected=false" })
        << strings({ "geocaches.switchShowOnlyUnfound()", "geocaches.switchShowInactive()",
                     "geocaches.switchShowOnlyUnfound()" });
    // What is typed and what the button shows afterwards. The peer raises 5 to its lowest value,
    // 10, and puts 200 in the place of 1000, while 500 stays. Blanks around a number are dropped.
    const QList<QPair<QString, QString>> limits { { QStringLiteral("5"), QStringLiteral("10") },
                                                  { QStringLiteral("1000"), QStringLiteral("200") },
                                                  { QStringLiteral("500"), QStringLiteral("500") },
                                                  { QStringLiteral(" 42 "), QStringLiteral("42") },
                                                  { QStringLiteral("99999999999"),
                                                    QStringLiteral("200") } };
    // The page passes on the number as typed, and the peer does the limiting. A number too large
    // for an int arrives as the largest one, 2147483647, so 99999999999 is logged in that form.
    for (const auto &limit : limits)
        QTest::newRow(qPrintable(QStringLiteral("limit '%1'").arg(limit.first)))
            << "" << settings
            << strings({ "limitButton",
                         qPrintable(QStringLiteral("type:geocacheLimitInput=") + limit.first),
                         "call:geocacheLimitInput.accept",
                         qPrintable(QStringLiteral("expect:limitButton.text=") + limit.second) })
            << QStringList { QStringLiteral("geocaches.setLimit(%1)")
                                 .arg(limit.first.trimmed().toLongLong() > 2147483647
                                          ? QStringLiteral("2147483647")
                                          : limit.first.trimmed()) };
    // JavaScript's own conversion would take some of these as numbers: blanks as 0 and "0x20" as
    // 32. The page accepts decimal digits alone, so the limit stays at 100 and nothing is sent.
    for (const char *text : { "", "   ", "abc", "12abc", "1.5", "0x20", "NaN" })
        QTest::newRow(qPrintable(QStringLiteral("limit '%1' refused").arg(QLatin1String(text))))
            << "" << settings
            << strings(
                   { "limitButton",
                     qPrintable(QStringLiteral("type:geocacheLimitInput=") + QLatin1String(text)),
                     "call:geocacheLimitInput.accept", "expect:limitButton.text=100" })
            << strings({ "notice(Error. Not a number.,-1,5000)" });
}

// The landmark and geocache pages on recording stand-ins: what each press asks of the
// objects and the shell, bad input refused with a notice, and whether the page closes.
void TestPages::poiPages()
{
    QFETCH(QString, setup);
    QFETCH(QString, page);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    // The name of the loader follows from the prefix and is used three times: for loading, for
    // waiting until the page has closed, and for the clearing at the end.
    const bool full = page.startsWith(QLatin1String("full:"));
    const QString loaderName
        = full ? QStringLiteral("fullscreenLoader") : QStringLiteral("defaultLoader");
    run(setup);
    QQuickItem *item = loadPage(full ? page.mid(5) : page, loaderName);
    QVERIFY(item);
    QTRY_COMPARE(item->state(), QStringLiteral("show"));
    // Full-screen pages slide in, the others fade in.
    QTRY_COMPARE(item->y(), 0.0);
    if (!full)
        QTRY_COMPARE(item->opacity(), 1.0);
    clearLog();
    for (const QString &s : steps)
        poiStep(s);
    QQuickItem *loader = find(loaderName);
    // Rows whose last entry is the emptied loader have to wait for the page to fade. In the others
    // the log is complete after the last step.
    if (expected.endsWith(loaderName + QLatin1Char('=')))
        QTRY_COMPARE(loader->property("source").toUrl(), QUrl());
    COMPARE_LOG(expected);
    run(QStringLiteral(
        "landmarks.result = true; landmarks.saveResult = true; "
        "landmarks.current = 'Zorvi landmarks'; "
        "landmarks.names = ['Zorvi landmarks', 'huts']; geocaches.limitValue = 100; "
        "geocaches.found = false; geocaches.inactive = false; "
        "selectionPoint.kind = 0; selectionPoint.info = ''; selectionPoint.extra = ''; "
        "selectionPoint.localId = ''; mainWindow.useDefaultFileDialog = false; "
        "app.openFileName = ''; app.saveFileName = ''"));
    // A question or chooser opened by the page may be a child of the loader beside the page, and
    // would stay behind when the source is cleared.
    for (QQuickItem *child : loader->childItems()) {
        if (child != loader->property("item").value<QQuickItem *>())
            delete child;
    }
    loader->setProperty("source", QUrl());
}

void TestPages::pointMenu_data()
{
    // The four rows are the combinations of two facts: whether there is an own position, and
    // whether the point is a landmark, which is kind 2. The first decides between the two buttons
    // and the text, the second adds the button for removing.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");

    const QString guide = QStringLiteral("guideHereButton");
    const QString route = QStringLiteral("calculateRouteButton");
    const QString remove = QStringLiteral("removeLandmarkButton");
    const QString needs = QStringLiteral("needsOwnPositionText");
    QTest::newRow("point without own fix")
        << "mainWindow.ownGpsFix = false" << QStringList { needs }
        << QStringList { guide, route, remove };
    QTest::newRow("point with own fix")
        << "mainWindow.ownGpsFix = true" << QStringList { guide, route }
        << QStringList { needs, remove };
    QTest::newRow("landmark without own fix")
        << "mainWindow.ownGpsFix = false; selectionPoint.kind = 2" << QStringList { needs, remove }
        << QStringList { guide, route };
    QTest::newRow("landmark with own fix")
        << "mainWindow.ownGpsFix = true; selectionPoint.kind = 2"
        << QStringList { guide, route, remove } << QStringList { needs };
}

// The point menu is never an empty box: without an own fix it says what guidance and a route
// need.
void TestPages::pointMenu()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);

    run(setup);
    QQuickItem *menu = loadPage(QStringLiteral("MapPointMenu.qml"));
    QVERIFY(menu);
    QTRY_COMPARE(menu->opacity(), 1.0);
    // The search is limited to the menu, so an item of the same name elsewhere in the window
    // cannot satisfy it.
    for (const QString &name : shown)
        QVERIFY2(find(name, menu), qPrintable(name));
    // An item that exists but is hidden counts as absent, which is what the user sees.
    for (const QString &name : hidden)
        QVERIFY2(!find(name, menu), qPrintable(name));
    QQuickItem *needs = find(QStringLiteral("needsOwnPositionText"), menu);
    if (needs)
        QCOMPARE(needs->property("text").toString(),
                 QStringLiteral("Needs a position of your own."));
    screenshot(QStringLiteral("point-menu-") + QString::fromLatin1(QTest::currentDataTag()));
    run(QStringLiteral("mainWindow.ownGpsFix = false; selectionPoint.kind = 0"));
    find(QStringLiteral("defaultLoader"))->setProperty("source", QUrl());
}

void TestPages::categoryDialogs_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("dialog");
    // How many close buttons may show while the dialog is open. The one for adding has its own;
    // the question about removing is answered with yes or no and has none.
    QTest::addColumn<int>("closeButtons");

    QTest::newRow("adding") << "addCategoryButton"
                            << "categoryNameInput" << 1;
    QTest::newRow("removing") << "hold:categoryList/huts"
                              << "removeCategoryQuestion" << 0;
}

// A dialog of the category chooser stands alone over the dimmed landmark box: the chooser
// steps back, so only the dialog's box and close button show, and it returns when the dialog
// ends.
void TestPages::categoryDialogs()
{
    QFETCH(QString, opener);
    QFETCH(QString, dialog);
    QFETCH(int, closeButtons);

    QQuickItem *box = loadPage(QStringLiteral("LandmarkManagerBox.qml"));
    QVERIFY(box);
    QTRY_COMPARE(box->state(), QStringLiteral("show"));
    step(QStringLiteral("landmarkCategoryButton"));
    QTRY_VERIFY(find(QStringLiteral("categoryList")));
    step(opener);
    QTRY_VERIFY(find(dialog));
    // The chooser has to be out of sight while the dialog is open, and the checks at the end
    // expect it back.
    QTRY_VERIFY(!find(QStringLiteral("categoryList")));
    // Counts what can really be seen. isVisible() knows nothing about opacity, so the parents are
    // climbed as well: a button in a box that has faded to 0 is still "visible" but does not
    // count.
    const auto shownCloseButtons = [this] {
        int count = 0;
        for (QQuickItem *item : root()->findChildren<QQuickItem *>()) {
            const QString source = item->property("source").toString();
            bool shown = item->isVisible() && item->opacity() > 0;
            for (QQuickItem *up = item->parentItem(); shown && up; up = up->parentItem())
                shown = up->opacity() > 0;
            if (shown
                && (source.endsWith(QLatin1String("/close.png"))
                    || source.endsWith(QLatin1String("/remove.png"))))
                ++count;
        }
        return count;
    };
    // Tried repeatedly, because during the fades the buttons of both boxes show for a moment.
    QTRY_COMPARE(shownCloseButtons(), closeButtons);
    screenshot(QStringLiteral("category-") + QString::fromLatin1(QTest::currentDataTag()));
    // The two dialogs end in their own ways, by the close button or by the answer no. Neither
    // changes the categories, and the chooser returns after both.
    if (dialog == QLatin1String("categoryNameInput"))
        step(QStringLiteral("close:") + dialog);
    else
        poiStep(QStringLiteral("answer:") + dialog + QStringLiteral("=no"));
    QTRY_VERIFY(find(QStringLiteral("categoryList")));
    QTRY_VERIFY(!find(dialog));
    QQuickItem *loader = find(QStringLiteral("defaultLoader"));
    for (QQuickItem *child : loader->childItems()) {
        if (child != loader->property("item").value<QQuickItem *>())
            delete child;
    }
    loader->setProperty("source", QUrl());
}

// Besides step(): "type:name=Text" fills a field, "call:name.method" calls a function,
// "answer:name=yes" answers a question, "expect:name.property=value" checks a property, "stays"
// checks that the page is still open.
void TestPages::poiStep(const QString &action)
{
    const auto objectNamed = [this](const QString &name) {
        QQuickItem *item = nullptr;
        // The checking macro leaves the function it stands in by a plain return, which does not
        // compile in a lambda that returns a pointer. The inner lambda, called on the spot, gives
        // it a function without a result. If the item does not appear, the pointer is null and the
        // caller's own check stops the step.
        [&] { QTRY_VERIFY2((item = find(name)), qPrintable(name)); }();
        return item;
    };
    // The first equals sign ends the name, and later ones belong to the value. Actions without one
    // get -1 here, which their branches do not use.
    const int equals = action.indexOf(QLatin1Char('='));
    if (action.startsWith(QLatin1String("type:"))) {
        QQuickItem *item = objectNamed(action.mid(5, equals - 5));
        QVERIFY(item && item->setProperty("text", action.mid(equals + 1)));
    } else if (action.startsWith(QLatin1String("call:"))) {
        const QStringList parts = action.mid(5).split(QLatin1Char('.'));
        QQuickItem *item = objectNamed(parts.at(0));
        QVERIFY(item && QMetaObject::invokeMethod(item, qPrintable(parts.at(1))));
    } else if (action.startsWith(QLatin1String("answer:"))) {
        QQuickItem *item = objectNamed(action.mid(7, equals - 7));
        QVERIFY(item);
        // Parameters of a function written in QML are untyped and are passed as QVariant; a bool
        // argument would not match the signature and the call would fail.
        QVERIFY(QMetaObject::invokeMethod(
            item, "answer", Q_ARG(QVariant, action.mid(equals + 1) == QLatin1String("yes"))));
    } else if (action.startsWith(QLatin1String("expect:"))) {
        // "expect:limitButton.text=10" is cut into the object limitButton, the property text and
        // the value 10. The property is compared as text, so a bool is written as "true" and a
        // number in its digits.
        const QString target = action.mid(7, equals - 7);
        const int dot = target.indexOf(QLatin1Char('.'));
        QQuickItem *item = objectNamed(target.left(dot));
        QVERIFY(item);
        QTRY_COMPARE(item->property(qPrintable(target.mid(dot + 1))).toString(),
                     action.mid(equals + 1));
    } else if (action.startsWith(QLatin1String("shown:"))) {
        QTRY_VERIFY(findText(root(), action.mid(6)));
    } else if (action.startsWith(QLatin1String("hidden:"))) {
        // Asked once, without a wait: the item has to be absent at this moment. Waiting would let
        // an item pass that is about to disappear.
        QVERIFY(!find(action.mid(7)));
    } else if (action == QLatin1String("stays")) {
        // Looks into the default loader, so this word suits pages that are loaded there. The page
        // must exist and be in the state "show", not fading out.
        QQuickItem *loader = find(QStringLiteral("defaultLoader"));
        QVERIFY(loader->property("item").value<QQuickItem *>());
        QCOMPARE(loader->property("item").value<QQuickItem *>()->property("state").toString(),
                 QStringLiteral("show"));
    } else {
        step(action);
    }
}

void TestPages::themeColoursAreReadable_data()
{
    // Both colours are QML expressions, evaluated in the root page once for each theme. The
    // minimum is the contrast ratio they have to reach.
    QTest::addColumn<QString>("foreground");
    QTest::addColumn<QString>("background");
    QTest::addColumn<double>("minimum");

    // Text at least 4.5 : 1 against what is behind it, a button's frame 3 : 1 (WCAG's AA).
    const auto widget = [](const char *file, const char *properties, const char *path) {
        // Builds an expression that creates a component inside the root page and reads one value
        // from it. For the plain button it reads createObject(mainWindow, { text: 'Close'
        // }).children[1].border.color behind the call that loads TextButton.qml.
        return QStringLiteral(
                   "Qt.createComponent('qrc:/qml/%1').createObject(mainWindow, { %2 })%3")
            .arg(QLatin1String(file), QLatin1String(properties), QLatin1String(path));
    };
    QTest::newRow("text in a box") << "visual.theme.normalTextColor"
                                   << "visual.theme.boxColor" << 4.5;
    QTest::newRow("topic in a box") << "visual.theme.topicTextColor"
                                    << "visual.theme.boxColor" << 4.5;
    QTest::newRow("link in a box") << "visual.theme.linkTextColor"
                                   << "visual.theme.boxColor" << 4.5;
    // The link colour is set on a text deep inside the box, so the expression carries its own
    // search by object name. It walks the children and returns the first match, whose colour is
    // then read.
    QTest::newRow("link in a geocache's description")
        << "(function() { var box = Qt.createComponent('qrc:/qml/LandmarkInfoBox.qml')"
           ".createObject(mainWindow); function find(item) { if (item.objectName === "
           "'landmarkInfoDescription') return item; for (var i = 0; i < item.children.length; "
           "++i) { var found = find(item.children[i]); if (found) return found; } return null; } "
           "return find(box).linkColor; })()"
        << "visual.theme.boxColor" << 4.5;
    QTest::newRow("label of a button") << "visual.theme.topicTextColor"
                                       << "visual.theme.unselectedButtonColor" << 4.5;
    QTest::newRow("frame of a button with a topic") << widget(
        "TextButton.qml", "topicText: 'Type', text: 'Click to select'", ".children[1].border.color")
                                                    << "visual.theme.boxColor" << 3.0;
    QTest::newRow("frame of a button")
        << widget("TextButton.qml", "text: 'Close'", ".children[1].border.color")
        << "visual.theme.boxColor" << 3.0;
    // The names of sources are written in the colours of their arrows, adapted by the theme. Each
    // of the four has to be readable as text on the box.
    for (const char *colour : { "red", "yellow", "green", "blue" }) {
        QTest::newRow(
            qPrintable(QStringLiteral("%1 source's name in the list").arg(QLatin1String(colour))))
            << QStringLiteral("visual.theme.sourceTextColor('%1')").arg(QLatin1String(colour))
            << "visual.theme.boxColor" << 4.5;
    }
}

// In both themes every text reads as well as the rest of the theme, and every button shows its
// frame.
void TestPages::themeColoursAreReadable()
{
    QFETCH(QString, foreground);
    QFETCH(QString, background);
    QFETCH(double, minimum);

    for (int theme : { 0, 1 }) {
        // The theme is set before the expressions are evaluated, so the colours are those of the
        // theme under test and components created by an expression start out in it.
        root()->setProperty("selectedTheme", theme);
        const QColor front = evaluate(foreground).value<QColor>();
        const QColor back = evaluate(background).value<QColor>();
        // An expression with an error gives an invalid colour. It is caught here, since
        // contrastRatio() would take it for black and might even pass.
        QVERIFY2(front.isValid() && back.isValid(), qPrintable(QString::number(theme + 1)));
        const double ratio = contrastRatio(front, back);
        QVERIFY2(ratio >= minimum,
                 qPrintable(QStringLiteral("theme %1: %2 on %3 is %4 : 1")
                                .arg(theme + 1)
                                .arg(front.name(), back.name())
                                .arg(ratio, 0, 'f', 2)));
    }
}

void TestPages::textsFitTheirPages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");

    // The pinch settings are hidden unless they are switched on for the page. They are the widest
    // case of the page and need to be scrolled to.
    QTest::newRow("settings, with pinch")
        << "Settings.qml"
        << strings({ "run:defaultLoader.item.usePinchArea = true", "see:layerChangeOnPinch" })
        << "layerChangeOnPinch";
    QTest::newRow("settings end") << "Settings.qml" << strings({ "see:aboutButton" })
                                  << "aboutButton";
    QTest::newRow("target settings")
        << "TargetSettings.qml" << QStringList() << "alertDistanceButton";
    QTest::newRow("gps forward form")
        << "GpsSettings.qml" << strings({ "gpsSettingsBox/GPS forwards", "addForwardButton" })
        << "forwardSourceButton";
}

// A text that runs out of its page is cut off where the page ends: each one wraps, elides or
// fits, in both themes.
void TestPages::textsFitTheirPages()
{
    QFETCH(QString, page);
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);

    // The positioning page in the table reads the real list of sources, as in loadEveryPage().
    if (page.startsWith(QLatin1String("Gps")))
        useRealPositioning();
    for (int theme : { 0, 1 }) {
        root()->setProperty("selectedTheme", theme);
        QQuickItem *item = loadPage(page);
        QVERIFY(item);
        QTRY_COMPARE(item->opacity(), 1.0);
        for (const QString &s : steps)
            step(s);
        QTRY_VERIFY(find(shown));
        screenshot(QStringLiteral("fit-%1-theme%2")
                       .arg(QString::fromLatin1(QTest::currentDataTag()))
                       .arg(theme + 1));
        for (QQuickItem *text : visibleTexts(item)) {
            // Maps the width of the text to the page with a strip one pixel high. Only left and
            // right matter, as the page can be scrolled up and down.
            const QRectF onPage = text->mapRectToItem(item, QRectF(0, 0, text->width(), 1));
            // An elided text reports that it is truncated, and a wrapped one has more than one
            // line. Both have found a way to fit, so their full width may exceed the space.
            const bool shortened
                = text->property("truncated").toBool() || text->property("lineCount").toInt() > 1;
            // The implicit width is what the text would need on one line. If it is larger than the
            // width given, the rest would be painted outside or cut off. Half a pixel is allowed
            // for rounding.
            const bool fits = text->implicitWidth() <= text->width() + 0.5 || shortened;
            QVERIFY2(fits && onPage.left() >= -0.5 && onPage.right() <= item->width() + 0.5,
                     qPrintable(QStringLiteral("theme %1: \"%2\" at %3..%4 of %5")
                                    .arg(theme + 1)
                                    .arg(text->property("text").toString())
                                    .arg(onPage.left())
                                    .arg(onPage.right())
                                    .arg(item->width())));
        }
        // Unloads the page, so that the second theme is tested on a page laid out anew and not on
        // one that has been recoloured.
        find(QStringLiteral("defaultLoader"))->setProperty("source", QUrl());
    }
}

// The about box's links are underlined in the theme's link colour, which reads on the box (see
// themeColoursAreReadable), not in rich text's own dark blue.
void TestPages::linksShowInTheThemesColour()
{
    for (int theme : { 0, 1 }) {
        root()->setProperty("selectedTheme", theme);
        QQuickItem *page = loadPage(QStringLiteral("Settings.qml"));
        QVERIFY(page);
        QTRY_COMPARE(page->opacity(), 1.0);
        step(QStringLiteral("see:aboutButton"));
        step(QStringLiteral("aboutButton"));
        QTRY_VERIFY(find(QStringLiteral("aboutBox")));
        QQuickItem *box = find(QStringLiteral("aboutBox"));
        // The test looks for exact colours. While the box is fading in, its pixels are mixed with
        // what is behind it and would not match.
        QTRY_COMPARE(box->opacity(), 1.0);
        const QColor link = evaluate(QStringLiteral("visual.theme.linkTextColor")).value<QColor>();
        QVERIFY(link.isValid());
        const QImage image = grabWindow();
        QVERIFY(!image.isNull());
        // The box in scene coordinates, widened to whole pixels and cut to the image, so that the
        // loops below do not read outside it.
        const QRect area = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()))
                               .toAlignedRect()
                               .intersected(image.rect());
        int linkPixels = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            // Counts pixels that have exactly the link colour. Smoothed edges of the letters are
            // mixtures and do not count, but the underlines are solid, which is why the limit
            // below can be reached.
            for (int x = area.left(); x <= area.right(); ++x)
                linkPixels += image.pixelColor(x, y).rgb() == link.rgb() ? 1 : 0;
        }
        // Two underlined addresses of about 130 pixels each.
        QVERIFY2(linkPixels > 100,
                 qPrintable(QStringLiteral("theme %1: %2 pixels of %3")
                                .arg(theme + 1)
                                .arg(linkPixels)
                                .arg(link.name())));
        // The box is opened beside the page and would outlive it. Deleting it makes sure that the
        // search in the second theme finds the new box.
        delete box;
        find(QStringLiteral("defaultLoader"))->setProperty("source", QUrl());
    }
}

// Makes a main() that runs the slots of the class. The .moc file has to be included because a
// class with Q_OBJECT is declared in this source file, and the code generated for it needs the
// declaration above.
QTEST_MAIN(TestPages)
#include "tst_pages.moc"
