#include "httpheaders_p.h"

#include "davresponse_p.h"

#include <QVector>

namespace Velmor
{
namespace HttpHeaders
{

QString lastValue(const QString &headers, const QString &name)
{
    const QString prefix = name + QLatin1Char(':');
    QString value;
    const QVector<QStringRef> lines = headers.splitRef(QLatin1Char('\n'));
    for (const QStringRef &line : lines) {
        if (!line.startsWith(prefix, Qt::CaseInsensitive)) {
            continue;
        }
        const int blank = line.indexOf(QLatin1Char(' '));
        value = blank < 0 ? QString() : line.mid(blank + 1).toString();
    }
    return value;
}

QString etag(const QString &headers)
{
    return lastValue(headers, QStringLiteral("etag"));
}

QUrl locationUrl(const QString &headers, const QUrl &requestUrl)
{
    const QString location = lastValue(headers, QStringLiteral("location"));
    if (location.isEmpty()) {
        return requestUrl;
    }
    // An absolute path replaces the request's path (scheme, authority and
    // query stay); a relative reference such as "new.ics" is resolved
    // against the request URL (RFC 7231 §7.1.2) rather than read as a host
    // name; a complete URL is taken as it is.
    return DavResponse::urlFromHref(requestUrl, location);
}

static int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http")) {
        return 80;
    }
    if (scheme == QLatin1String("https")) {
        return 443;
    }
    return -1;
}

// The port as given, or -1 for "the default port of the scheme", so that
// http://host and https://host count as the same port.
static int normalizedPort(const QUrl &url)
{
    const int port = url.port();
    return port == defaultPort(url.scheme()) ? -1 : port;
}

bool mayCarryCredentials(const QUrl &from, const QUrl &to)
{
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0 || to.host().isEmpty()) {
        return false;
    }
    if (normalizedPort(from) != normalizedPort(to)) {
        return false;
    }
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    return fromScheme == toScheme
        || (fromScheme == QLatin1String("http") && toScheme == QLatin1String("https"));
}

QUrl withCredentialsOf(const QUrl &target, const QUrl &source)
{
    QUrl url = target;
    url.setUserInfo(mayCarryCredentials(source, target) ? source.userInfo(QUrl::FullyEncoded) : QString(),
                    QUrl::TolerantMode);
    return url;
}

QUrl itemLocation(const QString &headers, const QUrl &requestUrl, const QUrl &itemUrl)
{
    return withCredentialsOf(locationUrl(headers, requestUrl), itemUrl);
}

} // namespace HttpHeaders
} // namespace Velmor
