#include "davcollectiondeletejob.h"
#include "davcollectiondeletejob_p.h"

#include "davjobrequests_p.h"
#include "zeliodeletejob.h"

using namespace Velmor;

DavCollectionDeleteJob::DavCollectionDeleteJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionDeleteJobPrivate, parent)
{
    Q_D(DavCollectionDeleteJob);
    d->mUrl = url;
    d->mOrigin = url.url();
}

void DavCollectionDeleteJob::start()
{
    Q_D(DavCollectionDeleteJob);
    ZelIO::DeleteJob *job = ZelIO::del(d->mUrl.url(), ZelIO::HideProgressInfo);
    // No precondition: a collection has no ETag the caller could hold.
    DavJobRequests::addMetaData(job);
    d->track(job);
    connect(job, &ZelJob::result, this, [d](ZelJob *job) {
        d->davJobFinished(job);
    });
}

void DavCollectionDeleteJobPrivate::davJobFinished(ZelJob *job)
{
    // The DELETE check counts "gone already" (160) as success.
    checkRequestFailed(qobject_cast<ZelIO::DeleteJob *>(job), CollectionDeleteFailed);
    emitResult();
}
