#ifndef SCRIPTEDHTTPSERVER_H
#define SCRIPTEDHTTPSERVER_H

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>

class QSslCertificate;
class QSslKey;
class QTcpServer;
class QTcpSocket;

/**
 * An in-process HTTP/1.1 server on 127.0.0.1 (port 0, a free one) for the
 * tests: it answers from a script, records every request and serves several
 * connections, keep-alive included. Any method token is accepted (PROPFIND,
 * REPORT, PROPPATCH, MKCALENDAR ...).
 *
 * The script is a list of expectations. A request is answered by the first
 * unused expectation whose method and path match (and whose body contains
 * the expectation's bodyContains text, when given); expectations for
 * different method/path pairs may therefore be met in any order. A request
 * that matches nothing is answered by the handler when one is set, else with
 * 599 and recorded in unexpectedRequests().
 */
class ScriptedHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        /** The request target as sent: path and query, percent-encoding kept. */
        QByteArray target;
        /** The decoded path of the target (no query). */
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        /** The serial number (from 1) of the connection the request came on. */
        int connection = 0;
        /** Whether it carried the credentials requireBasicAuth() or requireDigestAuth() asked for. */
        bool authorized = false;
        /** Case-insensitive header lookup; the last one wins; empty when absent. */
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Response {
        int status = 200;
        /** The reason phrase; the standard one when empty. */
        QByteArray reason;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        /** Wait this long before answering. */
        int delayMs = 0;
        /** Send the body with chunked transfer coding. */
        bool chunked = false;
        /** Close the connection after this many bytes of the body (-1: send it all). */
        qint64 dropAfterBodyBytes = -1;
        /** Send nothing at all and keep the connection open (a stalled server). */
        bool stall = false;
        /** Close the connection without any answer. */
        bool closeWithoutAnswer = false;
        /** Close the connection after this many bytes of the head (-1: send it all). */
        qint64 dropAfterHeadBytes = -1;
        /**
         * End the connection with a reset (RST, as a server that closes a
         * socket with unread data does) rather than a FIN, whenever this
         * answer closes it.
         */
        bool resetConnection = false;
        /**
         * Keep-alive ended by the server on its own, as SOGo does: the answer
         * goes out without "Connection: close", and the connection is closed
         * this many milliseconds after it (-1: kept open).
         */
        int closeWhenIdleMs = -1;
        /**
         * Keep-alive ended by the server right as the next request comes: the
         * answer goes out without "Connection: close", and the first bytes of
         * the next request on the connection close it unanswered (and
         * unrecorded), as a client that sends just as the server closes sees.
         */
        bool closeOnNextRequest = false;
        /**
         * With a size above 0: after the body, send streamedPattern again and
         * again until the body has this many bytes in all. The bytes are made
         * and written only as the connection drains, so an answer of
         * hundreds of megabytes never sits in memory. Sent chunked unless a
         * Content-Length header is given; the connection closes afterwards.
         */
        qint64 streamedBodySize = 0;
        QByteArray streamedPattern = QByteArrayLiteral("x");
        /**
         * With a value above 0: the head goes out at once, the body one byte
         * every this many milliseconds (a server that trickles an answer,
         * never idle for long and never done in time).
         */
        int trickleIntervalMs = 0;

        Response &header(const QByteArray &name, const QByteArray &value)
        {
            headers.append(qMakePair(name, value));
            return *this;
        }
    };

    /** A multistatus answer (207, application/xml; charset=utf-8) with @p body. */
    static Response multistatus(const QByteArray &body);
    /** A plain answer with status, optional content type and body. */
    static Response status(int code, const QByteArray &body = QByteArray(), const QByteArray &contentType = QByteArray());

    explicit ScriptedHttpServer(QObject *parent = nullptr);
    ~ScriptedHttpServer() override;

    /** Starts listening on 127.0.0.1, port 0. Returns false on failure. */
    bool listen();
    /**
     * Like listen(), but every connection speaks TLS with @p certificate and
     * @p key; url() then gives https URLs.
     */
    bool listenTls(const QSslCertificate &certificate, const QSslKey &key);
    quint16 port() const;
    /** http://127.0.0.1:<port><path> (https after listenTls()); a "?" in @p path starts the query. */
    QUrl url(const QString &path = QStringLiteral("/")) const;
    /** How many connections have been accepted so far. */
    int connectionCount() const;
    /** How many requests began to arrive on a connection that closeOnNextRequest then closed. */
    int requestsCutOff() const;
    /**
     * After listenTls(): the protocol each connection agreed on in its
     * handshake (ALPN, RFC 7301), empty for one that agreed on none. The
     * server offers "h2" and "http/1.1" and speaks HTTP/1.1 only.
     */
    QVector<QByteArray> negotiatedProtocols() const;

    /** Adds one expectation; see the class comment. */
    void expect(const QByteArray &method, const QString &path, const Response &response, const QByteArray &bodyContains = QByteArray());
    /** Answers every request that no expectation matches. */
    void setHandler(std::function<Response(const Request &)> handler);

    /**
     * Requires credentials on every request: a request without a valid
     * Authorization header gets a 401 with a challenge for the scheme.
     */
    void requireBasicAuth(const QString &user, const QString &password, const QString &realm = QStringLiteral("velmor-test"));
    void requireDigestAuth(const QString &user, const QString &password, const QString &realm = QStringLiteral("velmor-test"));
    /**
     * With credentials required: a request for @p path that carries no
     * Authorization header is answered all the same (Request::authorized
     * tells the handler it went without), as Cyrus answers its DAV root; one
     * with wrong credentials still gets the 401.
     */
    void answerWithoutCredentials(const QString &path);

    /** Every request received, in the order received (unauthorised attempts included). */
    QVector<Request> requests() const;
    /** Requests that no expectation and no handler answered. */
    QVector<Request> unexpectedRequests() const;
    /**
     * The most requests the server held at one time: received, and their
     * answer not begun yet (a stalled one never is). reset() starts it anew.
     */
    int peakPendingRequests() const;
    /** Whether every expectation has been used. */
    bool allExpectationsMet() const;
    /** Forgets requests and expectations. */
    void reset();

Q_SIGNALS:
    void requestReceived(const ScriptedHttpServer::Request &request);

private:
    class Private;
    Private *const d;
};

Q_DECLARE_METATYPE(ScriptedHttpServer::Request)

#endif
