// QML shell tests: the root page, the map area, the notices, the themes and the widget kit,
// run against the real models and managers of the program with an offline tile database.
// The test files live in shell/; each ends its functions by asserting that QML warned nothing.

#include "shellobjects.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QtQuickTest>

namespace {

QStringList qmlMessages;
QtMessageHandler previousHandler = nullptr;

// Warnings of QML code carry the file URL or the "QML" prefix of the engine.
void recordQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool fromQml = message.contains(QLatin1String("qrc:/"))
        || message.contains(QLatin1String("file:///")) || message.startsWith(QLatin1String("QML"));
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        qmlMessages.append(message);
    previousHandler(type, context, message);
}

} // namespace

// What QML warned since the last call, one message a line; "" when nothing.
class QmlWarnings : public QObject
{
    Q_OBJECT

public slots:
    QString take()
    {
        const QString text = qmlMessages.join(QLatin1Char('\n'));
        qmlMessages.clear();
        return text;
    }
};

// The colour of one pixel of an item's grab (ItemGrabResult.image).
class GrabPixels : public QObject
{
    Q_OBJECT

public slots:
    QColor pixel(const QImage &image, int x, int y) const { return image.pixelColor(x, y); }
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        previousHandler = qInstallMessageHandler(recordQmlWarnings);
        // The window would hold touch moves back until its next frame, which a loaded machine
        // may draw only after the test's fingers have moved on: every move reaches the pinch.
        qputenv("QML_NO_TOUCH_COMPRESSION", "1");
        // Headless machines have no OpenGL.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        const QDir data(QStringLiteral(ZORVI_QML_TEST_DATA));
        for (const QString &name :
             { QStringLiteral("wms_settings.ini"), QStringLiteral("map_settings.ini") })
            QFile::copy(data.filePath(name), m_folder.filePath(name));
        // Every test file starts from the first map at its middle scale.
        m_objects = new ShellObjects(m_folder.path(), 5, 5);
        m_objects->setParent(this);
        m_objects->showMap(QStringLiteral("Demo ETRS-TM35FIN"), 60.5, 24.5, 70.7106781187);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_objects->publish(engine, 800, 480);
        engine->rootContext()->setContextProperty(QStringLiteral("qmlWarnings"), &m_warnings);
        engine->rootContext()->setContextProperty(QStringLiteral("grabPixels"), &m_grabPixels);
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

private:
    QTemporaryDir m_folder;
    QmlWarnings m_warnings;
    GrabPixels m_grabPixels;
    ShellObjects *m_objects = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(qmlshell, Setup)

#include "tst_qmlshell.moc"
