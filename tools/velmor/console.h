#ifndef VELMORTOOL_CONSOLE_H
#define VELMORTOOL_CONSOLE_H

#include <QColor>
#include <QJsonDocument>
#include <QString>
#include <QUrl>

class ZelJob;

namespace VelmorTool
{

/** Exit codes of the tool. */
enum ExitCode {
    ExitOk = 0,
    /** The server or the network failed, or a file could not be written. */
    ExitFailure = 1,
    /** The command line was wrong. */
    ExitUsage = 2,
    /** A precondition failed (412): the item changed on the server. */
    ExitConflict = 3,
};

/**
 * All output of the tool goes through here, so that a secret registered with
 * addSecret() is never printed, whatever text a server or library puts
 * around it.
 */
namespace Console
{

void addSecret(const QString &secret);
/** @p text with every registered secret (plain and percent-encoded) replaced by "***". */
QString scrub(const QString &text);

/** One line on stdout. */
void out(const QString &line);
/** One line on stderr, prefixed with "velmor: ". */
void error(const QString &line);
/** Raw bytes on stdout (an item's data). */
void outRaw(const QByteArray &data);
/** One JSON document on stdout, indented. */
void json(const QJsonDocument &document);
/** Text on stderr without a line end (the progress bar). */
void progress(const QString &text);

bool stdoutIsTerminal();
bool stderrIsTerminal();
bool stdinIsTerminal();
/** The width of the terminal on stderr in characters; 80 when it cannot be had. */
int terminalColumns();

/** The URL without user name and password, in display form. */
QString displayUrl(const QUrl &url);
/**
 * The URL without user name and password, percent-encoded: the form that
 * every command takes back, with no blank or other character a shell or a
 * terminal could take apart.
 */
QString encodedUrl(const QUrl &url);

/**
 * A colour as the tool shows and stores it, the form CalDAV servers keep in
 * calendar-color: "#RRGGBB", with "AA" appended only when it is not opaque.
 * Empty for an invalid colour.
 */
QString colorText(const QColor &color);
/** The colour that colorText() wrote as @p text ("#RRGGBB" or "#RRGGBBAA", any case); invalid for any other text. */
QColor colorFromText(const QString &text);

/** Line breaks and runs of blanks of @p text folded into single blanks. */
QString oneLine(const QString &text);

/**
 * The failure of a library job in one line. Without any HTTP answer, what
 * went wrong on the way to the server of @p url ("could not connect to
 * HOST:PORT: Connection refused", "unknown host HOST", an untrusted
 * certificate with the way to trust it, a TLS handshake that failed
 * without a certificate, as with a plain http server). With an answer, the job's error
 * text and the status in brackets, with the reason phrase and the server's
 * explanation when the text does not hold them yet ("[HTTP 400 Bad
 * Request: valid-calendar-data]").
 */
QString jobError(ZelJob *job, const QUrl &url = QUrl());

/**
 * jobError() for a job that asked @p url with PROPFIND or REPORT: an answer
 * that shows the URL speaks no WebDAV (405 or 501 to these methods, or
 * something other than a multistatus document) says so.
 */
QString davQueryError(ZelJob *job, const QUrl &url);

/** The HTTP status of a library job's failure; 0 without an answer. */
int httpStatus(ZelJob *job);

} // namespace Console
} // namespace VelmorTool

#endif
