#include "davitemmodifyjob.h"
#include "davitemmodifyjob_p.h"

#include "davjobrequests_p.h"
#include "httpheaders_p.h"
#include "zeliostoredtransferjob.h"

using namespace Velmor;

DavItemModifyJob::DavItemModifyJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemModifyJobPrivate, parent)
{
    Q_D(DavItemModifyJob);
    d->mItem = item;
    d->mOrigin = item.url().url();
}

void DavItemModifyJob::start()
{
    Q_D(DavItemModifyJob);
    // The PUT replaces only the version the caller saw (RFC 7232 §3.1); an
    // empty ETag is sent as it is and the server judges it.
    ZelIO::StoredTransferJob *job = DavJobRequests::createPut(d->mItem, QLatin1String("If-Match: ") + d->mItem.etag());
    d->track(job);
    connect(job, &ZelJob::result, this, [d](ZelJob *job) {
        d->davJobFinished(job);
    });
}

DavItem DavItemModifyJob::item() const
{
    Q_D(const DavItemModifyJob);
    return d->mItem;
}

QUrl DavItemModifyJob::itemUrl() const
{
    Q_D(const DavItemModifyJob);
    return d->mItem.url().url();
}

DavItem DavItemModifyJob::freshItem() const
{
    Q_D(const DavItemModifyJob);
    return d->mFresh.item;
}

int DavItemModifyJob::freshResponseCode() const
{
    Q_D(const DavItemModifyJob);
    return d->mFresh.responseCode;
}

void DavItemModifyJobPrivate::davJobFinished(ZelJob *job)
{
    Q_Q(DavItemModifyJob);
    auto *putJob = qobject_cast<ZelIO::StoredTransferJob *>(job);
    if (checkRequestFailed(putJob, ItemModifyFailed)) {
        if (q->hasConflict()) {
            // Someone changed the resource since the caller last saw it:
            // fetch the server's version so that the conflict can be solved.
            DavItemFetchJobPrivate::startFetch(mItem, this, [this](DavItemFetchJob *fetchJob) {
                conflictingItemFetched(fetchJob);
            });
            return;
        }
        emitResult();
        return;
    }

    // The transport followed any redirection itself; a Location on the
    // answer names where the server keeps the item now.
    // The user's credentials go along only when it is the same server.
    const QUrl newUrl = HttpHeaders::itemLocation(putJob->queryMetaData(QStringLiteral("HTTP-Headers")), putJob->url(),
                                                  mItem.url().url());
    mItem.setUrl(DavUrl(newUrl, mItem.url().protocol()));
    // The PUT's own status (200 or 204, or 201 where the server made a new
    // resource after all) stays readable after success.
    setLatestResponseCode(responseCodeOf(putJob));

    DavItemFetchJobPrivate::startFetch(mItem, this, [this](DavItemFetchJob *fetchJob) {
        itemRefreshed(fetchJob);
    });
}

void DavItemModifyJobPrivate::itemRefreshed(DavItemFetchJob *fetchJob)
{
    // Without a successful refresh the new ETag is unknown; the old one is
    // surely stale, so it is cleared rather than kept.
    mItem.setEtag(fetchJob->error() == 0 ? fetchJob->item().etag() : QString());
    emitResult();
}

void DavItemModifyJobPrivate::conflictingItemFetched(DavItemFetchJob *fetchJob)
{
    // The job's own failure (412) stays as it was recorded.
    mFresh.takeFrom(fetchJob);
    emitResult();
}
