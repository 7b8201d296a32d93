// The application object in this very process: started once in a temporary home folder with
// settings for the MapServer WMS fixture, then its published context and the services it
// publishes to the user interface as "app".

#include "app/appservices.h"
#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "geo/maptile.h"
#include "tests/app/testhome.h"
#include "tiles/maptilemanager.h"
#include "tracks/trackmanager.h"

#include <QMetaMethod>
#include <QNetworkProxy>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTimer>

#include <cstdio>

namespace {

// Every warning of the process; the QML engine reports through these.
QStringList &warnings()
{
    // The list is made on the first call and lives until the process ends. Nothing empties it, so
    // one entry from start-up is enough to fail userInterfaceLoadsWithoutWarnings.
    static QStringList list;
    return list;
}

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings, critical and fatal messages are kept; debug and info messages are only printed.
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings() << message;
    // An installed handler replaces Qt's own output, so without this line the messages would not
    // be seen at all.
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Takes the first QQuickView among the top-level windows and leaves its ownership alone. The
// result is null before the set-up has made a view, and the helpers below use it unchecked.
QQuickView *applicationView()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            return view;
    }
    return nullptr;
}

// An unknown name yields an invalid QVariant and thus a null pointer, which lets
// publishesEveryObject test for presence.
QObject *contextObject(const QString &name)
{
    return applicationView()->rootContext()->contextProperty(name).value<QObject *>();
}

AppServices &services()
{
    return *qobject_cast<AppServices *>(contextObject(QStringLiteral("app")));
}

} // namespace

// QtTest runs the private slots in the order of their declaration, all on the one running
// application. A test that changes its state therefore has to put it back for those that follow.
class tst_Zorvi : public QObject
{
    Q_OBJECT

public:
    // Only references are kept, so the application and the home folder must outlive this object;
    // main declares both before it.
    tst_Zorvi(Zorvi &app, const TestHome &home)
        : m_app(app)
        , m_home(home)
    { }

private slots:
    void publishesEveryObject();
    void servicesOfferWhatThePagesCall();
    void userInterfaceLoadsWithoutWarnings();
    void proxy_data();
    void proxy();
    void fullscreen();
    void orientationLocksSwapTheGrid();
    void applicationStateDrivesTracks_data();
    void applicationStateDrivesTracks();
    void changeDatabase_data();
    void changeDatabase();
    void dialogFolder_data();
    void dialogFolder();
    void screensaverSwitch();

private:
    Zorvi &m_app;
    const TestHome &m_home;
};

void tst_Zorvi::publishesEveryObject()
{
    // Checked first because every later lookup goes through this view.
    QVERIFY(applicationView());
    const QStringList objects
        = QStringLiteral("app mapAreaModel landmarks mapMaker layerModel "
                         "layerModel2 downloader tileManager geocaches routes "
                         "geoPositions selectionPoint trackManager geoPosForwards "
                         "wmsManager mapManager")
              .split(QLatin1Char(' '));
    for (const QString &name : objects)
        QVERIFY2(contextObject(name), qPrintable(name));
    // The loop proves only that "app" is not null; services() also relies on its type.
    QVERIFY(qobject_cast<AppServices *>(contextObject(QStringLiteral("app"))));
    const QQmlContext *context = applicationView()->rootContext();
    QCOMPARE(context->contextProperty(QStringLiteral("version")).toString(),
             QStringLiteral("4.0.0"));
    // Compared as a QVariant on purpose: a property that was never set is invalid and differs from
    // false, while toBool() would give false for both.
    QCOMPARE(context->contextProperty(QStringLiteral("geocachesDbExists")), QVariant(false));
    QVERIFY(context->contextProperty(QStringLiteral("screenWidth")).toInt() > 0);
    QVERIFY(context->contextProperty(QStringLiteral("screenHeight")).toInt() > 0);
    const QQmlEngine *engine = applicationView()->engine();
    for (const char *provider : { "map", "layermodel", "layermodel2", "routes", "tracks" })
        QVERIFY2(engine->imageProvider(QLatin1String(provider)), provider);
}

