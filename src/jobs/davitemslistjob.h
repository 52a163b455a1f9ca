#ifndef VELMOR_DAVITEMSLISTJOB_H
#define VELMOR_DAVITEMSLISTJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QStringList>
#include <QVector>

#include <memory>

namespace Velmor
{
class EtagCache;
class DavItemsListJobPrivate;

/**
 * Lists the items of one collection with their ETags and compares them with
 * the caller's ETag cache.
 *
 * One request is sent per item query of the collection's protocol (events,
 * to-dos and journals for CalDAV; one for CardDAV and GroupDAV), each with
 * Depth "1"; the job merges their answers and emits result() when the last
 * one has finished. A URL listed by several queries counts once, with the
 * content type of the answer read first.
 *
 * The listed items carry URL, ETag and the MIME type of the query that found
 * them, no data. An item's URL has the collection URL's user information only
 * when it has the collection URL's scheme, host and port
 * (ZelIO::isSameOrigin()); an item elsewhere has none. Fetch the changed ones with DavItemsFetchJob or
 * DavItemFetchJob.
 *
 * Failures: MimeTypesUnsupported (431) when no query is left to send, before
 * any request; RequestFailed (300) when a request failed, and
 * InvalidCollectionResponse (320) when a request was answered with a success
 * status but no multistatus document, after all requests have finished. The
 * item lists then hold what the other requests listed, and deletedItems() is
 * empty.
 *
 * Progress (ZelJob::Items): the items listed so far, counted as each
 * answer is read; the total is known only at the end.
 */
class VELMOR_EXPORT DavItemsListJob : public DavJobBase
{
    Q_OBJECT
public:
    /**
     * @param collectionUrl the collection to list; its protocol is given to every listed item
     * @param cache the caller's ETag cache, only read; the job keeps a reference until it is
     *        destroyed. A null pointer acts as an empty cache.
     * @param parent the job's QObject parent; may be null
     */
    DavItemsListJob(const DavUrl &collectionUrl, const std::shared_ptr<EtagCache> &cache, QObject *parent = nullptr);
    ~DavItemsListJob() override;

    /**
     * Sends only the queries whose MIME type is in @p types (exact comparison);
     * an empty list sends every query. Call before start().
     */
    void setContentMimeTypes(const QStringList &types);

    /**
     * Restricts calendar queries to a time range; the bounds go unchanged into
     * the CalDAV time-range filter (RFC 4791 §9.9, UTC date-time text such as
     * "20240101T000000Z"). An empty bound is left out. Call before start().
     */
    void setTimeRange(const QString &start, const QString &end);

    void start() override;

    /** A listed item in brief. */
    struct ListedEtag {
        /** The display-form URL (no user information): the item's key in the ETag cache and in deletedItems(). */
        QString url;
        /** DAV:getetag as sent; empty when absent. */
        QString etag;
    };

    /** Every listed item, in the order the answers were read. */
    QVector<DavItem> items() const;

    /** The number of items() (each URL counted once), without building them. */
    int itemCount() const;

    /** The listed items whose ETag the cache does not know or remembers differently, in listing order. */
    QVector<DavItem> changedItems() const;

    /**
     * changedItems() in brief, in the same order: what a caller that keeps
     * its own ETags needs, without a DavItem and a URL with credentials per item.
     */
    QVector<ListedEtag> changedEtags() const;

    /**
     * The display-form URLs that the cache remembers and no request listed,
     * sorted. Empty when the job failed: a failed request says nothing about
     * which items are gone.
     */
    QStringList deletedItems() const;

private:
    Q_DECLARE_PRIVATE(DavItemsListJob)
};

} // namespace Velmor

#endif
