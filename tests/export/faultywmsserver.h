#ifndef FAULTYWMSSERVER_H
#define FAULTYWMSSERVER_H

#include "tests/tiles/httppeer.h"
#include "tests/tiles/pngtile.h"

#include <QUrlQuery>

#include <climits>
#include <cmath>

// A WMS server on the loopback interface for map images: each GetMap tile comes in one of two
// colours after the parity of its cell in a grid of the given anchor and tile width, so that a
// picture shows where every tile went; faults are injected as the behaviour says. A tile whose
// west edge is stalledEasting is never answered (another caller's request that must survive),
// nor is any GetMap after the answer limit (a download to be killed midway).
class FaultyWmsServer
{
public:
    enum class Behaviour {
        Valid,
        EveryThirdFails, // HTTP 500 for every third GetMap
        ExceptionWith200, // a text/xml service exception with status 200
        BrokenPng, // image/png that is half a PNG
        Stall, // no answer to any GetMap
    };
    static constexpr QRgb EvenColour = qRgb(230, 230, 230);
    static constexpr QRgb OddColour = qRgb(120, 120, 230);

    FaultyWmsServer(double anchorEasting, double anchorNorthing, double tileWidth)
        : m_anchorEasting(anchorEasting)
        , m_anchorNorthing(anchorNorthing)
        , m_tileWidth(tileWidth)
        , m_even(pngTile(EvenColour))
        , m_odd(pngTile(OddColour))
        , m_peer([this](const PeerRequest &request) { return reply(request); })
    { }

    bool isListening() const { return m_peer.isListening(); }
    QString url(const QString &path) const { return m_peer.url(path); }
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    void setStalledEasting(double easting) { m_stalledEasting = easting; }
    void setAnswerLimit(int getMaps) { m_answerLimit = getMaps; }
    int getMapCount() const { return m_getMaps; }

    static QRgb colourOf(qint64 column, qint64 row)
    {
        return (column + row) % 2 == 0 ? EvenColour : OddColour;
    }

private:
    PeerReply reply(const PeerRequest &request)
    {
        ++m_getMaps;
        const QUrlQuery query(
            QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        const QStringList box
            = query.queryItemValue(QStringLiteral("BBOX")).split(QLatin1Char(','));
        const double west = box.value(0).toDouble();
        const double south = box.value(1).toDouble();
        if (m_getMaps > m_answerLimit || std::abs(west - m_stalledEasting) < 1e-3)
            return silentReply();
        switch (m_behaviour) {
        case Behaviour::EveryThirdFails:
            if (m_getMaps % 3 == 0)
                return { 500, { { "Content-Type", "text/plain" } }, "Internal Server Error" };
            break;
        case Behaviour::ExceptionWith200:
            return { 200,
                     { { "Content-Type", "text/xml" } },
                     "<ServiceExceptionReport><ServiceException>Broken</ServiceException>"
                     "</ServiceExceptionReport>" };
        case Behaviour::BrokenPng:
            return pngReply(m_even.left(m_even.size() / 2));
        case Behaviour::Stall:
            return silentReply();
        default:
            break;
        }
        const qint64 column = qint64(std::floor((west - m_anchorEasting) / m_tileWidth + 0.5));
        const qint64 row = qint64(std::floor((south - m_anchorNorthing) / m_tileWidth + 0.5));
        return pngReply(colourOf(column, row) == EvenColour ? m_even : m_odd);
    }

    double m_anchorEasting;
    double m_anchorNorthing;
    double m_tileWidth;
    QByteArray m_even;
    QByteArray m_odd;
    Behaviour m_behaviour = Behaviour::Valid;
    double m_stalledEasting = NAN;
    int m_answerLimit = INT_MAX;
    int m_getMaps = 0;
    HttpPeer m_peer;
};

#endif // FAULTYWMSSERVER_H
