#include "httpheaders_p.h"

#include "davresponse_p.h"
#include "zelio.h"

namespace Velmor
{
namespace HttpHeaders
{

QString lastValue(const QString &headers, const QString &name)
{
    const QString prefix = name + QLatin1Char(':');
    QString value;
    const auto lines = QStringView(headers).split(QLatin1Char('\n'));
    for (const QStringView line : lines) {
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

QUrl itemLocation(const QString &headers, const QUrl &requestUrl, const QUrl &itemUrl)
{
    return ZelIO::withCredentialsOf(locationUrl(headers, requestUrl), itemUrl);
}

} // namespace HttpHeaders
} // namespace Velmor
