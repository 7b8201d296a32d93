#include "app/screensaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

namespace {

const QString Service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString Path = QStringLiteral("/org/freedesktop/ScreenSaver");

bool serviceAvailable()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(Service).value();
}

} // namespace

ScreenSaver::ScreenSaver(QObject *parent)
    : QObject(parent)
{ }

ScreenSaver::~ScreenSaver()
{
    uninhibit();
}

void ScreenSaver::setScreenSaverInhibited(bool on)
{
    if (on == m_inhibited)
        return;
    if (on)
        inhibit();
    else
        uninhibit();
    m_inhibited = on;
}

void ScreenSaver::inhibit()
{
    if (!serviceAvailable())
        return;
    QDBusInterface screenSaver(Service, Path, Service, QDBusConnection::sessionBus());
    const QDBusReply<uint> reply = screenSaver.call(
        QStringLiteral("Inhibit"), QStringLiteral("Zorvi"), QStringLiteral("Map in use"));
    m_cookie = reply.isValid() ? reply.value() : 0;
}

void ScreenSaver::uninhibit()
{
    if (m_cookie == 0)
        return;
    QDBusInterface screenSaver(Service, Path, Service, QDBusConnection::sessionBus());
    screenSaver.call(QStringLiteral("UnInhibit"), m_cookie);
    m_cookie = 0;
}
