#ifndef VELMOR_DAVJOBBASE_H
#define VELMOR_DAVJOBBASE_H

#include "error.h"
#include "velmor_export.h"
#include "zeljob.h"

#include <memory>

namespace Velmor
{
class DavJobBasePrivate;

/**
 * Base of the library's jobs: what a job learned about the failure of its
 * last request, and its classification.
 *
 * Read these after result() was emitted.
 *
 * Progress: a library job counts the bytes of all the answers its requests
 * and sub-jobs received (ZelJob::Bytes) and, in ZelJob::Items, what each job
 * documents; percent() follows Items unless a job says otherwise. Jobs
 * that only change something (create, modify, delete) count bytes only.
 */
class VELMOR_EXPORT DavJobBase : public ZelJob
{
    Q_OBJECT
public:
    /** A job without failure; derived jobs pass their private part to the protected constructor instead. */
    explicit DavJobBase(QObject *parent = nullptr);
    /** Deletes the private part. */
    ~DavJobBase() override;

    /**
     * The HTTP status recorded from the job's last request; 0 when none was
     * recorded. Jobs record it on failure; the item create, modify and
     * delete jobs also on success (the status of their PUT or DELETE).
     */
    int latestResponseCode() const;

    /**
     * Whether the operation may succeed when retried later: a failure without
     * any HTTP answer, or an answer of 401, 402, 407, 408, 423, 429, 501, 502,
     * 503, 504, 507 or 511.
     */
    bool canRetryLater() const;

    /** Whether the failure was a precondition conflict (412). */
    bool hasConflict() const;

    /** The failure as an Error value. */
    Error davError() const;

    /**
     * Whether the job may send requests to another origin than its own
     * URL's (its scheme, host and port: ZelIO::isSameOrigin()); true by
     * default. An answer may name URLs elsewhere: hrefs of principals, home
     * sets, collections and principal collections, a Location, a
     * redirection. With @p allowed false, none of them is requested when it
     * is at another origin, neither with credentials nor without: the
     * request ends unsent with ZelIO::ErrorOtherOriginRefused, and the job
     * fails as on any transport failure, unless its description says what
     * else it does (skips the URL, tries the rest). URLs it hands back
     * still name such places (without user information). Call it before
     * start(); the job's own sub-jobs follow the same setting.
     */
    void setOtherOriginsAllowed(bool allowed);
    /** Whether the job may send requests to another origin (setOtherOriginsAllowed()). */
    bool otherOriginsAllowed() const;

protected:
    /** Kills the requests and sub-jobs the job started, quietly. */
    bool doKill() override;

    /** Takes ownership of @p dd, the private part of a derived job. */
    DavJobBase(DavJobBasePrivate *dd, QObject *parent = nullptr);

    /** The private part, owned by the job; derived jobs reach their own through Q_D. */
    std::unique_ptr<DavJobBasePrivate> d_ptr;

private:
    Q_DECLARE_PRIVATE(DavJobBase)
};

} // namespace Velmor

#endif
