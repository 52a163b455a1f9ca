#ifndef VELMOR_DAVCOLLECTIONSYNCJOB_H
#define VELMOR_DAVCOLLECTIONSYNCJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QStringList>
#include <QVector>

namespace Velmor
{
class DavCollectionSyncJobPrivate;

/**
 * Fetches what changed in one collection since a sync token, with the
 * sync-collection REPORT (RFC 6578 §3.2, level 1, Depth "0"): the members
 * added or changed since then, with their ETags (and their data when asked
 * for), the members removed since then, and the token that stands for the
 * state read. An empty token asks for every member: the first sync.
 * DavCollection::supportsSyncCollection() tells whether discovery found the
 * report offered.
 *
 * A server may answer with part of the changes only (a response with 507
 * and DAV:number-of-matches-within-limits, RFC 6578 §3.6); the job then asks
 * again from the token of that answer, until an answer is complete.
 *
 * The answers are read as they arrive: each changed item is announced by
 * itemChanged() and each removed member by itemRemoved(), as soon as they
 * have been read. The removed URLs are kept; the changed items only when
 * setKeepItems() asked for them. A member named in several answers of one
 * job is announced each time, the last announcement counting.
 *
 * Failures: SyncCollectionUnsupported (360) for GroupDAV, before any
 * request; SyncTokenInvalid (362) when the server refused the token (403 or
 * 409 with DAV:valid-sync-token): sync again with an empty token;
 * SyncCollectionRefused (361) when the server answered 400, 403, 405, 415 or
 * 501 otherwise (it does not offer the report on the collection);
 * SyncCollectionIncomplete (363) when a truncated answer brought no new
 * token; RequestFailed (300) for any other failed request;
 * InvalidCollectionResponse (320) when an answer with a success status was
 * no complete multistatus document. syncToken() is only valid after
 * success.
 *
 * Progress (ZelJob::Items): the members reported so far, changed or
 * removed, over all answers; the total is known only at the end.
 */
class VELMOR_EXPORT DavCollectionSyncJob : public DavJobBase
{
    Q_OBJECT
public:
    /**
     * @param collectionUrl the collection; its protocol is given to every item
     * @param syncToken the token of the last sync (DAV:sync-token), or empty for the first one
     * @param parent the job's QObject parent; may be null
     */
    DavCollectionSyncJob(const DavUrl &collectionUrl, const QString &syncToken, QObject *parent = nullptr);
    ~DavCollectionSyncJob() override;

    /**
     * With true, each changed item is asked for with its data (calendar-data,
     * address-data). False by default. Call before start(). A server may
     * still leave the data out: such an item comes without data.
     */
    void setFetchData(bool fetchData);

    /** With true, the job also keeps every changed item for changedItems(). False by default. Call before start(). */
    void setKeepItems(bool keep);

    void start() override;

    /** The token that stands for the state read: the one to give the next sync. Empty before success. */
    QString syncToken() const;

    /** The changed items in the order read; empty unless setKeepItems(true) was called. */
    QVector<DavItem> changedItems() const;

    /** How many changed items were announced by itemChanged(). */
    int changedCount() const;

    /** The display-form URLs (no user information) of the removed members, in the order read. */
    QStringList removedUrls() const;

Q_SIGNALS:
    /** A member added or changed since the token: URL, ETag and, when asked for, data. */
    void itemChanged(const Velmor::DavItem &item);
    /** A member removed since the token, by its display-form URL (no user information). */
    void itemRemoved(const QString &url);

private:
    Q_DECLARE_PRIVATE(DavCollectionSyncJob)
};

} // namespace Velmor

#endif