// The slots and signals of "app" as the pages know them, names, parameters and overloads.
void tst_Zorvi::servicesOfferWhatThePagesCall()
{
    // The comparison is exact in both order and content, so a new, renamed or moved slot needs a
    // change here too. A parameter with a default value adds a shorter signature after the full
    // one: setProxy is listed with five, four and then three parameters.
    const QStringList expected
        = QStringLiteral("settingsFileFailed(QString) startFinished(QString) fullscreenOn() "
                         "fullscreenOff() isFullscreen() autoOrientation() lockLandscape() "
                         "lockPortrait() screensaverEnabled() disableScreensaver() "
                         "enableScreensaver() databaseUrl() databaseFilename() "
                         "changeDatabase(QString) getOpenFileName(QString,QString,QString) "
                         "getOpenFileName(QString,QString) "
                         "getSaveFileName(QString,QString,QString,bool) "
                         "getSaveFileName(QString,QString,QString) "
                         "getSaveFileName(QString,QString) proxyType() proxyHost() proxyUser() "
                         "proxyPassword() proxyPort() "
                         "setProxy(QString,QString,int,QString,QString) "
                         "setProxy(QString,QString,int,QString) setProxy(QString,QString,int) "
                         "proxyTypes()")
              .split(QLatin1Char(' '));
    const QMetaObject *meta = contextObject(QStringLiteral("app"))->metaObject();
    QStringList offered;
    // Starting at methodOffset() leaves out what is inherited from QObject, such as deleteLater().
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.access() == QMetaMethod::Public)
            offered << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(offered, expected);
}

void tst_Zorvi::userInterfaceLoadsWithoutWarnings()
{
    QQuickView *view = applicationView();
    QCOMPARE(view->source(), QUrl(QStringLiteral("qrc:///qml/Base.qml")));
    // Must hold before rootObject() is used below, since a view that failed to load has no root
    // object.
    QCOMPARE(view->status(), QQuickView::Ready);
    QCOMPARE(view->rootObject()->property("selectedTheme").toInt(), 1);
    QCOMPARE(view->rootObject()->property("homeFolder").toString(),
             QUrl::fromLocalFile(m_home.path()).toString());
    // The page binds to the tiles as they arrive; those bindings must hold too.
    auto *tiles = qobject_cast<MapTileManager *>(contextObject(QStringLiteral("tileManager")));
    // The spy counts only tiles that arrive after this line, so at least one more has to come
    // within the 60 seconds below. The wait runs the event loop, which lets the download go on.
    QSignalSpy arrived(tiles, &MapTileManager::tileArrived);
    QVERIFY(arrived.count() > 0 || arrived.wait(60000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join(QLatin1Char('\n'))));
}

void tst_Zorvi::proxy_data()
{
    // Each row must stream its values in this order and with these types; proxy() then runs once
    // for each row.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("typeAfter");
    QTest::addColumn<QString>("hostAfter");

    QTest::newRow("http") << QStringLiteral("Http") << 3128 << QStringLiteral("me") << true
                          << QStringLiteral("Http") << QStringLiteral("proxy.example");
    QTest::newRow("socks without user")
        << QStringLiteral("Socks5") << 1080 << QStringLiteral("") << true
        << QStringLiteral("Socks5") << QStringLiteral("proxy.example");
    // An unknown type is not refused: the call returns true but ends with no proxy, and the host
    // is dropped.
    QTest::newRow("type text is case-sensitive")
        << QStringLiteral("http") << 3128 << QStringLiteral("") << true
        << QStringLiteral("No proxy") << QStringLiteral("");
    QTest::newRow("no proxy") << QStringLiteral("No proxy") << 0 << QStringLiteral("") << true
                              << QStringLiteral("No proxy") << QStringLiteral("");
    // 65536 + 3128 is 68664, which cut down to 16 bits would be the plausible port 3128. The
    // number has to be refused as it stands.
    QTest::newRow("port beyond 16 bits")
        << QStringLiteral("Http") << 65536 + 3128 << QStringLiteral("") << false
        << QStringLiteral("No proxy") << QStringLiteral("");
}

