#include "davitemfetchjob.h"
#include "davitemfetchjob_p.h"

#include "davjobrequests_p.h"
#include "httpheaders_p.h"
#include "zeliostoredtransferjob.h"

using namespace Velmor;

DavItemFetchJob::DavItemFetchJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemFetchJobPrivate, parent)
{
    Q_D(DavItemFetchJob);
    d->mItem = item;
    d->mOrigin = item.url().url();
    // One item: its bytes say more about how far it is.
    setProgressUnit(Bytes);
}

void DavItemFetchJob::start()
{
    Q_D(DavItemFetchJob);
    d->reportItems(0, 1);
    ZelIO::StoredTransferJob *job = ZelIO::storedGet(d->mItem.url().url(), ZelIO::Reload, ZelIO::HideProgressInfo);
    DavJobRequests::addMetaData(job);
    d->track(job);
    job->addMetaData(QStringLiteral("UserAgent"), QStringLiteral("Orvane DAV groupware client"));
    connect(job, &ZelJob::result, this, [d](ZelJob *job) {
        d->davJobFinished(job);
    });
}

DavItem DavItemFetchJob::item() const
{
    Q_D(const DavItemFetchJob);
    return d->mItem;
}

void FreshItem::takeFrom(const DavItemFetchJob *fetchJob)
{
    responseCode = fetchJob->latestResponseCode();
    if (fetchJob->error() == 0) {
        item = fetchJob->item();
    }
}

void DavItemFetchJobPrivate::davJobFinished(ZelJob *job)
{
    auto *storedJob = qobject_cast<ZelIO::StoredTransferJob *>(job);
    if (checkRequestFailed(storedJob, RequestFailed)) {
        emitResult();
        return;
    }

    // Unlike the other jobs, a fetch keeps the status of a successful
    // answer too: callers look at it after a conflict fetch.
    setLatestResponseCode(responseCodeOf(storedJob));

    mItem.setData(storedJob->data());
    mItem.setContentType(storedJob->queryMetaData(QStringLiteral("content-type")));
    // No ETag in the answer means the item's old one is no longer known to
    // be valid, so it is cleared rather than kept.
    mItem.setEtag(HttpHeaders::etag(storedJob->queryMetaData(QStringLiteral("HTTP-Headers"))));
    reportItems(1);
    emitResult();
}
