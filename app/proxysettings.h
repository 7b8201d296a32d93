#ifndef PROXYSETTINGS_H
#define PROXYSETTINGS_H

#include <QNetworkProxy>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

// The proxy of the program's network manager in its two forms: the "proxy" group of
// "settings.ini", and the type names and fields of the connection settings page.
class ProxySettings
{
public:
    // The group's proxy; none for the types 0 and 2, a type outside the enum or a port that
    // does not fit in 16 bits.
    static std::optional<QNetworkProxy> read(QSettings &file);
    // The type always; host, port, user and password only for a proxy.
    static void write(QSettings &file, const QNetworkProxy &proxy);

    // "No proxy", "Socks5", "Http", in the page's order.
    static QStringList typeNames();
    // "No proxy" for every type but the two the page offers.
    static QString typeName(QNetworkProxy::ProxyType type);
    // A type name other than "Http" or "Socks5" (case-sensitive) gives the default proxy; a
    // port beyond 16 bits gives none. An empty user or password is left unset.
    static std::optional<QNetworkProxy> fromPage(const QString &type, const QString &host, int port,
                                                 const QString &user, const QString &password);
};

#endif // PROXYSETTINGS_H
