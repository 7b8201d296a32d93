#include "positioning/networkgeoposition.h"

#include "tiles/replydeadline.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// A poll may take this long even at a shorter interval: a slow server still answers.
constexpr int MinAnswerMs = 10000;

// 0 for a text that is not a decimal number or does not fit an int.
int intervalOf(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

NetworkGeoPosition::NetworkGeoPosition(const QString &name, const QString &pollingInterval,
                                       const QString &url, QNetworkAccessManager *manager,
                                       const QString &color, QObject *parent)
    : AbstractGeoPosition(name, color, parent)
    , m_manager(manager)
    , m_pollTimer(new QTimer(this))
    , m_url(url)
    , m_pollingInterval(intervalOf(pollingInterval))
{
    connect(m_pollTimer, &QTimer::timeout, this, &NetworkGeoPosition::onGetUrl);
}

NetworkGeoPosition::~NetworkGeoPosition()
{
    abortPoll();
}

bool NetworkGeoPosition::start()
{
    if (isRunning())
        return true;
    if (!isValid())
        return false;
    setRunning(true);
    onGetUrl();
    m_pollTimer->start(m_pollingInterval * 1000);
    return true;
}

bool NetworkGeoPosition::stop()
{
    resetFix();
    // Started anew, a failure that goes on is said again.
    m_failureSaid.reset();
    if (isRunning()) {
        m_pollTimer->stop();
        abortPoll();
        setRunning(false);
    }
    return true;
}

bool NetworkGeoPosition::isValid() const
{
    const QString scheme = m_url.scheme();
    return m_manager && m_pollingInterval >= MinPollingInterval
        && m_pollingInterval <= MaxPollingInterval && m_url.isValid()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !m_url.host().isEmpty();
}

QString NetworkGeoPosition::typeName() const
{
    return QStringLiteral("Network");
}

QStringList NetworkGeoPosition::argumentValues() const
{
    return { QString::number(m_pollingInterval), m_url.toString() };
}

QList<QPair<QString, QString>> NetworkGeoPosition::argumentPairs() const
{
    const QStringList values = argumentValues();
    return { { values.at(0), QStringLiteral("pollingInterval") },
             { values.at(1), QStringLiteral("url") } };
}

QString NetworkGeoPosition::info() const
{
    return m_url.toString() + QLatin1Char('@') + QString::number(m_pollingInterval);
}

QStringList NetworkGeoPosition::argumentNames()
{
    return { QStringLiteral("Polling interval (sec)"), QStringLiteral("URL") };
}

QStringList NetworkGeoPosition::argumentKeys()
{
    return { QStringLiteral("pollingInterval"), QStringLiteral("url") };
}

// A tick while the last poll is still out is skipped, so a slow server never has more than
// one poll of this source and gets no burst when it recovers.
void NetworkGeoPosition::onGetUrl()
{
    if (m_reply)
        return;
    m_body.clear();
    QNetworkRequest request(m_url);
    // A redirect is reported, whatever the manager would do with it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_manager->get(request);
    // Qt would otherwise keep the whole body, however large, in memory.
    m_reply->setReadBufferSize(MaxBodyBytes);
    new ReplyDeadline(m_reply, QDeadlineTimer(answerMs()),
                      QStringLiteral("No answer from %1 within %2 s.")
                          .arg(m_url.toString())
                          .arg(answerMs() / 1000));
    connect(m_reply, &QNetworkReply::readyRead, this, &NetworkGeoPosition::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &NetworkGeoPosition::pollFinished);
}

int NetworkGeoPosition::answerMs() const
{
    return std::max(m_pollingInterval * 1000, MinAnswerMs);
}

void NetworkGeoPosition::readBody()
{
    m_body += m_reply->read(MaxBodyBytes - m_body.size());
    if (m_body.size() < MaxBodyBytes)
        return;
    // The rest is never read.
    abortPoll();
    parseBody();
}

void NetworkGeoPosition::pollFinished()
{
    QNetworkReply *reply = m_reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        const QString error = ReplyDeadline::errorString(reply);
        abortPoll();
        reportFailure(Failure::NetworkError, error);
    } else if (status >= 300 && status < 400) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        abortPoll();
        reportFailure(Failure::Redirect,
                      QStringLiteral("%1 redirects to %2; use the final address.")
                          .arg(m_url.toString(), m_url.resolved(target).toString()));
    } else {
        m_body += reply->read(MaxBodyBytes - m_body.size());
        abortPoll();
        parseBody();
    }
}

// Forgets the poll out, if any, without hearing from it again.
void NetworkGeoPosition::abortPoll()
{
    ReplyDeadline::discard(std::exchange(m_reply, nullptr), this);
}

// Line by line, up to the first zero byte. The last line of a body cut at MaxBodyBytes is
// incomplete and left out.
void NetworkGeoPosition::parseBody()
{
    const bool cut = m_body.size() >= MaxBodyBytes;
    const int zero = m_body.indexOf('\0');
    const QByteArray text = zero >= 0 ? m_body.left(zero) : m_body;
    m_body.clear();
    QList<QByteArray> lines = text.split('\n');
    if (cut && zero < 0)
        lines.removeLast();
    if (lines.isEmpty()) {
        reportFailure(Failure::NoLineEnd,
                      QStringLiteral("%1 sent no NMEA line in the first %2 bytes of its answer.")
                          .arg(m_url.toString())
                          .arg(MaxBodyBytes));
        return;
    }
    bool sentence = false;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        sentence = sentence || isSentence(line);
        parseNmea(QString::fromLatin1(line));
    }
    if (sentence) {
        m_failureSaid.reset();
        return;
    }
    reportFailure(Failure::NoSentence,
                  QStringLiteral("%1 answered without any NMEA sentence.").arg(m_url.toString()));
}

// Offline, or behind a login page whose session token changes at every poll, each poll fails
// alike: that is said once, not at every interval.
void NetworkGeoPosition::reportFailure(Failure kind, const QString &text)
{
    const bool said
        = m_failureSaid == kind && (kind != Failure::NetworkError || text == errorString());
    m_failureSaid = kind;
    if (!said)
        reportError(text);
}

// Any NMEA sentence, even one this source does not use, or a message line: the server is one
// that speaks NMEA.
bool NetworkGeoPosition::isSentence(const QByteArray &line)
{
    return line.startsWith('$') || line.startsWith("MSG,");
}
