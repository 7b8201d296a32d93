#include "positioning/geopositionforward.h"

#include "positioning/abstractgeoposition.h"
#include "tiles/replydeadline.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <utility>

namespace {

// The answer is never read; this bounds what waits for discarding.
constexpr qint64 ReadBufferBytes = 4096;

// 0 for a text that is not a decimal number or does not fit an int.
int intervalOf(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

GeoPositionForward::GeoPositionForward(const QString &name, AbstractGeoPosition *source,
                                       const QString &sendInterval, const QString &url,
                                       QNetworkAccessManager *manager)
    : m_name(name)
    , m_source(source)
    , m_url(url)
    , m_sendInterval(intervalOf(sendInterval))
    , m_info(source->name() + QLatin1String(" to ") + url + QLatin1String(" (")
             + QString::number(m_sendInterval) + QLatin1String(" s)"))
    , m_sendTimer(new QTimer(this))
    , m_manager(manager)
{
    connect(m_sendTimer, &QTimer::timeout, this, &GeoPositionForward::sendPosition);
    connect(source, &QObject::destroyed, this, &GeoPositionForward::geoPositionDestroyed);
}

GeoPositionForward::~GeoPositionForward()
{
    abortRequest();
}

bool GeoPositionForward::isValid() const
{
    const QString scheme = m_url.scheme();
    return m_source && m_manager && m_sendInterval >= MinSendInterval
        && m_sendInterval <= MaxSendInterval && m_url.isValid()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !m_url.host().isEmpty() && !m_url.hasFragment();
}

bool GeoPositionForward::enableForwarding()
{
    if (m_enabled)
        return true;
    if (!isValid())
        return false;
    m_sendTimer->start(m_sendInterval * 1000);
    m_enabled = true;
    return true;
}

bool GeoPositionForward::disableForwarding()
{
    if (m_enabled) {
        m_sendTimer->stop();
        m_enabled = false;
    }
    m_failureSaid = false;
    return true;
}

QStringList GeoPositionForward::argumentNames()
{
    return { QStringLiteral("Send interval"), QStringLiteral("URL") };
}

QStringList GeoPositionForward::argumentKeys()
{
    return { QStringLiteral("sendInterval"), QStringLiteral("url") };
}

QStringList GeoPositionForward::argumentValues() const
{
    return { QString::number(m_sendInterval), m_url.toString() };
}

QList<QPair<QString, QString>> GeoPositionForward::argumentPairs() const
{
    const QStringList values = argumentValues();
    const QStringList keys = argumentKeys();
    return { { values.at(0), keys.at(0) }, { values.at(1), keys.at(1) } };
}

// A request still out from the last tick has had its interval: its deadline is this tick.
void GeoPositionForward::sendPosition()
{
    if (m_reply)
        ReplyDeadline::of(m_reply)->expire();
    if (!isValid() || !m_source->isRunning())
        return;
    const QUrl address(m_url.toString() + m_source->nmeaPosition());
    m_reply = m_manager->get(QNetworkRequest(address));
    m_reply->setReadBufferSize(ReadBufferBytes);
    new ReplyDeadline(
        m_reply, QDeadlineTimer(QDeadlineTimer::Forever),
        QStringLiteral("No answer from %1 within %2 s.").arg(m_url.toString()).arg(m_sendInterval));
    connect(m_reply, &QNetworkReply::readyRead, this, &GeoPositionForward::discardBody);
    connect(m_reply, &QNetworkReply::finished, this, &GeoPositionForward::requestFinished);
}

void GeoPositionForward::discardBody()
{
    m_reply->skip(m_reply->bytesAvailable());
}

void GeoPositionForward::requestFinished()
{
    const bool failed = m_reply->error() != QNetworkReply::NoError;
    const QString text = failureText(m_reply);
    abortRequest();
    if (failed)
        requestFailed(text);
    else
        m_failureSaid = false;
}

// Forgets the request out, if any, without hearing from it again.
void GeoPositionForward::abortRequest()
{
    ReplyDeadline::discard(std::exchange(m_reply, nullptr), this);
}

// Qt names the address requested, which holds the sentence: with the address as configured, the
// text stays the same while the source moves.
QString GeoPositionForward::failureText(const QNetworkReply *reply) const
{
    return ReplyDeadline::errorString(reply).replace(reply->url().toString(), m_url.toString());
}

// Offline, every request fails alike; the notice is said once, not at every interval.
void GeoPositionForward::requestFailed(const QString &text)
{
    if (m_failureSaid && text == m_errorString)
        return;
    m_failureSaid = true;
    fail(text);
}

void GeoPositionForward::fail(const QString &text)
{
    m_errorString = text;
    emit error();
}

void GeoPositionForward::geoPositionDestroyed()
{
    m_source = nullptr;
    disableForwarding();
    abortRequest();
    m_errorCode = SourceDestroyed;
    fail(QStringLiteral("GPS source was destroyed."));
}
