#ifndef SERVERROW_H
#define SERVERROW_H

#include "geo/layer.h"

#include <QList>
#include <QString>

class WMSClient;

// A server of the registry as the tile database records it, with copies of its layers: taken
// on the thread that owns the clients, written on the database's.
struct ServerRow
{
    QString name;
    QString url;
    QString version;
    QString referer;
    QString userAgent;
    QString cookieName;
    QString cookieUrl;
    QList<Layer> layers;

    static QList<ServerRow> of(const QList<WMSClient *> &clients);
};

#endif // SERVERROW_H
