#include "zeliojob.h"

#include "zeliodavjob.h"
#include "zeliodebug_p.h"
#include "zeliodeletejob.h"
#include "zelioexplanation_p.h"
#include "zeliojob_p.h"
#include "zelioscheduler_p.h"
#include "zeliostoredtransferjob.h"
#include "zeliotranscript_p.h"

#include <QBuffer>
#include <QPointer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

#ifndef VELMOR_VERSION_STRING
#define VELMOR_VERSION_STRING "0"
#endif

namespace ZelIO
{

namespace
{

/** How much of an answer the manager's thread may read ahead of us. */
constexpr qint64 ReadBufferSize = 1024 * 1024;

/** The largest piece of a streamed body handed on at once. */
constexpr qint64 StreamedPieceSize = 64 * 1024;

/**
 * The most room set aside for a body from its Content-Length before any of
 * it arrived: a larger body grows as it comes, so that a length announced
 * without the body behind it costs no more than this.
 */
constexpr qint64 MaxReservation = 16 * 1024 * 1024;

QByteArray methodOf(JobPrivate::Kind kind)
{
    switch (kind) {
    case JobPrivate::Kind::PropFind:
        return QByteArrayLiteral("PROPFIND");
    case JobPrivate::Kind::Report:
        return QByteArrayLiteral("REPORT");
    case JobPrivate::Kind::PropPatch:
        return QByteArrayLiteral("PROPPATCH");
    case JobPrivate::Kind::MkCol:
        return QByteArrayLiteral("MKCOL");
    case JobPrivate::Kind::MkCalendar:
        return QByteArrayLiteral("MKCALENDAR");
    case JobPrivate::Kind::Get:
        return QByteArrayLiteral("GET");
    case JobPrivate::Kind::Put:
        return QByteArrayLiteral("PUT");
    case JobPrivate::Kind::Delete:
        return QByteArrayLiteral("DELETE");
    }
    return QByteArray();
}

bool isHttpUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

/** The transport error for a reply that failed without a usable answer. */
int transportError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return ErrorHostNotFound;
    case QNetworkReply::ConnectionRefusedError:
        return ErrorConnectionRefused;
    case QNetworkReply::RemoteHostClosedError:
        return ErrorConnectionClosed;
    case QNetworkReply::TimeoutError:
    // Only the transfer timeout cancels a reply: our own aborts detach from
    // the reply before they abort it.
    case QNetworkReply::OperationCanceledError:
        return ErrorTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return ErrorTlsFailed;
    default:
        return ErrorNetwork;
    }
}

/** Whether @p error only reflects the HTTP status of a complete answer. */
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::ProtocolInvalidOperationError && error < QNetworkReply::ProtocolFailure)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

/**
 * Whether an XML body ends with the end tag of its root element, so that it
 * is whole without reading it through: a body cut short could only end there
 * if an element inside had the root's name. The root's name is that of the
 * first start tag, which the reader finds past the prolog; through a device
 * it decodes only the first few kilobytes for that.
 */
bool endsWithRootEndTag(const QByteArray &body)
{
    QBuffer device;
    device.setData(body);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&device);
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (xml.tokenType() != QXmlStreamReader::StartElement) {
        return false;
    }
    const QByteArray root = xml.qualifiedName().toUtf8();
    int end = body.size();
    while (end > 0 && std::strchr(" \t\r\n", body.at(end - 1))) {
        --end;
    }
    if (end == 0 || body.at(end - 1) != '>') {
        return false;
    }
    // The root's start tag has been read whole: an end tag that closes the
    // body lies after it.
    const int endTag = body.lastIndexOf("</", end - 1);
    return endTag >= 0 && body.mid(endTag + 2, end - 1 - endTag - 2).trimmed() == root;
}

/**
 * Adds the "Name: value" lines of a "customHTTPHeader" value to @p request;
 * without a body, a Content-Type line has nothing to describe and is left out.
 */
