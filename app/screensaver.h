#ifndef SCREENSAVER_H
#define SCREENSAVER_H

#include <QObject>

class QDBusPendingCallWatcher;

// Keeps the screen on while inhibited, through the freedesktop ScreenSaver interface of the
// session bus. Without that service the request is only remembered, so the user interface
// still reads back what it asked for. Calls never wait for the bus: a hung screen saver must
// not freeze the map.
class ScreenSaver : public QObject
{
    Q_OBJECT

public:
    explicit ScreenSaver(QObject *parent = nullptr);
    // Lifts a held inhibition.
    ~ScreenSaver() override;

    bool screenSaverInhibited() const { return m_inhibited; }
    void setScreenSaverInhibited(bool on);
    // True while the session bus holds our inhibition (as opposed to a remembered flag).
    bool heldByService() const { return m_cookie != 0; }

private:
    void requestInhibition();
    void adoptAnswer(QDBusPendingCallWatcher *answer);
    void release();

    bool m_inhibited = false;
    uint m_cookie = 0;
    QDBusPendingCallWatcher *m_pendingRequest = nullptr;
};

#endif // SCREENSAVER_H
