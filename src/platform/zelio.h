#ifndef ZELIO_H
#define ZELIO_H

#include "velmor_export.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

/**
 * The HTTP/WebDAV transport: request jobs on QNetworkAccessManager.
 *
 * Each factory returns a new request job that sends itself once control
 * returns to the event loop, so metadata added and signals connected right
 * after creation take effect; its result() is never emitted before that.
 * Calling start() on a request job does nothing more.
 *
 * Request metadata (ZelIO::Job::addMetaData()):
 *  - "customHTTPHeader": extra request header lines joined by "\r\n";
 *  - "UserAgent": the User-Agent header;
 *  - "cookies" = "none": no cookie is sent or kept;
 *  - "no-auth-prompt" = "true": nothing ever asks a person for credentials
 *    (the transport never does; the key is accepted for completeness);
 *  - "PropagateHttpHeader" = "true": "HTTP-Headers" is filled (it always is);
 *  - "preemptive-auth" = "true": the URL's credentials go with the first
 *    sending, before any challenge, over http too: in the scheme of the
 *    challenge the origin last had answered with them, else Basic
 *    (RFC 7617 §2). For a server that answers without asking for them and
 *    says less then (RFC 5397 §3: DAV:unauthenticated).
 *  - "origin-only" = a URL: the request goes only to that URL's origin
 *    (scheme, host and port, isSameOrigin()). A request whose URL, or a
 *    redirection's target, is at another origin is not sent there and ends
 *    with ErrorOtherOriginRefused.
 *
 * Response metadata (ZelIO::Job::queryMetaData()):
 *  - "responsecode": the HTTP status in decimal, empty without an answer
 *    (after a transport failure, isTransportFailure(), always);
 *  - "content-type": the response's media type, parameters included;
 *  - "HTTP-Headers": one line per response header, "Name: value", joined
 *    by "\n", without carriage returns;
 *  - "authorization-sent": "true" when the request that got the answer
 *    carried credentials (an Authorization header), else "false".
 *
 * Authentication: Basic and Digest, answered from the user name and password
 * of the request's URL, once per request (a wrong password ends the job with
 * the 401 answer). Credentials go only to the scheme, host and port of the
 * URL they came with, and each request carries only its own: once a server
 * accepted them, later requests of the thread with the same credentials to
 * the same origin send them without waiting for a challenge.
 *
 * Redirections are followed up to maxRedirections(), never from https to
 * http, and never carry credentials to another origin. A GET stays a GET.
 * A 303 turns any other method into a GET without body (RFC 7231 §6.4.4);
 * 301, 302, 307 and 308 send PUT, DELETE, PROPFIND, REPORT, PROPPATCH,
 * MKCOL and MKCALENDAR again with the same method, headers and body (servers answer 301 to add
 * a collection's trailing slash).
 *
 * TLS certificates are always verified; addCaCertificates() trusts further
 * certificate authorities (self-hosted servers).
 *
 * A request job may wait before it sends: at most maxRequestsPerOrigin()
 * requests are in flight to one origin, and a server's Retry-After pauses
 * its origin (setMaxRetryAfter()). Its transfer timeout and its deadline
 * start when it is sent.
 */
