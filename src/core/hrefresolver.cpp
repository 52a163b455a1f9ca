#include "hrefresolver_p.h"

#include "davresponse_p.h"
#include "plainurl_p.h"
#include "zelio.h"

#include <algorithm>

namespace Velmor
{

HrefResolver::HrefResolver(const QUrl &base, const QUrl &credentials)
    : mBase(base)
    , mItemBase(ZelIO::withCredentialsOf(base, credentials))
    , mCredentials(credentials)
    , mUserName(credentials.userName(QUrl::FullyDecoded))
    , mPassword(credentials.password(QUrl::FullyDecoded))
{
    // An href beginning with "/" keeps the scheme, host, port, query and
    // fragment of the base, so whether its key can be written from the
    // texts is the base's matter, once per answer.
    const QString scheme = base.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || base.hasQuery() || base.hasFragment()) {
        return;
    }
    const QString host = base.host();
    if (!PlainUrl::isPlainHost(host, 0, host.size())) {
        return;
    }
    mPrefix.reserve(scheme.size() + 3 + host.size() + 6);
    mPrefix.append(scheme).append(QLatin1String("://")).append(host);
    // The display form keeps any port given, the default one and 0 included.
    const int port = base.port();
    if (port >= 0) {
        mPrefix.append(QLatin1Char(':')).append(QString::number(port));
    }
}

QString HrefResolver::plainKey(const QString &href) const
{
    if (mPrefix.isNull() || !PlainUrl::isPlainPath(href)) {
        return QString();
    }
    // One allocation, two copies.
    QString key(mPrefix.size() + href.size(), Qt::Uninitialized);
    QChar *out = key.data();
    std::copy(mPrefix.constBegin(), mPrefix.constEnd(), out);
    std::copy(href.constBegin(), href.constEnd(), out + mPrefix.size());
    return key;
}

QString HrefResolver::keyOf(const QString &text) const
{
    const QString plain = plainKey(text);
    return plain.isNull() ? withoutUserInfo(text).toDisplayString() : plain;
}

QString HrefResolver::key(const QString &href) const
{
    return keyOf(href.trimmed());
}

QUrl HrefResolver::url(const QString &href) const
{
    return urlOf(href.trimmed());
}

QUrl HrefResolver::url(const QString &href, QString *key) const
{
    const QString text = href.trimmed();
    *key = keyOf(text);
    return urlOf(text);
}

QUrl HrefResolver::urlOf(const QString &text) const
{
    // An href beginning with "/" keeps the origin of the base, whose user
    // information was settled once: the path is set on a copy of it.
    if (text.startsWith(QLatin1Char('/'))) {
        QUrl url = mItemBase;
        url.setPath(text, QUrl::TolerantMode);
        return url;
    }
    // Any other href may name another scheme, host or port, which never
    // gets the credentials (RFC 6454 §4).
    QUrl url = DavResponse::urlFromHref(mBase, text);
    if (!ZelIO::isSameOrigin(url, mCredentials)) {
        url.setUserInfo(QString());
        return url;
    }
    return DavResponse::withUserInfo(std::move(url), mUserName, mPassword);
}

QUrl HrefResolver::withoutUserInfo(const QString &text) const
{
    QUrl url = DavResponse::urlFromHref(mBase, text);
    url.setUserInfo(QString());
    return url;
}

} // namespace Velmor
