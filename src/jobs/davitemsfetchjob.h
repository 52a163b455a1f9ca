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
 * Failures: MultigetUnsupported (301) for GroupDAV, before any request;
 * RequestFailed (300) when the request failed; InvalidCollectionResponse
 * (320), with no items, when the answer had a success status but was no
 * multistatus document.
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

private:
    Q_DECLARE_PRIVATE(DavItemsFetchJob)
};

} // namespace Velmor

#endif
