#ifndef HOSTILEWMSSERVER_H
#define HOSTILEWMSSERVER_H

#include "tests/tiles/httppeer.h"
#include "tests/tiles/pngtile.h"

#include <QString>

// A WMS server on the loopback interface that answers every request as the first segment of
// its path says, so that a client's URL picks the behaviour: http://127.0.0.1:PORT/endless.
//   valid          a 256 × 256 PNG, the only tile worth storing
//   claims-16000   a PNG whose header claims 16000 × 16000 pixels (a gigabyte decoded)
//   4000, 512, 1x1 real PNGs of that many pixels a side
//   not-png        image/png that is not a PNG
//   exception      a text/xml service exception
//   truncated      the first half of the valid PNG
//   endless        image/png without a length that never ends
//   huge-length    image/png announcing 1 GiB, and sending on
//   trickle        the valid PNG, one byte a second
//   hang           nothing, ever
//   error-500      HTTP 500
//   redirect-loop  a redirect to the same address
//   redirect-file  a redirect to file:///etc/hostname
class HostileWmsServer
{
public:
    static constexpr const char *Exception
        = "<ServiceExceptionReport><ServiceException>LayerNotDefined</ServiceException>"
          "</ServiceExceptionReport>";

    HostileWmsServer()
        : m_valid(pngTile(qRgb(10, 120, 200)))
        , m_claiming(pngClaiming(16000, 16000))
        , m_4000(pngOfSize(4000))
        , m_512(pngOfSize(512))
        , m_1x1(pngOfSize(1))
        , m_peer([this](const PeerRequest &request) { return reply(request); })
    { }

    bool isListening() const { return m_peer.isListening(); }
    QString url(const QString &behaviour) const { return m_peer.url(QLatin1Char('/') + behaviour); }

private:
    PeerReply reply(const PeerRequest &request) const
    {
        const QByteArray path = request.path().mid(1);
        if (path == "valid")
            return pngReply(m_valid);
        if (path == "claims-16000")
            return pngReply(m_claiming);
        if (path == "4000")
            return pngReply(m_4000);
        if (path == "512")
            return pngReply(m_512);
        if (path == "1x1")
            return pngReply(m_1x1);
        if (path == "not-png")
            return pngReply("GIF89a, or anything but a PNG");
        if (path == "exception")
            return { 200, { { "Content-Type", "text/xml" } }, Exception };
        if (path == "truncated")
            return pngReply(m_valid.left(m_valid.size() / 2));
        if (path == "endless")
            return streamed(PeerReply::Send::Endless, {}, 0);
        if (path == "huge-length") {
            PeerReply reply = streamed(PeerReply::Send::Endless, {}, 0);
            reply.headers.append({ QByteArray("Content-Length"), QByteArray("1073741824") });
            return reply;
        }
        if (path == "trickle")
            return streamed(PeerReply::Send::Trickle, m_valid, 1000);
        if (path == "hang")
            return silentReply();
        if (path == "error-500")
            return { 500, { { "Content-Type", "text/plain" } }, "Internal Server Error" };
        if (path == "redirect-loop")
            return redirectReply(request.target);
        if (path == "redirect-file")
            return redirectReply("file:///etc/hostname");
        return { 404, {}, "No such behaviour" };
    }

    static PeerReply streamed(PeerReply::Send send, const QByteArray &body, int delay)
    {
        PeerReply reply = pngReply(body);
        reply.send = send;
        reply.delay = delay;
        return reply;
    }

    QByteArray m_valid;
    QByteArray m_claiming;
    QByteArray m_4000;
    QByteArray m_512;
    QByteArray m_1x1;
    HttpPeer m_peer;
};

#endif // HOSTILEWMSSERVER_H
