/*
 * Plays an HTTP/1.1 server on loopback for tests, in plain text or over TLS, with answers taken
 * from a script. Bytes from a socket gather in a Connection, which cuts off one whole request at a
 * time and passes it to Private::answer(); that records it, picks a response and hands it to
 * send(), at once or after a delay. send(), or the body writer it starts, then calls
 * finishAnswer(), which frees the connection for the next request or ends it. Expectations,
 * credentials and counters live in Private and are shared by all connections.
 */
#include "scriptedhttpserver.h"

#include "zeliojob_p.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHostAddress>
#include <QHash>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace
{

QByteArray reasonFor(int code)
{
    // 599 is this server's own code for a request that nothing in the script matched, so its
    // phrase is given here.
    return code == 599 ? QByteArrayLiteral("Unexpected Request") : ZelIO::standardReasonPhrase(code);
}

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

/** The parameters of a "Digest k=v, k="v"" header value. */
QHash<QByteArray, QByteArray> digestParameters(const QByteArray &value)
{
    // Keys are stored in lower case, and a repeated key keeps its last value. From qop=auth,
    // uri="/a,b" come qop with auth and uri with /a,b, as a comma inside quotes does not end the
    // value.
    QHash<QByteArray, QByteArray> params;
    int i = 0;
    const int n = value.size();
    while (i < n) {
        while (i < n && (value.at(i) == ' ' || value.at(i) == ',')) {
            ++i;
        }
        const int keyStart = i;
        while (i < n && value.at(i) != '=' && value.at(i) != ',') {
            ++i;
        }
        const QByteArray key = value.mid(keyStart, i - keyStart).trimmed().toLower();
        // A name without '=' is dropped; i then stands on the comma or at the end, so the outer
        // loop still moves on.
        if (i >= n || value.at(i) != '=') {
            continue;
        }
        ++i;
        QByteArray v;
        if (i < n && value.at(i) == '"') {
            ++i;
            while (i < n && value.at(i) != '"') {
                // A backslash takes the next character literally, so an escaped quote joins the
                // value instead of ending it.
                if (value.at(i) == '\\' && i + 1 < n) {
                    ++i;
                }
                v += value.at(i++);
            }
            // Steps over the closing quote. Without one, i becomes n + 1, which the i < n checks
            // tolerate.
            ++i;
        } else {
            const int valueStart = i;
            while (i < n && value.at(i) != ',') {
                ++i;
            }
            v = value.mid(valueStart, i - valueStart).trimmed();
        }
        params.insert(key, v);
    }
    return params;
}

/** A QTcpServer whose connections speak TLS once a certificate is set. */
class TlsCapableServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    QSslCertificate certificate;
    QSslKey key;
    bool tls = false;
    QVector<QByteArray> negotiatedProtocols;

protected:
    // Qt hands over the raw descriptor here, before a socket object exists, so this is the place
    // to substitute a QSslSocket for the plain one.
    void incomingConnection(qintptr handle) override
    {
        if (!tls) {
            QTcpServer::incomingConnection(handle);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        // The client is not asked for a certificate.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // HTTP/2 is offered (RFC 7301) but never spoken: a client that
        // takes it sends what this server cannot read.
        QSslConfiguration configuration = socket->sslConfiguration();
        configuration.setAllowedNextProtocols({QByteArrayLiteral("h2"), QByteArrayLiteral("http/1.1")});
        socket->setSslConfiguration(configuration);
        // The protocol is known once the handshake is complete, so each finished handshake adds
        // one entry and a failed one adds none.
        connect(socket, &QSslSocket::encrypted, this, [this, socket]() {
            negotiatedProtocols.append(socket->sslConfiguration().nextNegotiatedProtocol());
        });
        addPendingConnection(socket);
        // Comes last, as the handshake uses the certificate, key and protocol list set above.
        socket->startServerEncryption();
    }
};

} // namespace

// Names compare without regard to case. The loop runs to the end, so the last of several equal
// headers counts; a missing one gives an empty array.
QByteArray ScriptedHttpServer::Request::header(const QByteArray &name) const
{
    QByteArray value;
    for (const auto &h : headers) {
        if (qstricmp(h.first.constData(), name.constData()) == 0) {
            value = h.second;
        }
    }
    return value;
}