void addCustomHeaders(QNetworkRequest *request, const QString &lines, bool hasBody)
{
    const auto list = lines.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString &line : list) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLatin1();
        if (!hasBody && qstricmp(name.constData(), "Content-Type") == 0) {
            continue;
        }
        request->setRawHeader(name, line.mid(colon + 1).trimmed().toUtf8());
    }
}

} // namespace

QByteArray standardReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    default: return "Unknown Status";
    }
}

JobPrivate::JobPrivate(Kind kind, const QUrl &url, const QByteArray &body, const QByteArray &depth)
    : kind(kind)
    , method(methodOf(kind))
    , body(body)
    , depth(depth)
    , requestUrl(url)
    , currentUrl(url.adjusted(QUrl::RemoveUserInfo))
    , credentials(url)
{
}

JobPrivate::~JobPrivate()
{
    Scheduler::instance().release(this);
    dropReply();
}

Job *JobPrivate::create(Kind kind, const QUrl &url, const QByteArray &body, const QByteArray &depth)
{
    auto *d = new JobPrivate(kind, url, body, depth);
    Job *job = nullptr;
    if (d->isDavKind()) {
        job = new DavJob(d);
    } else if (kind == Kind::Delete) {
        job = new DeleteJob(d);
    } else {
        job = new StoredTransferJob(d); // GET and PUT
    }
    // Queued, so that the caller adds metadata and connects result() first.
    QTimer::singleShot(0, job, [d]() {
        d->sendFirstRequest();
    });
    return job;
}

void JobPrivate::sendFirstRequest()
{
    if (q->isFinished()) {
        return; // killed before it went out
    }
    if (!isHttpUrl(requestUrl)) {
        finish(ErrorMalformedUrl, requestUrl.toDisplayString(QUrl::RemoveUserInfo));
        return;
    }
    if (!isAllowedOrigin(requestUrl)) {
        finish(ErrorOtherOriginRefused, requestUrl.toDisplayString(QUrl::RemoveUserInfo));
        return;
    }
    if (Scheduler::instance().enqueue(this)) {
        dispatch();
    }
}

void JobPrivate::dispatch()
{
    if (q->isFinished()) {
        return; // killed while it waited
    }
    if (dispatched) {
        sendRequest();
        return;
    }
    dispatched = true;
    // The transfer timeout only sees silence: a server that trickles its
    // answer keeps the request alive, so the whole of it can be bounded too.
    // A timer the job owns (not a single-shot one, which is freed only
    // through the event loop), so that it goes with the job.
    if (const int deadline = requestDeadline(); deadline > 0) {
        auto *timer = new QTimer(q);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, q, [this]() {
            if (!q->isFinished()) {
                abortWith(ErrorDeadlineExceeded, displayUrl());
            }
        });
        timer->start(deadline);
    }
    sendRequest();
}

bool JobPrivate::isAllowedOrigin(const QUrl &url) const
{
    const QString only = outgoingMetaData.value(QStringLiteral("origin-only"));
    return only.isEmpty() || isSameOrigin(url, QUrl(only));
}

bool JobPrivate::isDavKind() const
{
    switch (kind) {
    case Kind::PropFind:
    case Kind::Report:
    case Kind::PropPatch:
    case Kind::MkCol:
    case Kind::MkCalendar:
        return true;
    case Kind::Get:
    case Kind::Put:
    case Kind::Delete:
        return false;
    }
    return false;
}

