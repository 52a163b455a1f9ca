#ifndef VELMOR_DAVITEMCREATEJOB_H
#define VELMOR_DAVITEMCREATEJOB_H

#include "davitem.h"
#include "davjobbase.h"
#include "velmor_export.h"

#include <QUrl>

namespace Velmor
{
class DavItemCreateJobPrivate;

/**
 * Stores a new resource on the server with an HTTP PUT that never
 * overwrites an existing one ("If-None-Match: *").
 *
 * The job follows up to five redirections itself, learns the URL under
 * which the server keeps the item and fetches it once more for its ETag.
 * A 412 answer (something exists at the URL already) makes hasConflict()
 * true. After success latestResponseCode() is the status of the last PUT:
 * 201 for a new resource; 200 or 204 say that the server replaced one that
 * was there (RFC 9110 §9.3.4), ignoring "If-None-Match: *". With
 * setOtherOriginsAllowed(false), a redirection to another origin fails the
 * job (ItemCreateFailed, ZelIO::ErrorOtherOriginRefused) without the body
 * going there, and a Location at another origin is not read back: the item
 * takes that URL and keeps the ETag it had. The job deletes itself after
 * emitting result().
 */
class VELMOR_EXPORT DavItemCreateJob : public DavJobBase
{
    Q_OBJECT
public:
    /**
     * The job for @p item: its URL is where the resource is created, its
     * content type and data are what is sent. @p parent may be null.
     */
    explicit DavItemCreateJob(const DavItem &item, QObject *parent = nullptr);

    /** Sends the PUT. */
    void start() override;

    /** The item; after success with its final URL and the ETag the server assigned. */
    DavItem item() const;

    /** The URL of item(). */
    QUrl itemUrl() const;

private:
    Q_DECLARE_PRIVATE(DavItemCreateJob)
};

} // namespace Velmor

#endif
