// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_HREFRESOLVER_P_H
#define VELMOR_HREFRESOLVER_P_H

#include "velmor_export.h"

#include <QString>
#include <QUrl>

namespace Velmor
{

/**
 * The item URLs and keys that the hrefs of one multistatus answer name,
 * seen from the URL the answer came from (DavResponse::urlFromHref()), with
 * the credentials that may go along (ZelIO::withCredentialsOf()).
 */
class VELMOR_AUTOTEST_EXPORT HrefResolver
{
public:
    /**
     * Resolves against @p base. The URLs given out that have the origin of
     * @p credentials (ZelIO::isSameOrigin()) carry its user name and
     * password; all others carry no user information. Never the user
     * information of @p base or of an href.
     */
    explicit HrefResolver(const QUrl &base, const QUrl &credentials = QUrl());

    /**
     * The display form (QUrl::toDisplayString()) of the URL @p href names,
     * without user information: the item's key. Blanks around @p href are
     * ignored.
     */
    QString key(const QString &href) const;

    /**
     * The URL @p href names: DavResponse::urlFromHref(), with the user
     * information of this resolver's credentials when it has their origin.
     */
    QUrl url(const QString &href) const;

    /** url() and key() at once. */
    QUrl url(const QString &href, QString *key) const;

private:
    /** The URL @p href names, with no user information. */
    QUrl plainUrl(const QString &href) const;

    QUrl mBase;
    /** The base without user information. */
    QUrl mPlainBase;
    /**
     * The base with the credentials' user information when it has their
     * origin, without any otherwise: an href that is a path keeps the
     * base's origin, and takes its user information from here.
     */
    QUrl mCredentialedBase;
    /** The URL the credentials came with: only its origin gets them. */
    QUrl mCredentials;
};

} // namespace Velmor

#endif