void JobPrivate::sendRequest()
{
    QNetworkRequest request(currentUrl);
    // Redirections are ours to follow (method, body, credentials, https).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Challenges are answered here (Credentials), never by the manager: it
    // would send a connection's credentials with every later request on it.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // HTTP/1.1 on Qt 6 too, whose manager offers HTTP/2 over TLS by default:
    // DAV servers and the proxies before them are tested on HTTP/1.1, and
    // challenges, redirections and kept-alive connections work the same
    // on both.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (outgoingMetaData.value(QStringLiteral("cookies")) == QLatin1String("none")) {
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    request.setTransferTimeout(transferTimeout());
    if (currentUrl.scheme() == QLatin1String("https")) {
        // Only TLS needs it, and building it loads the TLS library.
        request.setSslConfiguration(requestSslConfiguration());
    }

    const QString userAgent = outgoingMetaData.value(QStringLiteral("UserAgent"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      userAgent.isEmpty() ? QStringLiteral("Velmor/" VELMOR_VERSION_STRING) : userAgent);
    // A 303 turns any method into a GET without body.
    const bool davMethod = isDavKind() && method != "GET";
    // A plain MKCOL or MKCALENDAR has no body to describe.
    if (davMethod && (!body.isEmpty() || (kind != Kind::MkCol && kind != Kind::MkCalendar))) {
        // RFC 4918 §8.2: XML bodies should be sent as application/xml.
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/xml; charset=utf-8"));
    }
    // RFC 4918 §9.2: PROPPATCH takes no Depth (nor do MKCOL and MKCALENDAR:
    // only PROPFIND and REPORT are given one).
    if (davMethod && !depth.isEmpty()) {
        request.setRawHeader("Depth", depth);
    }
    // A PUT turned into a GET by a 303 no longer carries its body.
    const bool hasBody = !(method == "GET" && kind != Kind::Get);
    addCustomHeaders(&request, outgoingMetaData.value(QStringLiteral("customHTTPHeader")), hasBody);
    // Left to the manager, a gzip body (Radicale's, with a Content-Length)
    // is decoded a whole read at a time: a megabyte read ahead turns into
    // ten in one block, whatever the read buffer's bound. A streamed body is
    // taken as sent and decoded here piece by piece instead (RFC 9110
    // §12.5.3; a caller's own Accept-Encoding leaves it to the manager).
    inflater.reset();
    decodesBody = bodyStreamed && !request.hasRawHeader("Accept-Encoding");
    if (decodesBody) {
        request.setRawHeader("Accept-Encoding", "gzip, deflate");
    }

    if (authorization.isEmpty()) {
        const bool preemptive = outgoingMetaData.value(QStringLiteral("preemptive-auth")) == QLatin1String("true");
        authorization = credentials.cachedAuthorization(method, currentUrl, preemptive);
    }
    authorizationSent = !authorization.isEmpty();
    sentAuthorization = authorization;
    if (!authorization.isEmpty()) {
        request.setRawHeader("Authorization", authorization);
        authorization.clear();
    }
    exchange = 0;
    if (Transcript::isRecording()) {
        exchange = Transcript::nextExchange();
        Transcript::Headers headers;
        const auto names = request.rawHeaderList();
        for (const QByteArray &name : names) {
            headers.append(qMakePair(name, request.rawHeader(name)));
        }
        Transcript::recordRequest(exchange, method, currentUrl, headers, body);
    }
    sslErrors.clear();
    sizeLimit = maxResponseSize();
    qCDebug(ZELIO_LOG) << "Sending" << method << displayUrl();

    QNetworkAccessManager *manager = threadNetworkManager();
    if (method == "GET") {
        reply = manager->get(request);
    } else if (method == "DELETE" && body.isEmpty()) {
        reply = manager->deleteResource(request);
    } else {
        reply = manager->sendCustomRequest(request, method, body);
    }
    // The manager reads the socket in a thread of its own and, unless told
    // otherwise, queues without bound what it has not handed over yet: a
    // fast server could fill the memory long before the size limit is
    // checked here (measured: 1 GB for a 4 MiB limit). A bounded read buffer
    // makes that thread wait for us. The size reaches the thread only once
    // the reply has started, which a request with a body does one turn of
    // the event loop later: set it again then.
    reply->setReadBufferSize(ReadBufferSize);
    QTimer::singleShot(0, reply, [started = reply]() {
        started->setReadBufferSize(ReadBufferSize);
    });

    QObject::connect(reply, &QNetworkReply::metaDataChanged, q, [this]() {
        replyMetaDataChanged();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, q, [this]() {
        replyReadyRead();
    });
    QObject::connect(reply, &QNetworkReply::finished, q, [this]() {
        replyFinished();
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, q, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors) {
            texts.append(e.errorString());
        }
        sslErrorsOccurred(texts);
    });
}

void JobPrivate::replyMetaDataChanged()
{
    reportBytes();
    if (!reply) {
        return; // killed by whoever the count reached
    }
    Inflater::Coding coding;
    if (decodesBody && !inflater && Inflater::codingOf(reply->rawHeader("Content-Encoding"), &coding)) {
        inflater.reset(new Inflater(coding, int(StreamedPieceSize)));
    }
    if (isStreamingReply()) {
        return; // neither kept nor bounded here
    }
    // Refuse an announced body that is too large before any of it arrives.
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && length > sizeLimit) {
        abortWith(ErrorResponseTooLarge, displayUrl());
        return;
    }
    // Room for the whole body at once: it is then read in place, without
    // growing (and copying) it chunk by chunk.
    const std::optional<qint64> bodyLength = identityBodyLength();
    if (bodyLength && *bodyLength > 0 && responseData.isEmpty()) {
        responseData.reserve(int(qMin(*bodyLength, MaxReservation)));
    }
}

