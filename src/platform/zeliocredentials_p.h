// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef ZELIOCREDENTIALS_P_H
#define ZELIOCREDENTIALS_P_H

#include "velmor_export.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

namespace ZelIO
{

/**
 * The user name and password of one request URL and the Authorization
 * headers made from them (Basic, RFC 7617; Digest, RFC 7616).
 *
 * The transport answers challenges itself instead of through
 * QNetworkAccessManager: the manager keeps the credentials of a connection
 * and sends them with every later request on it, whatever that request's
 * own URL says. Here each request carries only its own credentials, and only
 * to the origin (scheme, host, port) of the URL they came with.
 *
 * Once a challenge of an origin has been answered, later requests of the
 * same thread with the same credentials to that origin send their
 * Authorization right away (a Digest answer reuses the server's nonce with
 * the next nonce count), which saves the round trip of a 401. Over https
 * the first request to the origin sends Basic credentials right away too.
 */
class VELMOR_AUTOTEST_EXPORT Credentials
{
public:
    /** One challenge of a WWW-Authenticate header (RFC 7235 §2.1). */
    struct Challenge {
        /** The scheme in lower case: "basic", "digest", ... */
        QByteArray scheme;
        /** The auth-params, names in lower case, quoted values unquoted. */
        QMap<QByteArray, QByteArray> parameters;
    };

    /** Splits a WWW-Authenticate value, several challenges possibly joined by commas. */
    static QList<Challenge> parseChallenges(const QByteArray &value);

    /**
     * The Digest Authorization header (RFC 7616 §3.4) answering @p challenge
     * with nonce count @p nonceCount and client nonce @p cnonce.
     */
    static QByteArray digestAuthorization(const QString &user, const QString &password, const Challenge &challenge, int nonceCount,
                                          const QByteArray &cnonce, const QByteArray &method, const QByteArray &uri);

    explicit Credentials(const QUrl &url);

    bool isEmpty() const;
    /** Whether @p url has the origin these credentials belong to (ZelIO::isSameOrigin()). */
    bool belongsTo(const QUrl &url) const;

    /**
     * The Authorization header for a request of @p method to @p url before
     * any challenge: from what an earlier answered challenge left, else
     * Basic when @p url is https or @p preemptive; empty otherwise, and
     * always for a URL of another origin.
     */
    QByteArray cachedAuthorization(const QByteArray &method, const QUrl &url, bool preemptive = false) const;

    /**
     * The Authorization header answering @p wwwAuthenticate (the value of a
     * 401's WWW-Authenticate) for @p method and @p url; Digest is preferred
     * to Basic. Empty when no challenge has a scheme and algorithm we speak.
     */
    QByteArray answer(const QByteArray &wwwAuthenticate, const QByteArray &method, const QUrl &url);

    /** Keeps the challenge answered last for later requests: the server accepted the answer. */
    void remember() const;
    /** Forgets what an earlier answered challenge left for these credentials: the server refused them. */
    void forget() const;

private:
    QUrl m_origin;
    QString m_user;
    QString m_password;
    Challenge m_answered;
};

} // namespace ZelIO

#endif
