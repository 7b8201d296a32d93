#ifndef QUITSIGNALS_H
#define QUITSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT (a kill, a logout, a shut-down, Ctrl+C) into a request to
// quit through the event loop, so that the program saves and closes as when its window closes.
// The handler only writes a byte into a pipe, which the event loop reads. One at a time.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    // Gives the signals their default handling back.
    ~QuitSignals() override;

    // False when the pipe or a handler could not be set up.
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void quitRequested();

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};

#endif // QUITSIGNALS_H
