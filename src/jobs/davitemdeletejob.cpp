#include "davitemdeletejob.h"
#include "davitemdeletejob_p.h"

#include "davjobrequests_p.h"
#include "zeliodeletejob.h"

using namespace Velmor;

DavItemDeleteJob::DavItemDeleteJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemDeleteJobPrivate, parent)
{
    Q_D(DavItemDeleteJob);
    d->mItem = item;
    d->mOrigin = item.url().url();
}

void DavItemDeleteJob::start()
{
    Q_D(DavItemDeleteJob);
    ZelIO::DeleteJob *job = ZelIO::del(d->mItem.url().url(), ZelIO::HideProgressInfo);
    // Delete only the version the caller saw (RFC 7232 §3.1).
    DavJobRequests::addMetaData(job, QLatin1String("If-Match: ") + d->mItem.etag());
    d->track(job);
    connect(job, &ZelJob::result, this, [d](ZelJob *job) {
        d->davJobFinished(job);
    });
}

DavItem DavItemDeleteJob::freshItem() const
{
    Q_D(const DavItemDeleteJob);
    return d->mFresh.item;
}

int DavItemDeleteJob::freshResponseCode() const
{
    Q_D(const DavItemDeleteJob);
    return d->mFresh.responseCode;
}

void DavItemDeleteJobPrivate::davJobFinished(ZelJob *job)
{
    Q_Q(DavItemDeleteJob);
    auto *deleteJob = qobject_cast<ZelIO::DeleteJob *>(job);
    // A resource that is gone already is as good as deleted, whatever error
    // the transport reported with the 404 or 410.
    const int responseCode = responseCodeOf(deleteJob);
    const bool gone = responseCode == 404 || responseCode == 410;
    if (gone || !checkRequestFailed(deleteJob, ItemDeleteFailed)) {
        // Success: the status stays readable (200 or 204 deleted now, 404
        // or 410 gone already).
        setLatestResponseCode(responseCode);
    } else if (q->hasConflict()) {
        // Someone changed the resource since the caller last saw it: fetch
        // the server's version so that the caller can decide.
        DavItemFetchJobPrivate::startFetch(mItem, this, [this](DavItemFetchJob *fetchJob) {
            conflictingItemFetched(fetchJob);
        });
        return;
    }
    emitResult();
}

void DavItemDeleteJobPrivate::conflictingItemFetched(DavItemFetchJob *fetchJob)
{
    mFresh.takeFrom(fetchJob);
    // If-Match fails on a resource that does not exist (RFC 9110 §13.1.1),
    // so a server may answer 412 for one that is gone already: deleted, as
    // a 404 or 410 to the DELETE itself. Otherwise the job's own failure
    // (412) stays as it was recorded.
    if (mFresh.responseCode == 404 || mFresh.responseCode == 410) {
        setDavError(Error());
        setErrorText(QString());
        // Gone already, as a DELETE answered 404 or 410 says; not 412,
        // which would be a conflict.
        setLatestResponseCode(mFresh.responseCode);
    }
    emitResult();
}
