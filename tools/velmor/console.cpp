/*
 * Formats and prints the tool's text and turns failed library jobs into one-line messages.
 * addSecret() fills a process-wide list, and out(), error(), json() and progress() pass their text
 * through scrub(), which masks what the list holds at that moment, so a secret has to be
 * registered before the first text that may contain it. outRaw() writes its bytes unchanged. For
 * failures, davQueryError() first looks for signs that the URL speaks no WebDAV and otherwise
 * hands over to jobError(), which turns to connectionProblem() for transport errors without an
 * HTTP status and appends the status when there is one.
 */
#include "console.h"

#include "davjobbase.h"
#include "zelio.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace VelmorTool
{
namespace Console
{

namespace
{
// Built on the first call and shared by addSecret() and scrub() until the process ends.
QStringList &secrets()
{
    static QStringList list;
    return list;
}

// Writes by length, so zero bytes in the data do not cut it short. The flush makes text without a
// line end appear at once and hands stdout and stderr on in the order of the calls.
void writeTo(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void addSecret(const QString &secret)
{
    // An empty entry must stay out of the list: QString::replace() finds an empty search text
    // between all characters and would litter the output with asterisks.
    if (secret.isEmpty()) {
        return;
    }
    secrets().append(secret);
    // Inside a URL the same secret reads differently: "a b/c" becomes "a%20b%2Fc". One that
    // encoding leaves unchanged is stored once.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (encoded != secret) {
        secrets().append(encoded);
    }
}

QString scrub(const QString &text)
{
    QString result = text;
    for (const QString &secret : secrets()) {
        result.replace(secret, QStringLiteral("***"));
    }
    return result;
}

void out(const QString &line)
{
    writeTo(stdout, scrub(line).toUtf8() + '\n');
}

void error(const QString &line)
{
    writeTo(stderr, "velmor: " + scrub(line).toUtf8() + '\n');
}

void outRaw(const QByteArray &data)
{
    writeTo(stdout, data);
}

void json(const QJsonDocument &document)
{
    // Scrubs the serialized text, so keys and values are both covered. The indented form already
    // ends with a line break, so none is added.
    writeTo(stdout, scrub(QString::fromUtf8(document.toJson(QJsonDocument::Indented))).toUtf8());
}

void progress(const QString &text)
{
    writeTo(stderr, scrub(text).toUtf8());
}

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO);
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO);
}

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO);
}

int terminalColumns()
{
    winsize size = {};
    // Asks stderr because progress() writes there. A terminal may answer with a width of 0, which
    // counts as unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

QString displayUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo).toDisplayString();
}

QString encodedUrl(const QUrl &url)
{
    return QString::fromUtf8(url.adjusted(QUrl::RemoveUserInfo).toEncoded());
}

