// The application object in this very process: started once in a temporary home folder with
// settings for the MapServer WMS fixture, then its published context and its services to the
// user interface.

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "geo/maptile.h"
#include "tests/app/testhome.h"
#include "tiles/maptilemanager.h"
#include "tracks/trackmanager.h"

#include <QKeyEvent>
#include <QNetworkProxy>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTimer>

#include <cstdio>

namespace {

// Every warning of the process; the QML engine reports through these.
QStringList &warnings()
{
    static QStringList list;
    return list;
}

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings() << message;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

QQuickView *applicationView()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            return view;
    }
    return nullptr;
}

QObject *contextObject(const QString &name)
{
    return applicationView()->rootContext()->contextProperty(name).value<QObject *>();
}

} // namespace

class tst_Zorvi : public QObject
{
    Q_OBJECT

public:
    tst_Zorvi(Zorvi &app, const TestHome &home)
        : m_app(app)
        , m_home(home)
    { }

private slots:
    void publishesEveryObject();
    void userInterfaceLoadsWithoutWarnings();
    void proxy_data();
    void proxy();
    void fullscreen();
    void orientationLocksSwapTheGrid();
    void activationPausesTracks_data();
    void activationPausesTracks();
    void applicationStateDrivesTracks();
    void changeDatabase_data();
    void changeDatabase();
    void dialogFolder_data();
    void dialogFolder();
    void screensaverSwitch();
    void contextNamesStayWithTheirFirstOwner();

private:
    Zorvi &m_app;
    const TestHome &m_home;
};

void tst_Zorvi::publishesEveryObject()
{
    QVERIFY(applicationView());
    const QStringList objects
        = QStringLiteral("app mapAreaModel landmarks mapMaker layerModel "
                         "layerModel2 downloader tileManager geocaches routes "
                         "geoPositions selectionPoint trackManager geoPosForwards "
                         "wmsManager mapManager")
              .split(QLatin1Char(' '));
    for (const QString &name : objects)
        QVERIFY2(contextObject(name), qPrintable(name));
    QCOMPARE(contextObject(QStringLiteral("app")), &m_app);
    const QQmlContext *context = applicationView()->rootContext();
    QCOMPARE(context->contextProperty(QStringLiteral("version")).toString(),
             QStringLiteral("4.0.0"));
    QCOMPARE(context->contextProperty(QStringLiteral("geocachesDbExists")), QVariant(false));
    QVERIFY(context->contextProperty(QStringLiteral("screenWidth")).toInt() > 0);
    QVERIFY(context->contextProperty(QStringLiteral("screenHeight")).toInt() > 0);
    const QQmlEngine *engine = applicationView()->engine();
    for (const char *provider : { "map", "layermodel", "layermodel2", "routes" })
        QVERIFY2(engine->imageProvider(QLatin1String(provider)), provider);
}

void tst_Zorvi::userInterfaceLoadsWithoutWarnings()
{
    QQuickView *view = applicationView();
    QCOMPARE(view->source(), QUrl(QStringLiteral("qrc:///qml/Base.qml")));
    QCOMPARE(view->status(), QQuickView::Ready);
    QCOMPARE(view->rootObject()->property("selectedTheme").toInt(), 1);
    QCOMPARE(view->rootObject()->property("homeFolder").toString(),
             QUrl::fromLocalFile(m_home.path()).toString());
    // The page binds to the tiles as they arrive; those bindings must hold too.
    auto *tiles = qobject_cast<MapTileManager *>(contextObject(QStringLiteral("tileManager")));
    QSignalSpy arrived(tiles, &MapTileManager::tileArrived);
    QVERIFY(arrived.count() > 0 || arrived.wait(60000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join(QLatin1Char('\n'))));
}

void tst_Zorvi::proxy_data()
{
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
    QTest::newRow("type text is case-sensitive")
        << QStringLiteral("http") << 3128 << QStringLiteral("") << true
        << QStringLiteral("No proxy") << QStringLiteral("");
    QTest::newRow("no proxy") << QStringLiteral("No proxy") << 0 << QStringLiteral("") << true
                              << QStringLiteral("No proxy") << QStringLiteral("");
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

    m_app.setProxy(QStringLiteral("No proxy"), QString(), 0);
    QCOMPARE(m_app.setProxy(type, QStringLiteral("proxy.example"), port, user), accepted);
    QCOMPARE(m_app.proxyType(), typeAfter);
    QCOMPARE(m_app.proxyHost(), hostAfter);
    QCOMPARE(m_app.proxyPort(), typeAfter == QLatin1String("No proxy") ? 0 : port);
    QCOMPARE(m_app.proxyUser(), typeAfter == QLatin1String("No proxy") ? QString() : user);
    QCOMPARE(m_app.proxyPassword(), QString());
    m_app.setProxy(QStringLiteral("No proxy"), QString(), 0);
}

void tst_Zorvi::fullscreen()
{
    m_app.fullscreenOn();
    m_app.fullscreenOn();
    QCOMPARE(m_app.isFullscreen(), 1);
    QCOMPARE(applicationView()->windowState(), Qt::WindowFullScreen);
    m_app.fullscreenOff();
    QCOMPARE(m_app.isFullscreen(), 0);
    QVERIFY(applicationView()->windowState() != Qt::WindowFullScreen);
}

