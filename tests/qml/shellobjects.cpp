/*
 * Builds the program's objects over a folder, initialising the tile database and loading the WMS
 * settings before the rest, and then shows a map on them or hands them to a QML engine.
 */
#include "shellobjects.h"

#include "app/mapareamodel.h"
#include "tiles/maptiledatabasemanager.h"
#include "tiles/wmsmanager.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>

// m_app takes the addresses of m_window and m_objects, so both must stay declared before it in the
// class.
ShellObjects::ShellObjects(const QString &folder, int rows, int cols)
    : m_objects(QDir(folder), QDir(folder).filePath(QStringLiteral("wms.db")))
    , m_app(&m_window, &m_objects, SettingsFolder(QDir(folder), folder))
{
    m_objects.databaseManager()->init();
    m_objects.wmsManager()->loadSettings();
    ZorviObjects::Setup setup;
    setup.rows = rows;
    setup.cols = cols;
    setup.geocacheDatabase = QDir(folder).filePath(QStringLiteral("caches.db"));
    m_objects.build(setup);
}

void ShellObjects::showMap(const QString &mapName, double latitude, double longitude, double scale)
{
    m_objects.mapAreaModel()->applyMap(latitude, longitude, mapName, QStringLiteral("demo"), scale);
}

void ShellObjects::publish(QQmlEngine *engine, int screenWidth, int screenHeight)
{
    QQmlContext *context = engine->rootContext();
    // Set before the engine loads a page, whose bindings read these names.
    context->setContextProperty(QStringLiteral("screenWidth"), screenWidth);
    context->setContextProperty(QStringLiteral("screenHeight"), screenHeight);
    context->setContextProperty(QStringLiteral("app"), &m_app);
    context->setContextProperty(QStringLiteral("version"), QStringLiteral("test"));
    m_objects.publish(engine);
}