QString colorText(const QColor &color)
{
    if (!color.isValid()) {
        return QString();
    }
    QString text = color.name(QColor::HexRgb).toUpper();
    // The HexRgb name leaves the alpha out, so it follows as two digits: red with alpha 10 becomes
    // "#FF00000A", with alpha 255 just "#FF0000".
    if (color.alpha() != 255) {
        text += QStringLiteral("%1").arg(color.alpha(), 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

QColor colorFromText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^#([0-9A-Fa-f]{6})([0-9A-Fa-f]{2})?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return QColor();
    }
    // QColor reads eight digits as #AARRGGBB: the alpha goes in on its own.
    QColor color(QLatin1Char('#') + match.captured(1));
    // Without the two extra digits the colour stays opaque; "#FF000080" gives red with alpha 128.
    if (match.capturedLength(2) > 0) {
        color.setAlpha(match.captured(2).toInt(nullptr, 16));
    }
    return color;
}

QString oneLine(const QString &text)
{
    return text.simplified();
}

namespace
{
/** "HOST:PORT" of the server the transport named in @p host, the port taken from @p url where it is that server. */
QString serverName(const QString &host, const QUrl &url)
{
    const QString name = host.isEmpty() ? url.host() : host;
    // The port in the URL belongs to the URL's own host, so any other server is named without one.
    if (url.host() != name || name.isEmpty()) {
        return name;
    }
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    // An IPv6 address needs brackets to set its colons apart from the port: "::1" over https
    // becomes "[::1]:443".
    return QStringLiteral("%1:%2").arg(name.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(name) : name).arg(port);
}

/** What kept a request from getting any HTTP answer, for transport error @p code with its @p text. */
QString connectionProblem(int code, const QString &text, const QUrl &url)
{
    // The transport names the host, and after ": " what TLS found wrong.
    const int colon = text.indexOf(QLatin1String(": "));
    // From "example.org: expired" this takes "example.org". With ErrorNetwork the whole text is a
    // description, so serverName() falls back to the URL's host.
    const QString host = code == ZelIO::ErrorNetwork ? QString() : (colon < 0 ? text : text.left(colon));
    const QString server = serverName(host, url);
    switch (code) {
    case ZelIO::ErrorHostNotFound:
        return QStringLiteral("unknown host %1").arg(host.isEmpty() ? url.host() : host);
    case ZelIO::ErrorConnectionRefused:
        return QStringLiteral("could not connect to %1: Connection refused").arg(server);
    case ZelIO::ErrorConnectionClosed:
        return QStringLiteral("%1 closed the connection before its answer was complete").arg(server);
    case ZelIO::ErrorTimeout:
        // Whole seconds only: a timeout of 1500 ms reads as 1 s.
        return QStringLiteral("%1 sent nothing for %2 s").arg(server).arg(ZelIO::transferTimeout() / 1000);
    case ZelIO::ErrorDeadlineExceeded:
        return QStringLiteral("the request to %1 did not end within its deadline of %2 s (--timeout)").arg(server).arg(ZelIO::requestDeadline() / 1000);
    case ZelIO::ErrorTlsFailed: {
        if (colon < 0) {
            // The handshake failed without a certificate to judge: most
            // often an https URL for a server that speaks plain http.
            return QStringLiteral("the TLS handshake with %1 failed; if the server speaks plain http, use an http:// URL").arg(server);
        }
        const QString details = colon < 0 ? QString() : QStringLiteral(" (%1)").arg(oneLine(text.mid(colon + 2)));
        const QByteArray caFile = qgetenv("VELMOR_CA_FILE");
        // Advice to set the variable would be no help when it is set already, so the message names
        // the file in use instead.
        if (!caFile.isEmpty()) {
            return QStringLiteral("the certificate of %1 is not trusted, not even with VELMOR_CA_FILE=%2%3").arg(server, QString::fromLocal8Bit(caFile), details);
        }
        return QStringLiteral("the certificate of %1 is not trusted%2; to trust a private CA set VELMOR_CA_FILE=ca.pem").arg(server, details);
    }
    case ZelIO::ErrorNetwork:
        return QStringLiteral("could not connect to %1: %2").arg(server, oneLine(text));
    default:
        return oneLine(ZelIO::buildErrorString(code, text));
    }
}

// True for codes 1 to 199 except ErrorHttpStatus and ErrorResourceGone. jobError() asks this
// before it gives a code and its text to connectionProblem().
bool isTransportError(int code)
{
    return code > 0 && code != ZelIO::ErrorHttpStatus && code != ZelIO::ErrorResourceGone && code < 200;
}
} // namespace

// A job that is no DavJobBase also gives 0, so 0 alone does not prove that the network failed.
int httpStatus(ZelJob *job)
{
    auto *davJob = qobject_cast<Velmor::DavJobBase *>(job);
    return davJob ? davJob->davError().responseCode() : 0;
}

QString jobError(ZelJob *job, const QUrl &url)
{
    auto *davJob = qobject_cast<Velmor::DavJobBase *>(job);
    // A job without a text still yields a message, such as "error 103".
    const QString text = job->errorText().isEmpty() ? QStringLiteral("error %1").arg(job->error()) : oneLine(job->errorText());
    if (!davJob) {
        return text;
    }
    const Velmor::Error error = davJob->davError();
    if (error.responseCode() == 0) {
        // No answer at all: the library's "HTTP error (0)" says nothing.
        if (isTransportError(error.jobErrorCode())) {
            return connectionProblem(error.jobErrorCode(), error.internalErrorText(), url);
        }
        if (isTransportError(job->error())) {
            // A job that reports the transport's own code and text (principal search).
            return connectionProblem(job->error(), job->errorText(), url);
        }
        return text;
    }
    // The transport's text is the reason phrase and the server's explanation.
    const QString server = oneLine(error.internalErrorText());
    // arg() runs on the literal alone, before the texts are joined, so a percent sign in the job's
    // text is not taken for a placeholder.
    QString result = text + QStringLiteral(" [HTTP %1").arg(error.responseCode());
    // With the text "Could not delete" and "Locked" from the server, a 423 ends up as "Could not
    // delete [HTTP 423 Locked]"; a text that already holds "Locked" gets just "[HTTP 423]".
    if (!server.isEmpty() && !text.contains(server)) {
        result += QLatin1Char(' ') + server;
    }
    result += QLatin1Char(']');
    // Reads the user name from the URL passed in, so pass the one that holds the credentials: a
    // URL stripped of them, or the default, brings this hint on a 401.
    if (error.responseCode() == 401 && url.userName().isEmpty()) {
        result += QStringLiteral("; no user name was given (--user NAME, or NAME@ in the URL)");
    }
    return result;
}

QString davQueryError(ZelJob *job, const QUrl &url)
{
    auto *davJob = qobject_cast<Velmor::DavJobBase *>(job);
    const int status = httpStatus(job);
    QString why;
    if (status == 405 || status == 501) {
        why = QStringLiteral("it answers WebDAV requests with HTTP %1").arg(status);
        const QString reason = davJob ? oneLine(davJob->davError().internalErrorText()) : QString();
        if (!reason.isEmpty()) {
            why += QLatin1Char(' ') + reason;
        }
    } else if (job->error() == Velmor::InvalidCollectionResponse) {
        why = QStringLiteral("its answer is no WebDAV multistatus document (a web page?)");
    }
    // Nothing spoke against WebDAV, so a 401 or a refused connection, for example, gets the usual
    // message.
    if (why.isEmpty()) {
        return jobError(job, url);
    }
    return QStringLiteral("%1 does not look like a CalDAV/CardDAV server: %2").arg(encodedUrl(url), why);
}

} // namespace Console
} // namespace VelmorTool