// Tells a header that is present but empty from a missing one, which the empty result of header()
// leaves open.
bool ScriptedHttpServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (qstricmp(h.first.constData(), name.constData()) == 0) {
            return true;
        }
    }
    return false;
}

class ScriptedHttpServer::Private : public QObject
{
public:
    // One scripted answer, good for one request. An empty bodyContains matches every body.
    struct Expectation {
        QByteArray method;
        QString path;
        Response response;
        QByteArray bodyContains;
        bool used = false;
    };

    enum class Auth { None, Basic, Digest };

    /** One accepted connection: parses requests one after the other. */
    class Connection : public QObject
    {
    public:
        Connection(Private *server, QTcpSocket *socket, int id)
            : QObject(server)
            , server(server)
            , socket(socket)
            , id(id)
        {
            connect(socket, &QTcpSocket::readyRead, this, &Connection::readMore);
            // Socket and Connection go together. Both use deleteLater(), as the signal can be
            // raised from inside one of their own calls, such as abort() in processNext().
            connect(socket, &QTcpSocket::disconnected, this, [this]() {
                this->socket->deleteLater();
                deleteLater();
            });
        }

        void readMore()
        {
            // Bytes are kept even while an answer is pending; finishAnswer() has processNext()
            // look at them again.
            buffer += socket->readAll();
            processNext();
        }

        /** Answers the next complete request in the buffer, unless an answer is still pending. */
        void processNext()
        {
            // One request is handled at a time, so pipelined requests are answered in the order
            // they came.
            if (busy || closing) {
                return;
            }
            // The last response asked for closeOnNextRequest. The first bytes of a further request
            // are enough to cut it off unparsed, so it is counted here but does not appear in
            // requests().
            if (cutNextRequest && !buffer.isEmpty()) {
                ++server->requestsCutOff;
                end();
                return;
            }
            // A TLS handshake (a record of type 22) on a plain listener
            // is no HTTP: the connection is closed at once, as HTTP
            // servers do, so that a client trying https fails quickly.
            if (!buffer.isEmpty() && buffer.at(0) == '\x16') {
                closing = true;
                socket->abort();
                return;
            }
            Request request;
            bool keepAlive = true;
            if (!takeRequest(&request, &keepAlive)) {
                return;
            }
            // Set before answer(), which may run through send() to finishAnswer() and clear it
            // again before it returns.
            busy = true;
            server->answer(this, request, keepAlive);
        }

        /** Parses one complete request off the buffer; false while it is incomplete. */
        bool takeRequest(Request *request, bool *keepAlive)
        {
            // Nothing leaves the buffer until the whole body is there, so an incomplete request is
            // parsed again from its first byte when more data arrives.
            const int headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0) {
                return false;
            }
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // takes off.
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            Request r;
            r.connection = id;
            // value() gives an empty array for a missing part, so a short request line is no
            // out-of-range access.
            r.method = requestLine.value(0);
            r.target = requestLine.value(1);
            const QByteArray version = requestLine.value(2);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                if (colon > 0) {
                    r.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
                }
            }
            QByteArray pathPart = r.target;
            if (pathPart.startsWith("http://") || pathPart.startsWith("https://")) {
                pathPart = QUrl::fromEncoded(pathPart).path(QUrl::FullyEncoded).toLatin1();
            }
            // The query is cut before decoding, so an encoded question mark stays in the path:
            // /a%3Fb?x=1 becomes /a?b.
            const int query = pathPart.indexOf('?');
            if (query >= 0) {
                pathPart.truncate(query);
            }
            r.path = QUrl::fromPercentEncoding(pathPart);