void tst_Zorvi::proxy()
{
    QFETCH(QString, type);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(bool, accepted);
    QFETCH(QString, typeAfter);
    QFETCH(QString, hostAfter);

    AppServices &app = services();
    // Every row starts without a proxy, even if the row before failed and returned ahead of its
    // own reset at the end.
    app.setProxy(QStringLiteral("No proxy"), QString(), 0);
    QCOMPARE(app.setProxy(type, QStringLiteral("proxy.example"), port, user), accepted);
    QCOMPARE(app.proxyType(), typeAfter);
    QCOMPARE(app.proxyHost(), hostAfter);
    // Without a proxy the port and user given are not kept: the row with type "http" passes 3128
    // and must read back 0.
    QCOMPARE(app.proxyPort(), typeAfter == QLatin1String("No proxy") ? 0 : port);
    QCOMPARE(app.proxyUser(), typeAfter == QLatin1String("No proxy") ? QString() : user);
    QCOMPARE(app.proxyPassword(), QString());
    app.setProxy(QStringLiteral("No proxy"), QString(), 0);
}

void tst_Zorvi::fullscreen()
{
    AppServices &app = services();
    app.fullscreenOn();
    // The second call must change nothing; a toggle would leave full screen here.
    app.fullscreenOn();
    QCOMPARE(app.isFullscreen(), 1);
    QCOMPARE(applicationView()->windowState(), Qt::WindowFullScreen);
    app.fullscreenOff();
    QCOMPARE(app.isFullscreen(), 0);
    QVERIFY(applicationView()->windowState() != Qt::WindowFullScreen);
}

void tst_Zorvi::orientationLocksSwapTheGrid()
{
    auto *grid = qobject_cast<MapAreaModel *>(contextObject(QStringLiteral("mapAreaModel")));
    QCOMPARE(grid->rowsCount(), 5);
    QCOMPARE(grid->colsCount(), 7);
    // Locking portrait twice must still give 7 rows and 5 columns. A plain swap on each call would
    // be back at 5 and 7 after the second.
    for (int call = 0; call < 2; ++call) {
        services().lockPortrait();
        QCOMPARE(grid->rowsCount(), 7);
        QCOMPARE(grid->colsCount(), 5);
        QCOMPARE(applicationView()->contentOrientation(), Qt::PortraitOrientation);
    }
    services().lockLandscape();
    QCOMPARE(grid->rowsCount(), 5);
    QCOMPARE(grid->colsCount(), 7);
    QCOMPARE(applicationView()->contentOrientation(), Qt::LandscapeOrientation);
}

void tst_Zorvi::applicationStateDrivesTracks_data()
{
    QTest::addColumn<Qt::ApplicationState>("state");
    QTest::addColumn<bool>("paused");

    // The rows build on each other: each active row follows a paused one, so it shows that
    // recording really resumes. The last row leaves the tracks running for the later tests.
    QTest::newRow("inactive") << Qt::ApplicationInactive << true;
    QTest::newRow("active again") << Qt::ApplicationActive << false;
    QTest::newRow("hidden") << Qt::ApplicationHidden << true;
    QTest::newRow("suspended") << Qt::ApplicationSuspended << true;
    QTest::newRow("active at last") << Qt::ApplicationActive << false;
}

void tst_Zorvi::applicationStateDrivesTracks()
{
    QFETCH(Qt::ApplicationState, state);
    QFETCH(bool, paused);

    auto *tracks = qobject_cast<TrackManager *>(contextObject(QStringLiteral("trackManager")));
    // Emitted by hand in place of a real change by the window system. The check follows without an
    // event loop in between, so the tracks must react within the emit.
    emit m_app.applicationStateChanged(state);
    QCOMPARE(tracks->tracksPaused(), paused);
}

