// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMSLISTJOB_P_H
#define VELMOR_DAVITEMSLISTJOB_P_H

#include "davitemslistjob.h"

#include "davjobbase_p.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

class ZelJob;

namespace Velmor
{

/**
 * One member resource as a listing answer names it. Its URL is made only
 * when a caller asks for items: HrefResolver(base).url(href), or with the
 * collection's user information where the URL has the collection's origin.
 */
struct ListedResource {
    /** The display form of the URL: the key of the ETag cache. */
    QString key;
    /** The DAV:href text, without the blanks around it. */
    QString href;
    /** The URL the answer came from, which the href is resolved against. */
    QUrl base;
    /** DAV:getetag as sent; empty when absent. */
    QString etag;
};

/**
 * Reads a PROPFIND or calendar-query answer (a multistatus document) sent for
 * @p requestUrl: one entry per DAV:response with a successful property block
 * that is not a collection, in document order, duplicates included. A body
 * that is no multistatus document lists nothing and sets @p isMultistatus
 * (when given) to false.
 */
VELMOR_AUTOTEST_EXPORT QVector<ListedResource> parseItemsListResponse(const QByteArray &body, const QUrl &requestUrl,
                                                                      bool *isMultistatus = nullptr);

/**
 * The URLs of @p cached (sorted, as an EtagCache map is) that are not in
 * @p seen, in the order of @p cached.
 */
VELMOR_AUTOTEST_EXPORT QStringList unseenUrls(const QMap<QString, QString> &cached, const QSet<QString> &seen);

class DavItemsListJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(ZelJob *job);

    DavUrl mUrl;
    std::shared_ptr<EtagCache> mEtagCache;
    QStringList mMimeTypes;
    QString mRangeStart;
    QString mRangeEnd;
    /** What the answers listed, each URL once (the first listing wins), in reading order. */
    QVector<ListedResource> mListed;
    /** The content type of each of mListed: the MIME type of the query that found it. */
    QVector<QString> mListedTypes;
    /** Positions in mListed of the items the cache does not know or remembers differently. */
    QVector<int> mChanged;
    QSet<QString> mSeenUrls;
    QStringList mDeletedItems;
    /** items() and changedItems(), built on first use. */
    mutable QVector<DavItem> mItems;
    mutable QVector<DavItem> mChangedItems;
    mutable bool mItemsBuilt = false;

    void buildItems() const;
    int mRunningJobs = 0;

    Q_DECLARE_PUBLIC(DavItemsListJob)
};

} // namespace Velmor

#endif