void JobPrivate::replyReadyRead()
{
    // Read as it arrives so that the limit bounds the memory used.
    if (!reply->isOpen()) {
        return; // aborted by the transfer timeout
    }
    const qint64 available = reply->bytesAvailable();
    if (available <= 0) {
        return;
    }
    readAheadPeak = qMax(readAheadPeak, available);
    if (isStreamingReply()) {
        // The receiver reads it piece by piece: nothing is kept here, the
        // bounded read buffer keeps the manager's thread from running ahead
        // of it, and no piece is larger than StreamedPieceSize, whatever
        // has piled up while the receiver was busy.
        const QPointer<Job> alive(q);
        QNetworkReply *current = reply;
        do {
            const QByteArray data = reply->read(StreamedPieceSize);
            if (!inflater) {
                if (!handOn(data)) {
                    return;
                }
                continue;
            }
            const bool decoded = inflater->add(data.constData(), data.size(), [this](const QByteArray &piece) {
                return handOn(piece);
            });
            if (!alive || reply != current) {
                return; // ended by the receiver, or by whoever the count reached
            }
            if (!decoded) {
                abortWith(ErrorNetwork, currentUrl.host());
                return;
            }
        } while (reply->isOpen() && reply->bytesAvailable() > 0);
        return;
    }
    if (inflater) {
        // What was read ahead is decoded into the body kept, which the limit
        // bounds as decoded.
        const QByteArray data = reply->read(available);
        bool tooLarge = false;
        const bool decoded = inflater->add(data.constData(), data.size(), [this, &tooLarge](const QByteArray &piece) {
            tooLarge = responseData.size() + piece.size() > sizeLimit;
            if (!tooLarge) {
                responseData += piece;
            }
            return !tooLarge;
        });
        if (!decoded) {
            responseData.clear();
            abortWith(tooLarge ? ErrorResponseTooLarge : ErrorNetwork, tooLarge ? displayUrl() : currentUrl.host());
            return;
        }
        reportBytes();
        return;
    }
    if (responseData.size() + available > sizeLimit) {
        responseData.clear();
        abortWith(ErrorResponseTooLarge, displayUrl());
        return;
    }
    if (responseData.capacity() == 0) {
        // Mostly the whole body arrives at once, as one block of the reply's
        // buffer: reading exactly that much takes the block without a copy.
        responseData = reply->read(available);
        reportBytes();
        return;
    }
    const int size = responseData.size();
    responseData.resize(size + int(available));
    const qint64 read = reply->read(responseData.data() + size, available);
    responseData.resize(size + int(qMax<qint64>(read, 0)));
    reportBytes();
}

qint64 JobPrivate::largestReadAhead(const Job *job)
{
    return job->d->readAheadPeak;
}

bool JobPrivate::handOn(const QByteArray &piece)
{
    const QPointer<Job> alive(q);
    QNetworkReply *current = reply;
    streamedBytes += piece.size();
    reportBytes();
    if (reply != current) {
        return false; // killed by whoever the count reached
    }
    Q_EMIT static_cast<DavJob *>(q)->bodyDataReceived(piece);
    return alive && reply == current;
}