            int consumed = headerEnd + 4;
            if (r.header("Transfer-Encoding").toLower().contains("chunked")) {
                if (!takeChunkedBody(consumed, &r.body, &consumed)) {
                    sendContinueIfExpected(r);
                    return false;
                }
            } else {
                // A missing or unreadable length counts as 0, which makes a request without a
                // body.
                const qint64 length = r.header("Content-Length").toLongLong();
                if (buffer.size() - consumed < length) {
                    sendContinueIfExpected(r);
                    return false;
                }
                r.body = buffer.mid(consumed, int(length));
                consumed += int(length);
            }
            // Whatever follows belongs to the next pipelined request and stays in the buffer.
            buffer.remove(0, consumed);
            continueSent = false;
            // An HTTP/1.1 connection persists unless the client says close; with another version
            // the client has to ask for keep-alive.
            const QByteArray connection = r.header("Connection").toLower();
            *keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
            *request = r;
            return true;
        }

        /** Decodes a chunked body (RFC 7230 §4.1) starting at @p from; false while incomplete. */
        bool takeChunkedBody(int from, QByteArray *body, int *end) const
        {
            int pos = from;
            QByteArray out;
            for (;;) {
                const int lineEnd = buffer.indexOf("\r\n", pos);
                if (lineEnd < 0) {
                    return false;
                }
                QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
                const int extension = sizeText.indexOf(';');
                if (extension >= 0) {
                    sizeText.truncate(extension);
                }
                bool ok = false;
                // Chunk sizes are hexadecimal: 1a stands for 26 bytes.
                const int size = sizeText.trimmed().toInt(&ok, 16);
                if (!ok) {
                    return false;
                }
                pos = lineEnd + 2;
                if (size == 0) {
                    // Trailer fields, then the empty line.
                    for (;;) {
                        const int trailerEnd = buffer.indexOf("\r\n", pos);
                        if (trailerEnd < 0) {
                            return false;
                        }
                        const bool empty = trailerEnd == pos;
                        pos = trailerEnd + 2;
                        if (empty) {
                            *body = out;
                            *end = pos;
                            return true;
                        }
                    }
                }
                // The CRLF after the data must have arrived too, as pos skips it together with the
                // data.
                if (buffer.size() < pos + size + 2) {
                    return false;
                }
                out += buffer.mid(pos, size);
                pos += size + 2;
            }
        }

        void sendContinueIfExpected(const Request &r)
        {
            // A client that sent this header may hold the body back until the interim answer
            // comes, and both sides would wait. The flag prevents repeats while the same head is
            // parsed again for each piece of the body; takeRequest() clears it once the request is
            // whole.
            if (!continueSent && r.header("Expect").toLower() == "100-continue") {
                continueSent = true;
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
        }

        // Ends an answer, called by send() or by the body writer it started. With close set, busy
        // stays true and end() marks the connection as closing, so later input is ignored.
        void finishAnswer(bool close)
        {
            if (close) {
                end();
                return;
            }
            busy = false;
            ++answers;
            // The timer remembers the answer count of this moment. If a second answer finishes 30
            // ms into a wait of 50 ms, the first timer finds 2 instead of 1 and leaves the
            // connection alone.
            if (idleCloseMs >= 0) {
                // Unless another answer is on its way by then: a request
                // begun but not yet whole is cut off.
                QTimer::singleShot(idleCloseMs, this, [this, answer = answers]() {
                    if (!busy && answers == answer) {
                        end();
                    }
                });
            }
            // Pipelined requests may already wait in the buffer.
            QTimer::singleShot(0, this, &Connection::processNext);
        }

        /** Closes the connection: a FIN once the answer is out, or a reset at once. */
        void end()
        {
            closing = true;
            if (!resetOnEnd) {
                socket->disconnectFromHost();
                return;
            }
#ifdef Q_OS_UNIX
            // A zero linger time makes close() send a RST (socket(7)).
            const struct linger reset = {1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
            // Drops unsent bytes and closes the descriptor, so the linger option has to be set
            // before it.
            socket->abort();
        }

        Private *server;
        QTcpSocket *socket;
        int id;
        // Bytes received but not yet consumed; it can hold part of a request or several whole
        // ones.
        QByteArray buffer;
        // True from taking a request until its answer is finished; a stalled answer leaves it set.
        bool busy = false;
        bool closing = false;
        bool continueSent = false;
        /** How the answer being sent wants the connection ended (Response::resetConnection and the keep-alive ends). */
        bool resetOnEnd = false;
        // Milliseconds an unused connection stays open after an answer; a negative value sets no
        // limit.
        int idleCloseMs = -1;
        bool cutNextRequest = false;
        /** How many answers went out on the connection, kept alive after them. */
        int answers = 0;
    };

    explicit Private(ScriptedHttpServer *q)
        : q(q)
        , tcpServer(new TlsCapableServer(this))
    {
        connect(tcpServer, &QTcpServer::newConnection, this, [this]() {
            // One signal may stand for several waiting sockets, so the queue is emptied.
            // Connection ids start at 1.
            while (QTcpSocket *socket = tcpServer->nextPendingConnection()) {
                new Connection(this, socket, ++connectionCount);
            }
        });
    }

    // Expects Basic or Digest to be required; answer() rules out None before the call.
    bool authorized(const Request &request) const
    {
        const QByteArray authorization = request.header("Authorization");
        if (auth == Auth::Basic) {
            // Compares the whole header value, scheme name included. User u with password p must
            // arrive as Basic dTpw.
            return authorization == "Basic " + (user + ':' + password).toUtf8().toBase64();
        }
        if (!authorization.startsWith("Digest ")) {
            return false;
        }
        // RFC 7616 §3.4.1 with qop=auth and MD5.
        const auto p = digestParameters(authorization.mid(7));
        // The client has to return the realm and nonce of challenge() and name the very target it
        // requested, query included.
        if (p.value("username") != user.toUtf8() || p.value("realm") != realm.toUtf8() || p.value("nonce") != nonce
            || p.value("uri") != request.target || p.value("qop") != "auth") {
            return false;
        }
        // Without the parameter the algorithm is MD5, the default of the RFC.
        const QByteArray algorithm = p.value("algorithm", "MD5");
        if (qstricmp(algorithm.constData(), "MD5") != 0) {
            return false;
        }
        // Repeats the client's computation: one hash over user, realm and password, one over
        // method and URI, and a last one that joins both with the nonce values. The nonce is valid
        // until requireDigestAuth() is called again, so a client may use it for many requests.
        const QByteArray ha1 = md5Hex(user.toUtf8() + ':' + realm.toUtf8() + ':' + password.toUtf8());
        const QByteArray ha2 = md5Hex(request.method + ':' + p.value("uri"));
        const QByteArray expected = md5Hex(ha1 + ':' + nonce + ':' + p.value("nc") + ':' + p.value("cnonce") + ":auth:" + ha2);
        return p.value("response") == expected;
    }

    Response challenge() const
    {
        Response r = ScriptedHttpServer::status(401, "authentication required\n", "text/plain");
        if (auth == Auth::Basic) {
            r.header("WWW-Authenticate", "Basic realm=\"" + realm.toUtf8() + "\"");
        } else {
            r.header("WWW-Authenticate",
                     "Digest realm=\"" + realm.toUtf8() + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce + "\", opaque=\"" + opaque + "\"");
        }
        return r;
    }

    Response responseFor(const Request &request)
    {
        // Comes before the script, so a 401 uses up no expectation and the retry with credentials
        // still finds it. An open path is let through when the request has no Authorization
        // header; with wrong credentials it is challenged like the others.
        if (auth != Auth::None && !request.authorized && (!openPaths.contains(request.path) || request.hasHeader("Authorization"))) {
            return challenge();
        }
        // The first unused match wins, so two expectations for the same method and path serve two
        // requests in the order they were added.
        for (Expectation &e : expectations) {
            if (!e.used && e.method == request.method && e.path == request.path
                && (e.bodyContains.isEmpty() || request.body.contains(e.bodyContains))) {
                e.used = true;
                return e.response;
            }
        }
        if (handler) {
            return handler(request);
        }
        // The client still gets an answer, so it does not hang, and the test can find the request
        // in unexpectedRequests().
        qWarning() << "ScriptedHttpServer: unexpected request" << request.method << request.path;
        unexpected.append(request);
        return ScriptedHttpServer::status(599, "unexpected request\n", "text/plain");
    }

    void answer(Connection *connection, const Request &received, bool keepAlive)
    {
        Request request = received;
        request.authorized = auth != Auth::None && authorized(request);
        // Recorded before a response is chosen, so challenged and unexpected requests are in the
        // list as well.
        requests.append(request);
        // pending falls again in send(). Three connections whose delayed answers overlap therefore
        // give a peak of 3.
        peakPending = qMax(peakPending, ++pending);
        const Response response = responseFor(request);
        // The response is already chosen here, so an expectation added by a connected slot applies
        // to later requests.
        Q_EMIT q->requestReceived(request);
        const bool head = request.method == "HEAD";
        if (response.delayMs > 0) {
            // The connection is the timer's context object: when it is deleted after a disconnect,
            // the delayed send is dropped.
            QTimer::singleShot(response.delayMs, connection, [this, connection, response, keepAlive, head]() {
                send(connection, response, keepAlive, head);
            });
        } else {
            send(connection, response, keepAlive, head);
        }
    }

    void send(Connection *connection, const Response &response, bool keepAlive, bool head)
    {
        QTcpSocket *socket = connection->socket;
        // A stalled request stays unanswered and goes on counting as pending.
        if (!response.stall) {
            --pending;
        }
        // Copied before the returns below, as finishAnswer() and end() read these fields.
        connection->resetOnEnd = response.resetConnection;
        connection->idleCloseMs = response.closeWhenIdleMs;
        connection->cutNextRequest = response.closeOnNextRequest;
        // Checked before stall, so it wins when both are set.
        if (response.closeWithoutAnswer) {
            connection->finishAnswer(true);
            return;
        }
        if (response.stall) {
            // The connection stays busy: nothing more is answered on it.
            return;
        }

        // Set when the response brings its own framing header. That header goes out unchanged and
        // none is added, so a test can announce a length that differs from the body.
        bool hasFraming = false;
        QByteArray head_ = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
            + (response.reason.isEmpty() ? reasonFor(response.status) : response.reason) + "\r\n";
        for (const auto &h : response.headers) {
            if (qstricmp(h.first.constData(), "Content-Length") == 0 || qstricmp(h.first.constData(), "Transfer-Encoding") == 0) {
                hasFraming = true;
            }
            head_ += h.first + ": " + h.second + "\r\n";
        }
        // Informational, 204 and 304 answers have no body in HTTP, so they get neither framing nor
        // content. A HEAD answer gets the framing header but not the body.
        const bool bodyAllowed = response.status >= 200 && response.status != 204 && response.status != 304;
        const bool streamed = bodyAllowed && !head && response.streamedBodySize > 0;
        if (streamed) {
            if (!hasFraming) {
                head_ += "Transfer-Encoding: chunked\r\n";
            }
            head_ += "Connection: close\r\n\r\n";
            socket->write(head_);
            // Sends chunk lines when the framing was added above; with the test's own framing the
            // body goes out raw. The connection closes afterwards, whatever the client asked for.
            new Streamer(connection, response, !hasFraming);
            return;
        }
        if (bodyAllowed && !hasFraming) {
            if (response.chunked) {
                head_ += "Transfer-Encoding: chunked\r\n";
            } else {
                head_ += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            }
        }
        // A negative value means no drop. The head still announces the full body: 10 bytes with a
        // limit of 4 give Content-Length: 10, then 4 bytes and the close.
        const bool drop = response.dropAfterBodyBytes >= 0;
        const bool close = !keepAlive || drop;
        if (close) {
            head_ += "Connection: close\r\n";
        }
        head_ += "\r\n";
        // Counts from the start of the status line and may cut a header in half; 0 sends nothing
        // before the close.
        if (response.dropAfterHeadBytes >= 0) {
            socket->write(head_.left(int(response.dropAfterHeadBytes)));
            connection->finishAnswer(true);
            return;
        }
        socket->write(head_);

        if (bodyAllowed && !head && response.trickleIntervalMs > 0 && !response.chunked) {
            new Trickler(connection, drop ? response.body.left(int(response.dropAfterBodyBytes)) : response.body, response.trickleIntervalMs, close);
            return;
        }
        if (bodyAllowed && !head) {
            const QByteArray body = drop ? response.body.left(int(response.dropAfterBodyBytes)) : response.body;
            if (response.chunked) {
                // Gets the full body as well as the cut length, since the announced chunk sizes
                // follow from the full one.
                writeChunked(socket, response.body, body.size(), drop);
            } else {
                socket->write(body);
            }
        }
        connection->finishAnswer(close);
    }

    /** Writes a body one byte at a time (Response::trickleIntervalMs). */
    class Trickler : public QObject
    {
    public:
        Trickler(Connection *connection, const QByteArray &body, int intervalMs, bool close)
            : QObject(connection)
            , connection(connection)
            , body(body)
            , close(close)
        {
            // The first byte leaves one interval after the head, and one more tick follows the
            // last byte: 3 bytes at 100 ms finish after about 400 ms.
            connect(&timer, &QTimer::timeout, this, &Trickler::next);
            timer.start(intervalMs);
        }

    private:
        void next()
        {
            if (sent < body.size()) {
                connection->socket->write(body.constData() + sent, 1);
                ++sent;
                return;
            }
            // deleteLater() takes effect later, so a timer still running could finish the answer
            // twice.
            timer.stop();
            connection->finishAnswer(close);
            deleteLater();
        }

        Connection *connection;
        QByteArray body;
        bool close;
        int sent = 0;
        QTimer timer;
    };

    /** Writes a streamed body (Response::streamedBodySize) while the connection drains. */
    class Streamer : public QObject
    {
    public:
        Streamer(Connection *connection, const Response &response, bool chunked)
            : QObject(connection)
            , connection(connection)
            , remaining(response.streamedBodySize)
            , chunked(chunked)
        {
            const QByteArray pattern = response.streamedPattern.isEmpty() ? QByteArrayLiteral("x") : response.streamedPattern;
            // The block is a whole number of patterns, so blocks written in a row repeat it
            // without a seam. The fallback above matters here, as an empty pattern would keep this
            // loop from ending.
            while (block.size() < 64 * 1024) {
                block += pattern;
            }
            // The body is the start of the stream and counts towards its size: a body of 10 bytes
            // in a stream of 100 is followed by 90 bytes of pattern.
            write(response.body.left(int(qMin<qint64>(remaining, response.body.size()))));
            // Each time the socket passes data on, fill() tops it up; the direct call below starts
            // the flow.
            connect(connection->socket, &QIODevice::bytesWritten, this, &Streamer::fill);
            fill();
        }

    private:
        void write(const QByteArray &data)
        {
            // An empty chunk would have size 0, which marks the end of a chunked body.
            if (data.isEmpty()) {
                return;
            }
            QTcpSocket *socket = connection->socket;
            if (chunked) {
                socket->write(QByteArray::number(data.size(), 16) + "\r\n");
            }
            socket->write(data);
            if (chunked) {
                socket->write("\r\n");
            }
            remaining -= data.size();
        }

        void fill()
        {
            // Stops at about 1 MiB waiting in the socket, so a large stream is not held in memory
            // as a whole.
            while (remaining > 0 && connection->socket->bytesToWrite() < 1024 * 1024) {
                write(block.left(int(qMin<qint64>(remaining, block.size()))));
            }
            if (remaining > 0) {
                return;
            }
            if (chunked) {
                connection->socket->write("0\r\n\r\n");
            }
            // Bytes still leaving the socket would otherwise call fill() again before
            // deleteLater() takes effect, and the answer would end twice.
            disconnect(connection->socket, nullptr, this, nullptr);
            connection->finishAnswer(true);
            deleteLater();
        }

        Connection *connection;
        // Body bytes still to be written, chunk lines not counted.
        qint64 remaining;
        bool chunked;
        QByteArray block;
    };

    /**
     * Writes @p full in chunks of at most 4096 bytes, and at least two
     * chunks when it is not empty; with @p truncate, stops after @p limit
     * body bytes, inside a chunk, without the last chunk.
     */
    static void writeChunked(QTcpSocket *socket, const QByteArray &full, int limit, bool truncate)
    {
        // Half the size, rounded up, within 1 and 4096: 5 bytes give chunks of 3 and 2, and 10000
        // bytes give 4096, 4096 and 1808. The lower bound keeps the step above 0.
        const int chunkSize = qBound(1, (full.size() + 1) / 2, 4096);
        int sent = 0;
        for (int pos = 0; pos < full.size(); pos += chunkSize) {
            const QByteArray chunk = full.mid(pos, chunkSize);
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n");
            // The size line already sent promises the whole chunk. With 10 bytes and a limit of 7,
            // the first chunk of 5 goes out whole, and the second announces 5 but carries 2.
            if (truncate && sent + chunk.size() > limit) {
                socket->write(chunk.left(limit - sent));
                return;
            }
            socket->write(chunk + "\r\n");
            sent += chunk.size();
        }
        // When the limit covers the whole body, the chunks are all sent, yet the missing last
        // chunk still leaves the body incomplete.
        if (!truncate) {
            socket->write("0\r\n\r\n");
        }
    }

    ScriptedHttpServer *q;
    TlsCapableServer *tcpServer;
    QVector<Expectation> expectations;
    std::function<Response(const Request &)> handler;
    QVector<Request> requests;
    QVector<Request> unexpected;
    int pending = 0;
    int peakPending = 0;
    Auth auth = Auth::None;
    // Decoded paths without a query, compared with Request::path as a whole.
    QStringList openPaths;
    QString user;
    QString password;
    QString realm;
    QByteArray nonce;
    QByteArray opaque;
    int connectionCount = 0;
    int requestsCutOff = 0;
};

