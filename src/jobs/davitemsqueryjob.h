#ifndef VELMOR_DAVITEMSQUERYJOB_H
#define VELMOR_DAVITEMSQUERYJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QStringList>
#include <QVector>

namespace Velmor
{
class DavItemsQueryJobPrivate;

/**
 * Fetches the items of one collection with their ETags and data in one
 * answer: a CalDAV calendar-query (RFC 4791 §7.8) or a CardDAV
 * addressbook-query (RFC 6352 §8.6) asking for DAV:getetag and the data,
 * sent to the collection with Depth "1".
 *
 * A CalDAV collection is asked with one query over all of VCALENDAR; with
 * content MIME types or a time range, or when that query finds nothing at
 * all (SOGo answers it so), one query per kept item query of the listing
 * (events, to-dos, journals), one after another.
 *
 * The answer is read as it arrives: each item is announced by
 * itemReceived() as soon as it has been read, and the job keeps none of
 * them unless setKeepItems() asked it to, so a caller that writes each item
 * away holds one at a time whatever the size of the collection. Items carry
 * URL (with the collection URL's user information and protocol), ETag and
 * data, and no content type; responses without a successful status or
 * without data are left out.
 *
 * Failures: ItemsQueryUnsupported (432) for GroupDAV and
 * MimeTypesUnsupported (431) when the MIME types leave no query, before any
 * request; ItemsQueryRefused (433) when the server answered 400, 403, 405,
 * 415, 422 or 501 (it does not do this query: list and multiget instead);
 * ItemsQueryTruncated (434) when the answer said it holds only part of the
 * items (a response with status 507); RequestFailed (300) for any other
 * failed request; InvalidCollectionResponse (320) when an answer with a
 * success status was no complete multistatus document. The items announced
 * before a failure stay announced.
 *
 * Progress (ZelJob::Items): the items announced so far, one by one; the
 * total is known only at the end.
 */
class VELMOR_EXPORT DavItemsQueryJob : public DavJobBase
{
    Q_OBJECT
public:
    /**
     * @param collectionUrl the collection to query; its protocol is given to every item
     * @param parent the job's QObject parent; may be null
     */
    explicit DavItemsQueryJob(const DavUrl &collectionUrl, QObject *parent = nullptr);
    ~DavItemsQueryJob() override;

    /**
     * Queries only items of the listing queries whose MIME type is in
     * @p types (exact comparison, as DavItemsListJob::setContentMimeTypes());
     * an empty list queries every item. Call before start().
     */
    void setContentMimeTypes(const QStringList &types);

    /**
     * Restricts calendar queries to a time range (RFC 4791 §9.9, UTC
     * date-time text such as "20240101T000000Z"); an empty bound is left
     * out. Call before start().
     */
    void setTimeRange(const QString &start, const QString &end);

    /** With true, the job also keeps every item for items(). False by default. Call before start(). */
    void setKeepItems(bool keep);

    void start() override;

    /** The items read, in the order read; empty unless setKeepItems(true) was called. */
    QVector<DavItem> items() const;

    /** How many items were announced by itemReceived(). */
    int itemCount() const;

Q_SIGNALS:
    /** One item of the answer, as soon as it has been read. */
    void itemReceived(const Velmor::DavItem &item);

private:
    Q_DECLARE_PRIVATE(DavItemsQueryJob)
};

} // namespace Velmor

#endif
