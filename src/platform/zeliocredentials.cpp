#include "zeliocredentials_p.h"

#include "zelio.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>
#include <QThreadStorage>

#include <algorithm>

namespace ZelIO
{

namespace
{

/** A challenge answered at an origin, and the credentials that answered it. */
struct AnsweredChallenge {
    QString user;
    QString password;
    Credentials::Challenge challenge;
    /** The last Digest nonce count sent (RFC 7616 §3.4: "nc"). */
    int nonceCount = 0;
};

/** Per thread, like the network manager: the jobs of a thread share it. */
QHash<QString, AnsweredChallenge> &answeredChallenges()
{
    static QThreadStorage<QHash<QString, AnsweredChallenge>> storage;
    return storage.localData();
}

QString originKey(const QUrl &url, const QString &user)
{
    return url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':')
        + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)) + QLatin1Char('\n') + user;
}

/** The request-target of @p url as it goes on the request line (RFC 7230 §5.3.1). */
QByteArray requestTarget(const QUrl &url)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) {
        target.prepend('/');
    }
    return target;
}

QByteArray quoted(const QByteArray &value)
{
    QByteArray out = value;
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

/** Whether we can answer a Digest challenge: MD5 or SHA-256, plain or -sess, qop "auth" or none. */
bool isSupportedDigest(const Credentials::Challenge &challenge)
{
    const QByteArray algorithm = challenge.parameters.value("algorithm", "MD5").toLower();
    if (algorithm != "md5" && algorithm != "md5-sess" && algorithm != "sha-256" && algorithm != "sha-256-sess") {
        return false;
    }
    if (!challenge.parameters.contains("qop")) {
        return true; // RFC 2069 compatibility
    }
    const auto qops = challenge.parameters.value("qop").split(',');
    return std::any_of(qops.cbegin(), qops.cend(), [](const QByteArray &qop) {
        return qop.trimmed().toLower() == "auth";
    });
}

QByteArray basicAuthorization(const QString &user, const QString &password)
{
    // RFC 7617 §2.1: UTF-8 is what servers that say anything ask for.
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

QByteArray authorizationFor(const AnsweredChallenge &answered, const QByteArray &method, const QUrl &url)
{
    if (answered.challenge.scheme == "basic") {
        return basicAuthorization(answered.user, answered.password);
    }
    const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return Credentials::digestAuthorization(answered.user, answered.password, answered.challenge, answered.nonceCount, cnonce, method,
                                            requestTarget(url));
}

} // namespace

QList<Credentials::Challenge> Credentials::parseChallenges(const QByteArray &value)
{
    // challenge = auth-scheme [ 1*SP ( token68 / #auth-param ) ], and a
    // header may list several, all separated by commas (RFC 7235 §4.1).
    QList<Challenge> challenges;
    const int n = value.size();
    int i = 0;
    while (i < n) {
        while (i < n && (isSpace(value.at(i)) || value.at(i) == ',')) {
            ++i;
        }
        const int tokenStart = i;
        while (i < n && !isSpace(value.at(i)) && value.at(i) != ',' && value.at(i) != '=') {
            ++i;
        }
        const QByteArray token = value.mid(tokenStart, i - tokenStart);
        if (token.isEmpty()) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && isSpace(value.at(j))) {
            ++j;
        }
        const bool isParameter = j < n && value.at(j) == '=' && !(j + 1 < n && value.at(j + 1) == '=');
        if (!isParameter) {
            if (j < n && value.at(j) == '=') {
                // A token68 ending in "=" padding: its scheme's business, not ours.
                while (j < n && value.at(j) == '=') {
                    ++j;
                }
                i = j;
                continue;
            }
            challenges.append(Challenge{token.toLower(), {}});
            continue;
        }
        i = j + 1;
        while (i < n && isSpace(value.at(i))) {
            ++i;
        }
        QByteArray parameterValue;
        if (i < n && value.at(i) == '"') {
            ++i;
            while (i < n && value.at(i) != '"') {
                if (value.at(i) == '\\' && i + 1 < n) {
                    ++i;
                }
                parameterValue += value.at(i++);
            }
            ++i; // the closing quote
        } else {
            const int valueStart = i;
            while (i < n && value.at(i) != ',' && !isSpace(value.at(i))) {
                ++i;
            }
            parameterValue = value.mid(valueStart, i - valueStart);
        }
        if (!challenges.isEmpty()) {
            challenges.last().parameters.insert(token.toLower(), parameterValue);
        }
    }
    return challenges;
}