void tst_Zorvi::changeDatabase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("fileAfter");

    // Used as a plain prefix for file names, so it has to end with a separator.
    const QString settings = m_home.settingsFile(QString());
    QTest::newRow("relative name in the settings folder")
        << QStringLiteral("other.db") << true << settings + QStringLiteral("other.db");
    QTest::newRow("file URL")
        << QUrl::fromLocalFile(m_home.path() + QStringLiteral("/url.db")).toString() << true
        << m_home.path() + QStringLiteral("/url.db");
    QTest::newRow("empty name") << QStringLiteral("") << false
                                << settings + QStringLiteral("wms.db");
}

void tst_Zorvi::changeDatabase()
{
    QFETCH(QString, name);
    QFETCH(bool, changed);
    QFETCH(QString, fileAfter);

    const QString original = m_home.settingsFile(QStringLiteral("wms.db"));
    AppServices &app = services();
    // Each row expects the original database to be open, which depends on the last line of the row
    // before. A row that fails halfway therefore makes the next one fail here.
    QCOMPARE(app.databaseFilename(), original);
    QCOMPARE(app.changeDatabase(name), changed);
    QCOMPARE(app.databaseFilename(), fileAfter);
    QVERIFY(QFileInfo::exists(fileAfter));
    QCOMPARE(app.databaseUrl(),
             QUrl::fromLocalFile(QFileInfo(fileAfter).absolutePath()).toString());
    QVERIFY(app.changeDatabase(original));
}

void tst_Zorvi::dialogFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");

    const QString documents = m_home.path() + QStringLiteral("/MyDocs");
    QTest::newRow("empty: documents") << QStringLiteral("") << documents;
    QTest::newRow("relative: in documents")
        << QStringLiteral("maps") << documents + QStringLiteral("/maps");
    // An absolute path is returned as it is, not placed below the documents folder, and the same
    // folder given as a URL comes back as a plain path.
    QTest::newRow("absolute path")
        << QStringLiteral("/tmp/exports") << QStringLiteral("/tmp/exports");
    QTest::newRow("file URL") << QStringLiteral("file:///tmp/exports")
                              << QStringLiteral("/tmp/exports");
}

void tst_Zorvi::dialogFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);

    QCOMPARE(services().dialogFolder(path), folder);
}

void tst_Zorvi::screensaverSwitch()
{
    AppServices &app = services();
    // The screensaver must be enabled at the start, and the test leaves it so.
    QVERIFY(app.screensaverEnabled());
    app.disableScreensaver();
    QVERIFY(!app.screensaverEnabled());
    app.enableScreensaver();
    QVERIFY(app.screensaverEnabled());
}

int main(int argc, char *argv[])
{
    // Locals are destroyed in reverse order, so the application is gone before its home and
    // runtime folders are.
    TestHome home;
    home.writeGoodSettings(true);
    // The environment has to be complete before the application is constructed, as Qt and the
    // program may read it from then on.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The program is set up before QtTest runs: hide the platform's position plugins from it
    // as QtTest would, so that the machine's GPS set-up (and a plugin's warning about it) stays
    // out of the test.
    qputenv("QT_QTESTLIB_RUNNING", "1");
    // Installed ahead of the application so that warnings from its construction and set-up are
    // recorded as well.
    qInstallMessageHandler(collectWarnings);
    Zorvi app(argc, argv);
    app.setup();
    tst_Zorvi test(app, home);
    const int failures = QTest::qExec(&test, argc, argv);
    // Ends through the program's own quit road, which frees what the set-up made.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    // The number of failed tests becomes the exit code, with zero for success; the result of
    // exec() is not used.
    return failures;
}

#include "tst_zorvi.moc"
