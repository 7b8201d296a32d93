#ifndef SHELLOBJECTS_H
#define SHELLOBJECTS_H

#include "app/appservices.h"
#include "app/zorviobjects.h"

#include <QObject>
#include <QString>
#include <QWindow>

class QQmlEngine;

// The program's objects for the QML shell, built as the program builds them (the tile database
// on its own thread) from "wms_settings.ini" and "map_settings.ini" in a folder that also takes
// the tile database, and the program's services to the pages over them.
class ShellObjects : public QObject
{
public:
    ShellObjects(const QString &folder, int rows, int cols);

    // Shows a map of the settings around a position at a scale.
    void showMap(const QString &mapName, double latitude, double longitude, double scale);
    // The context properties and image providers of the program, and "screenWidth" and
    // "screenHeight".
    void publish(QQmlEngine *engine, int screenWidth, int screenHeight);

    ZorviObjects &objects() { return m_objects; }

private:
    ZorviObjects m_objects;
    // The services' window, never shown: the tests' pages live in windows of their own.
    QWindow m_window;
    AppServices m_app;
};

#endif // SHELLOBJECTS_H
