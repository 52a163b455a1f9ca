#include "hrefresolver_p.h"

#include "davresponse_p.h"
#include "zelio.h"

namespace Velmor
{

namespace
{
/** Whether @p href replaces only the path of the base (DavResponse::urlFromHref()). */
bool isPath(const QString &href)
{
    for (const QChar c : href) {
        if (!c.isSpace()) {
            return c == QLatin1Char('/');
        }
    }
    return false;
}
} // namespace

HrefResolver::HrefResolver(const QUrl &base, const QUrl &credentials)
    : mBase(base)
    , mPlainBase(base.adjusted(QUrl::RemoveUserInfo))
    , mCredentialedBase(ZelIO::withCredentialsOf(mPlainBase, credentials))
    , mCredentials(credentials)
{
}

QUrl HrefResolver::plainUrl(const QString &href) const
{
    if (isPath(href)) {
        return DavResponse::urlFromHref(mPlainBase, href);
    }
    // A complete URL in an href may carry user information of its own.
    return DavResponse::urlFromHref(mBase, href).adjusted(QUrl::RemoveUserInfo);
}

QString HrefResolver::key(const QString &href) const
{
    return plainUrl(href).toDisplayString();
}

QUrl HrefResolver::url(const QString &href) const
{
    // The credentials are decoded and checked against the base's origin
    // once per answer for the hrefs that are paths, as nearly all are. An
    // href may name another scheme, host or port, which never gets the
    // credentials (RFC 6454 §4).
    if (isPath(href)) {
        return DavResponse::urlFromHref(mCredentialedBase, href);
    }
    return ZelIO::withCredentialsOf(DavResponse::urlFromHref(mBase, href), mCredentials);
}

QUrl HrefResolver::url(const QString &href, QString *key) const
{
    *key = this->key(href);
    return url(href);
}

} // namespace Velmor
