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
 * seen from the URL the answer came from (DavResponse::urlFromHref()).
 *
 * What depends only on that URL is worked out once, when the resolver is
 * made: nearly every href of a listing or multiget is a plain absolute path
 * below a plain http or https URL, and then a key costs a look at the path
 * and one string, and a URL one path set on a copy of the base.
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
    /** key() of the trimmed @p href. */
    QString keyOf(const QString &href) const;
    /** key() of the trimmed @p href when it can be put together from the texts; a null string otherwise. */
    QString plainKey(const QString &href) const;
    /** url() of the trimmed @p href. */
    QUrl urlOf(const QString &href) const;
    /** The URL the trimmed @p href names, without any user information: what its key is the display form of. */
    QUrl withoutUserInfo(const QString &href) const;

    QUrl mBase;
    /**
     * mBase with this resolver's user information when it has the origin of
     * the credentials, without any otherwise: the URL of an href beginning
     * with "/" but for its path.
     */
    QUrl mItemBase;
    /** The URL the credentials came with: only its origin gets them. */
    QUrl mCredentials;
    QString mUserName;
    QString mPassword;
    /**
     * "scheme://host[:port]" as the display form writes it, when mBase is an
     * http or https URL with a plain host (PlainUrl::isPlainHost()) and
     * without query and fragment; null otherwise.
     */
    QString mPrefix;
};

} // namespace Velmor

#endif
