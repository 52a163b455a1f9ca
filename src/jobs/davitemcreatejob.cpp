#include "davitemcreatejob.h"
#include "davitemcreatejob_p.h"

#include "davitemfetchjob_p.h"
#include "davjobrequests_p.h"
#include "httpheaders_p.h"
#include "zeliostoredtransferjob.h"

using namespace Velmor;

DavItemCreateJob::DavItemCreateJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemCreateJobPrivate, parent)
{
    Q_D(DavItemCreateJob);
    d->mItem = item;
    d->mOrigin = item.url().url();
}

void DavItemCreateJob::start()
{
    Q_D(DavItemCreateJob);
    // "If-None-Match: *" makes the PUT fail with 412 instead of replacing a
    // resource that exists already (RFC 7232 §3.2, RFC 4791 §5.3.2).
    ZelIO::StoredTransferJob *job = DavJobRequests::createPut(d->mItem, QStringLiteral("If-None-Match: *"));
    d->track(job);
    // Redirections are followed here rather than by the transport, so that
    // the item learns each new URL and the same body goes to it.
    job->setRedirectionHandlingEnabled(false);
    connect(job, &ZelJob::result, this, [d](ZelJob *job) {
        d->davJobFinished(job);
    });
}

DavItem DavItemCreateJob::item() const
{
    Q_D(const DavItemCreateJob);
    return d->mItem;
}

QUrl DavItemCreateJob::itemUrl() const
{
    Q_D(const DavItemCreateJob);
    return d->mItem.url().url();
}

static bool isRedirection(int responseCode)
{
    // 303 is deliberately absent: it points to a description of the result
    // (RFC 7231 §6.4.4), not to where the PUT should go again.
    return responseCode == 301 || responseCode == 302 || responseCode == 307 || responseCode == 308;
}

void DavItemCreateJobPrivate::davJobFinished(ZelJob *job)
{
    Q_Q(DavItemCreateJob);
    auto *putJob = qobject_cast<ZelIO::StoredTransferJob *>(job);
    if (checkRequestFailed(putJob, ItemCreateFailed)) {
        emitResult();
        return;
    }

    const int responseCode = responseCodeOf(putJob);
    const QUrl requestUrl = putJob->url();
    // The user's credentials go only where they were meant to go: a
    // redirection or Location to another server gets none.
    const QUrl newUrl =
        HttpHeaders::itemLocation(putJob->queryMetaData(QStringLiteral("HTTP-Headers")), requestUrl, mItem.url().url());
    const DavUrl newItemUrl(newUrl, mItem.url().protocol());

    if (isRedirection(responseCode)) {
        if (mRedirectionCount > 4) {
            // Five redirections followed already: give up. The error number
            // is the status plus 100, and there is no error text.
            setLatestResponseCode(responseCode);
            setError(responseCode + 100);
            emitResult();
            return;
        }
        if (requestUrl.scheme() == QLatin1String("https") && newUrl.scheme() == QLatin1String("http")) {
            // Never downgrade: the body and the credentials would travel in
            // the clear. The transport refuses the same for the requests it
            // redirects itself, and so does this job: the refusal is the
            // cause, with no status of its own (as the transport reports it).
            setDavError(Error(ItemCreateFailed, 0, newUrl.toDisplayString(QUrl::RemoveUserInfo), ZelIO::ErrorInsecureRedirect));
            setErrorTextFromDavError();
            emitResult();
            return;
        }
        mItem.setUrl(newItemUrl);
        ++mRedirectionCount;
        q->start();
        return;
    }

    // Kept for the caller: 201 is a new resource, while 200 or 204 say that
    // one was there and has been replaced (RFC 9110 §9.3.4), which a server
    // that honours "If-None-Match: *" never answers.
    setLatestResponseCode(responseCode);
    mItem.setUrl(newItemUrl);
    DavItemFetchJobPrivate::startFetch(mItem, this, [this](DavItemFetchJob *fetchJob) {
        itemRefreshed(fetchJob);
    });
}

void DavItemCreateJobPrivate::itemRefreshed(DavItemFetchJob *fetchJob)
{
    // A failed refresh does not undo the creation: the item keeps the ETag
    // it had.
    if (fetchJob->error() == 0) {
        mItem.setEtag(fetchJob->item().etag());
    }
    emitResult();
}
