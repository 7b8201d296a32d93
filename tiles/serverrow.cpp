/*
 * Turns each client into one row of values, in the order of the list, and dereferences its layer
 * pointers, so that the row holds Layer objects of its own.
 */
#include "tiles/serverrow.h"

#include "tiles/wmsclient.h"

QList<ServerRow> ServerRow::of(const QList<WMSClient *> &clients)
{
    QList<ServerRow> rows;
    for (const WMSClient *client : clients) {
        ServerRow row { client->name(),      client->url().toString(),
                        client->version(),   client->referer(),
                        client->userAgent(), client->cookieName(),
                        client->cookieUrl(), {} };
        for (const Layer *layer : client->layers())
            row.layers.append(*layer);
        rows.append(row);
    }
    return rows;
}
