#ifndef VELMOR_DAVSYNCTOKENFETCHJOB_H
#define VELMOR_DAVSYNCTOKENFETCHJOB_H

#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QString>

namespace Velmor
{
class DavSyncTokenFetchJobPrivate;

/**
 * Reads a collection's current DAV:sync-token (RFC 6578 §4) with a PROPFIND
 * of that property alone, Depth "0".
 *
 * Discovery (DavCollectionsFetchJob) does not ask for the token: servers
 * such as Radicale work it out over every member of the collection each
 * time it is asked for, which would make every sync pay for it. A caller
 * that reads a whole collection by other means (DavItemsQueryJob) asks for
 * the token first, once, and later gives it to DavCollectionSyncJob: what
 * changed after the token was read, during the query included, is reported
 * then. A sync-collection from an empty token gives a token too, together
 * with every member.
 *
 * A collection whose server reports no token (a 404 property block) is no
 * failure: syncToken() is empty then. Errors: RequestFailed (300) for a
 * failed request, InvalidCollectionResponse (320) for an answer with a
 * success status that is no multistatus document.
 *
 * Progress: the bytes of its answer only (ZelJob::Bytes); it counts no
 * items.
 */
class VELMOR_EXPORT DavSyncTokenFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job for the collection at @p collectionUrl; @p parent may be null. */
    explicit DavSyncTokenFetchJob(const DavUrl &collectionUrl, QObject *parent = nullptr);
    ~DavSyncTokenFetchJob() override;

    /** Sends the PROPFIND. */
    void start() override;

    /** The token the server reported, without surrounding blanks; empty before success or when it reported none. */
    QString syncToken() const;

private:
    Q_DECLARE_PRIVATE(DavSyncTokenFetchJob)
};

} // namespace Velmor

#endif
