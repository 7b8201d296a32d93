#ifndef SHELLBENCH_H
#define SHELLBENCH_H

// What the benchmarks of the running QML shell share: waiting for a condition while the events
// run, whether a grid shows every cell, and the time of a frame's polish.

#include "app/mapareamodel.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QQuickWindow>

#include <functional>

// Runs the events until done() holds; false after timeoutMs.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// The test data's WMS servers and the given maps, in a settings folder that exists.
inline bool writeServersAndMaps(const QDir &dir, const QByteArray &mapSettings)
{
    return QFile::copy(QStringLiteral(ZORVI_QML_TEST_DATA "/wms_settings.ini"),
                       dir.filePath(QStringLiteral("wms_settings.ini")))
        && writeFile(dir.filePath(QStringLiteral("map_settings.ini")), mapSettings);
}

inline bool cellsFilled(const QAbstractItemModel *model)
{
    for (int cell = 0; cell < model->rowCount(); ++cell) {
        if (model->data(model->index(cell, 0), MapAreaModel::ImageUrlRole).toString().isEmpty())
            return false;
    }
    return true;
}

// Times a frame from its update request to its end of animating, which follows the items' polish.
class FramePolishTimer : public QObject
{
public:
    explicit FramePolishTimer(QQuickWindow *window)
    {
        window->installEventFilter(this);
        connect(window, &QQuickWindow::afterAnimating, this, [this] {
            if (m_frame.isValid())
                polishMs = m_frame.nsecsElapsed() / 1e6;
            m_frame.invalidate();
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            m_frame.start();
        return QObject::eventFilter(watched, event);
    }

    // The last frame's, -1 until one is timed.
    double polishMs = -1.0;

private:
    QElapsedTimer m_frame;
};

#endif // SHELLBENCH_H
