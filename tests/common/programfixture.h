#ifndef PROGRAMFIXTURE_H
#define PROGRAMFIXTURE_H

// What the end-to-end tests in the running program share: its start from a fresh home, and the
// ways into its window.

#include "app/zorvi.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace program {

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

inline QQuickView *applicationView()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            return view;
    }
    return nullptr;
}

template<typename T> T *contextObject(const char *name)
{
    return qobject_cast<T *>(
        applicationView()->rootContext()->contextProperty(QLatin1String(name)).value<QObject *>());
}

inline QObject *rootChild(const char *name)
{
    return applicationView()->rootObject()->findChild<QObject *>(QLatin1String(name));
}

inline QQuickItem *rootItem(const char *name)
{
    return applicationView()->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
}

// Pages fade in and out: an item takes a tap where it is drawn only once no page holding it is
// still fading. The item's own opacity may be its look.
inline bool fullyShown(const QQuickItem *item)
{
    if (!item->isVisible())
        return false;
    for (item = item->parentItem(); item; item = item->parentItem()) {
        if (item->opacity() < 1.0)
            return false;
    }
    return true;
}

inline QString noticeText()
{
    return rootChild("notice")->property("fullText").toString();
}

// Notices that waited together show one a line.
inline QStringList noticeLines()
{
    return noticeText().split(QLatin1Char('\n'));
}

inline bool noticeShows(const QString &line)
{
    return noticeLines().contains(line);
}

// Runs the test in the program started from a fresh home whose settings folder
// writeSettings fills; the number of failures.
template<typename Test>
int runInTheProgram(int argc, char *argv[],
                    const std::function<bool(const QString &folder)> &writeSettings)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("MyDocs/.zorvi"));
    if (!writeSettings(home.path() + QStringLiteral("/MyDocs/.zorvi")))
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The machine's own position plugins stay out, as QtTest would keep them.
    qputenv("QT_QTESTLIB_RUNNING", "1");
    Zorvi app(argc, argv);
    app.setup();
    Test test;
    const int failures = QTest::qExec(&test, argc, argv);
    // Ends through the program's own quit road, which frees what the set-up made.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return failures;
}

} // namespace program

#endif // PROGRAMFIXTURE_H
