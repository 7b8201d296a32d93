#ifndef SHELLOBJECTS_H
#define SHELLOBJECTS_H

#include "app/zorviobjects.h"

#include <QObject>
#include <QString>

class QQmlEngine;

// The application services that the shell calls; the real object is the QApplication itself.
class AppServices : public QObject
{
    Q_OBJECT

public slots:
    void fullscreenOn() { m_fullscreen = true; }
    void fullscreenOff() { m_fullscreen = false; }
    int isFullscreen() { return m_fullscreen ? 1 : 0; }

signals:
    void settingsFileFailed(QString message);
    void startFinished(QString hint);

private:
    bool m_fullscreen = false;
};

// The program's objects for the QML shell, built as the program builds them (the tile database
// on its own thread) from "wms_settings.ini" and "map_settings.ini" in a folder that also takes
// the tile database. The application object is replaced by AppServices.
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
    AppServices m_app;
    ZorviObjects m_objects;
};

#endif // SHELLOBJECTS_H
