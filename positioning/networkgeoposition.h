#ifndef NETWORKGEOPOSITION_H
#define NETWORKGEOPOSITION_H

#include "positioning/abstractgeoposition.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// A source that asks an HTTP address for the position at a fixed interval. Each answer is
// read as lines: an RMC sentence gives a position, a "MSG,<text>" line a message. At most one
// poll is out at a time (a tick meanwhile is skipped); a poll that gets no answer within the
// interval, or 10 s when that is longer, is given up. Only the first MaxBodyBytes of an answer
// are read. A failed poll is reported once until an answer holds an NMEA line or a poll fails in
// another kind: each network error text (refused, no answer in time, an HTTP error status...) is
// a kind, and so are any redirect, any answer without a line end in its first MaxBodyBytes and
// any answer without an NMEA sentence, whatever their target or body. GUI thread only.
class NetworkGeoPosition : public AbstractGeoPosition
{
    Q_OBJECT

public:
    static constexpr int MaxBodyBytes = 1000;
    static constexpr int MinPollingInterval = 2;
    // A day; longer intervals are refused.
    static constexpr int MaxPollingInterval = 86400;

    // The manager is not owned and must outlive this source.
    NetworkGeoPosition(const QString &name, const QString &pollingInterval, const QString &url,
                       QNetworkAccessManager *manager, const QString &color,
                       QObject *parent = nullptr);
    // A poll still out is aborted: nothing arrives after this.
    ~NetworkGeoPosition() override;

    bool start() override;
    // Also aborts a poll still out, so that a stopped source gets no late position, and forgets
    // the failure reported.
    bool stop() override;
    // A manager, an interval within the bounds, and an http or https address with a host.
    bool isValid() const override;
    QString typeName() const override;
    QStringList argumentValues() const override;
    QList<QPair<QString, QString>> argumentPairs() const override;
    QString info() const override;

    int pollingInterval() const { return m_pollingInterval; }
    // True while a poll is out.
    bool isPolling() const { return m_reply != nullptr; }

    static QStringList argumentNames();
    static QStringList argumentKeys();

private slots:
    void onGetUrl();

private:
    void readBody();
    void pollFinished();
    void abortPoll();
    void parseBody();
    // The kinds of failed poll; a network error's kind is its text.
    enum class Failure { NetworkError, Redirect, NoLineEnd, NoSentence };

    void reportFailure(Failure kind, const QString &text);
    static bool isSentence(const QByteArray &line);
    // How long a poll may wait for its answer.
    int answerMs() const;

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_pollTimer = nullptr;
    QUrl m_url;
    int m_pollingInterval = 0;
    QByteArray m_body;
    // The kind of the last failure reported, until an answer holds an NMEA line.
    std::optional<Failure> m_failureSaid;
};

#endif // NETWORKGEOPOSITION_H
