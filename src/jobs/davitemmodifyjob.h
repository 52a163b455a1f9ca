#ifndef VELMOR_DAVITEMMODIFYJOB_H
#define VELMOR_DAVITEMMODIFYJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "velmor_export.h"

#include <QUrl>

namespace Velmor
{
class DavItemModifyJobPrivate;

/**
 * Replaces a resource on the server with an HTTP PUT conditional on the
 * item's ETag ("If-Match").
 *
 * On success the job learns the item's URL and fetches it once more for the
 * new ETag. When the server refuses because the resource changed (412,
 * hasConflict()), the job fetches the server's version: freshItem(). After
 * success latestResponseCode() is the status of the PUT (200, 204, or 201
 * where the server made the resource anew). With
 * setOtherOriginsAllowed(false), a redirection to another origin fails the
 * job (ItemModifyFailed, ZelIO::ErrorOtherOriginRefused), and a Location at
 * another origin is not read back: the item takes that URL without an ETag.
 * The job deletes itself after emitting result().
 */
class VELMOR_EXPORT DavItemModifyJob : public DavJobBase
{
    Q_OBJECT
public:
    /**
     * The job for @p item: its URL names the resource, its content type and
     * data are sent, its ETag is the precondition. @p parent may be null.
     */
    explicit DavItemModifyJob(const DavItem &item, QObject *parent = nullptr);

    /** Sends the PUT. */
    void start() override;

    /**
     * The item; after success with its URL and new ETag (an empty ETag when
     * the refresh fetch failed).
     */
    DavItem item() const;

    /** The URL of item(). */
    QUrl itemUrl() const;

    /** The server's version fetched after a conflict; a default item when there was none or its fetch failed. */
    DavItem freshItem() const;

    /** The latest response code of the fetch after a conflict; 0 when none ran. */
    int freshResponseCode() const;

private:
    Q_DECLARE_PRIVATE(DavItemModifyJob)
};

} // namespace Velmor

#endif
