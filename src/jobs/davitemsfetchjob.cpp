#include "davitemsfetchjob.h"
#include "davitemsfetchjob_p.h"

#include "davjobrequests_p.h"
#include "davmanager.h"
#include "davmultigetprotocol.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "hrefresolver_p.h"
#include "httpheaders_p.h"
#include "xmlquerybuilder.h"
#include "zeliodavjob.h"

#include <algorithm>

namespace Velmor
{

QVector<FetchedResource> parseItemsMultigetResponse(const QByteArray &body, const QUrl &requestUrl, const QString &dataNamespace,
                                                    const QString &dataTagName, const QUrl &credentials, bool *isMultistatus)
{
    // Decoded once for all items of the answer; only items at the origin of
    // the credentials get them.
    const HrefResolver hrefs(requestUrl, credentials);
    return DavResponse::collectFromResponses<FetchedResource>(body, [&](const auto &response, QVector<FetchedResource> *resources) {
        FetchedResource resource;
        if (readFetchedResource(response, dataNamespace, dataTagName, true, hrefs, &resource)) {
            resources->append(std::move(resource));
        }
    }, isMultistatus);
}

void DavItemsFetchJobPrivate::sendNextPart()
{
    Q_Q(DavItemsFetchJob);
    Part part = mParts.takeLast();
    // A part as large as one the server refused goes in halves at once.
    while (mSmallestRefused > 0 && part.count >= mSmallestRefused && part.count > 1 && part.depth < mMaxSplitDepth) {
        pushHalves(part);
        part = mParts.takeLast();
    }
    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(mCollectionUrl.protocol());
    const QString body = protocol->itemsReportQuery(mUrls.mid(part.from, part.count))->buildQuery().toString(1);
    ZelIO::DavJob *job = DavManager::self()->createReportJob(mCollectionUrl.url(), body, QStringLiteral("0"));
    DavJobRequests::addMetaData(job);
    track(job);
    QObject::connect(job, &ZelJob::result, q, [this, part](ZelJob *finished) {
        davJobFinished(finished, part);
    });
}

void DavItemsFetchJobPrivate::pushHalves(const Part &part)
{
    // The first half goes first, so that the answers come in the order of
    // the URLs, as one request's would.
    const int first = (part.count + 1) / 2;
    mParts.append(Part{part.from + first, part.count - first, part.depth + 1});
    mParts.append(Part{part.from, first, part.depth + 1});
}

bool DavItemsFetchJobPrivate::splits(const ZelIO::DavJob *job, const Part &part) const
{
    if (part.count < 2 || part.depth >= mMaxSplitDepth) {
        return false;
    }
    switch (job->error()) {
    case ZelIO::NoError:
        break;
    // Too slow or too large to answer for so many items: fewer may do.
    case ZelIO::ErrorTimeout:
    case ZelIO::ErrorDeadlineExceeded:
    case ZelIO::ErrorResponseTooLarge:
        return true;
    default:
        return false; // no connection, TLS, redirections: the size is not why
    }
    const int code = responseCodeOf(job);
    if (code == 413 || code == 507) {
        return true;
    }
    if (code < 500 || code > 599 || code == 501 || code == 505 || code == 511) {
        // Not implemented, the HTTP version, a captive portal: the same at any size.
        return false;
    }
    // A 503 with Retry-After asks to wait, not to ask for less; the
    // transport's waiting is done when it gets here.
    return code != 503 || HttpHeaders::lastValue(job->queryMetaData(QStringLiteral("HTTP-Headers")), QStringLiteral("Retry-After")).isEmpty();
}

void DavItemsFetchJobPrivate::davJobFinished(ZelJob *job, const Part &part)
{
    auto *davJob = qobject_cast<ZelIO::DavJob *>(job);
    if (davJob && isFailedRequest(davJob) && splits(davJob, part)) {
        mSmallestRefused = mSmallestRefused == 0 ? part.count : std::min(mSmallestRefused, part.count);
        pushHalves(part);
        sendNextPart();
        return;
    }
    if (checkRequestFailed(davJob, RequestFailed)) {
        emitResult();
        return;
    }

    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(mCollectionUrl.protocol());
    bool isMultistatus = false;
    const QVector<FetchedResource> resources = parseItemsMultigetResponse(davJob->responseData(), davJob->url(), protocol->responseNamespace(),
                                                                          protocol->dataTagName(), mCollectionUrl.url(), &isMultistatus);
    if (!isMultistatus) {
        // Not "none of the items": the answer says nothing about them.
        recordInvalidResponse();
        emitResult();
        return;
    }
    for (const FetchedResource &resource : resources) {
        // A URL answered twice keeps the answer read last.
        mItems.insert(resource.key, DavItem(DavUrl(resource.url, mCollectionUrl.protocol()), QString(), resource.data, resource.etag));
    }
    // The hrefs answered of those asked for: one left out stays short of the total.
    qulonglong answered = 0;
    for (const QString &url : qAsConst(mUrls)) {
        answered += mItems.contains(url);
    }
    reportItems(answered);
    if (!mParts.isEmpty()) {
        sendNextPart();
        return;
    }
    emitResult();
}

DavItemsFetchJob::DavItemsFetchJob(const DavUrl &collectionUrl, const QStringList &urls, QObject *parent)
    : DavJobBase(new DavItemsFetchJobPrivate, parent)
{
    Q_D(DavItemsFetchJob);
    d->mCollectionUrl = collectionUrl;
    d->mOrigin = collectionUrl.url();
    d->mUrls = urls;
}

DavItemsFetchJob::~DavItemsFetchJob() = default;

void DavItemsFetchJob::start()
{
    Q_D(DavItemsFetchJob);

    // GroupDAV has no multiget; a protocol value outside the enumeration has no strategy at all.
    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(d->mCollectionUrl.protocol());
    if (!protocol) {
        d->setError(MultigetUnsupported);
        d->setErrorTextFromDavError();
        d->emitResult();
        return;
    }

    d->reportItems(0, qulonglong(d->mUrls.size()));
    d->mParts = {DavItemsFetchJobPrivate::Part{0, int(d->mUrls.size()), 0}};
    d->sendNextPart();
}

QVector<DavItem> DavItemsFetchJob::items() const
{
    Q_D(const DavItemsFetchJob);
    QVector<DavItem> items;
    items.reserve(d->mItems.size());
    for (const DavItem &item : d->mItems) {
        items.append(item);
    }
    return items;
}

DavItem DavItemsFetchJob::item(const QString &url) const
{
    Q_D(const DavItemsFetchJob);
    return d->mItems.value(url);
}

void DavItemsFetchJob::setMaxSplitDepth(int depth)
{
    Q_D(DavItemsFetchJob);
    d->mMaxSplitDepth = std::max(0, depth);
}

int DavItemsFetchJob::maxSplitDepth() const
{
    Q_D(const DavItemsFetchJob);
    return d->mMaxSplitDepth;
}

int DavItemsFetchJob::workingBatchSize() const
{
    Q_D(const DavItemsFetchJob);
    return (d->mSmallestRefused + 1) / 2;
}

} // namespace Velmor
