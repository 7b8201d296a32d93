#ifndef GEOPOSITIONFORWARD_H
#define GEOPOSITIONFORWARD_H

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

class AbstractGeoPosition;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Passes the position of one source on to an HTTP address: while enabled and while the source
// runs, it requests every sendInterval seconds the address with the source's RMC sentence
// appended. Only failures are reported, each once until its text changes, a request succeeds or
// the forward is disabled; answers are thrown away as they arrive. At most one request is out:
// one still out at the next tick is given up and reported, so a dead server never collects
// requests and gets no burst when it comes back. GUI thread only.
class GeoPositionForward : public QObject
{
    Q_OBJECT

public:
    static constexpr int MinSendInterval = 2;
    // A day; longer intervals are refused.
    static constexpr int MaxSendInterval = 86400;
    // The source was destroyed; the forward can never send again.
    static constexpr int SourceDestroyed = 1;

    // The source must not be null; neither it nor the manager is owned.
    GeoPositionForward(const QString &name, AbstractGeoPosition *source,
                       const QString &sendInterval, const QString &url,
                       QNetworkAccessManager *manager);
    // A request still out is aborted: nothing is heard of it afterwards.
    ~GeoPositionForward() override;

    // A source, a manager, an interval within the bounds, and an http or https address with a
    // host and without a fragment (the sentence appended to a fragment would never be sent).
    bool isValid() const;
    // True when already enabled; the first request goes out one interval after enabling.
    bool enableForwarding();
    // Always true. A failure that goes on is said again once the forward is enabled anew.
    bool disableForwarding();

    static QStringList argumentNames();
    static QStringList argumentKeys();
    QStringList argumentValues() const;
    // (value, key) pairs of argumentValues().
    QList<QPair<QString, QString>> argumentPairs() const;

    const QString &name() const { return m_name; }
    int errorCode() const { return m_errorCode; }
    const QString &errorString() const { return m_errorString; }
    AbstractGeoPosition *source() const { return m_source; }
    const QString &info() const { return m_info; }
    bool isEnabled() const { return m_enabled; }
    int sendInterval() const { return m_sendInterval; }
    // True while a request is out.
    bool isSending() const { return m_reply != nullptr; }

signals:
    // After a failed request unless the one before failed with the same text, and once when the
    // source is destroyed (errorCode() then SourceDestroyed).
    void error();

private slots:
    void sendPosition();
    void discardBody();
    void requestFinished();
    void geoPositionDestroyed();

private:
    void abortRequest();
    QString failureText(const QNetworkReply *reply) const;
    void requestFailed(const QString &text);
    void fail(const QString &text);

    QString m_name;
    int m_errorCode = 0;
    QString m_errorString;
    AbstractGeoPosition *m_source = nullptr;
    QUrl m_url;
    int m_sendInterval = 0;
    QString m_info;
    bool m_enabled = false;
    QTimer *m_sendTimer = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    // A failure has been said and nothing has succeeded since.
    bool m_failureSaid = false;
};

#endif // GEOPOSITIONFORWARD_H
