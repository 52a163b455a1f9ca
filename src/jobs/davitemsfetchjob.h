#ifndef VELMOR_DAVITEMSFETCHJOB_H
#define VELMOR_DAVITEMSFETCHJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QStringList>
#include <QVector>

namespace Velmor
{
class DavItemsFetchJobPrivate;

/**
 * Fetches many items of one collection with a single multiget REPORT
 * (CalDAV calendar-multiget, RFC 4791 §7.9; CardDAV addressbook-multiget,
 * RFC 6352 §8.7), sent to the collection with Depth "0".
 *
 * The fetched items carry URL (with the collection URL's protocol, and its
 * user information only when the item has the collection URL's scheme, host
 * and port: ZelIO::isSameOrigin()), ETag and data, and no content type. Items the server does
 * not return, or returns without a successful status or without data, are
 * simply absent.
 *
 * A server may refuse to answer for that many items at once: a multiget
 * answered with 413 (Content Too Large, RFC 9110 §15.5.14), 507
 * (Insufficient Storage, RFC 4918 §11.5) or another 5xx status (but 501,
 * 505 and 511, and a 503 with Retry-After, which asks to wait rather than to
 * ask for less), or one that timed out (ZelIO::ErrorTimeout,
 * ZelIO::ErrorDeadlineExceeded) or whose answer was too large
 * (ZelIO::ErrorResponseTooLarge), is split in two halves, sent one after
 * the other, the first half first; a half that fails so is split again, up
 * to maxSplitDepth() times, and a later part at least as large as one
 * refused is split before it is sent. The items of all parts make up one
 * result, as if one request had answered them all in the order of the URLs.
 * workingBatchSize() tells how many URLs a request may carry on that server.
 *
 * Failures: MultigetUnsupported (301) for GroupDAV, before any request;
 * RequestFailed (300) when a request failed and was not split (a single
 * URL, the depth reached, or another failure); InvalidCollectionResponse
 * (320) when an answer had a success status but was no multistatus
 * document. items() then holds what the parts sent before had brought.
 *
 * Progress (ZelJob::Items): the hrefs answered of the hrefs asked for, the
 * total known from start(); an href the answer leaves out keeps the job
 * short of its total, and its percent() below 100.
 */
class VELMOR_EXPORT DavItemsFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    /**
     * @param collectionUrl the collection that holds the items; the request goes to it
     * @param urls the URLs of the items to fetch, passed to the multiget body as they are
     * @param parent the job's QObject parent; may be null
     */
    DavItemsFetchJob(const DavUrl &collectionUrl, const QStringList &urls, QObject *parent = nullptr);
    ~DavItemsFetchJob() override;

    void start() override;

    /** The fetched items, sorted by display-form URL. */
    QVector<DavItem> items() const;

    /**
     * The item fetched under the display-form URL @p url (no user
     * information), or an empty item when there is none.
     */
    DavItem item(const QString &url) const;

    /**
     * How many times in a row a request is split in two at most before its
     * failure is the job's (see the class comment); 0 splits nothing.
     * Default 4: a request is cut into 16 parts at the finest. Set before
     * start().
     */
    void setMaxSplitDepth(int depth);
    /** See setMaxSplitDepth(). */
    int maxSplitDepth() const;

    /**
     * 0 when no request was split; after a split, the size of the larger
     * half of the smallest request that the server refused. A caller with
     * more items to fetch from the same server asks for at most this many
     * at once.
     */
    int workingBatchSize() const;

private:
    Q_DECLARE_PRIVATE(DavItemsFetchJob)
};

} // namespace Velmor

#endif