void tst_Zorvi::orientationLocksSwapTheGrid()
{
    auto *grid = qobject_cast<MapAreaModel *>(contextObject(QStringLiteral("mapAreaModel")));
    QCOMPARE(grid->rowsCount(), 5);
    QCOMPARE(grid->colsCount(), 7);
    for (int call = 0; call < 2; ++call) {
        m_app.lockPortrait();
        QCOMPARE(grid->rowsCount(), 7);
        QCOMPARE(grid->colsCount(), 5);
        QCOMPARE(applicationView()->contentOrientation(), Qt::PortraitOrientation);
    }
    m_app.lockLandscape();
    QCOMPARE(grid->rowsCount(), 5);
    QCOMPARE(grid->colsCount(), 7);
    QCOMPARE(applicationView()->contentOrientation(), Qt::LandscapeOrientation);
}

void tst_Zorvi::activationPausesTracks_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<bool>("paused");

    QTest::newRow("deactivate") << int(QEvent::ApplicationDeactivate) << true << true;
    QTest::newRow("key press passes") << int(QEvent::KeyPress) << false << true;
    QTest::newRow("activate") << int(QEvent::ApplicationActivate) << true << false;
}

void tst_Zorvi::activationPausesTracks()
{
    QFETCH(int, type);
    QFETCH(bool, consumed);
    QFETCH(bool, paused);

    auto *tracks = qobject_cast<TrackManager *>(contextObject(QStringLiteral("trackManager")));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QEvent other(static_cast<QEvent::Type>(type));
    QEvent *event = type == QEvent::KeyPress ? &key : &other;
    QCOMPARE(m_app.eventFilter(&m_app, event), consumed);
    QCOMPARE(tracks->tracksPaused(), paused);
}

void tst_Zorvi::applicationStateDrivesTracks()
{
    auto *tracks = qobject_cast<TrackManager *>(contextObject(QStringLiteral("trackManager")));
    emit m_app.applicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(tracks->tracksPaused());
    emit m_app.applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(!tracks->tracksPaused());
}

void tst_Zorvi::changeDatabase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("fileAfter");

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
    QCOMPARE(m_app.databaseFilename(), original);
    QCOMPARE(m_app.changeDatabase(name), changed);
    QCOMPARE(m_app.databaseFilename(), fileAfter);
    QVERIFY(QFileInfo::exists(fileAfter));
    QCOMPARE(m_app.databaseUrl(),
             QUrl::fromLocalFile(QFileInfo(fileAfter).absolutePath()).toString());
    QVERIFY(m_app.changeDatabase(original));
}

void tst_Zorvi::dialogFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");

    const QString documents = m_home.path() + QStringLiteral("/MyDocs");
    QTest::newRow("empty: documents") << QStringLiteral("") << documents;
    QTest::newRow("relative: in documents")
        << QStringLiteral("maps") << documents + QStringLiteral("/maps");
    QTest::newRow("absolute path")
        << QStringLiteral("/tmp/exports") << QStringLiteral("/tmp/exports");
    QTest::newRow("file URL") << QStringLiteral("file:///tmp/exports")
                              << QStringLiteral("/tmp/exports");
}

void tst_Zorvi::dialogFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);

    QCOMPARE(m_app.dialogFolder(path), folder);
}

void tst_Zorvi::screensaverSwitch()
{
    QVERIFY(m_app.screensaverEnabled());
    m_app.disableScreensaver();
    QVERIFY(!m_app.screensaverEnabled());
    m_app.enableScreensaver();
    QVERIFY(m_app.screensaverEnabled());
}

namespace {

class DeletionWatchedProvider : public QQuickImageProvider
{
public:
    explicit DeletionWatchedProvider(bool *deleted)
        : QQuickImageProvider(QQuickImageProvider::Image)
        , m_deleted(deleted)
    { }
    ~DeletionWatchedProvider() override { *m_deleted = true; }

private:
    bool *m_deleted;
};

} // namespace

void tst_Zorvi::contextNamesStayWithTheirFirstOwner()
{
    QQmlEngine *engine = applicationView()->engine();
    QQmlImageProviderBase *map = engine->imageProvider(QStringLiteral("map"));
    bool intruderDeleted = false;
    m_app.addImageProviderToRootContext(new DeletionWatchedProvider(&intruderDeleted),
                                        QStringLiteral("map"));
    QCOMPARE(engine->imageProvider(QStringLiteral("map")), map);
    QVERIFY2(intruderDeleted, "a refused provider is handed over and must not leak");

    auto *track = new QQuickImageProvider(QQuickImageProvider::Image);
    m_app.addImageProviderToRootContext(track, QStringLiteral("12345"));
    QCOMPARE(engine->imageProvider(QStringLiteral("12345")), track);
    auto *model = new QObject(this);
    m_app.addModelToRootContext(model, QStringLiteral("track12345"));
    QCOMPARE(contextObject(QStringLiteral("track12345")), model);
    // Published under a bare number, its deletion would crash the context.
    auto *numbered = new QObject;
    m_app.addModelToRootContext(numbered, QStringLiteral("12345"));
    QVERIFY(!applicationView()->rootContext()->contextProperty(QStringLiteral("12345")).isValid());
    delete numbered;
}

int main(int argc, char *argv[])
{
    TestHome home;
    home.writeGoodSettings(true);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The program is set up before QtTest runs: hide the platform's position plugins from it
    // as QtTest would, so that the machine's GPS set-up (and a plugin's warning about it) stays
    // out of the test.
    qputenv("QT_QTESTLIB_RUNNING", "1");
    qInstallMessageHandler(collectWarnings);
    Zorvi app(argc, argv);
    app.setup();
    tst_Zorvi test(app, home);
    const int failures = QTest::qExec(&test, argc, argv);
    // Ends through the program's own quit road, which frees what the set-up made.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return failures;
}

#include "tst_zorvi.moc"
