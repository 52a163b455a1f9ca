#ifndef VELMOR_DAVITEMFETCHJOB_H
#define VELMOR_DAVITEMFETCHJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "velmor_export.h"

namespace Velmor
{
class DavItemFetchJobPrivate;

/**
 * Downloads one DAV resource with an HTTP GET.
 *
 * Only the URL of the item given to the constructor is used for the request;
 * after success item() carries the server's body, content type and ETag.
 * The job deletes itself after emitting result().
 *
 * Progress: the item's bytes (ZelJob::Bytes, which percent() follows)
 * against its Content-Length, and one item (ZelJob::Items) of one.
 */
class VELMOR_EXPORT DavItemFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job for the resource at @p item's URL; @p parent may be null. */
    explicit DavItemFetchJob(const DavItem &item, QObject *parent = nullptr);

    /** Sends the GET. */
    void start() override;

    /**
     * After success, the item with the body, content type and ETag of the
     * response (an empty ETag when the server sent none); its URL is always
     * the one the request was made for. After a failure, the item passed to
     * the constructor.
     */
    DavItem item() const;

private:
    Q_DECLARE_PRIVATE(DavItemFetchJob)
};

} // namespace Velmor

#endif