QByteArray Credentials::digestAuthorization(const QString &user, const QString &password, const Challenge &challenge, int nonceCount,
                                            const QByteArray &cnonce, const QByteArray &method, const QByteArray &uri)
{
    // RFC 7616 §3.4.1.
    const QByteArray algorithmText = challenge.parameters.value("algorithm", "MD5");
    const QByteArray algorithm = algorithmText.toLower();
    const auto hashMethod = algorithm.startsWith("sha-256") ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    const auto hash = [hashMethod](const QByteArray &data) {
        return QCryptographicHash::hash(data, hashMethod).toHex();
    };
    const QByteArray realm = challenge.parameters.value("realm");
    const QByteArray nonce = challenge.parameters.value("nonce");
    const QByteArray nc = QByteArray::number(nonceCount, 16).rightJustified(8, '0');

    QByteArray ha1 = hash(user.toUtf8() + ':' + realm + ':' + password.toUtf8());
    if (algorithm.endsWith("-sess")) {
        ha1 = hash(ha1 + ':' + nonce + ':' + cnonce);
    }
    const QByteArray ha2 = hash(method + ':' + uri);
    const bool withQop = challenge.parameters.contains("qop");
    const QByteArray response = withQop ? hash(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2) : hash(ha1 + ':' + nonce + ':' + ha2);

    QByteArray header = "Digest username=" + quoted(user.toUtf8()) + ", realm=" + quoted(realm) + ", nonce=" + quoted(nonce)
        + ", uri=" + quoted(uri) + ", algorithm=" + algorithmText + ", response=" + quoted(response);
    if (challenge.parameters.contains("opaque")) {
        header += ", opaque=" + quoted(challenge.parameters.value("opaque"));
    }
    if (withQop) {
        header += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    }
    return header;
}

Credentials::Credentials(const QUrl &url)
    : m_origin(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment))
    , m_user(url.userName(QUrl::FullyDecoded))
    , m_password(url.password(QUrl::FullyDecoded))
{
}

bool Credentials::isEmpty() const
{
    return m_user.isEmpty() && m_password.isEmpty();
}

bool Credentials::belongsTo(const QUrl &url) const
{
    return isSameOrigin(url, m_origin);
}

QByteArray Credentials::cachedAuthorization(const QByteArray &method, const QUrl &url, bool preemptive) const
{
    if (isEmpty() || !belongsTo(url)) {
        return QByteArray();
    }
    auto &cache = answeredChallenges();
    const auto it = cache.find(originKey(m_origin, m_user));
    if (it == cache.end() || it->password != m_password) {
        // Over TLS the password is no less protected in the first request
        // than in the answer to a challenge, so Basic goes out right away
        // (RFC 7617 §2), as common HTTP clients send it: no 401 and no
        // second copy of a body per request. Over plain http the server has
        // to ask first; a server that wants another scheme says so in its
        // 401, which is answered as ever. A caller that knows the server
        // answers without asking (and says less then) sends them anyway.
        return url.scheme() == QLatin1String("https") || preemptive ? basicAuthorization(m_user, m_password) : QByteArray();
    }
    ++it->nonceCount;
    return authorizationFor(*it, method, url);
}

QByteArray Credentials::answer(const QByteArray &wwwAuthenticate, const QByteArray &method, const QUrl &url)
{
    if (isEmpty() || !belongsTo(url)) {
        return QByteArray();
    }
    const QList<Challenge> challenges = parseChallenges(wwwAuthenticate);
    const Challenge *chosen = nullptr;
    for (const Challenge &challenge : challenges) {
        if (challenge.scheme == "digest" && isSupportedDigest(challenge)) {
            chosen = &challenge;
            break;
        }
        if (challenge.scheme == "basic" && !chosen) {
            chosen = &challenge;
        }
    }
    if (!chosen) {
        return QByteArray();
    }
    m_answered = *chosen;
    return authorizationFor(AnsweredChallenge{m_user, m_password, m_answered, 1}, method, url);
}

void Credentials::remember() const
{
    if (!m_answered.scheme.isEmpty()) {
        answeredChallenges().insert(originKey(m_origin, m_user), AnsweredChallenge{m_user, m_password, m_answered, 1});
    }
}

void Credentials::forget() const
{
    auto &cache = answeredChallenges();
    const auto it = cache.find(originKey(m_origin, m_user));
    if (it != cache.end() && it->password == m_password) {
        cache.erase(it);
    }
}

} // namespace ZelIO
