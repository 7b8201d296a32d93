// Starts the real application for the start-up tests and the start-up benchmark, does one
// thing a test asks for, and quits through the application's own quit road.
//
//   zorviprobe                         quit as soon as the set-up is done
//   zorviprobe --error                 print the error page's message, then quit
//   zorviprobe --move LAT LON          move the map, then quit
//   zorviprobe --size                  print the window's and the page's size (WxH WxH), quit
//   zorviprobe --first-tile            quit right after the first tile has arrived
//   zorviprobe --grab FILE COLOUR      wait until the window shows COLOUR (#rrggbb) in at least
//                                      a tile's worth of pixels, save the grab (unless FILE is
//                                      empty), quit; exit code 3 when that does not happen
//                                      within 90 s

#include "app/mapareamodel.h"
#include "app/zorvi.h"
#include "geo/maptile.h"
#include "tiles/maptilemanager.h"

#include <QColor>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <cstdio>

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
        if (countPixels(grabOf(view), colour) >= TilePixels)
            finish(0);
    };
    // Every new frame is checked; the timer covers frames drawn before the first check.
    QObject::connect(view, &QQuickWindow::frameSwapped, &app, check, Qt::QueuedConnection);
    QObject::connect(poll, &QTimer::timeout, &app, check);
    QObject::connect(deadline, &QTimer::timeout, &app, [finish]() { finish(3); });
    poll->start(GrabIntervalMs);
    deadline->start(GrabTimeoutMs);
}

} // namespace

int main(int argc, char *argv[])
{
    Zorvi app(argc, argv);
    app.setup();
    const QStringList arguments = app.arguments().mid(1);
    QQuickView *view = applicationView();
    if (!view)
        return 2;
    const QString command = arguments.value(0);
    if (command == QLatin1String("--error")) {
        const QString message = view->rootObject()->property("errorString").toString();
        std::fputs(qPrintable(message), stdout);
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
        return app.exec();
    } else if (command == QLatin1String("--first-tile")) {
        QObject::connect(contextObject<MapTileManager>(view, "tileManager"),
                         &MapTileManager::gotTile, &app, &QCoreApplication::quit);
        return app.exec();
    } else if (command == QLatin1String("--grab")) {
        grabWhenShown(app, view, arguments.value(1), QColor(arguments.value(2)).rgb());
        return app.exec();
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
