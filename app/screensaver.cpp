#include "app/screensaver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

QDBusMessage screenSaverCall(const QString &method)
{
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    return QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          service, method);
}

} // namespace

ScreenSaver::ScreenSaver(QObject *parent)
    : QObject(parent)
{ }

ScreenSaver::~ScreenSaver()
{
    // An inhibition granted after we are gone would keep the screen on for good.
    // Waiting delivers the answer to adoptAnswer, which releases it.
    m_inhibited = false;
    if (m_pendingRequest)
        m_pendingRequest->waitForFinished();
    release();
}

void ScreenSaver::setScreenSaverInhibited(bool on)
{
    if (on == m_inhibited)
        return;
    m_inhibited = on;
    if (on)
        requestInhibition();
    else
        release();
}

void ScreenSaver::requestInhibition()
{
    // An answer still on its way is adopted or released by what the flag says when it comes.
    if (m_pendingRequest || m_cookie != 0)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << QStringLiteral("Zorvi") << QStringLiteral("Map in use");
    m_pendingRequest = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(m_pendingRequest, &QDBusPendingCallWatcher::finished, this, &ScreenSaver::adoptAnswer);
}

void ScreenSaver::adoptAnswer(QDBusPendingCallWatcher *answer)
{
    const QDBusPendingReply<uint> reply = *answer;
    answer->deleteLater();
    m_pendingRequest = nullptr;
    // An error means no screen saver on the bus: the flag alone is kept.
    if (reply.isError())
        return;
    m_cookie = reply.value();
    if (!m_inhibited)
        release();
}

void ScreenSaver::release()
{
    if (m_cookie == 0)
        return;
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << m_cookie;
    QDBusConnection::sessionBus().send(call);
    m_cookie = 0;
}
