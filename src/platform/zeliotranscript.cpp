/*
 * Writes masked records of requests, answers and failures to one process-wide file. Each record
 * function first checks an atomic flag, so nothing is formatted while recording is off, then
 * builds the whole record without holding the lock. write() takes the mutex and puts the record
 * out in one piece, so records from several threads do not mix. open() changes the file and the
 * flag under that same mutex. The exchange number passed in ties a "-->" record to its "<--"
 * record.
 */
#include "zeliotranscript_p.h"

#include "zelio.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <atomic>

namespace ZelIO
{

namespace
{

constexpr qint64 DefaultBodyLimit = 64 * 1024;
const QByteArray Redacted = QByteArrayLiteral("[redacted]");

// The mutex guards the file alone. The atomics are read without it, so checking the flag never
// waits for another thread's disk write.
struct TranscriptState {
    QMutex mutex;
    QFile file;
    std::atomic<bool> recording{false};
    std::atomic<qint64> bodyLimit{DefaultBodyLimit};
    std::atomic<quint64> exchanges{0};
};

TranscriptState &state()
{
    // Built on first use; the language runs this initialisation once even when several threads
    // arrive together.
    static TranscriptState s;
    return s;
}

QByteArray timestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
}

/** The headers, one "Name: value" line each, secrets masked, then the bounded body. */
QByteArray message(const Transcript::Headers &headers, const QByteArray &body)
{
    QByteArray text;
    for (const auto &header : headers) {
        // A reply joins repeated headers (Set-Cookie) with "\n".
        for (const QByteArray &value : header.second.split('\n')) {
            text += header.first + ": " + Transcript::redactedHeaderValue(header.first, value.trimmed()) + '\n';
        }
    }
    if (body.isEmpty()) {
        return text;
    }
    // A negative limit counts as 0, which leaves only the note on the size. With the default of
    // 65536, a body of 70000 bytes is cut there and followed by "[4464 more bytes not recorded]".
    const qint64 limit = qMax<qint64>(Transcript::bodyLimit(), 0);
    text += '\n';
    text += Transcript::withoutUserInfo(body.left(int(qMin<qint64>(limit, body.size()))));
    if (!text.endsWith('\n')) {
        text += '\n';
    }
    if (body.size() > limit) {
        text += "[" + QByteArray::number(body.size() - limit) + " more bytes not recorded]\n";
    }
    return text;
}

void write(const QByteArray &record)
{
    TranscriptState &s = state();
    QMutexLocker locker(&s.mutex);
    // Checked again under the lock: open() may have closed the file after the caller saw the flag
    // set.
    if (!s.file.isOpen()) {
        return;
    }
    // Flushed record by record: a process that crashes or is killed still
    // leaves what it did.
    s.file.write(record + '\n');
    s.file.flush();
}

} // namespace

bool Transcript::isRecording()
{
    return state().recording;
}

quint64 Transcript::nextExchange()
{
    // Numbers start at 1 and go on when open() changes the file, since nothing resets the counter.
    return ++state().exchanges;
}

void Transcript::recordRequest(quint64 exchange, const QByteArray &method, const QUrl &url, const Headers &headers, const QByteArray &body)
{
    if (!isRecording()) {
        return;
    }
    // The URL's own user info is dropped; the masking then covers a URL carried inside it, say in
    // the query.
    const QByteArray target = withoutUserInfo(url.toEncoded(QUrl::RemoveUserInfo));
    write("--> " + QByteArray::number(exchange) + ' ' + timestamp() + ' ' + method + ' ' + target + '\n' + message(headers, body));
}

void Transcript::recordAnswer(quint64 exchange, int status, const QByteArray &reason, const Headers &headers, const QByteArray &body)
{
    if (!isRecording()) {
        return;
    }
    write("<-- " + QByteArray::number(exchange) + ' ' + timestamp() + ' ' + QByteArray::number(status) + ' ' + reason + '\n' + message(headers, body));
}

void Transcript::recordFailure(quint64 exchange, const QString &text)
{
    if (!isRecording()) {
        return;
    }
    write("<-- " + QByteArray::number(exchange) + ' ' + timestamp() + " no answer: " + withoutUserInfo(text.toUtf8()) + '\n');
}

QByteArray Transcript::redactedHeaderValue(const QByteArray &name, const QByteArray &value)
{
    const QByteArray lower = name.toLower();
    if (lower == "authorization" || lower == "proxy-authorization") {
        // "Basic <base64>", "Digest username=..., response=...": the scheme
        // says which path was taken, the rest is the secret (RFC 7235 §4.2).
        const int space = value.indexOf(' ');
        // "Bearer abc" becomes "Bearer [redacted]". Without a space there is no telling scheme
        // from secret, so the whole value is masked.
        return space > 0 ? value.left(space) + ' ' + Redacted : Redacted;
    }
    // Cookies are session tokens (RFC 6265); Authentication-Info carries
    // the Digest rspauth and next nonce (RFC 7616 §3.5).
    if (lower == "cookie" || lower == "set-cookie" || lower == "authentication-info" || lower == "proxy-authentication-info"
        || lower.contains("token") || lower.contains("secret") || lower.contains("password") || lower.contains("api-key")) {
        // The substring tests also catch custom names, such as "X-Api-Key" or "X-Auth-Token".
        return Redacted;
    }
    return withoutUserInfo(value);
}

QByteArray Transcript::withoutUserInfo(const QByteArray &text)
{
    // RFC 3986 §3.2.1: userinfo is what comes between "scheme://" and "@"
    // before the host; it holds no "/", "?", "#" or "@" of its own.
    if (!text.contains('@')) {
        // Returned byte for byte, without the UTF-8 round trip below, which would replace invalid
        // bytes.
        return text;
    }
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s<>\"']*@"));
    QString masked = QString::fromUtf8(text);
    masked.replace(userInfo, QStringLiteral("\\1[redacted]@"));
    return masked.toUtf8();
}

bool Transcript::open(const QString &path)
{
    TranscriptState &s = state();
    QMutexLocker locker(&s.mutex);
    if (s.file.isOpen()) {
        s.file.close();
    }
    // Cleared before the new file is tried, so a failed open leaves recording off.
    s.recording = false;
    if (path.isEmpty()) {
        s.file.setFileName(QString());
        return true;
    }
    s.file.setFileName(path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Forgets the name, so that path() is empty when nothing is being written.
        s.file.setFileName(QString());
        return false;
    }
    s.recording = true;
    return true;
}

QString Transcript::path()
{
    TranscriptState &s = state();
    QMutexLocker locker(&s.mutex);
    return s.file.fileName();
}

void Transcript::setBodyLimit(qint64 bytes)
{
    state().bodyLimit = bytes;
}

qint64 Transcript::bodyLimit()
{
    return state().bodyLimit;
}

bool setTranscriptFile(const QString &path)
{
    return Transcript::open(path);
}

QString transcriptFile()
{
    return Transcript::path();
}

void setTranscriptBodyLimit(qint64 bytes)
{
    Transcript::setBodyLimit(bytes);
}

qint64 transcriptBodyLimit()
{
    return Transcript::bodyLimit();
}

} // namespace ZelIO