void JobPrivate::reportBytes()
{
    // Only the answer the job ends with counts: a redirection followed or
    // a challenge answered is not what the caller asked for, and counting
    // it would set the count back for the next answer. Both are never 2xx.
    if (!reply) {
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300) {
        return;
    }
    q->setTotalAmount(ZelJob::Bytes, qulonglong(qMax<qint64>(identityBodyLength().value_or(0), 0)));
    q->setProcessedAmount(ZelJob::Bytes, qulonglong(bodyStreamed ? streamedBytes : responseData.size()));
}

void JobPrivate::sslErrorsOccurred(const QStringList &errors)
{
    // Never ignored: the handshake fails and the texts go into the error.
    sslErrors += errors;
}

bool JobPrivate::answerChallenge()
{
    // Once per request: a second 401 means the credentials were refused, and
    // the job ends with that answer. Credentials go only to their origin.
    if (challengeAnswered || credentials.isEmpty() || !credentials.belongsTo(currentUrl)) {
        return false;
    }
    authorization = credentials.answer(reply->rawHeader("WWW-Authenticate"), method, currentUrl);
    if (authorization.isEmpty()) {
        return false;
    }
    challengeAnswered = true;
    qCDebug(ZELIO_LOG) << "Answering the authentication challenge for" << displayUrl();
    responseData.clear();
    streamedBytes = 0;
    reply->deleteLater();
    reply = nullptr;
    sendRequest();
    return true;
}

void JobPrivate::replyFinished()
{
    QNetworkReply *finished = reply;
    replyReadyRead();
    if (reply != finished) {
        return; // the rest of the body went over the limit
    }
    const QNetworkReply::NetworkError error = finished->error();
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    takeResponseMetaData();
    if (status <= 0 || !isHttpStatusError(error)) {
        const int code = transportError(error);
        QString text = currentUrl.host();
        if (code == ErrorTlsFailed && !sslErrors.isEmpty()) {
            text += QLatin1String(": ") + sslErrors.join(QLatin1String("; "));
        } else if (code == ErrorNetwork) {
            text = finished->errorString();
        }
        qCDebug(ZELIO_LOG) << method << displayUrl() << "failed:" << error << finished->errorString();
        if (status <= 0 && resendAfterLostConnection(error, code, text)) {
            return;
        }
        recordFailure(code, text);
        finish(code, text);
        return;
    }
    recordAnswer(status);
    if (status >= 200 && status < 300 && isBodyTruncated()) {
        qCDebug(ZELIO_LOG) << method << displayUrl() << "answer cut short";
        finish(ErrorConnectionClosed, currentUrl.host());
        return;
    }
    if (status == 401) {
        // Refused: what an earlier request left is of no use any more.
        if (credentials.belongsTo(currentUrl)) {
            credentials.forget();
        }
        if (answerChallenge()) {
            return;
        }
    } else if (challengeAnswered) {
        credentials.remember();
    }
    if ((status == 429 || status == 503) && retryLater(status)) {
        return;
    }
    const QByteArray location = finished->rawHeader("Location");
    const bool redirection = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirection && redirectionHandling && !location.isEmpty()) {
        followRedirection(status, location);
        return;
    }
    finishWithAnswer(status);
}