ScriptedHttpServer::Response ScriptedHttpServer::multistatus(const QByteArray &body)
{
    return status(207, body, "application/xml; charset=utf-8");
}

ScriptedHttpServer::Response ScriptedHttpServer::status(int code, const QByteArray &body, const QByteArray &contentType)
{
    Response r;
    r.status = code;
    r.body = body;
    // An empty type leaves the header out.
    if (!contentType.isEmpty()) {
        r.header("Content-Type", contentType);
    }
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    // Lets requestReceived() carry its argument through queued connections and QSignalSpy.
    qRegisterMetaType<ScriptedHttpServer::Request>();
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // Private has no QObject parent, so it is deleted here; the TCP server and the connections are
    // its children and go with it.
    delete d;
}

bool ScriptedHttpServer::listen()
{
    // Port 0 lets the system pick a free one, which port() returns afterwards.
    return d->tcpServer->listen(QHostAddress::LocalHost, 0);
}

bool ScriptedHttpServer::listenTls(const QSslCertificate &certificate, const QSslKey &key)
{
    if (certificate.isNull() || key.isNull()) {
        return false;
    }
    // Set before listening, so the first connection already finds them.
    d->tcpServer->certificate = certificate;
    d->tcpServer->key = key;
    d->tcpServer->tls = true;
    return listen();
}

