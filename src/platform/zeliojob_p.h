// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef ZELIOJOB_P_H
#define ZELIOJOB_P_H

#include "velmor_export.h"
#include "zeliojob.h"

#include "zeliocredentials_p.h"
#include "zelioinflater_p.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ZelIO
{

/**
 * The state of one request job and the HTTP exchange behind it: the request
 * as the caller built it, the request currently on the wire (after
 * redirections), and the answer.
 */
class JobPrivate
{
public:
    enum class Kind { PropFind, Report, PropPatch, MkCol, MkCalendar, Get, Put, Delete };

    JobPrivate(Kind kind, const QUrl &url, const QByteArray &body, const QByteArray &depth);
    ~JobPrivate();

    /**
     * The most bytes @p job's answers have had waiting in the manager's
     * buffer when they were read: what the read-ahead bound holds to, as
     * the tests see it.
     */
    VELMOR_AUTOTEST_EXPORT static qint64 largestReadAhead(const Job *job);

    /** Creates the public job of the right class for @p kind and queues its sending. */
    static Job *create(Kind kind, const QUrl &url, const QByteArray &body = QByteArray(), const QByteArray &depth = QByteArray());

    /** Runs once control returns to the event loop after creation: the request goes out, or waits its turn (Scheduler). */
    void sendFirstRequest();
    /** Sends the request now that the scheduler gave it a place. */
    void dispatch();
    /** Sends the request again after a 429 or 503 with Retry-After, when it may be; false when the answer stands. */
    bool retryLater(int status);
    /** Whether @p url is at the origin the "origin-only" metadata names, or that metadata is not set. */
    bool isAllowedOrigin(const QUrl &url) const;
    /** Lets go of the finished reply and what it brought, before the request is sent anew. */
    void prepareNewSending();
    /** Whether the caller judges the answer's status itself (the WebDAV methods with an XML body). */
    bool isDavKind() const;
    /** Sends the current method, body and URL. */
    void sendRequest();

    void replyMetaDataChanged();
    void replyReadyRead();
    /** Reports the body of a 2xx answer received so far, against its length where it is known (ZelJob::Bytes). */
    void reportBytes();
    /** Hands the next piece of a streamed body on; false when the job or the reply is gone afterwards. */
    bool handOn(const QByteArray &piece);
    void replyFinished();
    void sslErrorsOccurred(const QStringList &errors);
    /** Sends the request again with credentials for a 401; false when it may not. */
    bool answerChallenge();

    /** Follows a 3xx answer, or ends the job when it may not be followed. */
    void followRedirection(int status, const QByteArray &location);
    /**
     * Sends the request again, once, after its connection was closed or
     * reset before any of the answer came, when the method may be sent
     * twice; false when the failure stands.
     */
    bool resendAfterLostConnection(QNetworkReply::NetworkError error, int code, const QString &text);
    /** Whether the request on the wire may be sent again without changing more than its first sending did. */
    bool isIdempotentRequest() const;
    /** Whether the current reply's body is handed on as it arrives (a 2xx answer to a streamed job). */
    bool isStreamingReply() const;
    /** Whether the finished reply's body ended before the answer did. */
    bool isBodyTruncated() const;
    /** The announced length of the body as it is read, if the answer has one and is not content-coded. */
    std::optional<qint64> identityBodyLength() const;
    /** Reads the answer's status and headers into the response metadata. */
    void takeResponseMetaData();
    /** Ends the job with the answer of the finished reply (an HTTP status). */
    void finishWithAnswer(int status);
    /** Stops the exchange on our side and ends the job with @p error. */
    void abortWith(int error, const QString &text);
    /** Emits the result; nothing on the job is touched afterwards. */
    void finish(int error, const QString &text);
    /** Detaches from the reply in flight and aborts it, without any result. */
    void dropReply();

    /** Writes the finished reply's answer into the transcript, when one is written. */
    void recordAnswer(int status);
    /** Writes the end without an answer of the exchange on the wire into the transcript. */
    void recordFailure(int error, const QString &text);

    /** The current URL for messages: no user info. */
    QString displayUrl() const;

    Job *q = nullptr;
    Kind kind;
    /** The method on the wire; a 303 turns it into GET. */
    QByteArray method;
    QByteArray body;
    QByteArray depth;
    /** The caller's URL, user info included: the origin credentials belong to. */
    QUrl requestUrl;
    /** The URL requested now, without user info. */
    QUrl currentUrl;
    Credentials credentials;

    QMap<QString, QString> outgoingMetaData;
    QMap<QString, QString> incomingMetaData;
    QByteArray responseData;
    /** Whether a 2xx body goes to DavJob::bodyDataReceived() instead of responseData. */
    bool bodyStreamed = false;
    /** How many bytes of the current answer's body went out that way. */
    qint64 streamedBytes = 0;
    /**
     * Whether the request on the wire named the content codings itself, so
     * that the manager hands the body over as sent and it is decoded here,
     * in bounded pieces (a streamed job's request).
     */
    bool decodesBody = false;
    /** Decodes the current answer's body when it is content-coded and decodesBody is set. */
    std::unique_ptr<Inflater> inflater;
    /** See largestReadAhead(). */
    qint64 readAheadPeak = 0;

    bool redirectionHandling = true;
    int redirections = 0;
    /** How many times the request was sent again after Retry-After. */
    int retries = 0;
    /** Whether the request was sent again after losing its connection (once per job). */
    bool resentAfterLostConnection = false;
    /** Whether the request went out once (its deadline runs from then). */
    bool dispatched = false;
    /** Whether a challenge was answered for the request on the wire (once per request). */
    bool challengeAnswered = false;
    /** The Authorization header for the next sending. */
    QByteArray authorization;
    /** Whether the request on the wire carries an Authorization header. */
    bool authorizationSent = false;
    /** The Authorization header of the request on the wire, if any. */
    QByteArray sentAuthorization;
    QStringList sslErrors;
    qint64 sizeLimit = 0;

    QNetworkReply *reply = nullptr;
    /** The transcript's number of the exchange on the wire; 0 when it is not recorded. */
    quint64 exchange = 0;
};

/** The standard reason phrase of an HTTP status (RFC 7231 §6.1, RFC 4918 §11), or "Unknown Status". */
VELMOR_AUTOTEST_EXPORT QByteArray standardReasonPhrase(int status);

/** The network manager of the calling thread, created on first use and kept until the thread ends. */
VELMOR_AUTOTEST_EXPORT QNetworkAccessManager *threadNetworkManager();

/** Certificate verification for every request: the system's CAs plus the added ones. */
QSslConfiguration requestSslConfiguration();

} // namespace ZelIO

#endif