bool JobPrivate::retryLater(int status)
{
    // RFC 9110 §10.2.3 (with §15.6.4 and RFC 6585 §4): the server says how
    // long to wait before the next request. The wait covers the origin, not
    // only this request: the others would get the same answer meanwhile.
    if (retries >= maxRetries()) {
        return false;
    }
    const std::optional<qint64> delay = Scheduler::retryAfterDelay(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    if (!delay) {
        return false;
    }
    const qint64 wait = qMin<qint64>(*delay, maxRetryAfter());
    ++retries;
    qCDebug(ZELIO_LOG) << method << displayUrl() << "answered" << status << "with Retry-After; sent again in" << wait << "ms";
    // A new sending: a challenge may be answered again.
    challengeAnswered = false;
    prepareNewSending();
    Scheduler::instance().retryLater(this, wait);
    return true;
}

void JobPrivate::prepareNewSending()
{
    responseData.clear();
    streamedBytes = 0;
    reply->disconnect(q);
    reply->deleteLater();
    reply = nullptr;
}

bool JobPrivate::resendAfterLostConnection(QNetworkReply::NetworkError error, int code, const QString &text)
{
    // RFC 9112 §9.3.1: a connection that closes before any of the answer
    // arrived may be opened anew and an idempotent request sent again. A
    // server may end a kept-alive connection at any time without
    // "Connection: close" (RFC 9112 §9.6); Quirk: SOGo ends every one right
    // after its answer, and a request sent on it at that moment is lost.
    // Qt sends a request again by itself when the close is seen while it
    // waits for the answer, but not while it still writes the request's
    // body: Qt 5.15 then fails the reply with UnknownNetworkError and no
    // text. A timeout, a refused connection, a failed handshake or a kill
    // each has its own error and is never sent again.
    if (resentAfterLostConnection || !isIdempotentRequest()) {
        return false;
    }
    if (error != QNetworkReply::RemoteHostClosedError && error != QNetworkReply::UnknownNetworkError) {
        return false;
    }
    resentAfterLostConnection = true;
    qCDebug(ZELIO_LOG) << method << displayUrl() << "lost its connection before any answer; sent again";
    if (exchange != 0) {
        Transcript::recordFailure(exchange, buildErrorString(code, text) + QLatin1String(" Sent again on a new connection."));
        exchange = 0;
    }
    // The same request again: Basic credentials that answered a challenge
    // go with it, so that it is not asked for twice and they are kept for
    // the next requests once it is answered. A Digest answer is made for
    // one sending: the server may ask anew, and is answered anew.
    if (challengeAnswered && sentAuthorization.startsWith("Basic ")) {
        authorization = sentAuthorization;
    } else {
        challengeAnswered = false;
    }
    prepareNewSending();
    // The failed connection is closed: the manager opens a new one, unless
    // it still keeps another one to the origin open and idle.
    sendRequest();
    return true;
}

bool JobPrivate::isIdempotentRequest() const
{
    // RFC 9110 §9.2.1: GET, PROPFIND and REPORT are safe (RFC 4918 §9.1,
    // RFC 3253 §3.6): they change nothing, so sending them twice is
    // harmless. PUT and DELETE are idempotent too (RFC 9110 §9.2.2), but a
    // first sending that did reach the server may have been followed by
    // another client's change, which a second one would overwrite or
    // delete: only with If-Match or If-None-Match, whose precondition then
    // fails (412, or 404 for a DELETE already done) instead of changing
    // anything again. MKCOL and MKCALENDAR would fail on the collection the
    // first sending made (405); PROPPATCH is not sent again either.
    if (method == "GET" || method == "PROPFIND" || method == "REPORT") {
        return true;
    }
    if (method != "PUT" && method != "DELETE") {
        return false;
    }
    const auto lines = outgoingMetaData.value(QStringLiteral("customHTTPHeader")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        return name.compare(QLatin1String("If-Match"), Qt::CaseInsensitive) == 0 || name.compare(QLatin1String("If-None-Match"), Qt::CaseInsensitive) == 0;
    });
}