quint16 ScriptedHttpServer::port() const
{
    return d->tcpServer->serverPort();
}

QUrl ScriptedHttpServer::url(const QString &path) const
{
    QUrl u;
    u.setScheme(d->tcpServer->tls ? QStringLiteral("https") : QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(port());
    // setPath() would take a question mark as part of the path, so the query is set apart: /a?b=1
    // gives the path /a and the query b=1.
    const int query = path.indexOf(QLatin1Char('?'));
    if (query >= 0) {
        u.setPath(path.left(query));
        u.setQuery(path.mid(query + 1));
    } else {
        u.setPath(path);
    }
    return u;
}

QVector<QByteArray> ScriptedHttpServer::negotiatedProtocols() const
{
    return d->tcpServer->negotiatedProtocols;
}

int ScriptedHttpServer::connectionCount() const
{
    return d->connectionCount;
}

int ScriptedHttpServer::requestsCutOff() const
{
    return d->requestsCutOff;
}

void ScriptedHttpServer::expect(const QByteArray &method, const QString &path, const Response &response, const QByteArray &bodyContains)
{
    Private::Expectation e;
    e.method = method;
    // Matched against the decoded path without its query, so it is written as /a b and not as
    // /a%20b.
    e.path = path;
    e.response = response;
    e.bodyContains = bodyContains;
    d->expectations.append(e);
}

void ScriptedHttpServer::setHandler(std::function<Response(const Request &)> handler)
{
    d->handler = std::move(handler);
}

void ScriptedHttpServer::requireBasicAuth(const QString &user, const QString &password, const QString &realm)
{
    // Replaces a scheme set earlier and applies to open connections too, as the fields are read
    // for each request.
    d->auth = Private::Auth::Basic;
    d->user = user;
    d->password = password;
    d->realm = realm;
}

void ScriptedHttpServer::requireDigestAuth(const QString &user, const QString &password, const QString &realm)
{
    d->auth = Private::Auth::Digest;
    d->user = user;
    d->password = password;
    d->realm = realm;
    // With a new nonce, a digest computed for an earlier one no longer matches in authorized().
    d->nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    d->opaque = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

QVector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const
{
    return d->requests;
}

QVector<ScriptedHttpServer::Request> ScriptedHttpServer::unexpectedRequests() const
{
    return d->unexpected;
}

int ScriptedHttpServer::peakPendingRequests() const
{
    return d->peakPending;
}

// Also true when no expectation was added. Requests beyond the script do not change the result.
bool ScriptedHttpServer::allExpectationsMet() const
{
    for (const auto &e : d->expectations) {
        if (!e.used) {
            return false;
        }
    }
    return true;
}

void ScriptedHttpServer::answerWithoutCredentials(const QString &path)
{
    d->openPaths.append(path);
}

void ScriptedHttpServer::reset()
{
    // The handler, the credentials, the open paths and the connection counters stay as they are.
    d->expectations.clear();
    d->requests.clear();
    d->unexpected.clear();
    // Requests still pending count towards the new peak from the start.
    d->peakPending = d->pending;
}
