#ifndef REPLYDEADLINE_H
#define REPLYDEADLINE_H

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkReply;

// The deadline of one network reply, and a limit on its body where one is set. Past either,
// the reply is aborted and keeps why: abort() finishes the reply at once, and its finished()
// handler reads the reason with reasonOf() instead of Qt's "Operation canceled". The deadline
// is the reply's child, so it goes with the reply, on the reply's thread.
class ReplyDeadline : public QObject
{
    Q_OBJECT

public:
    // Aborts the reply with tooLate once the deadline has passed; one that never expires
    // leaves that to expire().
    ReplyDeadline(QNetworkReply *reply, const QDeadlineTimer &deadline, const QString &tooLate);

    // Also aborts the reply with tooLarge once its body, as announced or as received, passes
    // maxBytes.
    void limitSize(qint64 maxBytes, const QString &tooLarge);
    // Aborts the reply with tooLate now, unless it has finished.
    void expire();

    // The reply's deadline; null when it has none.
    static ReplyDeadline *of(const QNetworkReply *reply);
    // Why the reply's deadline or size limit aborted it; null when neither did.
    static QString reasonOf(const QNetworkReply *reply);
    // The deadline aborted the reply.
    static bool ranOutOfTime(const QNetworkReply *reply);
    // Why the reply failed: that reason, else Qt's text.
    static QString errorString(const QNetworkReply *reply);
    // Stops a reply nobody awaits any more, without its signals reaching receiver, and
    // releases it. Null is ignored.
    static void discard(QNetworkReply *reply, const QObject *receiver);

private:
    void abortWith(const QString &reason);
    void checkSize();

    QNetworkReply *m_reply = nullptr;
    // A member, not a single-shot timer with a context, which would outlive the reply until it
    // fires: one per tile for a minute, which every timer operation of the thread walks through.
    QTimer m_timer;
    QString m_tooLate;
    qint64 m_maxBytes = -1;
    QString m_tooLarge;
    QString m_reason;
    bool m_ranOutOfTime = false;
};

#endif // REPLYDEADLINE_H