bool JobPrivate::isStreamingReply() const
{
    if (!bodyStreamed) {
        return false;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

bool JobPrivate::isBodyTruncated() const
{
    // Qt 5.15 finishes a reply as complete when the server closes the
    // connection in the middle of the body and the close is seen before the
    // error (a race in its HTTP thread): check the body ourselves.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 204 || status == 304) {
        return false;
    }
    if (inflater) {
        // A coded body read to the end of its compressed stream is whole.
        bool ok = false;
        const bool empty = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok) == 0 && ok;
        return !empty && !inflater->isComplete();
    }
    if (const std::optional<qint64> length = identityBodyLength()) {
        // RFC 7230 §3.3.3: fewer bytes than announced is an incomplete message.
        return (isStreamingReply() ? streamedBytes : responseData.size()) < *length;
    }
    // A streamed body is checked by its receiver, which reads it to the end.
    if (responseData.isEmpty()) {
        return false;
    }
    // A chunked, compressed or close-delimited body has no length to check
    // (and a missing last chunk goes unnoticed); the formats the library
    // reads say by themselves whether they end where they should.
    const QByteArray type = reply->rawHeader("Content-Type").toLower();
    if (type.contains("xml")) {
        if (endsWithRootEndTag(responseData)) {
            return false;
        }
        QXmlStreamReader xml(responseData);
        while (!xml.atEnd()) {
            xml.readNext();
        }
        return xml.error() == QXmlStreamReader::PrematureEndOfDocumentError;
    }
    const QByteArray end = type.startsWith("text/calendar") ? QByteArrayLiteral("end:vcalendar")
        : type.startsWith("text/vcard") || type.startsWith("text/x-vcard") ? QByteArrayLiteral("end:vcard")
                                                                           : QByteArray();
    return !end.isEmpty() && !responseData.right(64).trimmed().toLower().endsWith(end);
}

std::optional<qint64> JobPrivate::identityBodyLength() const
{
    // Content-Length counts the bytes on the wire (RFC 7230 §3.3.2); the
    // manager hands over a content-coded body decoded.
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (!ok || reply->hasRawHeader("Content-Encoding")) {
        return std::nullopt;
    }
    return length;
}

void JobPrivate::takeResponseMetaData()
{
    incomingMetaData.clear();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return;
    }
    incomingMetaData.insert(QStringLiteral("responsecode"), QString::number(status.toInt()));
    incomingMetaData.insert(QStringLiteral("content-type"), QString::fromLatin1(reply->rawHeader("Content-Type")));
    QStringList lines;
    for (const auto &pair : reply->rawHeaderPairs()) {
        // QNetworkReply joins repeated Set-Cookie headers with "\n": give
        // each its own line.
        const QString name = QString::fromLatin1(pair.first);
        for (const QByteArray &value : pair.second.split('\n')) {
            // Qt 6's reply drops a header without a value; it is left out
            // here on Qt 5 too, so that both give the same lines.
            const QByteArray trimmed = value.trimmed();
            if (!trimmed.isEmpty()) {
                lines.append(name + QLatin1String(": ") + QString::fromLatin1(trimmed));
            }
        }
    }
    incomingMetaData.insert(QStringLiteral("HTTP-Headers"), lines.join(QLatin1Char('\n')));
    incomingMetaData.insert(QStringLiteral("authorization-sent"), authorizationSent ? QStringLiteral("true") : QStringLiteral("false"));
}

void JobPrivate::followRedirection(int status, const QByteArray &location)
{
    const QUrl target = currentUrl.resolved(QUrl::fromEncoded(location)).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    if (!isHttpUrl(target)) {
        finish(ErrorMalformedUrl, target.toDisplayString());
        return;
    }
    if (currentUrl.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
        finish(ErrorInsecureRedirect, target.toDisplayString());
        return;
    }
    if (!isAllowedOrigin(target)) {
        finish(ErrorOtherOriginRefused, target.toDisplayString());
        return;
    }
    if (redirections >= maxRedirections()) {
        finish(ErrorTooManyRedirects, requestUrl.toDisplayString(QUrl::RemoveUserInfo));
        return;
    }
    ++redirections;
    // RFC 7231 §6.4.4: a 303 is followed with GET. 307 and 308 (RFC 7538)
    // keep method and body. For 301 and 302 only GET stays GET: the other
    // methods are sent again unchanged, as servers answer 301 to add the
    // trailing slash of a collection (RFC 4918 §5.2).
    if (status == 303 && method != "GET") {
        method = QByteArrayLiteral("GET");
        body.clear();
    }
    qCDebug(ZELIO_LOG) << "Redirected" << status << "to" << target.toDisplayString();
    const bool sameOrigin = isSameOrigin(currentUrl, target);
    currentUrl = target;
    challengeAnswered = false;
    responseData.clear();
    streamedBytes = 0;
    reply->deleteLater();
    reply = nullptr;
    if (!sameOrigin) {
        // Another origin: the request takes its turn there.
        Scheduler::instance().release(this);
        if (!Scheduler::instance().enqueue(this)) {
            return;
        }
    }
    sendRequest();
}

