// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMFETCHJOB_P_H
#define VELMOR_DAVITEMFETCHJOB_P_H

#include "davitemfetchjob.h"

#include "davjobbase_p.h"

namespace Velmor
{

class DavItemFetchJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(ZelJob *job);

    /**
     * Starts a fetch of @p item for @p owner, created without parent as it
     * releases itself; killing the owner kills it. @p handler receives the
     * finished fetch job unless the owner was destroyed first.
     */
    template<typename Handler>
    static void startFetch(const DavItem &item, DavJobBasePrivate *owner, Handler handler)
    {
        auto *fetchJob = new DavItemFetchJob(item);
        owner->track(fetchJob);
        QObject::connect(fetchJob, &ZelJob::result, owner->q_ptr, [handler](ZelJob *job) {
            handler(static_cast<DavItemFetchJob *>(job));
        });
        fetchJob->start();
    }

    DavItem mItem;

    Q_DECLARE_PUBLIC(DavItemFetchJob)
};

/** The server's version of an item, fetched after a precondition conflict (412). */
struct FreshItem {
    explicit FreshItem(int noFetchResponseCode)
        : responseCode(noFetchResponseCode)
    {
    }

    /** Takes the fetch's latest response code whatever its outcome, and its item when it succeeded. */
    void takeFrom(const DavItemFetchJob *fetchJob);

    DavItem item;
    int responseCode;
};

} // namespace Velmor

#endif
