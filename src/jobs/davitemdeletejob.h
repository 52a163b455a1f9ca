#ifndef VELMOR_DAVITEMDELETEJOB_H
#define VELMOR_DAVITEMDELETEJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "velmor_export.h"

namespace Velmor
{
class DavItemDeleteJobPrivate;

/**
 * Removes a resource from the server with an HTTP DELETE conditional on the
 * item's ETag ("If-Match").
 *
 * A resource that is gone already (404, 410) counts as deleted. When the
 * server refuses because the resource changed (412, hasConflict()), the job
 * fetches the server's version: freshItem(). A 412 whose fetch finds the
 * resource gone (404, 410 in freshResponseCode()) counts as deleted too.
 * After success latestResponseCode() is the DELETE's status (200, 204), or
 * 404 or 410 for a resource that was gone already. The job deletes itself
 * after emitting result().
 */
class VELMOR_EXPORT DavItemDeleteJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job for @p item: its URL names the resource, its ETag is the precondition. @p parent may be null. */
    explicit DavItemDeleteJob(const DavItem &item, QObject *parent = nullptr);

    /** Sends the DELETE. */
    void start() override;

    /** The server's version fetched after a conflict; a default item when there was none or its fetch failed. */
    DavItem freshItem() const;

    /** The latest response code of the fetch after a conflict; -1 when none ran. */
    int freshResponseCode() const;

private:
    Q_DECLARE_PRIVATE(DavItemDeleteJob)
};

} // namespace Velmor

#endif