namespace ZelIO
{

/**
 * Transport error codes, as request jobs report them through error().
 *
 * A GET, PUT or DELETE answered with an HTTP error status (400 to 599) ends
 * with ErrorHttpStatus (or ErrorResourceGone, see below) and "responsecode"
 * set. A PROPFIND, REPORT or PROPPATCH answered with an HTTP error status ends
 * with NoError and the status in "responsecode": the caller judges the
 * status of these itself, and of MKCOL and MKCALENDAR. Only a failure
 * without a usable answer is a transport error for them.
 */
enum Error {
    NoError = 0,
    /** The URL is not a valid http or https URL. */
    ErrorMalformedUrl = 101,
    /** The host name could not be resolved. */
    ErrorHostNotFound = 111,
    /** The server refused the connection. */
    ErrorConnectionRefused = 112,
    /** The connection was closed or reset before the answer was complete. */
    ErrorConnectionClosed = 113,
    /** No data was transferred for transferTimeout() milliseconds. */
    ErrorTimeout = 114,
    /** The TLS handshake failed, or the server's certificate was not trusted. */
    ErrorTlsFailed = 115,
    /** More than maxRedirections() redirections were followed. */
    ErrorTooManyRedirects = 116,
    /** A redirection from https to http was refused. */
    ErrorInsecureRedirect = 117,
    /** The answer's body exceeded maxResponseSize(). */
    ErrorResponseTooLarge = 118,
    /**
     * The request was aborted by the caller: what a request job killed
     * quietly holds (ZelJob::kill()); killed with ZelJob::EmitResult, its
     * result carries ZelJob::KilledJobError, as every killed job's does.
     */
    ErrorAborted = 119,
    /** Any other network failure. */
    ErrorNetwork = 120,
    /** The request took longer in all than requestDeadline(). */
    ErrorDeadlineExceeded = 121,
    /**
     * The request was not sent, or a redirection not followed, because the
     * URL is at another origin than its "origin-only" metadata allows
     * (Velmor::DavJobBase::setOtherOriginsAllowed()).
     */
    ErrorOtherOriginRefused = 122,
    /**
     * A DELETE answered with 404 or 410: the resource does not exist (any
     * more). Callers that delete count this as success.
     */
    ErrorResourceGone = 160,
    /**
     * The server answered with an HTTP error status. The error text is the
     * server's reason phrase (or the standard one), shown unchanged, and
     * after ": " what the server's body says about the failure when it says
     * something (a DAV:error precondition, the first line of a plain text;
     * never HTML). A DAV method (PROPFIND, REPORT, PROPPATCH ...) answered
     * with an error status keeps error code 0 and gets that error text only
     * when the server explained itself; else its text stays empty.
     */
    ErrorHttpStatus = 163,
};

/**
 * Whether @p errorCode is a failure of the transport itself: any code above
 * 0 but ErrorResourceGone and ErrorHttpStatus, which report an answer. The
 * request then got no usable answer, and "responsecode" is empty even when
 * an earlier answer of the same job (a 401 challenge, a redirection) or the
 * head of the failed answer had a status.
 */
VELMOR_EXPORT bool isTransportFailure(int errorCode);

/** Options of the request factories. */
enum JobFlag {
    DefaultFlags = 0,
    /** Accepted for compatibility: the transport shows no progress itself, and its jobs report it (ZelJob::Bytes) with or without it. */
    HideProgressInfo = 1,
};
/** A combination of JobFlag values. */
Q_DECLARE_FLAGS(JobFlags, JobFlag)

/** How storedGet() uses caches: 0 is the only value, a normal request. */
enum LoadType {
    Reload = 0,
};

class Job;
class SimpleJob;
class DavJob;
class StoredTransferJob;
class DeleteJob;

/** PROPFIND with an XML body and a Depth header. */
VELMOR_EXPORT DavJob *davPropFind(const QUrl &url, const QString &document, const QString &depth, JobFlags flags = DefaultFlags);
/** REPORT with an XML body and a Depth header. */
VELMOR_EXPORT DavJob *davReport(const QUrl &url, const QString &document, const QString &depth, JobFlags flags = DefaultFlags);
/** PROPPATCH with an XML body. */
VELMOR_EXPORT DavJob *davPropPatch(const QUrl &url, const QString &document, JobFlags flags = DefaultFlags);
/** MKCOL (RFC 4918 §9.3), with an extended MKCOL body (RFC 5689) unless @p document is empty. */
VELMOR_EXPORT DavJob *davMkCol(const QUrl &url, const QString &document, JobFlags flags = DefaultFlags);
/** MKCALENDAR (RFC 4791 §5.3.1), with its XML body unless @p document is empty. */
VELMOR_EXPORT DavJob *davMkCalendar(const QUrl &url, const QString &document, JobFlags flags = DefaultFlags);
/** GET whose body is kept in memory (StoredTransferJob::data()). */
VELMOR_EXPORT StoredTransferJob *storedGet(const QUrl &url, LoadType reload = Reload, JobFlags flags = DefaultFlags);
/** PUT of @p data; @p permissions is ignored (-1). */
VELMOR_EXPORT StoredTransferJob *storedPut(const QByteArray &data, const QUrl &url, int permissions, JobFlags flags = DefaultFlags);
/** DELETE. */
VELMOR_EXPORT DeleteJob *del(const QUrl &url, JobFlags flags = DefaultFlags);

/**
 * Whether @p a and @p b have the same origin (RFC 6454 §4): the same scheme,
 * the same host and the same port, a URL without a port counting as the
 * default port of its scheme (80 for http, 443 for https). Scheme and host
 * are compared in any letter case; a URL without host shares its origin with
 * none. This is the one rule for where credentials may go: the transport
 * answers challenges and follows redirections by it, and the jobs put the
 * account's user name and password on a URL from a server's answer (an
 * href, a Location) only when it holds.
 */
VELMOR_EXPORT bool isSameOrigin(const QUrl &a, const QUrl &b);

/**
 * @p target with the user name and password of @p credentials in place of
 * its own when isSameOrigin(@p target, @p credentials); otherwise @p target
 * without any user information, so that a server cannot have the user's
 * password sent to another scheme, host or port.
 */
VELMOR_EXPORT QUrl withCredentialsOf(const QUrl &target, const QUrl &credentials);

/** A readable message for a transport error code and its text. */
VELMOR_EXPORT QString buildErrorString(int errorCode, const QString &errorText);

/** Milliseconds without any data transferred after which a request fails with ErrorTimeout. Default 60000. */
VELMOR_EXPORT void setTransferTimeout(int msecs);
/** See setTransferTimeout(); the environment variable VELMOR_TRANSFER_TIMEOUT_MS sets the initial value. */
VELMOR_EXPORT int transferTimeout();

/**
 * The most milliseconds a request may take in all, from its sending to the
 * end of its answer, redirections, an answered challenge and the waits and
 * retries after Retry-After included (not the wait for its turn before it
 * is first sent); a request still running then fails with
 * ErrorDeadlineExceeded. 0 or less
 * (the default): no such limit, only transferTimeout(), which a server that
 * sends a byte now and then never reaches.
 */
VELMOR_EXPORT void setRequestDeadline(int msecs);
/** See setRequestDeadline(); 0 when there is none. */
VELMOR_EXPORT int requestDeadline();

/** How many redirections a request follows at most. Default 10. */
VELMOR_EXPORT void setMaxRedirections(int count);
/** See setMaxRedirections(). */
VELMOR_EXPORT int maxRedirections();

/** The largest response body a request accepts, in bytes. Default 256 MiB. */
VELMOR_EXPORT void setMaxResponseSize(qint64 bytes);
/** See setMaxResponseSize(). */
VELMOR_EXPORT qint64 maxResponseSize();

/**
 * The most requests the transport has in flight at once to one origin
 * (scheme, host and port, as isSameOrigin() compares them), for all jobs of
 * the process together; the others wait in the order they were made and go
 * out as earlier ones end. A request that is followed to another origin (a
 * redirection) waits there again. Less than 1 restores the default, 1: of
 * the five servers measured (Radicale, Xandikos, DAViCal, Cyrus, SOGo), the
 * others answer faster with two or more in flight, but Radicale's listings
 * get slower with every request added. A raised limit lets waiting
 * requests go at once; a lowered one leaves those in flight alone.
 */
VELMOR_EXPORT void setMaxRequestsPerOrigin(int count);
/** See setMaxRequestsPerOrigin(). */
VELMOR_EXPORT int maxRequestsPerOrigin();

/**
 * The longest wait the transport honours when a server answers 429 (Too
 * Many Requests) or 503 (Service Unavailable) with a Retry-After header
 * (delay-seconds or an HTTP date, RFC 9110 §10.2.3): the origin's requests
 * then wait for what the server asked, at most this many milliseconds, and
 * the answered request is sent again first, up to maxRetries() times. The
 * answer to the last retry, and any 429 or 503 without a usable
 * Retry-After, ends the job as any error status does. Default 60000; less
 * than 0 restores it.
 */
VELMOR_EXPORT void setMaxRetryAfter(int msecs);
/** See setMaxRetryAfter(). */
VELMOR_EXPORT int maxRetryAfter();

/**
 * How many times a request answered 429 or 503 with Retry-After is sent
 * again (see setMaxRetryAfter()). Default 3; 0: never; less than 0
 * restores the default.
 */
VELMOR_EXPORT void setMaxRetries(int count);
/** See setMaxRetries(). */
VELMOR_EXPORT int maxRetries();

/**
 * Records every request the transport sends and every answer or failure it
 * gets, for all jobs of the process, into the file at @p path (emptied
 * first), for a bug report: method, URL, status, headers and bodies (each
 * up to transcriptBodyLimit()). Secrets never reach it: the credentials of
 * Authorization and Proxy-Authorization (Basic, Digest and any other scheme:
 * only the scheme's name stays), Cookie and Set-Cookie values,
 * Authentication-Info (the Digest rspauth), headers named for a token, key,
 * secret or password, and the user information of every URL, in headers
 * and bodies alike, are replaced by "[redacted]". Each exchange has a
 * number: "--> N" opens its request, "<-- N" its answer. An empty @p path
 * stops recording. Returns false when the file cannot be written (nothing
 * is recorded then).
 */
VELMOR_EXPORT bool setTranscriptFile(const QString &path);
/** See setTranscriptFile(); empty when nothing is recorded. */
VELMOR_EXPORT QString transcriptFile();
/** How many bytes of each body the transcript keeps; the rest is counted, not recorded. Default 64 KiB. */
VELMOR_EXPORT void setTranscriptBodyLimit(qint64 bytes);
/** See setTranscriptBodyLimit(). */
VELMOR_EXPORT qint64 transcriptBodyLimit();

/**
 * Trusts further certificate authorities, besides the system's, for every
 * later request. The environment variable VELMOR_CA_FILE names a PEM file
 * whose certificates are trusted from the start.
 */
VELMOR_EXPORT void addCaCertificates(const QList<QSslCertificate> &certificates);
/** Reads PEM certificates from a file and trusts them; false when none could be read. */
VELMOR_EXPORT bool addCaCertificatesFromFile(const QString &path);

} // namespace ZelIO

Q_DECLARE_OPERATORS_FOR_FLAGS(ZelIO::JobFlags)

#endif