void JobPrivate::finishWithAnswer(int status)
{
    int error = NoError;
    if (kind == Kind::Delete && (status == 404 || status == 410)) {
        error = ErrorResourceGone;
    } else if (!isDavKind() && status >= 400 && status <= 599) {
        error = ErrorHttpStatus;
    }
    QString text;
    if (error == ErrorResourceGone) {
        text = displayUrl();
    } else if (status >= 400 && status <= 599) {
        // The reason phrase, and what the server says about the failure;
        // for the DAV methods, whose status the caller judges, only when
        // the server says something.
        const QString explanation = serverExplanation(responseData, reply->rawHeader("Content-Type"));
        if (error == ErrorHttpStatus || !explanation.isEmpty()) {
            const QByteArray reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().trimmed();
            text = QString::fromLatin1(reason.isEmpty() ? standardReasonPhrase(status) : reason);
        }
        if (!explanation.isEmpty()) {
            text += QLatin1String(": ") + explanation;
        }
    }
    finish(error, text);
}

void JobPrivate::abortWith(int error, const QString &text)
{
    qCDebug(ZELIO_LOG) << method << displayUrl() << "aborted with error" << error;
    recordFailure(error, text);
    dropReply();
    // What arrived before is no answer: the caller gets no part of it.
    responseData.clear();
    finish(error, text);
}

void JobPrivate::finish(int error, const QString &text)
{
    // The place goes to the next request before the result's handlers make new ones.
    Scheduler::instance().release(this);
    // The caller holds on to the body while it reads it: no spare room with it.
    responseData.squeeze();
    if (isTransportFailure(error)) {
        // No usable answer: the status of an earlier one (a challenge, a
        // redirection) or of the head of this one must not stand in for
        // the transport's own error.
        incomingMetaData.clear();
    }
    if (reply) {
        reply->disconnect(q);
        reply->deleteLater();
        reply = nullptr;
    }
    q->setError(error);
    q->setErrorText(text);
    q->emitResult();
}

void JobPrivate::dropReply()
{
    if (!reply) {
        return;
    }
    QNetworkReply *r = reply;
    reply = nullptr;
    r->disconnect(q);
    r->abort();
    r->deleteLater();
}

void JobPrivate::recordAnswer(int status)
{
    if (exchange == 0) {
        return;
    }
    Transcript::Headers headers;
    const auto pairs = reply->rawHeaderPairs();
    for (const auto &pair : pairs) {
        headers.append(qMakePair(pair.first, pair.second));
    }
    const QByteArray reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().trimmed();
    Transcript::recordAnswer(exchange, status, reason, headers, responseData);
    exchange = 0;
}

void JobPrivate::recordFailure(int error, const QString &text)
{
    if (exchange == 0) {
        return;
    }
    Transcript::recordFailure(exchange, buildErrorString(error, text));
    exchange = 0;
}

QString JobPrivate::displayUrl() const
{
    return currentUrl.toDisplayString(QUrl::RemoveUserInfo);
}

Job::Job(JobPrivate *dd)
    : ZelJob(nullptr)
    , d(dd)
{
    d->q = this;
}

Job::~Job() = default;

void Job::start()
{
}

void Job::addMetaData(const QString &key, const QString &value)
{
    d->outgoingMetaData.insert(key, value);
}

QString Job::queryMetaData(const QString &key) const
{
    return d->incomingMetaData.value(key);
}

QMap<QString, QString> Job::outgoingMetaData() const
{
    return d->outgoingMetaData;
}

QMap<QString, QString> Job::metaData() const
{
    return d->incomingMetaData;
}

bool Job::doKill()
{
    d->recordFailure(ErrorAborted, d->displayUrl());
    Scheduler::instance().release(d.get());
    d->dropReply();
    setError(ErrorAborted);
    setErrorText(d->displayUrl());
    return true;
}

} // namespace ZelIO
