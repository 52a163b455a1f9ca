#include "hrefresolver_p.h"

#include "davresponse_p.h"
#include "zelio.h"

namespace Velmor
{

HrefResolver::HrefResolver(const QUrl &base, const QUrl &credentials)
    : mBase(base)
    , mCredentials(credentials)
{
}

QString HrefResolver::key(const QString &href) const
{
    return DavResponse::urlFromHref(mBase, href).adjusted(QUrl::RemoveUserInfo).toDisplayString();
}

QUrl HrefResolver::url(const QString &href) const
{
    // An href may name another scheme, host or port, which never gets the
    // credentials (RFC 6454 §4).
    return ZelIO::withCredentialsOf(DavResponse::urlFromHref(mBase, href), mCredentials);
}

QUrl HrefResolver::url(const QString &href, QString *key) const
{
    const QUrl resolved = DavResponse::urlFromHref(mBase, href);
    *key = resolved.adjusted(QUrl::RemoveUserInfo).toDisplayString();
    return ZelIO::withCredentialsOf(resolved, mCredentials);
}

} // namespace Velmor
