/*
 * Converts a QNetworkProxy to and from a settings group, and to and from the texts of a page. Both
 * ways in, read and fromPage, refuse a port outside 0 to 65535 before narrowing it, and answer
 * nullopt. The file holds the numeric enum value, which read casts back after checking it, while
 * the page deals only in names.
 */
#include "app/proxysettings.h"

#include <QSettings>

namespace {

// These texts are both what typeNames lists and what fromPage compares with, so a translated or
// reworded text coming back from the page would count as no proxy.
const QString NoProxyName = QStringLiteral("No proxy");
const QString Socks5Name = QStringLiteral("Socks5");
const QString HttpName = QStringLiteral("Http");

// A port that QNetworkProxy can carry: it takes an unsigned 16-bit number and would wrap.
bool isPort(int port)
{
    return port >= 0 && port <= 65535;
}

// A stored proxy type that builds a proxy; 0 and 2 build none, and a number outside the enum
// would reach the network code as a type it does not know.
bool buildsProxy(int type)
{
    return type == QNetworkProxy::Socks5Proxy || type == QNetworkProxy::HttpProxy
        || type == QNetworkProxy::HttpCachingProxy || type == QNetworkProxy::FtpCachingProxy;
}

} // namespace

std::optional<QNetworkProxy> ProxySettings::read(QSettings &file)
{
    file.beginGroup(QStringLiteral("proxy"));
    // Without the key the type is 2, NoProxy, so a file that has no such group ends in nullopt
    // below.
    const int type = file.value(QStringLiteral("proxyType"), 2).toInt();
    const QString host = file.value(QStringLiteral("proxyHost"), QString()).toString();
    const int port = file.value(QStringLiteral("proxyPort"), 0).toInt();
    const QString user = file.value(QStringLiteral("proxyUser"), QString()).toString();
    const QString password = file.value(QStringLiteral("proxyPassword"), QString()).toString();
    file.endGroup();
    // Must come before the casts: a stored port of 65536 would otherwise turn into 0, and -1 into
    // 65535.
    if (!buildsProxy(type) || !isPort(port))
        return std::nullopt;
    return QNetworkProxy(static_cast<QNetworkProxy::ProxyType>(type), host,
                         static_cast<quint16>(port), user, password);
}

void ProxySettings::write(QSettings &file, const QNetworkProxy &proxy)
{
    file.beginGroup(QStringLiteral("proxy"));
    file.setValue(QStringLiteral("proxyType"), static_cast<int>(proxy.type()));
    if (proxy.type() != QNetworkProxy::NoProxy) {
        file.setValue(QStringLiteral("proxyHost"), proxy.hostName());
        file.setValue(QStringLiteral("proxyPort"), static_cast<int>(proxy.port()));
        file.setValue(QStringLiteral("proxyUser"), proxy.user());
        file.setValue(QStringLiteral("proxyPassword"), proxy.password());
    }
    file.endGroup();
}

QStringList ProxySettings::typeNames()
{
    return { NoProxyName, Socks5Name, HttpName };
}

QString ProxySettings::typeName(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::Socks5Proxy:
        return Socks5Name;
    case QNetworkProxy::HttpProxy:
        return HttpName;
    default:
        return NoProxyName;
    }
}

std::optional<QNetworkProxy> ProxySettings::fromPage(const QString &type, const QString &host,
                                                     int port, const QString &user,
                                                     const QString &password)
{
    // Checked ahead of the type, so a bad port gives nullopt even when no proxy is chosen.
    if (!isPort(port))
        return std::nullopt;
    QNetworkProxy proxy;
    // The untouched object has type DefaultProxy, 0: write stores that number, and a later read
    // answers nullopt for it.
    if (type != HttpName && type != Socks5Name)
        return proxy;
    proxy.setType(type == HttpName ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy);
    proxy.setHostName(host);
    proxy.setPort(static_cast<quint16>(port));
    if (!user.isEmpty())
        proxy.setUser(user);
    if (!password.isEmpty())
        proxy.setPassword(password);
    return proxy;
}
