/*
 * Aborts a network reply that takes too long or, on request, grows too large, and records the
 * reason. The timer and the size signals both end in abortWith(), and the static readers find the
 * object among the reply's direct children, so callers need to keep only the reply.
 */
#include "tiles/replydeadline.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <limits>

ReplyDeadline::ReplyDeadline(QNetworkReply *reply, const QDeadlineTimer &deadline,
                             const QString &tooLate)
    : QObject(reply)
    , m_reply(reply)
    , m_tooLate(tooLate)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ReplyDeadline::expire);
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    if (!deadline.isForever()) {
        // A deadline already past gives 0, which fires from the event loop and not inside this
        // constructor.
        const qint64 remaining
            = std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max());
        m_timer.start(int(remaining));
    }
}

void ReplyDeadline::limitSize(qint64 maxBytes, const QString &tooLarge)
{
    m_maxBytes = maxBytes;
    m_tooLarge = tooLarge;
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &ReplyDeadline::checkSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &ReplyDeadline::checkSize);
}

void ReplyDeadline::expire()
{
    if (m_reply->isFinished())
        return;
    // Set before the abort, because finished() handlers run inside it and may ask.
    m_ranOutOfTime = true;
    abortWith(m_tooLate);
}

ReplyDeadline *ReplyDeadline::of(const QNetworkReply *reply)
{
    return reply->findChild<ReplyDeadline *>(QString(), Qt::FindDirectChildrenOnly);
}

QString ReplyDeadline::reasonOf(const QNetworkReply *reply)
{
    const ReplyDeadline *deadline = of(reply);
    return deadline ? deadline->m_reason : QString();
}

bool ReplyDeadline::ranOutOfTime(const QNetworkReply *reply)
{
    const ReplyDeadline *deadline = of(reply);
    return deadline && deadline->m_ranOutOfTime;
}

QString ReplyDeadline::errorString(const QNetworkReply *reply)
{
    const QString reason = reasonOf(reply);
    return reason.isNull() ? reply->errorString() : reason;
}

void ReplyDeadline::discard(QNetworkReply *reply, const QObject *receiver)
{
    if (!reply)
        return;
    // Must come before abort(), which emits finished() at once.
    reply->disconnect(receiver);
    reply->abort();
    reply->deleteLater();
}

void ReplyDeadline::abortWith(const QString &reason)
{
    if (m_reply->isFinished())
        return;
    m_reason = reason;
    m_reply->abort();
}

void ReplyDeadline::checkSize()
{
    // Without an announced length this is 0 and only the unread bytes count. Exactly maxBytes
    // still passes.
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > m_maxBytes || m_reply->bytesAvailable() > m_maxBytes)
        abortWith(m_tooLarge);
}
