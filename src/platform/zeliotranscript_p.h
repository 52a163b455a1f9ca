// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef ZELIOTRANSCRIPT_P_H
#define ZELIOTRANSCRIPT_P_H

#include "velmor_export.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace ZelIO
{

/**
 * The process's wire transcript (setTranscriptFile()): every request the
 * transport sends and every answer or failure it gets, with the secrets
 * masked. Each exchange has a number of its own, so that the lines of
 * requests in flight at the same time can be told apart.
 *
 * All members are safe to call from any thread; they do nothing while no
 * transcript is being written.
 */
class VELMOR_AUTOTEST_EXPORT Transcript
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    /** Whether a transcript is being written. */
    static bool isRecording();
    /** A new exchange number, unique in the process. */
    static quint64 nextExchange();

    static void recordRequest(quint64 exchange, const QByteArray &method, const QUrl &url, const Headers &headers, const QByteArray &body);
    static void recordAnswer(quint64 exchange, int status, const QByteArray &reason, const Headers &headers, const QByteArray &body);
    /** An exchange that ended without an answer: a transport failure, an abort. */
    static void recordFailure(quint64 exchange, const QString &text);

    /**
     * The value of header @p name as the transcript shows it: the
     * credentials of Authorization and Proxy-Authorization (Basic, Digest,
     * Bearer ... : only the scheme is kept), Cookie and Set-Cookie, the
     * Digest response of Authentication-Info and Proxy-Authentication-Info,
     * headers named for a token, key, secret or password masked; the user
     * information of any URL in any other value masked.
     */
    static QByteArray redactedHeaderValue(const QByteArray &name, const QByteArray &value);
    /** @p text with the user information of every URL in it masked. */
    static QByteArray withoutUserInfo(const QByteArray &text);

    /** Starts writing to @p path (emptied first), or stops with an empty path. */
    static bool open(const QString &path);
    static QString path();
    static void setBodyLimit(qint64 bytes);
    static qint64 bodyLimit();
};

} // namespace ZelIO

#endif
